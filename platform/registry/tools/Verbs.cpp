/*
 * Carries out each telvane-reg verb against the registry store. runCommand parses the arguments,
 * answers help and version itself, and otherwise calls the handler the parse chose. The key verbs
 * first turn the first positional argument into a KeyName through withKey. Each handler returns
 * the exit status, printing results and kDone on stdout and any error as one "ERROR: " line on
 * stderr through fail or failStatus. Overwrites and deletions pass through confirmed, and import
 * checks the whole file and every key name before it writes anything in one store transaction.
 */
#include "registry/tools/Verbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "file/ReplacingFile.h"
#include "registry/tools/Arguments.h"
#include "registry/tools/KeyName.h"
#include "password/PasswordHash.h"
#include "registry/tools/RegFile.h"
#include "registry/tools/Terminal.h"
#include "registry/tools/ValueData.h"
#include "version/Version.h"

namespace telvane::reg {
namespace {

constexpr int kSuccess = 0;
// Also returned when the user declines a prompt or a recursive search finds nothing.
constexpr int kFailure = 1;

// Printed after every change that succeeds; the tests compare it exactly.
const char *const kDone = "The operation completed successfully.";
const char *const kNotFound = "The system was unable to find the specified registry key or value.";

// Returns kFailure so that a handler can end with `return fail(...)`.
int fail(const std::string &message)
{
    std::cerr << "ERROR: " << message << '\n';
    return kFailure;
}

// The three statuses for a missing key or value share one message, which the tests compare byte
// for byte.
std::string statusText(LSTATUS status)
{
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_KEY_DELETED:
        return kNotFound;
    default:
        break;
    }
    // An empty text means the store has no description of its own for this status, so the generic
    // cases below apply.
    if (std::string store = telvane::registry::storeFailureText(status); !store.empty())
        return store;
    if (status == ERROR_ACCESS_DENIED)
        return "Access is denied.";
    // The last resort names the store's path and the raw status number.
    return "The registry store " + telvane::registry::storePath() + " failed (error " +
           std::to_string(status) + ").";
}

int failStatus(LSTATUS status)
{
    return fail(statusText(status));
}

// The empty name is the key's default value, shown this way in query lines and prompts.
std::string shownName(const std::string &name)
{
    return name.empty() ? "(Default)" : name;
}

// Every value of a key, in the store's order.
LSTATUS readValues(HKEY key, std::vector<FileValue> &out)
{
    // Cleared first so that the vector holds only this key's values; each callback returns
    // ERROR_SUCCESS, so the result is the enumeration's own status.
    out.clear();
    return telvane::registry::forEachValue(key, [&](const telvane::registry::ValueEntry &v) {
        out.push_back(FileValue{v.name, v.type, v.data});
        return ERROR_SUCCESS;
    });
}

LSTATUS readSubkeys(HKEY key, std::vector<std::string> &out)
{
    out.clear();
    return telvane::registry::forEachSubkey(key, [&](const std::string &name) {
        out.push_back(name);
        return ERROR_SUCCESS;
    });
}

// For a root key subKey is empty, and the open is of the root itself.
LSTATUS openKey(const KeyName &name, REGSAM sam, CRegKey &key)
{
    return key.Open(name.root, name.subKey.c_str(), sam);
}

// Four spaces before and between the fields, e.g. "    PortNum    REG_DWORD    0x4d2"; the tests
// match these lines exactly.
void printValue(const FileValue &v)
{
    std::cout << "    " << shownName(v.name) << "    " << typeName(v.type) << "    "
              << dataToText(v.type, v.data) << '\n';
}

// ---- query

// One value by name (any case), with the name as stored.
LSTATUS readValue(HKEY key, const std::string &name, FileValue &v)
{
    // The first query asks only for the type and the size; a failure there, such as for a missing
    // value, returns at once.
    DWORD type = REG_NONE;
    DWORD size = 0;
    for (;;) {
        if (LSTATUS r = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size))
            return r;
        // One byte more than reported. If the value grew between the two calls, ERROR_MORE_DATA
        // restarts the loop with the new size.
        std::vector<BYTE> data(size + 1);
        DWORD cb = DWORD(data.size());
        LSTATUS r = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &cb);
        if (r == ERROR_MORE_DATA) // rewritten meanwhile
            continue;
        if (r != ERROR_SUCCESS)
            return r;
        // cb now holds the number of bytes actually returned, so the string is exactly the stored
        // data, including any NULs.
        v = FileValue{name, type, std::string(reinterpret_cast<const char *>(data.data()), cb)};
        return ERROR_SUCCESS;
    }
}

