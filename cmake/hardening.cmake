# Debian's hardening for every build, so that a plain build gets it too: a strong stack
# protector and stack clash protection, full RELRO with immediate binding, and
# position-independent executables. _FORTIFY_SOURCE=2 needs the optimiser to see buffer sizes,
# so only optimised builds define it, and the sanitizer and fuzz builds, which check the same
# calls their own way, leave it out. The package build adds dpkg-buildflags on top
# (packaging/build-package.sh); a _FORTIFY_SOURCE given there is not defined a second time.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported()

foreach(flag -fstack-protector-strong -fstack-clash-protection)
  string(MAKE_C_IDENTIFIER "TM84D_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(NOT TM84D_SANITIZE AND NOT TM84D_TSAN AND NOT TM84D_FUZZ
   AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
