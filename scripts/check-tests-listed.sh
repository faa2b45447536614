#!/usr/bin/env bash
# check-tests-listed.sh BUILD_DIR
#
# Fails unless CTest in the configured tree BUILD_DIR lists every test the source tree defines:
# each name given to add_test or tm84d_add_test, each fuzz target when the tree runs them
# (TM84D_FUZZ_DIR), and at least one test from each folder under tests/. A folder or a test lost
# from the build in a merge would otherwise never run, and nothing would say so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cd "$top"

listed=$(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: *//p' | sort -u)
defined=$(git ls-files '*CMakeLists.txt' |
  xargs sed -n -E '/^[[:space:]]*#/d; s/.*(^|[^A-Za-z0-9_])(tm84d_)?add_test\(NAME +([A-Za-z0-9_]+).*/\3/p' | sort -u)
if grep -q '^TM84D_FUZZ_DIR:[A-Z]*=.' "$build/CMakeCache.txt"; then
  defined+=$'\n'$(git ls-files 'fuzz/fuzz_*.cpp' | xargs -n1 basename | sed 's/\.cpp$//')
fi

missing=$(comm -23 <(sort -u <<<"$defined") <(echo "$listed"))
status=0
if [ -n "$missing" ]; then
  echo "check-tests-listed: defined but not listed by ctest in $build:" $missing
  status=1
fi
for folder in $(git ls-files 'tests/*/CMakeLists.txt' | xargs -n1 dirname); do
  if ! grep -qs '^add_test(' "$build/$folder/CTestTestfile.cmake"; then
    echo "check-tests-listed: $folder registers no test in $build"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-tests-listed: ctest lists all $(wc -l <<<"$listed") tests the tree defines"
exit "$status"
