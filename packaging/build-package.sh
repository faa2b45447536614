#!/usr/bin/env bash
# build-package.sh SOURCE_DIR BUILD_DIR
#
# Builds the Debian package of SOURCE_DIR in the release tree BUILD_DIR with Debian's own
# build flags (debian-flags.cmake) and leaves it as BUILD_DIR/tm84d_<version>_<arch>.deb. A tree
# already configured with those flags (the test suite's, say) is packaged as it is, tests and
# all: only what is installed goes into the package.
set -euo pipefail
source_dir=$1
build_dir=$2
if ! grep -qs '^TM84D_DEBIAN_FLAGS:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -C "$source_dir/packaging/debian-flags.cmake" -DTM84D_TESTS=OFF
fi
cmake --build "$build_dir"
rm -f "$build_dir"/tm84d_*.deb
(cd "$build_dir" && cpack)
