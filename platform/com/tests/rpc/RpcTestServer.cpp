// The test server: a local server whose objects echo what the transport carries.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "com/tests/rpc/RpcTestInterfaces.h"
#include "com/ExeModule.h"

namespace {

// One value for the whole process, which every object reads and writes through SetShared and
// GetShared. It is atomic because calls can arrive on several threads at once.
std::atomic<LONG> sharedValue{0};
// Goes up in the constructor and down in the destructor. GetServerInfo reports it, so clients can
// see how many objects are alive.
std::atomic<LONG> liveObjects{0};

class CoRpcTest : public telvane::com::ComObject<CoRpcTest, IRpcTest2, IRpcOther, IRpcUnmarshalled,
                                                 IRpcIncomplete> {
public:
    CoRpcTest() { ++liveObjects; }
    ~CoRpcTest() override { --liveObjects; }

    HRESULT Ping() override { return S_OK; }

    // Narrow types wrap around. For example, b = 255 gives *pb = 0, and us = 65535 gives *pus = 0.
    HRESULT Widths(BYTE b, SHORT s, USHORT us, LONG l, ULONG ul, LONGLONG ll, ULONGLONG ull,
                   FLOAT f, DOUBLE d, TestColor e, HRESULT h, BYTE *pb, SHORT *ps, USHORT *pus,
                   LONG *pl, ULONG *pul, LONGLONG *pll, ULONGLONG *pull, FLOAT *pf, DOUBLE *pd,
                   TestColor *pe, HRESULT *ph) override
    {
        *pb = BYTE(b + 1);
        *ps = SHORT(s + 1);
        *pus = USHORT(us + 1);
        *pl = l + 1;
        *pul = ul + 1;
        *pll = ll + 1;
        *pull = ull + 1;
        *pf = f * 2;
        *pd = d * 2;
        *pe = e;
        *ph = h;
        return S_OK;
    }

    // A null input gives a null output, not an empty string. The result is built with an explicit
    // length, so a NUL inside the string is kept.
    HRESULT Reverse(BSTR in, BSTR *out) override
    {
        if (!in) {
            *out = nullptr;
            return S_OK;
        }
        std::u16string s(telvane::com::bstrView(in));
        std::reverse(s.begin(), s.end());
        *out = SysAllocStringLen(s.data(), UINT(s.size()));
        return S_OK;
    }

    // The in-out string is replaced, not edited in place. For example, "ab" with suffix "c" frees
    // "ab" and returns "abc".
    HRESULT Append(BSTR suffix, BSTR *text) override
    {
        std::u16string s(telvane::com::bstrView(*text));
        s += telvane::com::bstrView(suffix);
        SysFreeString(*text);
        *text = SysAllocStringLen(s.data(), UINT(s.size()));
        return S_OK;
    }

    // Sums 2 x usCnt bytes. For example, usCnt 3 adds six bytes.
    HRESULT Checksum(USHORT usCnt, BYTE *pData, ULONG *pulSum) override
    {
        if (!pData)
            return E_POINTER;
        ULONG sum = 0;
        for (std::size_t i = 0; i < 2u * usCnt; ++i)
            sum += pData[i];
        *pulSum = sum;
        return S_OK;
    }

    // *ppData is cleared first, so every early return leaves it null. usCnt 0 returns S_FALSE with
    // no block. Bytes wrap around: seed 254 with usCnt 2 gives 254, 255, 0, 1.
    HRESULT Fill(USHORT usCnt, BYTE bSeed, BYTE **ppData) override
    {
        *ppData = nullptr;
        if (usCnt == 0)
            return S_FALSE;
        auto *p = static_cast<BYTE *>(CoTaskMemAlloc(2u * usCnt));
        if (!p)
            return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < 2u * usCnt; ++i)
            p[i] = BYTE(bSeed + i);
        *ppData = p;
        return S_OK;
    }

    // The mutex keeps concurrent SetData and GetData calls on one object apart. A null pData
    // stores nothing, whatever ulSize says.
    HRESULT SetData(ULONG ulSize, BYTE *pData) override
    {
        std::lock_guard lock(mutex_);
        data_.assign(pData, pData + (pData ? ulSize : 0));
        return S_OK;
    }

