# What a reader and a desktop find in an installation, besides the program: the manual
# pages, share/doc/telvane (copyright, changelog, the user part of the README), the
# AppStream metainfo and the icon at the sizes of the hicolor theme.
#
#   share/man/man1/<command>.1.gz      one page per installed command
#   share/doc/telvane/                 copyright, changelog.Debian.gz, README.md
#   share/metainfo/                    localhost.telvane.Telvane.metainfo.xml
#   share/icons/hicolor/<size>/apps/   telvane.svg (scalable), telvane.png (48, 128, 256)
#
# Called at the end of the top folder, once the targets are known.

set(TELVANE_INSTALL_MANDIR share/man)
set(TELVANE_INSTALL_DOCDIR share/doc/telvane)

find_program(TELVANE_GZIP gzip REQUIRED)

# Debian's way: compressed as well as gzip can, without a name or time stamp inside.
function(_telvane_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${TELVANE_GZIP} -9n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${output}")
endfunction()

# The sections of README.md a user of the installed program reads.
function(_telvane_user_readme output)
    file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
    string(FIND "${readme}" "\n## " first)
    string(SUBSTRING "${readme}" 0 ${first} text)
    foreach(section "Install" "Settings and files" "Simulators")
        string(FIND "${readme}" "\n## ${section}\n" start)
        if(start LESS 0)
            message(FATAL_ERROR "README.md has no section \"${section}\"")
        endif()
        math(EXPR start "${start} + 1")
        string(SUBSTRING "${readme}" ${start} -1 rest)
        string(FIND "${rest}" "\n## " end)
        string(SUBSTRING "${rest}" 0 ${end} part)
        string(APPEND text "\n\n${part}")
    endforeach()
    file(CONFIGURE OUTPUT ${output} CONTENT "${text}\n" @ONLY)
endfunction()

function(_telvane_install_docs)
    set(out ${CMAKE_BINARY_DIR}/install/docs)
    set(files)

    # Each command's page, for the commands this build installs.
    set(pages telvane-reg telvane-modbus-sim telvane-irda-sim telvane-bootloader-sim
        telvane-demo-settings)
    if(TARGET Telvane)
        list(APPEND pages Telvane telvane-demo)
    endif()
    foreach(page IN LISTS pages)
        set(VERSION ${PROJECT_VERSION})
        configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${out}/${page}.1 @ONLY)
        _telvane_gzip(${out}/${page}.1 ${out}/${page}.1.gz)
        install(FILES ${out}/${page}.1.gz DESTINATION ${TELVANE_INSTALL_MANDIR}/man1)
        list(APPEND files ${out}/${page}.1.gz)
    endforeach()

    # The version's changelog entry, dated by the release's own time (SOURCE_DATE_EPOCH)
    # so that a build of the same sources gives the same file.
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(VERSION ${PROJECT_VERSION})
    if(CPACK_DEBIAN_PACKAGE_RELEASE)
        string(APPEND VERSION "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
    endif()
    set(MAINTAINER "${TELVANE_PACKAGE_CONTACT}")
    configure_file(${CMAKE_SOURCE_DIR}/docs/changelog.in ${out}/changelog.Debian @ONLY)
    _telvane_gzip(${out}/changelog.Debian ${out}/changelog.Debian.gz)
    _telvane_user_readme(${out}/README.md)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright ${out}/changelog.Debian.gz
        ${out}/README.md DESTINATION ${TELVANE_INSTALL_DOCDIR})
    list(APPEND files ${out}/changelog.Debian.gz)

    if(TARGET Telvane)
        install(FILES ${CMAKE_SOURCE_DIR}/Telvane/localhost.telvane.Telvane.metainfo.xml
            DESTINATION share/metainfo)
        set(svg ${CMAKE_SOURCE_DIR}/Telvane/res/telvane.svg)
        install(FILES ${svg} DESTINATION share/icons/hicolor/scalable/apps)
        find_program(TELVANE_RSVG_CONVERT rsvg-convert REQUIRED)
        foreach(size 48 128 256)
            set(png ${out}/icons/${size}/telvane.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/${size}
                COMMAND ${TELVANE_RSVG_CONVERT} --width=${size} --height=${size}
                    --format=png --output=${png} ${svg}
                DEPENDS ${svg}
                COMMENT "Rendering the ${size} px icon"
                VERBATIM)
            install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
            list(APPEND files ${png})
        endforeach()
    endif()
    add_custom_target(telvane_docs ALL DEPENDS ${files})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _telvane_install_docs)
