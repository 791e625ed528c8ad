/*
 * guarded runs a callable that returns an HRESULT and passes that result through unchanged. It
 * turns any throw, including one that is not a std::exception, into a code: the second argument,
 * E_UNEXPECTED by default, stands for every throw. The optional third argument replaces it for
 * std::bad_alloc alone.
 */
#include "com/Guarded.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using telvane::com::guarded;

namespace {

struct ThrowCase {
    const char *what;
    std::function<HRESULT()> work;
    HRESULT byDefault;  // guarded(work)
    HRESULT withFail;   // guarded(work, E_FAIL)
    HRESULT withMemory; // guarded(work, E_UNEXPECTED, E_OUTOFMEMORY)
};

TEST(GuardedTest, AThrowEndsAsTheCodeNamedForIt)
{
    const ThrowCase cases[] = {
        {"result", [] { return S_FALSE; }, S_FALSE, S_FALSE, S_FALSE},
        {"failure", [] { return E_POINTER; }, E_POINTER, E_POINTER, E_POINTER},
        {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_UNEXPECTED, E_FAIL,
         E_OUTOFMEMORY},
        {"runtime_error", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED, E_FAIL,
         E_UNEXPECTED},
        {"not an exception", []() -> HRESULT { throw 42; }, E_UNEXPECTED, E_FAIL, E_UNEXPECTED},
    };
    // Every case is run through all three forms, and the case name is printed on a mismatch.
    for (const ThrowCase &c : cases) {
        EXPECT_EQ(guarded(c.work), c.byDefault) << c.what;
        EXPECT_EQ(guarded(c.work, E_FAIL), c.withFail) << c.what;
        EXPECT_EQ(guarded(c.work, E_UNEXPECTED, E_OUTOFMEMORY), c.withMemory) << c.what;
    }
}

} // namespace
