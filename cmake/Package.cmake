# The Debian package of an installation: `cpack -G DEB` in the build folder makes
# telvane_<version>_<arch>.deb. Its dependencies are what dpkg-shlibdeps finds the
# installed binaries need (Qt 6, SQLite, the office's UNO libraries, ...); the office
# itself is only recommended: without Calc everything but the spreadsheet works.

set(CPACK_PACKAGE_NAME telvane)
set(CPACK_PACKAGE_VENDOR "Varn")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device utility for Varn loggers on Modbus lines")
set(CPACK_PACKAGE_DESCRIPTION [[
Telvane finds the devices of a Modbus line on a serial or IrDA port,
downloads and uploads their files, views data logs with their channel
names, exports them to CSV, XML and the spreadsheet, and flashes firmware.
Simulated demo devices come with it (telvane-modbus-sim).]])
set(TELVANE_PACKAGE_CONTACT "Telvane maintainers <telvane@localhost>" CACHE STRING
    "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${TELVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc | libreoffice-calc-nogui, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/telvane")

include(CPack)
