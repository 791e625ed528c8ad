// The cross-process wire protocol as a server and a client meet it from the other
// side: a stream of frames cut by the frame reader, request headers, the in-values
// through a stub of every parameter kind, and replies through the proxy side's
// readers. Nothing read may go past the bytes that came, and every frame cut from
// the stream must hold exactly the length it announced.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/Com.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/ProxyStub.h"

using namespace telvane::com::rpc;

namespace {

struct FuzzRecord {
    USHORT a;
    ULONG b;
};

struct IFuzz : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{0C6E2D10-5A4B-4E8F-9C3D-2B1A0F9E8D7C}");
    using Base = IUnknown;
    virtual HRESULT Values(BYTE b, LONG l, DOUBLE d, FuzzRecord r, BYTE *pb, LONG *pl) = 0;
    virtual HRESULT Texts(BSTR in, BSTR *out, BSTR *inout) = 0;
    virtual HRESULT Blocks(USHORT n, BYTE *in, BYTE **out) = 0;
    virtual HRESULT Records(ULONG n, ULONG *count, FuzzRecord **out) = 0;

protected:
    ~IFuzz() = default;
};

// Touches every byte it is given, so a block shorter than announced shows.
class CFuzz : public IFuzz {
public:
    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Values(BYTE b, LONG l, DOUBLE d, FuzzRecord r, BYTE *pb, LONG *pl) override
    {
        *pb = BYTE(b + *pb);
        *pl = LONG(ULONG(l) + r.a + ULONG(d > 0));
        return S_OK;
    }
    HRESULT Texts(BSTR in, BSTR *out, BSTR *inout) override
    {
        UINT n = SysStringLen(in);
        *out = SysAllocStringLen(in, n);
        UINT m = SysStringLen(*inout);
        BSTR longer = SysAllocStringLen(nullptr, n + m);
        if (longer && m)
            std::memcpy(longer, *inout, m * sizeof(OLECHAR));
        if (longer && n)
            std::memcpy(longer + m, in, n * sizeof(OLECHAR));
        SysFreeString(*inout);
        *inout = longer;
        return S_OK;
    }
    HRESULT Blocks(USHORT n, BYTE *in, BYTE **out) override
    {
        if (!in)
            return E_POINTER;
        *out = static_cast<BYTE *>(CoTaskMemAlloc(2u * n + 1));
        for (std::size_t i = 0; *out && i < 2u * n; ++i)
            (*out)[i] = BYTE(in[i] ^ 0x5A);
        return S_OK;
    }
    HRESULT Records(ULONG n, ULONG *count, FuzzRecord **out) override
    {
        n %= 64;
        *count = n;
        *out = n ? static_cast<FuzzRecord *>(CoTaskMemAlloc(n * sizeof(FuzzRecord))) : nullptr;
        for (ULONG i = 0; *out && i < n; ++i)
            (*out)[i] = FuzzRecord{USHORT(i), n};
        return S_OK;
    }
};

const PSInterface kIFuzz = psInterface<IFuzz>(
    "IFuzz", {
                 method<&IFuzz::Values, In<BYTE>, In<LONG>, In<DOUBLE>, In<FuzzRecord>, Out<BYTE>,
                        Out<LONG>>(),
                 method<&IFuzz::Texts, In<BSTR>, Out<BSTR>, InOut<BSTR>>(),
                 method<&IFuzz::Blocks, In<USHORT>, InBlock<BYTE, 0, 2>, OutBlock<BYTE, 0, 2>>(),
                 method<&IFuzz::Records, In<ULONG>, Out<ULONG>, OutArray<FuzzRecord, 1>>(),
             });

// The proxy side's reading of one reply body.
void readReply(const std::vector<BYTE> &frame)
{
    Reader r(frame, protocol::kReplyHeaderSize);
    BYTE outs = 0;
    if (!r.getValue(outs))
        return;
    BSTR text = nullptr;
    if (detail::getBstr(r, text))
        SysFreeString(text);
    void *block = nullptr;
    if (detail::getBlock(r, sizeof(FuzzRecord), block))
        CoTaskMemFree(block);
    BYTE *bytes = nullptr;
    if (OutBlock<BYTE, 0>::getOut(r, &bytes))
        CoTaskMemFree(bytes);
    ULONG value = 0;
    Out<ULONG>::getOut(r, &value);
}

void serveFrame(const BYTE *data, std::size_t size)
{
    std::vector<BYTE> frame(data, data + size);
    readReply(frame);
    Reader r(frame);
    protocol::RequestHeader h;
    if (!protocol::readRequestHeader(r, h))
        return;
    static CFuzz object;
    const MethodEntry &m = kIFuzz.methods[h.slot % kIFuzz.methods.size()];
    Writer out;
    protocol::writeReplyHeader(out, h.id, S_OK);
    HRESULT hr = S_OK;
    if (m.stub(static_cast<IFuzz *>(&object), r, out, hr)) {
        protocol::finishFrame(out);
        // What the stub wrote must read back as a reply.
        readReply(out.bytes());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 60000)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    int room = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // The stream arrives in two pieces, so frames are cut across receives.
    std::size_t first = size ? data[0] % (size + 1) : 0;
    bool sent = sendAll(fds[0], data, first) && sendAll(fds[0], data + first, size - first);
    ::shutdown(fds[0], SHUT_WR);
    FrameReader frames;
    const BYTE *frame = nullptr;
    std::size_t frameSize = 0;
    std::size_t taken = 0;
    // A small limit, so that frames too long for it are met too.
    while (sent && frames.next(fds[1], 4096, frame, frameSize)) {
        DWORD length = 0;
        std::memcpy(&length, frame, sizeof length);
        if (frameSize != sizeof length + length || taken + frameSize > size ||
            std::memcmp(frame, data + taken, frameSize) != 0)
            __builtin_trap();
        taken += frameSize;
        serveFrame(frame, frameSize);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
