# The Debian package: the programs' library dependencies come from the binaries themselves
# (dpkg-shlibdeps). The HID access library that tm84d carries and loads from memory needs
# libudev, which no binary of the package names, so it is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tm84d)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QORA-T")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator and firmware updater for the TM-84D panel")
set(CPACK_PACKAGE_DESCRIPTION
  "The desktop configurator and firmware updater for the TM-84D, a USB HID\n\
panel of five lit push-keys and a key switch: key modes, lights, colours,\n\
captions, brightness, settings files and firmware updates through the\n\
panel's boot loader. Includes the udev rule that gives the user at the seat\n\
access to the panel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TM-84D configurator team <tm84d@qora-t.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libudev1")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qora-t.example/tm84d")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# udev applies the access rule at once after installing and removing (udev-apply).
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/udev-apply ${CMAKE_CURRENT_BINARY_DIR}/maintainer/${script} COPYONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/maintainer/${script})
endforeach()
include(CPack)
