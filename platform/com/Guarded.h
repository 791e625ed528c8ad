#pragma once
// Nothing thrown inside a method crosses an interface: the method's body runs under
// guarded(), which turns an escaping exception into the method's failure code.
//
//   return telvane::com::guarded([&] { return m_engine->ParseFile(); }, E_FAIL);

#include <new>
#include <utility>

#include "com/HResult.h"

namespace telvane::com {

// work()'s result; onOutOfMemory when it throws std::bad_alloc, onThrow for any other throw.
template <class F> HRESULT guarded(F &&work, HRESULT onThrow, HRESULT onOutOfMemory) noexcept
{
    try {
        return std::forward<F>(work)();
    } catch (const std::bad_alloc &) {
        return onOutOfMemory;
    } catch (...) {
        return onThrow;
    }
}

// work()'s result, or onThrow when anything is thrown (out of memory too).
template <class F> HRESULT guarded(F &&work, HRESULT onThrow = E_UNEXPECTED) noexcept
{
    return guarded(std::forward<F>(work), onThrow, onThrow);
}

} // namespace telvane::com
