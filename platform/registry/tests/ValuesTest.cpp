// Values keep their exact type and bytes, and are handed out the way the platform does.

#include <cstring>
#include <string>
#include <vector>

#include "registry/tests/RegistryFixture.h"

using namespace std::string_literals;

namespace {

// `label` names the test instance, `type` is stored exactly as given, and `bytes` is the raw data.
// Embedded NULs are kept because the cases use `std::string` literals with the `s` suffix.
struct TypedValue {
    const char *label;
    DWORD type;
    std::string bytes;
};

std::string pattern(size_t n)
{
    // Byte `i` is `(i*31+7) mod 256`, starting 7, 38, 69, so the 200000-byte case has no long runs
    // that would hide shifted or lost bytes.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 31 + 7);
    return s;
}

const TypedValue kCases[] = {
    {"text with its NUL", REG_SZ, "COM3\0"s},
    {"text without NUL", REG_SZ, "COM3"s},
    {"empty text", REG_SZ, ""s},
    {"UTF-8 text", REG_SZ,
     "Gr\xC3\xBC\xC3\x9F"
     "e\0"s},
    {"expandable text", REG_EXPAND_SZ, "$HOME/log.txt\0"s},
    {"dword", REG_DWORD, "\x78\x56\x34\x12"s},
    {"short dword", REG_DWORD, "\x01\x02"s},
    {"qword", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
    {"binary with NULs", REG_BINARY, "\0\x01\xFF\0\x80"s},
    {"empty binary", REG_BINARY, ""s},
    {"multi text", REG_MULTI_SZ, "a\0bc\0\0"s},
    {"no type", REG_NONE, "\x01"s},
    {"unknown type number", 0xBEEF, "xyz"s},
    {"large binary", REG_BINARY, pattern(200000)},
};

class TypedValueTest : public RegistryTest, public ::testing::WithParamInterface<TypedValue> {};

TEST_P(TypedValueTest, RoundTripsWithTypeAndSize)
{
    const TypedValue &c = GetParam();
    const auto *data = reinterpret_cast<const BYTE *>(c.bytes.data());
    const DWORD size = DWORD(c.bytes.size());
    // Everything below reads the same value `v` back in four ways.
    ASSERT_EQ(RegSetValueEx(key, "v", 0, c.type, data, size), ERROR_SUCCESS);

    // Size and type only.
    DWORD type = 0xFFFF, cb = 0;
    // A null data pointer asks only for the type and size. For "COM3" without its NUL this must
    // give 4, and with the NUL 5.
    ASSERT_EQ(RegQueryValueEx(key, "v", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cb, size);

    // A buffer larger than needed: exact bytes, exact size, the rest untouched.
    std::vector<BYTE> buf(size + 8, 0xA5);
    cb = DWORD(buf.size());
    type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "v", nullptr, &type, buf.data(), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(cb, size);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), cb), c.bytes);
    EXPECT_EQ(buf[size], 0xA5);

    // One byte short: ERROR_MORE_DATA, the size needed, the type, and no bytes written.
    if (size > 0) {
        std::fill(buf.begin(), buf.end(), 0xA5);
        // For the 4-byte DWORD `cb` is 3. The call must fail with `ERROR_MORE_DATA`, set `cb` back
        // to 4, report the type and leave `buf[0]` untouched.
        cb = size - 1;
        type = 0;
        EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, &type, buf.data(), &cb), ERROR_MORE_DATA);
        EXPECT_EQ(cb, size);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(buf[0], 0xA5);
    }

    // Enumeration hands out the same.
    char name[16];
    DWORD cchName = sizeof name;
    cb = DWORD(buf.size());
    type = 0;
    ASSERT_EQ(RegEnumValue(key, 0, name, &cchName, nullptr, &type, buf.data(), &cb), ERROR_SUCCESS);
    EXPECT_STREQ(name, "v");
    // `cchName` goes in as the buffer length in chars and comes back as the name's length without
    // its NUL: 1 for "v".
    EXPECT_EQ(cchName, 1u);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), cb), c.bytes);
}

