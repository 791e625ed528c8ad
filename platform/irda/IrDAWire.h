#pragma once
// What a client of the emulated stack and a published device say to each other: the
// first packet of every connection is a request (discovery, IAS query or connect to a
// service), answered by one packet; after an accepted connect the packets are the
// link's frames.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com/Types.h"

namespace telvane::irda {

using DeviceId = std::array<BYTE, 4>;

struct IasValue {
    ULONG type = 0; // IAS_ATTRIB_*
    LONG intValue = 0;
    ULONG charSet = 0;
    std::vector<BYTE> bytes; // octet sequence or user string
};

struct IasAttribute {
    std::string className;
    std::string attribName;
    IasValue value;
};

// What a client asked for when it connected to a service.
struct ConnectRequest {
    std::string service;
    bool nineWire = false;
    std::vector<IasAttribute> localIas; // the client's own IAS attributes
};

struct DeviceSummary {
    std::string nickname;
    BYTE hints1 = 0;
    BYTE hints2 = 0;
    BYTE charSet = 0;
};

namespace wire {

enum class Kind : BYTE { Discover = 'D', IasQuery = 'Q', Connect = 'C' };
enum class Answer : BYTE { Summary = 's', Ias = 'i', Accepted = 'a', Refused = 'r' };

// The folder entry of a published device.
std::string deviceFileName(const DeviceId &id);
std::optional<DeviceId> deviceIdOfFileName(const std::string &name);

std::vector<BYTE> discoverRequest();
std::vector<BYTE> iasQueryRequest(const std::string &className, const std::string &attribName);
std::vector<BYTE> connectRequest(const ConnectRequest &request);

struct Request {
    Kind kind{};
    std::string className, attribName; // IasQuery
    ConnectRequest connect;            // Connect
};
std::optional<Request> parseRequest(std::span<const BYTE> packet);

std::vector<BYTE> summaryAnswer(const DeviceSummary &summary);
std::vector<BYTE> iasAnswer(const IasValue &value);
std::vector<BYTE> connectAnswer(bool accepted);

std::optional<DeviceSummary> parseSummary(std::span<const BYTE> packet);
std::optional<IasValue> parseIas(std::span<const BYTE> packet);
// True: accepted; false: refused; nullopt: not an answer to a connect.
std::optional<bool> parseConnectAnswer(std::span<const BYTE> packet);

// The largest request or answer packet.
constexpr std::size_t kMaxControlPacket = 8192;

} // namespace wire
} // namespace telvane::irda
