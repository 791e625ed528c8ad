// Hash strings and the texts that are none.

#include <gtest/gtest.h>

#include <string>

#include "password/PasswordHash.h"

namespace {

using telvane::password::Check;
using telvane::password::verify;

TEST(PasswordHash, TextsThatAreNoHashAreToldApart)
{
    std::string hash = telvane::password::hash("pw");
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(verify(hash, "pw"), Check::Match);
    struct Case {
        std::string stored;
        Check result;
    } cases[] = {
        {"pw", Check::NotAHash},
        {"", Check::NotAHash},
        {"QZLU", Check::NotAHash},
        {"$argon2id$", Check::NotAHash},
        {"$argon2id$v=19$m=65536,t=2,p=1$x$y", Check::NotAHash},
        {hash + std::string(200, 'A'), Check::NotAHash},
        {std::string(hash.data(), 10) + '\0' + hash.substr(11), Check::NotAHash},
    };
    for (const Case &c : cases)
        EXPECT_EQ(verify(c.stored, "pw"), c.result) << c.stored;
    // Costs other than the ones hash() writes are never spent on a try.
    auto withCost = [&](const std::string &from, const std::string &to) {
        std::string text = hash;
        const size_t at = text.find(from);
        return at == std::string::npos ? std::string("<no " + from + ">")
                                       : text.replace(at, from.size(), to);
    };
    for (const std::string &raised :
         {withCost("m=65536", "m=2097152"), withCost("t=2", "t=3"), withCost("t=2", "t=4000000000"),
          withCost("p=1", "p=2"), withCost("m=65536", "m=8")})
        EXPECT_EQ(verify(raised, "pw"), Check::NotAHash) << raised;
    // Cut short, it may still parse (by the salt's bytes): refused either way.
    EXPECT_NE(verify(hash.substr(0, hash.size() - 4), "pw"), Check::Match);
}

} // namespace
