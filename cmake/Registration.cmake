# Registering the built components into a registry store, so the programs can be
# run straight from the build folder.
#
#   telvane_register_components(STORE <path>)
#
# adds the target `register_components` (part of ALL). It runs after every
# component library (global property TELVANE_COMPONENTS, filled by
# telvane_component) and every server executable (global property TELVANE_SERVERS)
# is built: `regsvr <library>` for each library and `<server> -RegServer` for each
# server, with TELVANE_REGISTRY=<path>. A server folder adds its executable with
#
#   set_property(GLOBAL APPEND PROPERTY TELVANE_SERVERS <target>)
#
# The properties are read when the top folder has been processed, so the function
# may be called before any component folder is added. Registration runs again
# whenever one of the binaries changes.
#
# This file calls it once with the store in TELVANE_REGISTRY_STORE (default
# <build>/registry.db); set that cache variable to "" to register nothing:
#
#   TELVANE_REGISTRY=<build>/registry.db <build>/bin/Telvane

set(TELVANE_REGISTRY_STORE "${CMAKE_BINARY_DIR}/registry.db" CACHE STRING
    "Registry store the built components are registered into (empty: none)")

function(telvane_register_components)
    cmake_parse_arguments(R "" "STORE" "" ${ARGN})
    if(NOT R_STORE)
        message(FATAL_ERROR "telvane_register_components: STORE <path> is required")
    endif()
    # Arguments of a deferred call are evaluated when it runs: pass the path as a literal.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
        CALL _telvane_register_components_now [[${R_STORE}]])")
endfunction()

function(_telvane_register_components_now store)
    get_property(components GLOBAL PROPERTY TELVANE_COMPONENTS)
    get_property(servers GLOBAL PROPERTY TELVANE_SERVERS)
    if(NOT TARGET regsvr)
        message(STATUS "regsvr is not built: components are not registered")
        return()
    endif()
    set(commands "")
    set(binaries "")
    # Loading a component may make its runtime folders (the IrDA stack's): the build's own.
    set(runtime "TELVANE_RUNTIME_DIR=${CMAKE_BINARY_DIR}/registration-run")
    foreach(lib IN LISTS components)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env "TELVANE_REGISTRY=${store}" ${runtime}
            $<TARGET_FILE:regsvr> $<TARGET_FILE:${lib}>)
        list(APPEND binaries ${lib})
    endforeach()
    foreach(exe IN LISTS servers)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env "TELVANE_REGISTRY=${store}" ${runtime}
            $<TARGET_FILE:${exe}> -RegServer)
        list(APPEND binaries ${exe})
    endforeach()
    set(stamp ${CMAKE_BINARY_DIR}/register_components.stamp)
    add_custom_command(OUTPUT ${stamp}
        ${commands}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS regsvr ${binaries}
        COMMENT "Registering components into ${store}"
        VERBATIM)
    add_custom_target(register_components ALL DEPENDS ${stamp})
endfunction()

if(TELVANE_REGISTRY_STORE)
    telvane_register_components(STORE "${TELVANE_REGISTRY_STORE}")
endif()
