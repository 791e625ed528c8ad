#pragma once
// Version information of a binary, read the way the platform's version API is read:
//
//   DWORD handle = 0;
//   DWORD size = GetFileVersionInfoSize(path, &handle);          // 0: none (GetLastError)
//   std::vector<BYTE> block(size);
//   GetFileVersionInfo(path, handle, size, block.data());
//   VS_FIXEDFILEINFO* fixed; UINT len;
//   VerQueryValue(block.data(), "\\", (void**)&fixed, &len);                 // 52 bytes
//   VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &table, &len);  // len in bytes
//   VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &text, &len);
//
// Texts are UTF-8; their length counts chars (bytes) with the NUL. Blocks are written into
// binaries by the CMake function telvane_version_info (platform/version/Version.cmake).

#include "com/HResult.h"
#include "com/Types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VS_FF_DEBUG = 0x01;
constexpr DWORD VS_FF_PRERELEASE = 0x02;
constexpr DWORD VS_FF_PATCHED = 0x04;
constexpr DWORD VS_FF_PRIVATEBUILD = 0x08;
constexpr DWORD VS_FF_INFOINFERRED = 0x10;
constexpr DWORD VS_FF_SPECIALBUILD = 0x20;
constexpr DWORD VOS_UNKNOWN = 0x00000000;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_UNKNOWN = 0;
constexpr DWORD VFT_APP = 1;
constexpr DWORD VFT_DLL = 2;
constexpr DWORD VFT_STATIC_LIB = 7;

// The size of the file's version block, or 0 with the reason in GetLastError:
// ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_RESOURCE_DATA_NOT_FOUND (not an ELF
// file, or a damaged one), ERROR_RESOURCE_TYPE_NOT_FOUND (no block), ERROR_INVALID_DATA
// (a damaged block). *handle is set to 0.
DWORD GetFileVersionInfoSize(const char *path, DWORD *handle);
// Copies the block into data; a size smaller than the block fails with
// ERROR_INSUFFICIENT_BUFFER rather than handing out a cut block.
BOOL GetFileVersionInfo(const char *path, DWORD handle, DWORD size, void *data);
// "\" (the fixed information), "\VarFileInfo\Translation", "\StringFileInfo\llllcccc\Name"
// (hex digits and names in any case). *buffer points into block.
BOOL VerQueryValue(const void *block, const char *subBlock, void **buffer, UINT *len);
