#pragma once
// Faults the simulated line can be told to make, and the plan that decides which request
// they hit.
//
// Written the same in the library, after --fault and in the [faults] section:
//   kind[:param][=selector[,selector...]]
// kinds: drop, corrupt, late:<ms>, exception:<code>, never-ready, unable, byte-count,
//   random:<percent> (each request it applies to gets a drop, a corrupt, a late and a
//   byte-count fault, each with that chance, from a seeded generator; always on)
// selectors: next:<n> (the next n requests it applies to; the default is next:1),
//   request:<seq> (the request with that number in the request log), always,
//   unit:<address>, fc:<function code>, addr:<data address of the request, 0-based>;
//   for random also seed:<n> (default 1), delay:<ms> (how late its late replies are;
//   default 1500) and only:<kind> (drop, corrupt, late or byte-count; given once or more,
//   only those kinds fire)
// e.g. "drop=next:2", "corrupt=request:5", "late:1500=fc:3", "exception:6=unit:2,always",
//   "random:1=seed:42,delay:300".

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::sim {

enum class FaultKind {
    Drop,           // the request is carried out, its reply never sent
    Corrupt,        // the reply's CRC or LRC is wrong
    Late,           // the reply waits param ms
    Exception,      // an exception reply with code param instead of carrying it out
    NeverReady,     // a prepare request (1 or 2 to a control register) never becomes ready
    Unable,         // a prepare request answers "unable" (4)
    WrongByteCount, // the byte count of a read reply is one too many
    Random,         // any of drop, corrupt, late and byte-count, by chance
};

enum class FaultWhen { Next, Request, Always };

struct Fault {
    FaultKind kind = FaultKind::Drop;
    std::uint32_t param = 0;
    FaultWhen when = FaultWhen::Next;
    std::uint32_t count = 1; // Next: times left; Request: the request number
    std::optional<std::uint8_t> unit;
    std::optional<std::uint8_t> function;
    std::optional<std::uint16_t> address;
    std::uint32_t seed = 1;       // Random
    std::uint32_t delayMs = 1500; // Random: its late replies
    std::vector<FaultKind> only;  // Random: the kinds that fire; empty: all four
};

bool parseFault(std::string_view text, Fault &fault, std::string &error);
std::string faultName(FaultKind kind);

// What fires for one request.
struct FaultHits {
    bool drop = false;
    bool corrupt = false;
    bool wrongByteCount = false;
    bool neverReady = false;
    bool unable = false;
    std::uint32_t lateMs = 0;
    std::optional<std::uint8_t> exception;
    std::vector<std::string> names; // for the request log
};

// Not thread-safe; the line guards it.
class FaultPlan {
public:
    void add(const Fault &fault) { m_faults.push_back({fault, std::mt19937(fault.seed)}); }
    void clear() { m_faults.clear(); }
    bool empty() const { return m_faults.empty(); }
    // seq: request number; prepare: whether the request asks a transfer set to prepare.
    // address: the request's data address (bytes 1-2 of its PDU), when it has one.
    FaultHits take(std::uint32_t seq, std::uint8_t unit, std::uint8_t function, bool prepare,
                   std::optional<std::uint16_t> address = std::nullopt);

private:
    struct Entry {
        Fault fault;
        std::mt19937 random; // the same seed gives the same faults on the same requests
    };
    void fire(FaultKind kind, std::uint32_t param, FaultHits &hits);

    std::vector<Entry> m_faults;
};

} // namespace telvane::sim
