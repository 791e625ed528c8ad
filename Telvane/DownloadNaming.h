#pragma once
// Device file types, the names proposed for a download, and the conversion of a
// downloaded device file's header into text.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The code of a path or extension that is in no table entry.
constexpr int kFileTypeUnknown = 13;
constexpr int kFileTypeNone = 12;
constexpr int kFileTypeDataLog = 7;

std::string GetFileTypeExtension(int code);
std::string GetFileTypeFilter(int code);
// Codes outside 0..12 become 0.
int ClampFileType(int code);
// Compared without regard to case; "" gives 12, an extension in no entry 13.
int GetFileTypeFromExtension(const std::string &extension);
// The type of a path by the extension of its file name (a dot in a folder name counts
// for nothing).
int GetFileTypeFromPath(const std::string &path);

// The path with a date stamp of the local time `now` in place of everything from the
// first "-" or "." of its file name.
std::string MakeUniqueFileName(const std::string &path, std::time_t now);

// A device-supplied text made safe to stand in a file name: no path separator, no
// control character, no "..".
std::string SafeFileNamePart(const std::string &text);

// The name offered in the save or open dialog. directory ends with "/" (or is empty);
// deviceName and serial come from the device.
std::string ProposeFileName(const std::string &directory, const std::string &deviceName,
                            const std::string &instrumentName, const std::string &serial,
                            const std::string &fileName, const std::string &extension, bool unique,
                            std::time_t now);

// The text of a downloaded device file without its device header. False when the
// data cannot be a device file; true with an empty output when it is text already or
// too short to carry its header. The input is changed in place (NULs and CRs).
bool ConvertDeviceFileData(std::vector<std::uint8_t> &bytes, std::vector<std::uint8_t> &out);
// Rewrites the file with its converted text, through a temporary file and a rename;
// true only when the file was rewritten. A file that would not change is not touched.
bool ConvertDeviceFile(const std::string &path);
