/*
 * Encodes and decodes the control packets exchanged with a device. Each packet is one tag byte
 * followed by fields: single bytes, little-endian 32-bit integers, and byte strings prefixed with
 * a 32-bit length. The client builds discover, IAS query and connect requests and parses the
 * matching answers; the device side does the reverse with parseRequest and the answer builders.
 * Parsers reject packets that are short, over-long, carry a wrong tag or have trailing bytes.
 */
#include "irda/IrDAWire.h"

#include <cstdio>

#include "irda/IrDASock.h"

namespace telvane::irda::wire {
namespace {

// Accumulates one packet, starting with its tag. The chained calls append fields in the order the
// Reader must consume them.
class Writer {
public:
    explicit Writer(BYTE tag) { m_out.push_back(tag); }
    Writer &u8(BYTE v)
    {
        m_out.push_back(v);
        return *this;
    }
    Writer &u32(ULONG v)
    {
        // Little-endian: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            m_out.push_back(static_cast<BYTE>(v >> (8 * i)));
        return *this;
    }
    Writer &bytes(std::span<const BYTE> b)
    {
        // The 32-bit length comes first, then the raw bytes.
        u32(static_cast<ULONG>(b.size()));
        m_out.insert(m_out.end(), b.begin(), b.end());
        return *this;
    }
    Writer &text(const std::string &s)
    {
        return bytes(std::span(reinterpret_cast<const BYTE *>(s.data()), s.size()));
    }
    Writer &value(const IasValue &v)
    {
        // Always writes all four fields whatever the type, so the reader's layout never depends on
        // the type.
        return u32(v.type).u32(static_cast<ULONG>(v.intValue)).u32(v.charSet).bytes(v.bytes);
    }
    std::vector<BYTE> take() { return std::move(m_out); }

private:
    std::vector<BYTE> m_out;
};

// Every read checks the room left, so a short or hostile packet only fails the parse.
class Reader {
public:
    explicit Reader(std::span<const BYTE> in) : m_in(in) {}
    bool u8(BYTE &v)
    {
        if (m_pos + 1 > m_in.size())
            return false;
        v = m_in[m_pos++];
        return true;
    }
    bool u32(ULONG &v)
    {
        if (m_pos + 4 > m_in.size())
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<ULONG>(m_in[m_pos++]) << (8 * i);
        return true;
    }
    bool bytes(std::vector<BYTE> &b, std::size_t limit)
    {
        ULONG n = 0;
        // Comparing against the remaining room, rather than adding to m_pos, keeps the check from
        // overflowing.
        if (!u32(n) || n > limit || n > m_in.size() - m_pos)
            return false;
        b.assign(m_in.begin() + static_cast<std::ptrdiff_t>(m_pos),
                 m_in.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return true;
    }
    bool text(std::string &s, std::size_t limit)
    {
        std::vector<BYTE> b;
        if (!bytes(b, limit))
            return false;
        s.assign(b.begin(), b.end());
        return true;
    }
    bool value(IasValue &v)
    {
        ULONG i = 0;
        // intValue is assigned only once every field has been read.
        return u32(v.type) && u32(i) && u32(v.charSet) && bytes(v.bytes, IAS_MAX_OCTET_STRING) &&
               ((v.intValue = static_cast<LONG>(i)), true);
    }
    // True only when every byte has been consumed. Callers use it to reject trailing data.
    bool done() const { return m_pos == m_in.size(); }

private:
    std::span<const BYTE> m_in;
    std::size_t m_pos = 0;
};

bool tagIs(std::span<const BYTE> packet, BYTE tag)
{
    return !packet.empty() && packet[0] == tag;
}

} // namespace

std::string deviceFileName(const DeviceId &id)
{
    char name[32];
    // Example: id 0A 1B 2C 3D gives device-0A1B2C3D.sock, which is 20 characters.
    std::snprintf(name, sizeof name, "device-%02X%02X%02X%02X.sock", id[0], id[1], id[2], id[3]);
    return name;
}

std::optional<DeviceId> deviceIdOfFileName(const std::string &name)
{
    DeviceId id{};
    unsigned v[4];
    char tail[8] = {};
    // Requires exactly 20 characters: 7 for the prefix, 8 hex digits and the 5-character suffix.
    if (name.size() != 20 ||
        std::sscanf(name.c_str(), "device-%2X%2X%2X%2X%5s", &v[0], &v[1], &v[2], &v[3], tail) !=
            5 ||
        std::string(tail) != ".sock")
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        id[i] = static_cast<BYTE>(v[i]);
    // The round trip rejects spellings the scan accepts but deviceFileName never produces, such as
    // lower-case hex.
    if (deviceFileName(id) != name)
        return std::nullopt;
    return id;
}

std::vector<BYTE> discoverRequest()
{
    return Writer(static_cast<BYTE>(Kind::Discover)).take();
}

std::vector<BYTE> iasQueryRequest(const std::string &className, const std::string &attribName)
{
    return Writer(static_cast<BYTE>(Kind::IasQuery)).text(className).text(attribName).take();
}

std::vector<BYTE> connectRequest(const ConnectRequest &request)
{
    Writer w(static_cast<BYTE>(Kind::Connect));
    w.text(request.service).u8(request.nineWire ? 1 : 0);
    w.u32(static_cast<ULONG>(request.localIas.size()));
    for (const IasAttribute &a : request.localIas)
        w.text(a.className).text(a.attribName).value(a.value);
    return w.take();
}

std::optional<Request> parseRequest(std::span<const BYTE> packet)
{
    if (packet.empty())
        return std::nullopt;
    Request r;
    r.kind = static_cast<Kind>(packet[0]);
    Reader in(packet.subspan(1));
    switch (r.kind) {
    case Kind::Discover:
        break;
    case Kind::IasQuery:
        if (!in.text(r.className, IAS_MAX_CLASSNAME) || !in.text(r.attribName, IAS_MAX_ATTRIBNAME))
            return std::nullopt;
        break;
    case Kind::Connect: {
        BYTE nine = 0;
        ULONG count = 0;
        // The service limit of 25 is the size of irdaServiceName. The count cap of 16 matches the
        // cap in IRLMP_IAS_SET.
        if (!in.text(r.connect.service, 25) || !in.u8(nine) || !in.u32(count) || count > 16)
            return std::nullopt;
        r.connect.nineWire = nine != 0;
        for (ULONG i = 0; i < count; ++i) {
            IasAttribute a;
            if (!in.text(a.className, IAS_MAX_CLASSNAME) ||
                !in.text(a.attribName, IAS_MAX_ATTRIBNAME) || !in.value(a.value))
                return std::nullopt;
            r.connect.localIas.push_back(std::move(a));
        }
        break;
    }
    default:
        return std::nullopt;
    }
    // Bytes left over after the expected fields make the whole request invalid.
    if (!in.done())
        return std::nullopt;
    return r;
}

std::vector<BYTE> summaryAnswer(const DeviceSummary &summary)
{
    return Writer(static_cast<BYTE>(Answer::Summary))
        .text(summary.nickname)
        .u8(summary.hints1)
        .u8(summary.hints2)
        .u8(summary.charSet)
        .take();
}

std::vector<BYTE> iasAnswer(const IasValue &value)
{
    return Writer(static_cast<BYTE>(Answer::Ias)).value(value).take();
}

std::vector<BYTE> connectAnswer(bool accepted)
{
    return Writer(static_cast<BYTE>(accepted ? Answer::Accepted : Answer::Refused)).take();
}

std::optional<DeviceSummary> parseSummary(std::span<const BYTE> packet)
{
    if (!tagIs(packet, static_cast<BYTE>(Answer::Summary)))
        return std::nullopt;
    Reader in(packet.subspan(1));
    DeviceSummary s;
    // A nickname of at most 21 bytes still leaves room for a terminator in the 22-char device name
    // field.
    if (!in.text(s.nickname, 21) || !in.u8(s.hints1) || !in.u8(s.hints2) || !in.u8(s.charSet) ||
        !in.done())
        return std::nullopt;
    return s;
}

std::optional<IasValue> parseIas(std::span<const BYTE> packet)
{
    if (!tagIs(packet, static_cast<BYTE>(Answer::Ias)))
        return std::nullopt;
    Reader in(packet.subspan(1));
    IasValue v;
    if (!in.value(v) || !in.done())
        return std::nullopt;
    return v;
}

std::optional<bool> parseConnectAnswer(std::span<const BYTE> packet)
{
    // A connect answer is exactly its tag byte, with no fields.
    if (packet.size() != 1)
        return std::nullopt;
    if (packet[0] == static_cast<BYTE>(Answer::Accepted))
        return true;
    if (packet[0] == static_cast<BYTE>(Answer::Refused))
        return false;
    return std::nullopt;
}

} // namespace telvane::irda::wire
