/*
 * Parses the text form of a fault, names fault kinds for the request log, and decides for each
 * request which queued faults fire. A Fault filled by parseFault is queued by FaultPlan::add with
 * a generator of its own; take checks every queued fault's selectors against one request, merges
 * those that apply into a single FaultHits through fire, and removes the ones whose Next count or
 * Request number is spent. Random faults stay queued and draw from their generator each time they
 * apply.
 */
#include "Faults.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace telvane::sim {
namespace {

// Decimal, or hex after 0x or 0X, and only when every character is consumed, so "12ms" fails; a
// bare "0x" stays decimal and fails on the x, and a value past 32 bits fails as out of range.
bool toNumber(std::string_view text, std::uint32_t &value)
{
    if (text.empty())
        return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Function codes whose reply carries a byte count; a byte-count fault, set or drawn, fires only
// for these.
bool readsByteCount(std::uint8_t function)
{
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 17:
    case 20:
    case 65:
        return true;
    default:
        return false;
    }
}

} // namespace

// The same names parseFault accepts, so the log shows faults as they are written.
std::string faultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Drop:
        return "drop";
    case FaultKind::Corrupt:
        return "corrupt";
    case FaultKind::Late:
        return "late";
    case FaultKind::Exception:
        return "exception";
    case FaultKind::NeverReady:
        return "never-ready";
    case FaultKind::Unable:
        return "unable";
    case FaultKind::WrongByteCount:
        return "byte-count";
    case FaultKind::Random:
        return "random";
    }
    return "?";
}

bool parseFault(std::string_view text, Fault &fault, std::string &error)
{
    // Selectors that are not given keep their defaults rather than values from an earlier call.
    fault = Fault{};
    text = trim(text);
    std::string_view head = text;
    std::string_view selectors;
    // Only the first '=' splits: "late:1500=fc:3" gives head "late:1500" and selectors "fc:3";
    // with no '=' the whole text is the head.
    if (std::size_t eq = text.find('='); eq != std::string_view::npos) {
        head = trim(text.substr(0, eq));
        selectors = trim(text.substr(eq + 1));
    }
    std::string_view kind = head;
    std::string_view param;
    bool hasParam = false;
    // hasParam records the colon even when nothing follows it, so "drop:" is refused as taking no
    // value and "late:" fails later as a bad value.
    if (std::size_t colon = head.find(':'); colon != std::string_view::npos) {
        kind = trim(head.substr(0, colon));
        param = trim(head.substr(colon + 1));
        hasParam = true;
    }
    const struct {
        const char *name;
        FaultKind kind;
        bool needsParam;
    } kinds[] = {{"drop", FaultKind::Drop, false},
                 {"corrupt", FaultKind::Corrupt, false},
                 {"late", FaultKind::Late, true},
                 {"exception", FaultKind::Exception, true},
                 {"never-ready", FaultKind::NeverReady, false},
                 {"unable", FaultKind::Unable, false},
                 {"byte-count", FaultKind::WrongByteCount, false},
                 {"random", FaultKind::Random, true}};
    bool known = false;
    for (const auto &k : kinds) {
        if (kind != k.name)
            continue;
        known = true;
        fault.kind = k.kind;
        if (k.needsParam != hasParam) {
            error = "fault '" + std::string(kind) +
                    (k.needsParam ? "' needs a value (late:<ms>, exception:<code>)"
                                  : "' takes no value");
            return false;
        }
    }
    if (!known) {
        error = "unknown fault '" + std::string(kind) + "'";
        return false;
    }
    if (hasParam && !toNumber(param, fault.param)) {
        error = "bad fault value '" + std::string(param) + "'";
        return false;
    }
    if (fault.kind == FaultKind::Exception && (fault.param < 1 || fault.param > 255)) {
        error = "exception code must be 1-255";
        return false;
    }
    // A random fault is made Always before the selectors, and next and request are refused for it
    // below.
    if (fault.kind == FaultKind::Random) {
        if (fault.param < 1 || fault.param > 100) {
            error = "random fault chance must be 1-100 (percent)";
            return false;
        }
        fault.when = FaultWhen::Always;
    }
    while (!selectors.empty()) {
        // Commas and spaces both separate, empty tokens are skipped, and a later selector
        // overrides an earlier one: "next:2,always" ends as Always.
        std::size_t cut = selectors.find_first_of(", ");
        std::string_view token = trim(selectors.substr(0, cut));
        selectors = cut == std::string_view::npos ? std::string_view() : selectors.substr(cut + 1);
        if (token.empty())
            continue;
        std::string_view name = token;
        std::string_view value;
        if (std::size_t colon = token.find(':'); colon != std::string_view::npos) {
            name = token.substr(0, colon);
            value = token.substr(colon + 1);
        }
        std::uint32_t n = 0;
        // "always:1" falls through to the numeric selectors, matches none and is refused.
        if (name == "always" && value.empty()) {
            fault.when = FaultWhen::Always;
            continue;
        }
        // Matched before the numeric check because its value is a kind; for a non-random fault it
        // reaches that check and fails on the kind name. Repeating it adds kinds.
        if (name == "only" && fault.kind == FaultKind::Random) {
            const std::pair<const char *, FaultKind> drawn[] = {
                {"drop", FaultKind::Drop},
                {"corrupt", FaultKind::Corrupt},
                {"late", FaultKind::Late},
                {"byte-count", FaultKind::WrongByteCount}};
            auto k = std::find_if(std::begin(drawn), std::end(drawn),
                                  [&](const auto &d) { return value == d.first; });
            if (k == std::end(drawn)) {
                error = "a random fault draws drop, corrupt, late or byte-count: '" +
                        std::string(token) + "'";
                return false;
            }
            fault.only.push_back(k->second);
            continue;
        }
        if (!toNumber(value, n)) {
            error = "bad fault selector '" + std::string(token) + "'";
            return false;
        }
        if ((name == "next" || name == "request") && fault.kind == FaultKind::Random) {
            error = "a random fault is always on: '" + std::string(token) + "'";
            return false;
        }
        // Zero or out-of-range values reach the final else and are refused: next:0, fc:0, fc:128
        // and unit:256 all fail.
        if (name == "next" && n > 0) {
            fault.when = FaultWhen::Next;
            fault.count = n;
        } else if (name == "request" && n > 0) {
            fault.when = FaultWhen::Request;
            fault.count = n;
        } else if (name == "unit" && n <= 255) {
            fault.unit = static_cast<std::uint8_t>(n);
        } else if (name == "fc" && n >= 1 && n <= 127) {
            fault.function = static_cast<std::uint8_t>(n);
        } else if (name == "addr" && n <= 0xFFFF) {
            fault.address = static_cast<std::uint16_t>(n);
        } else if (name == "seed" && fault.kind == FaultKind::Random) {
            fault.seed = n;
        } else if (name == "delay" && fault.kind == FaultKind::Random) {
            fault.delayMs = n;
        } else {
            error = "bad fault selector '" + std::string(token) + "'";
            return false;
        }
    }
    return true;
}

