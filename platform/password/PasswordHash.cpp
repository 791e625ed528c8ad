#include "password/PasswordHash.h"

#include <sodium.h>

#include <string>

namespace telvane::password {
namespace {

constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// How every hash string of hash() begins: the algorithm and the costs it is made with.
std::string costPrefix()
{
    return std::string(crypto_pwhash_STRPREFIX) + "v=19$m=" + std::to_string(kMemLimit / 1024) +
           ",t=" + std::to_string(kOpsLimit) + ",p=1$";
}

bool ready()
{
    // Safe to call from any thread, and again.
    return sodium_init() >= 0;
}

} // namespace

std::string hash(std::string_view password)
{
    if (!ready())
        return {};
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
        return {};
    return out;
}

Check verify(std::string_view stored, std::string_view password)
{
    if (!ready())
        return Check::NotAHash;
    // The hash string must end inside the buffer libsodium reads.
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES ||
        stored.find('\0') != std::string_view::npos)
        return Check::NotAHash;
    std::string text(stored);
    // Only the costs hash() writes are spent: raised ones would cost whatever memory and time
    // the stored value asks for at every try (needs_rehash: -1 no hash string, 1 other costs).
    if (stored.substr(0, costPrefix().size()) != costPrefix() ||
        crypto_pwhash_str_needs_rehash(text.c_str(), kOpsLimit, kMemLimit) != 0)
        return Check::NotAHash;
    return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0
               ? Check::Match
               : Check::Mismatch;
}

void wipe(std::string &text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace telvane::password
