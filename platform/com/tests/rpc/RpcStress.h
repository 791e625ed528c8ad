#pragma once
// Calls with strings and blocks whose every result is checked, shared by the
// test and its second client process.

#include <string>

#include "com/tests/rpc/RpcTestInterfaces.h"

namespace rpctest {

// `calls` rounds on `obj`, varied by `seed`; the number of wrong results.
inline int stressCalls(IRpcTest *obj, int calls, unsigned seed)
{
    int wrong = 0;
    for (int i = 0; i < calls; ++i) {
        unsigned k = seed * 7919u + unsigned(i);
        // A string with a NUL inside, of a length that changes from call to call.
        std::u16string text(k % 40 + 1, u'a');
        for (std::size_t j = 0; j < text.size(); ++j)
            text[j] = char16_t(u'a' + (k + j) % 26);
        text[text.size() / 2] = u'\0';
        BSTR in = SysAllocStringLen(text.data(), UINT(text.size()));
        BSTR out = nullptr;
        HRESULT hr = obj->Reverse(in, &out);
        std::u16string expected(text.rbegin(), text.rend());
        if (hr != S_OK || telvane::com::bstrView(out) != expected)
            ++wrong;
        SysFreeString(out);
        SysFreeString(in);

        USHORT regs = USHORT(k % 300 + 1);
        BYTE seedByte = BYTE(k);
        BYTE *block = nullptr;
        hr = obj->Fill(regs, seedByte, &block);
        bool blockRight = hr == S_OK && block;
        ULONG expectedSum = 0;
        for (std::size_t j = 0; blockRight && j < 2u * regs; ++j) {
            blockRight = block[j] == BYTE(seedByte + j);
            expectedSum += block[j];
        }
        if (!blockRight)
            ++wrong;
        ULONG sum = 0;
        if (block && (obj->Checksum(regs, block, &sum) != S_OK || sum != expectedSum))
            ++wrong;
        CoTaskMemFree(block);
    }
    return wrong;
}

} // namespace rpctest
