# Where an installation puts things (relative to the prefix), and the helpers the
# folders' install() rules use.
#
#   bin/                      Telvane (a link to the program), the simulators, telvane-demo
#   lib/telvane/              the program with Infofile.txt and Telvane.html beside it,
#                             the servers, the component and proxy/stub libraries, the
#                             runtime libraries, regsvr and Components.txt
#   share/                    the program-files folder: Varn/Common/TextStd.csv
#   share/telvane/demo/       the demo line: demo.ini with its device files
#   share/applications/       telvane.desktop
#   share/icons/hicolor/      the program's icon
#
# Components.txt lists what the installed program registers into a user's store at its
# first start (RegisterInstalledComponents in Telvane/).

set(TELVANE_INSTALL_PKGDIR lib/telvane)
set(TELVANE_INSTALL_DATADIR share/telvane)
set(TELVANE_INSTALL_PROGRAMFILESDIR share)
set(TELVANE_INSTALL_BINDIR bin)

# Binaries in the program's folder find their libraries beside them, those in bin/ there.
set(CMAKE_INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH _telvane_bin_to_pkg /${TELVANE_INSTALL_BINDIR} /${TELVANE_INSTALL_PKGDIR})
set(TELVANE_BIN_RPATH "$ORIGIN/${_telvane_bin_to_pkg}")
# The program-files folder as seen from the program's folder, so that an installation
# works under whatever prefix it was put.
file(RELATIVE_PATH TELVANE_PKG_TO_PROGRAMFILES /${TELVANE_INSTALL_PKGDIR}
    /${TELVANE_INSTALL_PROGRAMFILESDIR})

# telvane_install_private(TARGETS ...): libraries and executables of the program's folder.
function(telvane_install_private)
    cmake_parse_arguments(I "" "" "TARGETS" ${ARGN})
    install(TARGETS ${I_TARGETS}
        RUNTIME DESTINATION ${TELVANE_INSTALL_PKGDIR}
        LIBRARY DESTINATION ${TELVANE_INSTALL_PKGDIR})
endfunction()

# telvane_install_tool(TARGETS ...): a user's programs in bin/, with the program's
# libraries found in its folder.
function(telvane_install_tool)
    cmake_parse_arguments(I "" "" "TARGETS" ${ARGN})
    set_target_properties(${I_TARGETS} PROPERTIES INSTALL_RPATH "${TELVANE_BIN_RPATH}")
    install(TARGETS ${I_TARGETS} RUNTIME DESTINATION ${TELVANE_INSTALL_BINDIR})
endfunction()

# Components.txt: "library <file>" for each component library (regsvr), "server <file>"
# for each server executable (-RegServer). Telvane registers its own help stand-in.
function(_telvane_write_component_list)
    get_property(components GLOBAL PROPERTY TELVANE_INSTALLED_COMPONENTS)
    get_property(servers GLOBAL PROPERTY TELVANE_SERVERS)
    set(text "# What this installation registers into a user's store at the first start of Telvane.\n")
    foreach(lib IN LISTS components)
        string(APPEND text "library $<TARGET_FILE_NAME:${lib}>\n")
    endforeach()
    foreach(exe IN LISTS servers)
        if(NOT exe STREQUAL "Telvane")
            string(APPEND text "server $<TARGET_FILE_NAME:${exe}>\n")
        endif()
    endforeach()
    set(list ${CMAKE_BINARY_DIR}/install/Components.txt)
    file(GENERATE OUTPUT ${list} CONTENT "${text}")
    install(FILES ${list} DESTINATION ${TELVANE_INSTALL_PKGDIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _telvane_write_component_list)

include(${CMAKE_CURRENT_LIST_DIR}/InstallDocs.cmake)
