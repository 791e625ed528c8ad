# telvane_version_info(TARGET <target>
#     FILE_VERSION "1.0.0.1" PRODUCT_VERSION "1.0.0.1"
#     [COMPANY text] [DESCRIPTION text] [INTERNAL_NAME text] [COPYRIGHT text]
#     [ORIGINAL_FILENAME text] [PRODUCT_NAME text] [COMMENTS text] [TRADEMARKS text]
#     [PRIVATE_BUILD text] [SPECIAL_BUILD text]
#     [TRANSLATIONS "040904B0" ...]      language and code page, 4 hex digits each
#     [FILE_FLAGS n])                    VS_FF_* bits, decimal or 0x hex
#
# Adds a generated source to an executable or shared library that holds its version block
# in the ".telvane_version" section (read back with GetFileVersionInfo / VerQueryValue).
# Versions have up to four parts of 0..65535, separated by "." or ",". Each string given
# goes into one string table per translation; FileVersion and ProductVersion take the
# version texts. Without TRANSLATIONS the block has one, 040904B0 (US English).

function(_telvane_version_dwords text ms ls)
    string(REPLACE "," "." parts "${text}")
    if(NOT parts MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR "telvane_version_info: \"${text}\" is not a version like 1.0.0.1")
    endif()
    string(REPLACE "." ";" parts "${parts}")
    list(LENGTH parts n)
    while(n LESS 4)
        list(APPEND parts 0)
        math(EXPR n "${n} + 1")
    endwhile()
    foreach(p IN LISTS parts)
        if(p GREATER 65535)
            message(FATAL_ERROR "telvane_version_info: \"${text}\": parts go up to 65535")
        endif()
    endforeach()
    list(GET parts 0 a)
    list(GET parts 1 b)
    list(GET parts 2 c)
    list(GET parts 3 d)
    math(EXPR hi "(${a} << 16) | ${b}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR lo "(${c} << 16) | ${d}" OUTPUT_FORMAT HEXADECIMAL)
    set(${ms} ${hi} PARENT_SCOPE)
    set(${ls} ${lo} PARENT_SCOPE)
endfunction()

# A C++ literal with every byte escaped, so no text can change the generated source.
function(_telvane_version_literal text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
    set(${out} "\"${escaped}\"sv" PARENT_SCOPE)
endfunction()

function(telvane_version_info)
    set(strings COMPANY CompanyName DESCRIPTION FileDescription FILE_VERSION FileVersion
        INTERNAL_NAME InternalName COPYRIGHT LegalCopyright ORIGINAL_FILENAME OriginalFileName
        PRODUCT_NAME ProductName PRODUCT_VERSION ProductVersion COMMENTS Comments
        TRADEMARKS LegalTrademarks PRIVATE_BUILD PrivateBuild SPECIAL_BUILD SpecialBuild)
    set(keywords TARGET FILE_FLAGS)
    foreach(i RANGE 0 22 2)
        list(GET strings ${i} k)
        list(APPEND keywords ${k})
    endforeach()
    cmake_parse_arguments(PARSE_ARGV 0 V "" "${keywords}" "TRANSLATIONS")
    if(V_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "telvane_version_info: unknown arguments ${V_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT V_TARGET OR NOT TARGET ${V_TARGET})
        message(FATAL_ERROR "telvane_version_info: TARGET must name an existing target")
    endif()
    if(NOT DEFINED V_FILE_VERSION OR NOT DEFINED V_PRODUCT_VERSION)
        message(FATAL_ERROR "telvane_version_info(${V_TARGET}): FILE_VERSION and PRODUCT_VERSION are required")
    endif()

    get_target_property(type ${V_TARGET} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(file_type 1) # VFT_APP
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        set(file_type 2) # VFT_DLL
    else()
        # Blocks of two objects linked together would end up in one section.
        message(FATAL_ERROR "telvane_version_info(${V_TARGET}): only executables and shared libraries carry a version block")
    endif()

    _telvane_version_dwords("${V_FILE_VERSION}" file_ms file_ls)
    _telvane_version_dwords("${V_PRODUCT_VERSION}" product_ms product_ls)

    set(flags 0)
    if(DEFINED V_FILE_FLAGS)
        if(NOT V_FILE_FLAGS MATCHES "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
            message(FATAL_ERROR "telvane_version_info(${V_TARGET}): FILE_FLAGS \"${V_FILE_FLAGS}\" is not a number")
        endif()
        math(EXPR flags "${V_FILE_FLAGS}" OUTPUT_FORMAT HEXADECIMAL)
    endif()

    if(NOT V_TRANSLATIONS)
        set(V_TRANSLATIONS 040904B0)
    endif()
    set(translations "")
    set(translation_count 0)
    foreach(t IN LISTS V_TRANSLATIONS)
        if(NOT t MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
            message(FATAL_ERROR "telvane_version_info(${V_TARGET}): translation \"${t}\" is not 8 hex digits (language, code page)")
        endif()
        string(SUBSTRING "${t}" 0 4 language)
        string(SUBSTRING "${t}" 4 4 code_page)
        string(APPEND translations "    0x${code_page}${language}u,\n")
        math(EXPR translation_count "${translation_count} + 1")
    endforeach()

    set(entries "")
    set(string_count 0)
    foreach(i RANGE 0 22 2)
        list(GET strings ${i} keyword)
        math(EXPR j "${i} + 1")
        list(GET strings ${j} name)
        if(DEFINED V_${keyword})
            string(LENGTH "${V_${keyword}}" length)
            if(length GREATER 32000)
                message(FATAL_ERROR "telvane_version_info(${V_TARGET}): ${keyword} is too long")
            endif()
            _telvane_version_literal("${V_${keyword}}" literal)
            string(APPEND entries "    StringEntry{\"${name}\"sv, ${literal}},\n")
            math(EXPR string_count "${string_count} + 1")
        endif()
    endforeach()

    set(source "${CMAKE_CURRENT_BINARY_DIR}/${V_TARGET}_version_block.cpp")
    set(content "// Generated by telvane_version_info for ${V_TARGET}; edit the CMakeLists.txt instead.
#include \"version/VersionBlock.h\"

namespace {
using namespace std::string_view_literals;
using telvane::version::StringEntry;

constexpr std::array<DWORD, 13> kFixed = telvane::version::fixedFileInfo(
    ${file_ms}u, ${file_ls}u, ${product_ms}u, ${product_ls}u, ${flags}u, ${file_type}u);
constexpr std::array<DWORD, ${translation_count}> kTranslations = {
${translations}};
constexpr std::array<StringEntry, ${string_count}> kStrings = {
${entries}};

TELVANE_VERSION_SECTION constexpr auto kVersionBlock =
    telvane::version::encodeBlock<telvane::version::blockSize(kTranslations, kStrings)>(
        kFixed, kTranslations, kStrings);
} // namespace
")
    file(CONFIGURE OUTPUT "${source}" CONTENT "${content}" @ONLY)
    target_sources(${V_TARGET} PRIVATE "${source}")
    set_source_files_properties("${source}" PROPERTIES
        INCLUDE_DIRECTORIES "${TELVANE_VERSION_INCLUDE_DIR}"
        GENERATED TRUE)
endfunction()