    // Asks for size + 1 bytes, so empty data still requests one byte rather than zero.
    HRESULT GetData(ULONG *pulSize, BYTE **ppData) override
    {
        std::lock_guard lock(mutex_);
        *pulSize = ULONG(data_.size());
        *ppData = static_cast<BYTE *>(CoTaskMemAlloc(data_.size() + 1));
        if (!data_.empty())
            std::memcpy(*ppData, data_.data(), data_.size());
        return S_OK;
    }

    // Record i holds id i + 1, size 255 - i and version 1.5 + i. For example, wanted 2 gives {1,
    // 255, 1.5} and {2, 254, 2.5}. Wanted 0 gives count 0 and a null array.
    HRESULT GetRecords(ULONG ulWanted, ULONG *pulCnt, TestRecord **ppArray) override
    {
        *pulCnt = 0;
        *ppArray = nullptr;
        if (ulWanted == 0)
            return S_OK;
        auto *a = static_cast<TestRecord *>(CoTaskMemAlloc(ulWanted * sizeof(TestRecord)));
        for (ULONG i = 0; i < ulWanted; ++i)
            a[i] = TestRecord{USHORT(i + 1), USHORT(255 - i), 1.5f + float(i)};
        *pulCnt = ulWanted;
        *ppArray = a;
        return S_OK;
    }

    // For example, id 7 gives {7, 14, -1.0}.
    HRESULT GetRecord(USHORT usId, TestRecord *pRecord) override
    {
        *pRecord = TestRecord{usId, USHORT(usId * 2), -1.0f};
        return S_OK;
    }

    // A value for each object, unlike sharedValue, which is one per process.
    HRESULT SetValue(LONG v) override
    {
        value_ = v;
        return S_OK;
    }
    HRESULT GetValue(LONG *v) override
    {
        *v = value_;
        return S_OK;
    }
    HRESULT SetShared(LONG v) override
    {
        sharedValue = v;
        return S_OK;
    }
    HRESULT GetShared(LONG *v) override
    {
        *v = sharedValue;
        return S_OK;
    }
    // Ends early, with the transport's answer, once its caller has gone.
    HRESULT Sleep(ULONG ms) override
    {
        // Sleeps in slices of at most 5 ms and checks CoTestCancel before each one. The last slice
        // is cut to the time left, so the call does not run past the deadline.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (HRESULT hr = CoTestCancel(); FAILED(hr))
                return hr;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(5), end - std::chrono::steady_clock::now()));
        }
        return S_OK;
    }
    HRESULT GetServerInfo(ULONG *pid, LONG *objects) override
    {
        *pid = ULONG(getpid());
        *objects = liveObjects;
        return S_OK;
    }
    // Lets a C++ exception leave the method instead of returning an HRESULT.
    HRESULT Throw() override { throw std::runtime_error("escaped"); }
    // Never writes to its out value, so the caller's value stays as it was.
    HRESULT FailUntouched(ULONG *) override { return E_FAIL; }
    HRESULT Twice(LONG v, LONG *r) override
    {
        *r = 2 * v;
        return S_OK;
    }
    HRESULT Name(BSTR *name) override
    {
        *name = telvane::com::bstrFromUtf8("CoRpcTest");
        return S_OK;
    }
    HRESULT Nothing() override { return S_OK; }
    HRESULT First() override { return S_OK; }
    HRESULT Second() override { return S_OK; }

private:
    std::atomic<LONG> value_{0};
    std::mutex mutex_;
    std::vector<BYTE> data_;
};

// Registers the class as a local server whose factory creates CoRpcTest objects.
const telvane::com::ClassInfo kCoRpcTestClass = {.clsid = CLSID_CoRpcTest,
                                                 .name = "CoRpcTest Object",
                                                 .progId = "RpcTest.CoRpcTest.1",
                                                 .versionIndependentProgId = "RpcTest.CoRpcTest",
                                                 .localServer = true,
                                                 .createFactory =
                                                     &telvane::com::createClassFactory<CoRpcTest>};
const telvane::com::ClassInfo *const kClasses[] = {&kCoRpcTestClass};

} // namespace

// The module handles the command line, and its result becomes the exit code.
int main(int argc, char **argv)
{
    // Tests leave no pause at the end; the components keep theirs.
    telvane::com::ExeModule module(kClasses, nullptr, telvane::com::kServerIdleMs, 0);
    return module.main(argc, argv);
}
