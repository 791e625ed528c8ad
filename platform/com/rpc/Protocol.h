#pragma once
// The messages between a client process and a server process. Every message is
// one frame; requests carry an id that their reply repeats, so several calls can
// be in flight on one connection.
//
//   request: u32 length | u8 kind | u32 id | u64 object | IID | u32 slot | body
//   reply:   u32 length | u8 Reply | u32 id | HRESULT | body

#include "com/Guid.h"
#include "com/HResult.h"
#include "com/rpc/Wire.h"

namespace telvane::com::rpc {

// The server is closing: a fresh one takes the activation.
constexpr HRESULT CO_E_SERVER_STOPPING = hr_(0x80080008);

} // namespace telvane::com::rpc

namespace telvane::com::rpc::protocol {

enum class Kind : BYTE {
    Call = 1,       // body: the in-values; reply: u8 outs-follow, the out-values
    QueryInterface, // iid: the interface asked for
    GetClassObject, // body: CLSID; iid: the interface asked for; reply: u64 object
    CreateInstance, // object: the class object; iid: asked for; reply: u64 object
    LockServer,     // object: the class object; body: BOOL
    Release,        // body: u32 references; no reply
    Reply,
    Post, // a Call without a reply, carried out in arrival order before later requests
    Ring, // the first request only: a ShmRing's memory file comes along; reply: the HRESULT
    Nop,  // wakes a server asleep on its socket (see ShmRing); nothing is done, no reply
};

constexpr std::size_t kIdOffset = 5;
constexpr std::size_t kRequestHeaderSize = 37;
constexpr std::size_t kReplyHeaderSize = 13;
// Frames above this size end the connection.
constexpr std::size_t kMaxFrame = 256u << 20;
// Calls of one connection that run at once; later ones wait in the connection.
constexpr std::size_t kMaxCallsPerConnection = 16;

struct RequestHeader {
    Kind kind{};
    DWORD id = 0;
    ULONGLONG object = 0;
    IID iid{};
    DWORD slot = 0;
};

inline void writeRequestHeader(Writer &w, Kind kind, ULONGLONG object, const IID &iid, DWORD slot)
{
    w.putValue(DWORD(0));
    w.putValue(kind);
    w.putValue(DWORD(0));
    w.putValue(object);
    w.putValue(iid);
    w.putValue(slot);
}

inline bool readRequestHeader(Reader &r, RequestHeader &h)
{
    DWORD length = 0;
    return r.getValue(length) && r.getValue(h.kind) && r.getValue(h.id) && r.getValue(h.object) &&
           r.getValue(h.iid) && r.getValue(h.slot);
}

inline void writeReplyHeader(Writer &w, DWORD id, HRESULT hr)
{
    w.putValue(DWORD(0));
    w.putValue(Kind::Reply);
    w.putValue(id);
    w.putValue(hr);
}

// Fills in the length prefix once the frame is complete.
inline void finishFrame(Writer &w)
{
    w.patch(0, DWORD(w.size() - sizeof(DWORD)));
}

} // namespace telvane::com::rpc::protocol
