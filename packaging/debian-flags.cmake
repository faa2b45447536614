# cmake -C packaging/debian-flags.cmake: a release tree with Debian's own build flags
# (dpkg-buildflags, every hardening feature on, as DEB_BUILD_MAINT_OPTIONS=hardening=+all asks),
# taken as a Debian package build takes them, from the top of the source tree. The package is
# made from such a tree (build-package.sh), and the test suite runs in one, so that what is
# tested is what is packaged. The entries are forced: they hold over a build type given before.
set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND dpkg-buildflags --get ${kind}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
    OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
# CMake has no place for preprocessor flags of their own: they join the compiler flags.
set(CMAKE_C_FLAGS "${CFLAGS} ${CPPFLAGS}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${CXXFLAGS} ${CPPFLAGS}" CACHE STRING "" FORCE)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "${LDFLAGS}" CACHE STRING "" FORCE)
endforeach()
set(TM84D_DEBIAN_FLAGS ON CACHE BOOL "Built with Debian's flags: the package test packages this tree" FORCE)
