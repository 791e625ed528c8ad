# Debian's hardening flags for what is packaged: fortified functions, the stack protector,
# read-only relocations bound at start (RELRO, BIND_NOW), as dpkg-buildflags gives them.
# Off in the sanitizer and fuzz builds, whose runtimes they would clash with (fortified
# functions bypass the sanitizers' interceptors). The build type keeps its own -g and -O.

set(_telvane_hardening_default OFF)
find_program(TELVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(TELVANE_DPKG_BUILDFLAGS AND NOT (TELVANE_SANITIZE OR TELVANE_TSAN OR TELVANE_FUZZ))
    set(_telvane_hardening_default ON)
endif()
option(TELVANE_HARDENING "Build with dpkg-buildflags' hardening flags"
    ${_telvane_hardening_default})

# The flags of one dpkg-buildflags flag variable, less those the build type decides.
function(_telvane_buildflags flag out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${TELVANE_DPKG_BUILDFLAGS} --get ${flag}
        OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${flag} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${text}")
    list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(TELVANE_HARDENING)
    if(NOT TELVANE_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "TELVANE_HARDENING needs dpkg-buildflags (package dpkg-dev)")
    endif()
    # C and C++ get the same hardening flags from dpkg-buildflags.
    _telvane_buildflags(CXXFLAGS cxxflags)
    _telvane_buildflags(CPPFLAGS cppflags)
    _telvane_buildflags(LDFLAGS ldflags)
    # _FORTIFY_SOURCE needs an optimising build.
    foreach(flag IN LISTS cxxflags cppflags)
        if(flag MATCHES "^-D_FORTIFY_SOURCE")
            add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
        else()
            add_compile_options(${flag})
        endif()
    endforeach()
    add_link_options(${ldflags})
    message(STATUS "Hardening: ${cxxflags} ${cppflags} ${ldflags}")
endif()