// Prints the key and each key below it, or with `only` the keys holding that value, which
// it counts.
LSTATUS queryTree(const KeyName &name, const std::optional<std::string> &only, size_t &matches)
{
    // Each key in the tree is opened anew, and the first failure anywhere ends the whole walk with
    // its status.
    CRegKey key;
    if (LSTATUS r = openKey(name, KEY_READ, key))
        return r;
    std::vector<FileValue> values;
    if (only) {
        FileValue v;
        // With a value to look for, a missing value only means no match here; any other failure
        // aborts.
        LSTATUS r = readValue(key, *only, v);
        if (r == ERROR_SUCCESS)
            values.push_back(std::move(v));
        else if (r != ERROR_FILE_NOT_FOUND)
            return r;
        matches += values.size();
    } else if (LSTATUS r = readValues(key, values)) {
        return r;
    }
    std::vector<std::string> subkeys;
    // The subkeys are read before anything is printed, so a read error stops the walk before this
    // key shows up at all.
    if (LSTATUS r = readSubkeys(key, subkeys))
        return r;
    // In a search, keys without the value print nothing, but their subkeys are still searched
    // below.
    if (!only || !values.empty()) {
        std::cout << name.full << '\n';
        for (const FileValue &v : values)
            printValue(v);
        std::cout << '\n';
    }
    // Depth first, so a parent's block always comes before its children's.
    for (const std::string &sub : subkeys)
        if (LSTATUS r = queryTree(childKey(name, sub), only, matches))
            return r;
    return ERROR_SUCCESS;
}

// The key is opened first so that a missing key fails before any output. A recursive search
// reports "End of search" and exits 1 when it found nothing. A recursive listing without /v always
// succeeds once the walk does.
int query(const Arguments &a, const KeyName &name)
{
    CRegKey key;
    if (LSTATUS r = openKey(name, KEY_READ, key))
        return failStatus(r);
    if (a.recurse) {
        std::cout << '\n';
        size_t matches = 0;
        if (LSTATUS r = queryTree(name, a.valueName, matches))
            return failStatus(r);
        if (!a.valueName)
            return kSuccess;
        std::cout << "End of search: " << matches << " match(es) found.\n";
        return matches ? kSuccess : kFailure;
    }
    // A single named value: its absence is an error here, unlike in the recursive search.
    if (a.valueName) {
        FileValue v;
        if (LSTATUS r = readValue(key, *a.valueName, v))
            return failStatus(r);
        std::cout << '\n' << name.full << '\n';
        printValue(v);
        std::cout << '\n';
        return kSuccess;
    }
    std::vector<FileValue> values;
    if (LSTATUS r = readValues(key, values))
        return failStatus(r);
    std::vector<std::string> subkeys;
    if (LSTATUS r = readSubkeys(key, subkeys))
        return failStatus(r);
    // Without /s: the values, a blank line, then the full names of the direct subkeys, with no
    // blank line after them.
    std::cout << '\n' << name.full << '\n';
    for (const FileValue &v : values)
        printValue(v);
    std::cout << '\n';
    for (const std::string &sub : subkeys)
        std::cout << childKey(name, sub).full << '\n';
    return kSuccess;
}

// ---- add, delete

// Whether the operation may go on: the switch given (/f or /y), a yes on the terminal, or
// refused without one.
bool confirmed(bool force, const std::string &question, const std::string &refusal, int &status,
               const char *forceSwitch = "/f")
{
    // The force switch skips the prompt entirely.
    if (force)
        return true;
    // With no terminal nobody can be asked, so stdin is never read; the refusal names the switch
    // that would allow the operation.
    if (!stdinIsTerminal()) {
        status = fail(refusal + " Add " + forceSwitch + " to go on without asking.");
        return false;
    }
    if (askYesNo(question))
        return true;
    // status is set only when false is returned, and the caller returns it unchanged.
    std::cout << "The operation was cancelled by the user.\n";
    status = kFailure;
    return false;
}

