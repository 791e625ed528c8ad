// Walking a key's values and subkeys, and calls made as one transaction.

#include <string>
#include <utility>
#include <vector>

#include "registry/tests/RegistryFixture.h"

namespace {

using telvane::registry::ValueEntry;

TEST_F(RegistryTest, WalksGiveNamesAndDataOfAnyLength)
{
    // The 700-character names and 5000 bytes of data check that the walks hand back names and data
    // of any length in full.
    const std::string longName(700, 'k');
    const std::string longData(5000, 'd');
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
    for (const std::string &sub : {std::string("b"), longName, std::string("A")}) {
        CRegKey child;
        ASSERT_EQ(child.Create(k, sub.c_str()), ERROR_SUCCESS);
    }
    ASSERT_EQ(k.SetStringValue("", "default"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetBinaryValue(longName.c_str(), longData.data(), ULONG(longData.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetDWORDValue("Z", 7), ERROR_SUCCESS);

    std::vector<std::string> subkeys;
    // The callback's status steers the walk; when every call succeeds, the walk returns
    // `ERROR_SUCCESS`.
    EXPECT_EQ(telvane::registry::forEachSubkey(k,
                                               [&](const std::string &name) {
                                                   subkeys.push_back(name);
                                                   return ERROR_SUCCESS;
                                               }),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"A", "b", longName}));

    std::vector<std::pair<std::string, DWORD>> values;
    std::string seenData;
    EXPECT_EQ(telvane::registry::forEachValue(k,
                                              [&](const ValueEntry &v) {
                                                  values.emplace_back(v.name, v.type);
                                                  if (v.name == longName)
                                                      seenData = v.data;
                                                  return ERROR_SUCCESS;
                                              }),
              ERROR_SUCCESS);
    // "kkk…" comes before "Z" only when case is ignored, so the values are walked by name
    // regardless of case. The default value's empty name comes first.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, DWORD>>{
                          {"", REG_SZ}, {longName, REG_BINARY}, {"Z", REG_DWORD}}));
    EXPECT_EQ(seenData, longData);

    // The first status other than success ends the walk and is handed back.
    int calls = 0;
    EXPECT_EQ(telvane::registry::forEachValue(k,
                                              [&](const ValueEntry &) {
                                                  ++calls;
                                                  return ERROR_INVALID_DATA;
                                              }),
              ERROR_INVALID_DATA);
    // The callback fails on the first value, and only one call is made, so no later value is
    // visited.
    EXPECT_EQ(calls, 1);
}

TEST_F(RegistryTest, ATransactionKeepsAllOfItsWritesOrNone)
{
    const std::string below = path + "\\Batch";
    // `writeTwo` returns whatever `inTransaction` returns, which these checks show is the lambda's
    // status. A failing `outcome` must undo every write the lambda made.
    auto writeTwo = [&](LSTATUS outcome) {
        return telvane::registry::inTransaction([&] {
            CRegKey k;
            if (LSTATUS r = k.Create(HKEY_CURRENT_USER, below.c_str()))
                return r;
            if (LSTATUS r = k.SetDWORDValue("one", 1))
                return r;
            // A call that fails part way (it empties the root before it refuses to delete
            // it) is undone alone; the caller decides about the rest.
            if (RegDeleteTree(HKEY_CURRENT_USER, "\\") != ERROR_ACCESS_DENIED)
                return ERROR_GEN_FAILURE;
            if (LSTATUS r = k.SetDWORDValue("two", 2))
                return r;
            // Writes are flushed before the failing status is returned. They must still be undone,
            // so a flush does not end the transaction.
            k.Flush();
            return outcome;
        });
    };
    CRegKey check;
    EXPECT_EQ(writeTwo(ERROR_INVALID_DATA), ERROR_INVALID_DATA);
    // After the failed run, `Batch` must not exist at all, not even as an empty key.
    EXPECT_EQ(check.Open(HKEY_CURRENT_USER, below.c_str(), KEY_READ), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(writeTwo(ERROR_SUCCESS), ERROR_SUCCESS);
    ASSERT_EQ(check.Open(HKEY_CURRENT_USER, below.c_str(), KEY_READ), ERROR_SUCCESS);
    DWORD one = 0;
    DWORD two = 0;
    EXPECT_EQ(check.QueryDWORDValue("one", one), ERROR_SUCCESS);
    EXPECT_EQ(check.QueryDWORDValue("two", two), ERROR_SUCCESS);
    EXPECT_EQ(one + two, 3u);
    // The fixture's own key still opens, so the root emptied by the refused `RegDeleteTree` was
    // put back.
    EXPECT_EQ(check.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ), ERROR_SUCCESS);
}

} // namespace
