# Build helpers shared by every folder.

# Warnings are errors in the project's own targets (those that use TELVANE_WARNINGS); a
# newer compiler's new warnings can be let through with -DTELVANE_WERROR=OFF.
option(TELVANE_WERROR "Treat warnings in the project's own code as errors" ON)
set(TELVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(TELVANE_WERROR)
    list(APPEND TELVANE_WARNINGS -Werror)
endif()

if(TELVANE_SANITIZE)
    # vptr and function checks compare type info across libraries, which hidden
    # visibility makes distinct: they would flag every call through an interface.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr
        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-fno-sanitize=function)
    endif()
    add_link_options(-fsanitize=address,undefined)
endif()

if(TELVANE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# telvane_test(NAME LABEL <unit|integration|gui|system> SOURCES ... LIBS ... [TIMEOUT s]
#              [RESOURCE_LOCK name])   cases that hold the lock run one at a time
# Each test gets its own registry store, runtime directory and working folder
# (see TestEnv in tests/support), so tests never touch the user's files.
function(telvane_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${TELVANE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} telvane_testsupport GTest::gtest_main GTest::gmock Threads::Threads)
    set(lock "")
    if(T_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
        ENVIRONMENT "TELVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
        DISCOVERY_TIMEOUT 60)
endfunction()

# telvane_fuzz(NAME SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer target, built only with
# TELVANE_FUZZ. Its seeds are kept in the tree, by default in fuzz/corpus/NAME beside the
# folder's CMakeLists.txt; CI starts each run from them.
function(telvane_fuzz name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT TELVANE_FUZZ)
        return()
    endif()
    if(NOT F_CORPUS)
        set(F_CORPUS fuzz/corpus/${name})
    endif()
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT IS_DIRECTORY ${corpus})
        message(WARNING "fuzz target ${name}: no seed corpus at ${corpus}")
        set(corpus "")
    endif()
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${TELVANE_WARNINGS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY TELVANE_FUZZ_TARGETS "${name} ${corpus}")
endfunction()

# telvane_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program under bench/.
function(telvane_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT TELVANE_BENCH OR NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# telvane_component(NAME [TEST] SOURCES ...): an in-process component library. Only the
# Dll* entry points are exported, so each library keeps its own module state. It is
# installed into the program's folder and registered at a user's first start, unless it
# is a TEST component (registered into the build's store only).
function(telvane_component name)
    cmake_parse_arguments(C "TEST" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${C_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name} PRIVATE ${TELVANE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${C_LIBS} telvane_com)
    set_property(GLOBAL APPEND PROPERTY TELVANE_COMPONENTS ${name})
    if(NOT C_TEST)
        set_property(GLOBAL APPEND PROPERTY TELVANE_INSTALLED_COMPONENTS ${name})
        telvane_install_private(TARGETS ${name})
    endif()
endfunction()