// Test names may hold only letters, digits and `_`, so every other character of a label becomes
// `_`: "text with its NUL" gives "text_with_its_NUL".
INSTANTIATE_TEST_SUITE_P(Types, TypedValueTest, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.label;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST_F(RegistryTest, MissingValuesAndKeysAreNotFound)
{
    DWORD type = 0, cb = 0;
    EXPECT_EQ(RegQueryValueEx(key, "absent", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, "absent"), ERROR_FILE_NOT_FOUND);
    HKEY sub = nullptr;
    // Both `absent` and the `deeper` key below it are missing. The call must fail, and `sub` must
    // still be null afterwards.
    EXPECT_EQ(RegOpenKeyEx(key, "absent\\deeper", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sub, nullptr);
}

TEST_F(RegistryTest, DefaultValueIsNullOrEmptyName)
{
    const char text[] = "CoMsgLogger Object";
    // A null name when setting and an empty name when querying reach the same default value.
    // `sizeof text` counts the NUL, and so does the size read back.
    ASSERT_EQ(
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
        ERROR_SUCCESS);
    char buf[64];
    DWORD cb = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "", nullptr, &type, reinterpret_cast<BYTE *>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(cb, sizeof text);
    EXPECT_STREQ(buf, text);
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheFirstSpelling)
{
    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueEx(key, "PortNumber", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4),
              ERROR_SUCCESS);
    // The second write differs only in case, so it replaces the value (now 2) rather than adding
    // one, yet the name keeps the spelling of the first write.
    ASSERT_EQ(RegSetValueEx(key, "PORTNUMBER", 0, REG_DWORD, reinterpret_cast<BYTE *>(&two), 4),
              ERROR_SUCCESS);
    DWORD v = 0, cb = 4;
    ASSERT_EQ(
        RegQueryValueEx(key, "portnumber", nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &cb),
        ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    char name[32];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValue(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "PortNumber");
    // Deleting also matches the name without regard to case.
    EXPECT_EQ(RegDeleteValue(key, "pOrTnUmBeR"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "PortNumber", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesEnumerateByNameWithShortBuffers)
{
    // The values are set out of order. The walk below returns them by name, not in the order they
    // were set, and `cch` gives each name's length without its NUL.
    for (const char *n : {"beta", "Alpha", "gamma"})
        ASSERT_EQ(RegSetValueEx(key, n, 0, REG_BINARY, reinterpret_cast<const BYTE *>("12345"), 5),
                  ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[32];
        DWORD cch = sizeof name;
        LSTATUS r = RegEnumValue(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        names.emplace_back(name, cch);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    char name[5];
    DWORD cch = 5; // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumValue(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    BYTE data[4];
    DWORD cb = sizeof data;
    // `cch` is 6, which fits "Alpha" and its NUL. The 4-byte data buffer is still one byte short
    // of 5, so the call fails and `cb` reports the 5 bytes needed.
    cch = sizeof name + 1;
    char roomy[6];
    EXPECT_EQ(RegEnumValue(key, 0, roomy, &cch, nullptr, nullptr, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 5u);

    DWORD count = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, &count, &maxName, &maxData), ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    // `maxName` is the length of the longest name without its NUL: "Alpha" and "gamma" have 5
    // characters.
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 5u);
}

TEST_F(RegistryTest, BadArgumentsAreRefused)
{
    BYTE buf[4];
    // A data buffer without a size pointer, or a null data pointer with a nonzero size, is refused
    // as a bad parameter. A null handle, or a pointer that did not come from the registry, is
    // refused as a bad handle, and closing one is refused too.
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(nullptr, "v", 0, REG_BINARY, buf, 4), ERROR_INVALID_HANDLE);
    HKEY bogus = reinterpret_cast<HKEY>(buf);
    EXPECT_EQ(RegSetValueEx(bogus, "v", 0, REG_BINARY, buf, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

} // namespace
