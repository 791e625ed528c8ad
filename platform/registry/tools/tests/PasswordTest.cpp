// telvane-reg password: a salted hash goes into the store, never the password itself.

#include <filesystem>

#include "password/PasswordHash.h"
#include "registry/tools/tests/RegToolFixture.h"

namespace {

using telvane::password::Check;
using telvane::password::verify;

// Every byte of the store's files (the database and its write-ahead log), read by another
// process: closing a file of the store here would drop this process's SQLite locks on it.
std::string storeBytes()
{
    std::vector<std::string> cat = {"/bin/cat"};
    std::string db = telvane::registry::storePath();
    for (const char *suffix : {"", "-wal", "-journal"})
        if (std::filesystem::exists(db + suffix))
            cat.push_back(db + suffix);
    auto run = telvane::test::runCaptured(cat);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(run.out.size(), 1000u);
    return run.out;
}

TEST_F(RegToolTest, PasswordStoresASaltedHashAndNoClearText)
{
    auto run = reg({"password", key, "System Password"}, "Open Sesame 42\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kDone);
    auto [type, bytes] = stored("System Password");
    ASSERT_EQ(type, REG_SZ);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');
    std::string hash = bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(verify(hash, "Open Sesame 42"), Check::Match);
    for (const char *other : {"open sesame 42", "Open Sesame 4", "Open Sesame 42\n", ""})
        EXPECT_EQ(verify(hash, other), Check::Mismatch) << other;
    EXPECT_EQ(storeBytes().find("Open Sesame"), std::string::npos);

    // Salted: the same password again is another hash that checks the same.
    ASSERT_EQ(reg({"password", key, "System Password"}, "Open Sesame 42\r\n").status, 0);
    std::string second = stored("System Password").second;
    second.pop_back();
    EXPECT_NE(second, hash);
    EXPECT_EQ(verify(second, "Open Sesame 42"), Check::Match);
    EXPECT_EQ(storeBytes().find("Open Sesame"), std::string::npos);
}

TEST_F(RegToolTest, PasswordRefusesAnEmptyOrMissingPassword)
{
    for (const char *input : {"", "\n", "\r\n"}) {
        auto run = reg({"password", key, "System Password"}, input);
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        EXPECT_FALSE(keyExists());
    }
}

} // namespace