// A key that cannot be opened counts as holding no value, so adding to a new key never prompts.
bool valueExists(const KeyName &name, const std::string &value)
{
    CRegKey key;
    if (openKey(name, KEY_READ, key) != ERROR_SUCCESS)
        return false;
    return RegQueryValueEx(key, value.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int add(const Arguments &a, const KeyName &name)
{
    // Without /t the value is REG_SZ.
    DWORD type = REG_SZ;
    if (a.type) {
        auto t = typeFromName(*a.type);
        // Refused before the key is opened or created, so an unknown type writes nothing.
        if (!t)
            return fail(
                "Unknown type " + *a.type +
                " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY).");
        type = *t;
    }
    // /t or /d without /v set the default value, as on the platform.
    std::optional<std::string> value = a.valueName;
    // With neither /v nor /t nor /d, only the key is created, e.g. "add KEY\\Sub\\Deep".
    if (!value && (a.type || a.data))
        value = "";
    std::string bytes;
    if (value) {
        std::string error;
        // Parsed before the key is created, so bad data leaves the store untouched. A missing /d
        // parses as empty text, which for REG_SZ stores one NUL.
        auto parsed = dataFromText(type, a.data.value_or(""), error);
        if (!parsed)
            return fail(error);
        bytes = std::move(*parsed);
    }
    int status = kSuccess;
    // Only overwriting an existing value needs /f or a yes; a new value is written without asking.
    if (value && valueExists(name, *value) &&
        !confirmed(a.force, "Value " + shownName(*value) + " exists, overwrite",
                   "Value " + shownName(*value) + " exists.", status))
        return status;
    CRegKey key;
    // Creates the key, and any missing keys above it, or opens it if it exists.
    if (LSTATUS r = key.Create(name.root, name.subKey.c_str(), KEY_READ | KEY_WRITE))
        return failStatus(r);
    if (value)
        if (LSTATUS r = key.SetValue(value->c_str(), type, bytes.data(), ULONG(bytes.size())))
            return failStatus(r);
    key.Flush();
    std::cout << kDone << '\n';
    return kSuccess;
}

int remove(const Arguments &a, const KeyName &name)
{
    CRegKey key;
    // Opened for writing before anything else, so a missing key fails before any prompt.
    if (LSTATUS r = openKey(name, KEY_READ | KEY_WRITE, key))
        return failStatus(r);
    int status = kSuccess;
    if (a.valueName) {
        // Checked before the prompt so that a missing value fails without asking.
        if (RegQueryValueEx(key, a.valueName->c_str(), nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return fail(kNotFound);
        if (!confirmed(a.force, "Delete the registry value " + shownName(*a.valueName),
                       "Deleting the value " + shownName(*a.valueName) + " needs a confirmation.",
                       status))
            return status;
        if (LSTATUS r = key.DeleteValue(a.valueName->c_str()))
            return failStatus(r);
    } else if (a.allValues) {
        if (!confirmed(a.force, "Delete all values under the registry key " + name.full,
                       "Deleting every value of " + name.full + " needs a confirmation.", status))
            return status;
        // Listed only after confirmation; values already gone when they are deleted are not
        // errors, and subkeys stay.
        std::vector<FileValue> values;
        if (LSTATUS r = readValues(key, values))
            return failStatus(r);
        for (const FileValue &v : values)
            if (LSTATUS r = key.DeleteValue(v.name.c_str()); r && r != ERROR_FILE_NOT_FOUND)
                return failStatus(r);
    } else {
        // A name that is only a root has an empty subKey.
        if (name.subKey.empty())
            return fail("A root key cannot be deleted.");
        if (!confirmed(a.force, "Permanently delete the registry key " + name.full,
                       "Deleting the key " + name.full + " needs a confirmation.", status))
            return status;
        // The handle on the key is released before RegDeleteTree removes the key and everything
        // below it.
        key.Close();
        if (LSTATUS r = RegDeleteTree(name.root, name.subKey.c_str()))
            return failStatus(r);
    }
    std::cout << kDone << '\n';
    return kSuccess;
}

// ---- export, import

LSTATUS exportTree(const KeyName &name, std::string &text, std::string &error)
{
    CRegKey key;
    if (LSTATUS r = openKey(name, KEY_READ, key))
        return r;
    std::vector<FileValue> values;
    std::vector<std::string> subkeys;
    if (LSTATUS r = readValues(key, values))
        return r;
    if (LSTATUS r = readSubkeys(key, subkeys))
        return r;
    if (!formatSection(name.full, values, text, error))
        return ERROR_INVALID_DATA;
    for (const std::string &sub : subkeys)
        if (LSTATUS r = exportTree(childKey(name, sub), text, error))
            return r;
    return ERROR_SUCCESS;
}

// Put in place whole, ours alone: an export may hold password hashes.
bool writeWhole(const std::string &path, const std::string &text, std::string &error)
{
    // Mode 0600 keeps the file readable by its owner only.
    if (telvane::file::ReplaceFileContents(path, text.data(), text.size(), 0600))
        return true;
    // errno is read straight after the failing call so that nothing else can overwrite it.
    error = "Cannot write " + path + ": " + std::strerror(errno) + ".";
    return false;
}

int exportKey(const Arguments &a, const KeyName &name)
{
    // The second positional argument is the output file; the first is the key.
    const std::string &file = a.positional[1];
    std::string text(kRegFileHeader);
    text.append("\r\n\r\n");
    std::string error;
    // The whole tree is built in memory first, so a missing key or bad data fails before the file
    // is checked or touched.
    if (LSTATUS r = exportTree(name, text, error))
        return r == ERROR_INVALID_DATA && !error.empty() ? fail("In " + error + ".")
                                                         : failStatus(r);
    struct stat st {};
    int status = kSuccess;
    // An existing file needs /y, not /f, to be replaced.
    if (stat(file.c_str(), &st) == 0 &&
        !confirmed(a.overwriteFile, "File " + file + " already exists. Overwrite",
                   "File " + file + " already exists.", status, "/y"))
        return status;
    if (!writeWhole(file, text, error))
        return fail(error);
    std::cout << kDone << '\n';
    return kSuccess;
}

// names[i] is the parsed name of keys[i]; the two vectors have the same length.
LSTATUS importKeys(const std::vector<FileKey> &keys, const std::vector<KeyName> &names)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyName &name = names[i];
        if (keys[i].remove) {
            // A key marked for removal that is already missing is not an error.
            LSTATUS r = RegDeleteTree(name.root, name.subKey.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return r;
            continue;
        }
        CRegKey key;
        if (LSTATUS r = key.Create(name.root, name.subKey.c_str(), KEY_READ | KEY_WRITE))
            return r;
        // Values are set or deleted in file order; deleting a value that is not there is not an
        // error.
        for (const FileValue &v : keys[i].values) {
            LSTATUS r = v.remove ? key.DeleteValue(v.name.c_str())
                                 : key.SetValue(v.name.c_str(), v.type, v.data.data(),
                                                ULONG(v.data.size()));
            if (r != ERROR_SUCCESS && !(v.remove && r == ERROR_FILE_NOT_FOUND))
                return r;
        }
    }
    return ERROR_SUCCESS;
}

int importFile(const Arguments &a)
{
    const std::string &file = a.positional[0];
    // Read whole and in binary, so the parser sees the file's bytes unchanged.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("Cannot read " + file + ": " + std::strerror(errno) + ".");
    std::ostringstream whole;
    whole << in.rdbuf();
    std::vector<FileKey> keys;
    std::string error;
    if (!parseRegFile(whole.str(), keys, error))
        return fail(file + " " + error + "; nothing was imported.");
    // Every key name is checked before anything is written.
    std::vector<KeyName> names;
    for (const FileKey &k : keys) {
        auto name = parseKeyName(k.path);
        if (!name)
            return fail(file + ": invalid key name [" + k.path + "]; nothing was imported.");
        if (k.remove && name->subKey.empty())
            return fail(file + ": a root key cannot be deleted; nothing was imported.");
        names.push_back(*name);
    }
    // One transaction: a failure part way leaves the store as it was.
    LSTATUS r = telvane::registry::inTransaction([&] { return importKeys(keys, names); });
    if (r != ERROR_SUCCESS)
        return fail(statusText(r) + " Nothing was imported.");
    std::cout << kDone << '\n';
    return kSuccess;
}

// ---- password

int setPassword(const Arguments &a, const KeyName &name)
{
    const std::string &value = a.positional[1];
    std::string first;
    std::string second;
    bool read = false;
    // On a terminal the password is read twice without echo, and the two copies must match.
    if (stdinIsTerminal()) {
        read = readSecretLine("New password: ", first) &&
               readSecretLine("Retype new password: ", second);
        if (read && first != second) {
            password::wipe(first);
            password::wipe(second);
            return fail("The passwords do not match; nothing was changed.");
        }
    } else {
        // Otherwise a single secret is read from stdin.
        read = readSecret(first);
    }
    // second is wiped on every path from here on; first is wiped after hashing or before
    // returning.
    password::wipe(second);
    if (!read) {
        password::wipe(first);
        return fail("No password was given; nothing was changed.");
    }
    if (first.empty())
        return fail("The password is empty; nothing was changed.");
    // An empty result from the hash means it failed.
    std::string hashed = password::hash(first);
    password::wipe(first);
    if (hashed.empty())
        return fail("The password could not be hashed (out of memory); nothing was changed.");
    CRegKey key;
    // The key is created only after a hash exists, so a refused password leaves no key behind.
    if (LSTATUS r = key.Create(name.root, name.subKey.c_str(), KEY_READ | KEY_WRITE))
        return failStatus(r);
    if (LSTATUS r = key.SetStringValue(value.c_str(), hashed.c_str()))
        return failStatus(r);
    key.Flush();
    std::cout << kDone << '\n';
    return kSuccess;
}

// The verb's handler with the key it names, or the error for a key name that names none.
int withKey(const Arguments &a, int (*verb)(const Arguments &, const KeyName &))
{
    // The first positional argument names the key for every verb that goes through here.
    auto name = parseKeyName(a.positional[0]);
    if (!name)
        return fail("Invalid key name " + a.positional[0] +
                    " (it begins with HKLM, HKCU or HKCR). Type \"telvane-reg /?\" for usage.");
    return verb(a, *name);
}

// The version of this program's own version block.
int printVersion()
{
    // The program reads the version block of its own executable file.
    const char *self = "/proc/self/exe";
    DWORD handle = 0;
    std::vector<BYTE> block(GetFileVersionInfoSize(self, &handle));
    void *text = nullptr;
    UINT length = 0;
    // A size of zero leaves the block empty, and both that and an empty string count as no version
    // information.
    if (block.empty() || !GetFileVersionInfo(self, handle, DWORD(block.size()), block.data()) ||
        !VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &text,
                       &length) ||
        length == 0)
        return fail("This telvane-reg has no version information.");
    std::cout << "telvane-reg " << static_cast<const char *>(text) << '\n';
    return kSuccess;
}

} // namespace

// Each run function adapts a verb to the handler signature; runImport needs no key, so it skips
// withKey.
int runQuery(const Arguments &a)
{
    return withKey(a, query);
}

int runAdd(const Arguments &a)
{
    return withKey(a, add);
}

int runDelete(const Arguments &a)
{
    return withKey(a, remove);
}

int runExport(const Arguments &a)
{
    return withKey(a, exportKey);
}

int runImport(const Arguments &a)
{
    return importFile(a);
}

int runPassword(const Arguments &a)
{
    return withKey(a, setPassword);
}

int runCommand(const std::vector<std::string> &args)
{
    Arguments a;
    std::string error;
    if (!parseArguments(args, a, error))
        return fail("Invalid syntax: " + error + ". Type \"telvane-reg /?\" for usage.");
    // Help is answered before version, so "--help --version" prints the usage.
    if (a.help) {
        std::cout << kUsage;
        return kSuccess;
    }
    if (a.version)
        return printVersion();
    return a.handler(a);
}

} // namespace telvane::reg
