#pragma once
// The points of a channel in half the room: a log's times lie close together and its values
// are 16-bit integers or floats, so each is held in 32 bits (a time as its offset from the
// array's first time, a value as a float) while that gives it back exactly. The first entry
// that does not fit (a raw vector may hold any time and any double) turns the array to full
// 64-bit entries for good.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "PrefaultedAllocator.h"
#include "com/Types.h"

struct TimeCoding {
    using Wide = LONGLONG;
    using Narrow = std::int32_t;
    static bool narrow(Wide value, Wide base, Narrow &out)
    {
        Wide offset = 0;
        if (__builtin_sub_overflow(value, base, &offset) ||
            offset < std::numeric_limits<Narrow>::min() ||
            offset > std::numeric_limits<Narrow>::max())
            return false;
        out = static_cast<Narrow>(offset);
        return true;
    }
    static Wide widen(Narrow n, Wide base) { return base + n; }
};

struct ValueCoding {
    using Wide = double;
    using Narrow = float;
    static bool narrow(Wide value, Wide /*base*/, Narrow &out)
    {
        // Beyond the float range the conversion itself is undefined.
        if (!std::isnan(value) && !(std::fabs(value) <= std::numeric_limits<float>::max()))
            return false;
        out = static_cast<Narrow>(value);
        // Bit for bit, so that -0 and the payload of a NaN survive too.
        const Wide back = out;
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what must match
        return std::memcmp(&back, &value, sizeof value) == 0;
    }
    static Wide widen(Narrow n, Wide /*base*/) { return n; }
};

template <class Coding> class CCompactArray {
public:
    using Wide = typename Coding::Wide;

    std::size_t size() const { return m_isWide ? m_wide.size() : m_narrow.size(); }
    bool empty() const { return size() == 0; }
    Wide operator[](std::size_t i) const
    {
        return m_isWide ? m_wide[i] : Coding::widen(m_narrow[i], m_base);
    }
    Wide at(std::size_t i) const
    {
        if (i >= size())
            throw std::out_of_range("point index");
        return (*this)[i];
    }

    void push_back(Wide value)
    {
        typename Coding::Narrow n;
        if (!m_isWide && !m_narrow.empty() && Coding::narrow(value, m_base, n))
            m_narrow.push_back(n);
        else
            PushBackSlowly(value);
    }
    void reserve(std::size_t n)
    {
        if (m_isWide)
            m_wide.reserve(n);
        else
            m_narrow.reserve(n);
    }
    // Drops the entries from index n on.
    void truncate(std::size_t n)
    {
        if (n >= size())
            return;
        if (m_isWide)
            m_wide.resize(n);
        else
            m_narrow.resize(n);
    }
    // Keeps the room of the narrow entries for the next parse.
    void clear()
    {
        m_narrow.clear();
        m_wide = PrefaultedVector<Wide>();
        m_isWide = false;
    }

private:
    // The first entry, and every entry once the array is wide.
    [[gnu::noinline]] void PushBackSlowly(Wide value)
    {
        if (!m_isWide) {
            if (m_narrow.empty())
                m_base = value;
            typename Coding::Narrow n;
            if (Coding::narrow(value, m_base, n)) {
                m_narrow.push_back(n);
                return;
            }
            Widen();
        }
        m_wide.push_back(value);
    }
    void Widen()
    {
        PrefaultedVector<Wide> wide;
        wide.reserve(std::max(m_narrow.capacity(), m_narrow.size() + 1));
        for (auto n : m_narrow)
            wide.push_back(Coding::widen(n, m_base));
        m_wide = std::move(wide);
        m_narrow = PrefaultedVector<typename Coding::Narrow>();
        m_isWide = true;
    }

    bool m_isWide = false;
    Wide m_base{};
    PrefaultedVector<typename Coding::Narrow> m_narrow;
    PrefaultedVector<Wide> m_wide;
};

using TimeArray = CCompactArray<TimeCoding>;
using ValueArray = CCompactArray<ValueCoding>;
