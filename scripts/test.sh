#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test. The last line is
# CTest's summary of the whole suite.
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

# The libFuzzer targets and the cores they reach, built with clang; the suite below runs them.
CC=clang CXX=clang++ configure build/fuzz all -DTM84D_FUZZ=ON -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2
# The threaded parts again under ThreadSanitizer.
configure build/tsan tm84d_tsan_tests -DTM84D_TSAN=ON
(cd build/tsan && ctest -L tsan -j "$jobs" --output-on-failure)
# The suite once more in a plain build, where timing differs from the sanitizers': a test that
# waits for a state already true passes under their slowness and fails here. The package and
# kernel tests do not depend on the build's speed; the sanitizer run below has them.
configure build/plain all
(cd build/plain && ctest -LE "package|kernel" -j "$jobs" --output-on-failure)
# Everything under AddressSanitizer and UndefinedBehaviorSanitizer.
configure build/asan all -DTM84D_SANITIZE=ON -DTM84D_FUZZ_DIR="$top/build/fuzz"
cd build/asan && ctest -j "$jobs" --output-on-failure
