#pragma once
// Passwords kept in the registry store as salted Argon2id hash strings ("$argon2id$v=19$...").
// The limits are libsodium's interactive ones: a check takes a fraction of a second.

#include <string>
#include <string_view>

namespace telvane::password {

// The hash string of `password`, or "" when it could not be made (out of memory).
std::string hash(std::string_view password);

enum class Check {
    Match,
    Mismatch,
    NotAHash, // no hash string this library checks: not one at all, or other costs than hash()'s
};

Check verify(std::string_view stored, std::string_view password);

// Overwrites the text's bytes before it is let go.
void wipe(std::string &text);

} // namespace telvane::password
