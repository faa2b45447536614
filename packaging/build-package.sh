#!/usr/bin/env bash
# build-package.sh SOURCE_DIR BUILD_DIR
#
# Builds the Debian package of SOURCE_DIR in the release tree BUILD_DIR with Debian's own
# build flags (dpkg-buildflags, every hardening feature on, as DEB_BUILD_MAINT_OPTIONS
# hardening=+all asks) and leaves it as BUILD_DIR/tm84d_<version>_<arch>.deb. CMake takes the
# flags from the environment when it first configures BUILD_DIR.
set -euo pipefail
source_dir=$1
build_dir=$2
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake has no place for preprocessor flags of their own: they join the compiler flags.
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF
cmake --build "$build_dir"
rm -f "$build_dir"/tm84d_*.deb
(cd "$build_dir" && cpack)
