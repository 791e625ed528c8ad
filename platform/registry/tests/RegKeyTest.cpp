// CRegKey keeps the type and size checks its callers rely on.

#include <cstring>
#include <string>

#include "registry/tests/RegistryFixture.h"

namespace {

// Each test also holds the fixture's per-test key open through a CRegKey.
class RegKeyTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(k.Open(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
    }
    CRegKey k;
};

TEST_F(RegKeyTest, StringsAreStoredWithTheirNul)
{
    ASSERT_EQ(k.SetStringValue("Path", "C:/data"), ERROR_SUCCESS);
    DWORD type = 0;
    ULONG cb = 0;
    ASSERT_EQ(k.QueryValue("Path", &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // "C:/data" has 7 characters, and the stored size of 8 includes the NUL.
    EXPECT_EQ(cb, 8u);

    char buf[8];
    ULONG chars = sizeof buf;
    ASSERT_EQ(k.QueryStringValue("Path", buf, &chars), ERROR_SUCCESS);
    EXPECT_EQ(chars, 8u);
    EXPECT_STREQ(buf, "C:/data");

    // Room for 7 is one short of 8, so the call fails and reports the 8 it needs.
    chars = 7;
    EXPECT_EQ(k.QueryStringValue("Path", buf, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 8u);

    std::string s;
    // The std::string overload finds the value even though the name is spelled "path".
    ASSERT_EQ(k.QueryStringValue("path", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "C:/data");

    // A REG_EXPAND_SZ comes back as stored, with "$HOME" not expanded.
    ASSERT_EQ(k.SetStringValue("Expand", "$HOME", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(k.QueryStringValue("Expand", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "$HOME");
}

TEST_F(RegKeyTest, TypedQueriesRefuseOtherTypesAndSizes)
{
    ASSERT_EQ(k.SetDWORDValue("Dword", 0x12345678), ERROR_SUCCESS);
    ASSERT_EQ(k.SetQWORDValue("Qword", 0x1122334455667788ull), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue("Text", "5"), ERROR_SUCCESS);
    // Only two bytes are stored under the REG_DWORD type, which gives the size check below
    // something to reject.
    ASSERT_EQ(k.SetValue("ShortDword", REG_DWORD, "\x01\x02", 2), ERROR_SUCCESS);
    ASSERT_EQ(k.SetBinaryValue("Bin", "\x01\x02\x03\x04", 4), ERROR_SUCCESS);
    ASSERT_EQ(k.SetValue("Unterminated", REG_SZ, "abc", 3), ERROR_SUCCESS);

    DWORD d = 0;
    EXPECT_EQ(k.QueryDWORDValue("Dword", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0x12345678u);
    ULONGLONG q = 0;
    EXPECT_EQ(k.QueryQWORDValue("Qword", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x1122334455667788ull);

    // Any type other than REG_DWORD, or a size other than 4, gives ERROR_INVALID_DATA. In each of
    // those cases d keeps its 99.
    d = 99;
    EXPECT_EQ(k.QueryDWORDValue("Text", d), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryDWORDValue("ShortDword", d), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryDWORDValue("Bin", d), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryDWORDValue("Qword", d), ERROR_INVALID_DATA);
    EXPECT_EQ(d, 99u);
    EXPECT_EQ(k.QueryDWORDValue("Missing", d), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.QueryQWORDValue("Dword", q), ERROR_INVALID_DATA);

    char buf[16];
    ULONG chars = sizeof buf;
    EXPECT_EQ(k.QueryStringValue("Dword", buf, &chars), ERROR_INVALID_DATA);
    chars = sizeof buf;
    // A REG_SZ stored without its NUL is refused by the string query.
    EXPECT_EQ(k.QueryStringValue("Unterminated", buf, &chars), ERROR_INVALID_DATA);

    BYTE bin[4];
    ULONG bytes = sizeof bin;
    EXPECT_EQ(k.QueryBinaryValue("Bin", bin, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    bytes = sizeof bin;
    EXPECT_EQ(k.QueryBinaryValue("Dword", bin, &bytes), ERROR_INVALID_DATA);
}

// SetKeyValue creates the missing keys on its path. The last argument names the value, and without
// it the default value is set. server is opened through a differently cased path. It is still open
// when the tree is removed, so its last query reports ERROR_KEY_DELETED.
TEST_F(RegKeyTest, KeyValuesSubkeysAndRecursiveDelete)
{
    ASSERT_EQ(k.SetKeyValue("CLSID\\{A}\\LocalServer32", "\"/opt/bin/VarnMsgLogger\""),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetKeyValue("CLSID\\{A}", "{A}", "AppID"), ERROR_SUCCESS);
    CRegKey server;
    ASSERT_EQ(server.Open(k, "clsid\\{a}\\localserver32", KEY_READ), ERROR_SUCCESS);
    std::string s;
    ASSERT_EQ(server.QueryStringValue(nullptr, s), ERROR_SUCCESS);
    EXPECT_EQ(s, "\"/opt/bin/VarnMsgLogger\"");

    CRegKey clsid;
    ASSERT_EQ(clsid.Open(k, "CLSID"), ERROR_SUCCESS);
    char name[8];
    DWORD chars = sizeof name;
    ASSERT_EQ(clsid.EnumKey(0, name, &chars), ERROR_SUCCESS);
    EXPECT_STREQ(name, "{A}");
    // On success the count excludes the NUL: "{A}" gives 3.
    EXPECT_EQ(chars, 3u);
    chars = sizeof name;
    EXPECT_EQ(clsid.EnumKey(1, name, &chars), ERROR_NO_MORE_ITEMS);

    // DeleteSubKey refuses {A} because it has a subkey, while RecurseDeleteKey removes the whole
    // CLSID tree.
    EXPECT_EQ(clsid.DeleteSubKey("{A}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(k.RecurseDeleteKey("CLSID"), ERROR_SUCCESS);
    EXPECT_EQ(k.RecurseDeleteKey("CLSID"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(server.QueryStringValue(nullptr, s), ERROR_KEY_DELETED);
}

// Moving leaves the source holding null, so only c ends up owning the handle. A second Close is
// harmless, and the raw handle is then invalid. A failed Open leaves the object empty.
TEST_F(RegKeyTest, MovesOwnershipAndClosesOnce)
{
    CRegKey a;
    ASSERT_EQ(a.Create(k, "Moved"), ERROR_SUCCESS);
    HKEY raw = a;
    CRegKey b(std::move(a));
    EXPECT_EQ(static_cast<HKEY>(a), nullptr); // NOLINT(bugprone-use-after-move): the moved-from key
    EXPECT_EQ(static_cast<HKEY>(b), raw);
    CRegKey c;
    c = std::move(b);
    EXPECT_EQ(c.SetDWORDValue("v", 1), ERROR_SUCCESS);
    EXPECT_EQ(c.Close(), ERROR_SUCCESS);
    EXPECT_EQ(c.Close(), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);

    CRegKey missing;
    EXPECT_EQ(missing.Open(k, "Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(static_cast<HKEY>(missing), nullptr);
}

} // namespace
