#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test. The last line is
# CTest's summary of the last run, the suite under the sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh packages-run.txt packages-test.txt
jobs=$(nproc)
# No folder may use one listed after it in CMakeLists.txt; cheap, so it goes before the builds.
bash scripts/check-floors.sh

configure() { # dir, target, extra cmake arguments...
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTM84D_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}
# A folder or a test lost from the build would never run: every test the tree defines must be
# listed by CTest there.
check_listed() { bash scripts/check-tests-listed.sh "$1"; }

# The libFuzzer targets and the cores they reach, built with clang; the suite below runs them.
CC=clang CXX=clang++ configure build/fuzz all -DTM84D_FUZZ=ON -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2
# The threaded parts again under ThreadSanitizer.
configure build/tsan tm84d_tsan_tests -DTM84D_TSAN=ON
(cd build/tsan && ctest -L tsan -j "$jobs" --output-on-failure)
# The suite once more without sanitizers, in the release tree the Debian package is made from,
# with Debian's flags (the package test packages this very tree), where timing differs from
# the sanitizers': a test that waits for a state already true passes under their slowness and
# fails here. The kernel test does not depend on the build's speed; the sanitizer run has it.
configure build/package all -C packaging/debian-flags.cmake -DTM84D_TESTS=ON
check_listed build/package
(cd build/package && ctest -LE kernel -j "$jobs" --output-on-failure)
# Everything else under AddressSanitizer and UndefinedBehaviorSanitizer: first the fuzz targets
# on their own, one on each core, then the rest.
configure build/asan all -DTM84D_SANITIZE=ON -DTM84D_FUZZ_DIR="$top/build/fuzz"
check_listed build/asan
cd build/asan
ctest -L fuzz -j "$jobs" --output-on-failure
ctest -LE "fuzz|package" -j "$jobs" --output-on-failure
