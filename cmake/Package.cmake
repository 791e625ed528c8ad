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

# The office's UNO helper library is built on the office's private libraries, whose ABI
# changes with each office release; its symbols file gives every user of it a dependency on
# uno-libs-private without a version. The release the build was linked against is named,
# any Debian revision of it, so apt refuses a mismatched office instead of a spreadsheet
# that fails at run time.
if(TARGET TelvaneSheet)
    execute_process(COMMAND dpkg-query -W [[-f=${Version}]] uno-libs-private
        OUTPUT_VARIABLE _telvane_uno_private RESULT_VARIABLE _telvane_no_uno_private
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _telvane_no_uno_private AND _telvane_uno_private)
        string(REGEX REPLACE "-[^-]*$" "" _telvane_uno_release "${_telvane_uno_private}")
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "uno-libs-private (>= ${_telvane_uno_release}), uno-libs-private (<< ${_telvane_uno_release}.~)")
    endif()
endif()

# The lintian tags that stay, each with its reason. While the maintainer is the placeholder
# (an address at localhost, since none is invented), lintian's two tags for an address of no
# real host are among them; a real address drops them.
file(READ ${CMAKE_CURRENT_LIST_DIR}/package/lintian-overrides _telvane_overrides)
if(TELVANE_PACKAGE_CONTACT MATCHES "@localhost>?$")
    string(APPEND _telvane_overrides [[
# The maintainer is the placeholder of the setting TELVANE_PACKAGE_CONTACT: no address is
# made up for the package.
telvane: bogus-mail-host
telvane: bogus-mail-host-in-debian-changelog
]])
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/lintian-overrides
    CONTENT "${_telvane_overrides}" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/lintian-overrides
    DESTINATION share/lintian/overrides RENAME telvane)

include(CPack)
