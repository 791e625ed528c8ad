// Keys: creation, case-insensitive paths, enumeration, deletion and stale handles.

#include <string>
#include <vector>

#include "registry/tests/RegistryFixture.h"

namespace {

// Reads names by index into a 256-byte buffer until the first failure, and expects that failure to
// be ERROR_NO_MORE_ITEMS. A name too long for the buffer would therefore show up as a test
// failure.
std::vector<std::string> subKeys(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD cch = sizeof name;
        LSTATUS r = RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, cch);
    }
    return names;
}

// On failure the test continues with a null handle, which later calls then report.
HKEY create(HKEY parent, const char *path, DWORD *disposition = nullptr)
{
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, disposition),
              ERROR_SUCCESS);
    return k;
}

TEST_F(RegistryTest, PathsIgnoreCaseAndKeepTheFirstSpelling)
{
    DWORD disposition = 0;
    HKEY a = create(key, "Software\\Varn\\Telvane", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Differs in case and ends with a backslash, yet must open the same key as a.
    HKEY b = create(key, "SOFTWARE\\varn\\TELVANE\\", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD v = 7;
    ASSERT_EQ(RegSetValueEx(a, "Port", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    DWORD got = 0, cb = 4;
    EXPECT_EQ(RegQueryValueEx(b, "Port", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 7u);
    // Only one key exists, and it keeps the spelling it was first created with.
    EXPECT_EQ(subKeys(key), std::vector<std::string>{"Software"});
    RegCloseKey(a);
    RegCloseKey(b);

    HKEY same = nullptr;
    // A null subkey opens the key itself, but as a new handle. Closing that handle a second time
    // must fail.
    ASSERT_EQ(RegOpenKeyEx(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_NE(same, key); // a handle of its own
    EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(same), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SubkeysEnumerateByName)
{
    for (const char *n : {"b", "A", "c"})
        RegCloseKey(create(key, n));
    // Names come back in case-insensitive order, not in the order they were created.
    EXPECT_EQ(subKeys(key), (std::vector<std::string>{"A", "b", "c"}));

    // One char cannot hold "A" and its NUL. The needed size, 2, counts the terminator, while the
    // maxLen from RegQueryInfoKey below, 1, does not.
    char name[1];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(cch, 2u);
    DWORD count = 0, maxLen = 0;
    ASSERT_EQ(RegQueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(maxLen, 1u);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys)
{
    RegCloseKey(create(key, "Parent\\Child"));
    // A key with a subkey cannot be deleted. Once its child is gone, using a different case for
    // the path, it can.
    EXPECT_EQ(RegDeleteKey(key, "Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(key, "parent\\child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(key, "Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(key, "Parent"), ERROR_FILE_NOT_FOUND);
    // An empty subkey under a root would name the root itself, and that is refused.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow)
{
    HKEY deep = create(key, "CLSID\\{X}\\InprocServer32");
    const char path[] = "/opt/lib/libVarnSerial.so";
    // sizeof counts the NUL, so the value is stored terminated.
    ASSERT_EQ(
        RegSetValueEx(deep, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path), sizeof path),
        ERROR_SUCCESS);
    RegCloseKey(deep);
    RegCloseKey(create(key, "CLSID\\{Y}"));
    RegCloseKey(create(key, "Keep"));

    // Only {X} and everything below it goes. Its sibling {Y} and the unrelated Keep remain.
    EXPECT_EQ(RegDeleteTree(key, "clsid\\{x}"), ERROR_SUCCESS);
    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyEx(key, "CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    EXPECT_EQ(subKeys(clsid), std::vector<std::string>{"{Y}"});
    RegCloseKey(clsid);
    EXPECT_EQ(RegDeleteTree(key, "CLSID\\{X}"), ERROR_FILE_NOT_FOUND);

    // Recreated under the same name, the key starts empty.
    HKEY again = create(key, "CLSID\\{X}\\InprocServer32");
    EXPECT_EQ(RegQueryValueEx(again, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);

    // Null: the key's contents go, the key stays.
    DWORD v = 1;
    ASSERT_EQ(RegSetValueEx(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(key, nullptr), ERROR_SUCCESS);
    // Starting at 9 shows that the query really wrote the zeros.
    DWORD subs = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKey(key, &subs, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subs, 0u);
    EXPECT_EQ(values, 0u);
}

// Handles to the deleted key and to its child report ERROR_KEY_DELETED for reads, writes, creation
// and enumeration. A new key of the same name does not bring them back, and closing them still
// succeeds.
TEST_F(RegistryTest, HandleOfADeletedKeyReportsItOnUse)
{
    HKEY doomed = create(key, "Doomed");
    HKEY child = create(doomed, "Child");
    ASSERT_EQ(RegDeleteTree(key, "Doomed"), ERROR_SUCCESS);
    RegCloseKey(create(key, "Doomed")); // a new key of the same name is another key

    DWORD v = 1, cb = 4;
    EXPECT_EQ(RegQueryValueEx(doomed, "v", nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &cb),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueEx(doomed, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueEx(child, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(doomed, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    char name[8];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(doomed, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
}

// Access follows the rights asked for at open. A KEY_READ handle cannot set values or create
// subkeys, and a KEY_SET_VALUE handle can write but cannot query.
TEST_F(RegistryTest, AccessIsCheckedAgainstHowTheKeyWasOpened)
{
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueEx(reader, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    HKEY writer = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &writer),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(writer, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(writer, "v", nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(writer);
}

// Does not use the fixture, so it removes its own key. A key made under HKEY_CLASSES_ROOT must be
// invisible under the other two roots. Closing a predefined root succeeds and leaves it usable, as
// the flush afterwards shows.
TEST(RegistryRoots, AreSeparateTreesAndNeedNoClose)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "RootsTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "RootsTest", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "RootsTest", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "RootsTest"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

} // namespace
