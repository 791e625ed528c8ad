#pragma once
// The interfaces of the test server: one method per kind of parameter the
// transport carries, and the hooks the lifetime tests need.

#include "com/Com.h"

constexpr CLSID CLSID_CoRpcTest = telvane::com::makeGuid("{3C1F6A52-8E0B-4D27-A9C4-5B7E2F10D3A6}");
constexpr CLSID CLSID_RpcTestPS = telvane::com::makeGuid("{3C1F6A53-8E0B-4D27-A9C4-5B7E2F10D3A6}");
constexpr GUID LIBID_RpcTest = telvane::com::makeGuid("{3C1F6A54-8E0B-4D27-A9C4-5B7E2F10D3A6}");

enum TestColor { e_tcRed = 0, e_tcGreen = 1, e_tcLast = 0x7FFFFFFF };
static_assert(sizeof(TestColor) == 4);

struct TestRecord {
    USHORT m_usId;
    USHORT m_usSize;
    FLOAT m_fVersion;
};

struct IRpcTest : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{3C1F6A60-8E0B-4D27-A9C4-5B7E2F10D3A6}");
    using Base = IUnknown;
    virtual HRESULT Ping() = 0;
    // Each out value is its in value plus one (floats doubled, the enum and HRESULT as given).
    virtual HRESULT Widths(BYTE b, SHORT s, USHORT us, LONG l, ULONG ul, LONGLONG ll, ULONGLONG ull,
                           FLOAT f, DOUBLE d, TestColor e, HRESULT h, BYTE *pb, SHORT *ps,
                           USHORT *pus, LONG *pl, ULONG *pul, LONGLONG *pll, ULONGLONG *pull,
                           FLOAT *pf, DOUBLE *pd, TestColor *pe, HRESULT *ph) = 0;
    // The characters in reverse order; a null string gives a null string.
    virtual HRESULT Reverse(BSTR bstrIn, BSTR *pbstrOut) = 0;
    virtual HRESULT Append(BSTR bstrSuffix, BSTR *pbstrText) = 0;
    // usCnt registers: 2 x usCnt bytes. The sum of the bytes; E_POINTER for no block.
    virtual HRESULT Checksum(USHORT usCnt, BYTE *pData, ULONG *pulSum) = 0;
    // 2 x usCnt bytes seed, seed + 1, ...; usCnt 0 gives no block.
    virtual HRESULT Fill(USHORT usCnt, BYTE bSeed, BYTE **ppData) = 0;
    virtual HRESULT SetData(ULONG ulSize, BYTE *pData) = 0;
    virtual HRESULT GetData(ULONG *pulSize, BYTE **ppData) = 0;
    virtual HRESULT GetRecords(ULONG ulWanted, ULONG *pulCnt, TestRecord **ppArray) = 0;
    virtual HRESULT GetRecord(USHORT usId, TestRecord *pRecord) = 0;
    virtual HRESULT SetValue(LONG lValue) = 0;
    virtual HRESULT GetValue(LONG *plValue) = 0;
    // One value for the whole server process.
    virtual HRESULT SetShared(LONG lValue) = 0;
    virtual HRESULT GetShared(LONG *plValue) = 0;
    // Returns early once its caller has gone (CoTestCancel).
    virtual HRESULT Sleep(ULONG ulMs) = 0;
    virtual HRESULT GetServerInfo(ULONG *pulPid, LONG *plObjects) = 0;
    virtual HRESULT Throw() = 0;
    // Fails with E_FAIL and leaves its out value alone.
    virtual HRESULT FailUntouched(ULONG *pulValue) = 0;

protected:
    ~IRpcTest() = default;
};

struct IRpcTest2 : IRpcTest {
    static constexpr IID iid = telvane::com::makeGuid("{3C1F6A61-8E0B-4D27-A9C4-5B7E2F10D3A6}");
    using Base = IRpcTest;
    virtual HRESULT Twice(LONG lValue, LONG *plResult) = 0;

protected:
    ~IRpcTest2() = default;
};

struct IRpcOther : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{3C1F6A62-8E0B-4D27-A9C4-5B7E2F10D3A6}");
    using Base = IUnknown;
    virtual HRESULT Name(BSTR *pbstrName) = 0;

protected:
    ~IRpcOther() = default;
};

// Implemented by the object, but no proxy/stub knows it.
struct IRpcUnmarshalled : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{3C1F6A63-8E0B-4D27-A9C4-5B7E2F10D3A6}");
    using Base = IUnknown;
    virtual HRESULT Nothing() = 0;

protected:
    ~IRpcUnmarshalled() = default;
};

// Its proxy/stub table leaves a method out, so it cannot be called from outside.
struct IRpcIncomplete : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{3C1F6A64-8E0B-4D27-A9C4-5B7E2F10D3A6}");
    using Base = IUnknown;
    virtual HRESULT First() = 0;
    virtual HRESULT Second() = 0;

protected:
    ~IRpcIncomplete() = default;
};