// Late delays add up (late:1500 and late:300 together give 1800 ms), while the first exception
// code to fire is kept.
void FaultPlan::fire(FaultKind kind, std::uint32_t param, FaultHits &hits)
{
    switch (kind) {
    case FaultKind::Drop:
        hits.drop = true;
        break;
    case FaultKind::Corrupt:
        hits.corrupt = true;
        break;
    case FaultKind::Late:
        hits.lateMs += param;
        break;
    case FaultKind::Exception:
        if (!hits.exception)
            hits.exception = static_cast<std::uint8_t>(param);
        break;
    case FaultKind::NeverReady:
        hits.neverReady = true;
        break;
    case FaultKind::Unable:
        hits.unable = true;
        break;
    case FaultKind::WrongByteCount:
        hits.wrongByteCount = true;
        break;
    case FaultKind::Random:
        return;
    }
    hits.names.push_back(faultName(kind));
}

FaultHits FaultPlan::take(std::uint32_t seq, std::uint8_t unit, std::uint8_t function, bool prepare,
                          std::optional<std::uint16_t> address)
{
    FaultHits hits;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        Fault &f = it->fault;
        // An unset selector matches anything; a fault with an address never matches a request
        // whose address is nullopt.
        bool applies = (!f.unit || *f.unit == unit) && (!f.function || *f.function == function) &&
                       (!f.address || f.address == address);
        if (f.when == FaultWhen::Request)
            applies = applies && f.count == seq;
        if (f.kind == FaultKind::NeverReady || f.kind == FaultKind::Unable)
            applies = applies && prepare;
        if (f.kind == FaultKind::WrongByteCount)
            applies = applies && readsByteCount(function);
        // A fault that does not apply is left untouched: no count is used up and a random fault
        // draws nothing.
        if (!applies) {
            ++it;
            continue;
        }
        if (f.kind == FaultKind::Random) {
            // Four draws on every request, so what one request gets does not depend on
            // what the others got.
            std::uniform_int_distribution<std::uint32_t> percent(0, 99);
            // Each draw is 0-99 and fires when below the percentage, so random:1 fires a kind only
            // on a draw of 0; the byte-count draw is taken even for functions without a byte
            // count.
            const std::uint32_t draws[4] = {percent(it->random), percent(it->random),
                                            percent(it->random), percent(it->random)};
            auto drawn = [&](int i, FaultKind kind) {
                return draws[i] < f.param &&
                       (f.only.empty() ||
                        std::find(f.only.begin(), f.only.end(), kind) != f.only.end());
            };
            if (drawn(0, FaultKind::Drop))
                fire(FaultKind::Drop, 0, hits);
            if (drawn(1, FaultKind::Corrupt))
                fire(FaultKind::Corrupt, 0, hits);
            if (drawn(2, FaultKind::Late))
                fire(FaultKind::Late, f.delayMs, hits);
            if (drawn(3, FaultKind::WrongByteCount) && readsByteCount(function))
                fire(FaultKind::WrongByteCount, 0, hits);
            ++it;
            continue;
        }
        fire(f.kind, f.param, hits);
        // Request faults are spent after their one request, Next faults when the count reaches
        // zero (next:2 fires on two applicable requests), Always faults never; erase returns the
        // following entry.
        bool spent = f.when == FaultWhen::Request || (f.when == FaultWhen::Next && --f.count == 0);
        it = spent ? m_faults.erase(it) : it + 1;
    }
    return hits;
}

} // namespace telvane::sim
