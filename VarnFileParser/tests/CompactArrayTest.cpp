/*
 * Checks TimeArray and ValueArray as sequences. Each test pushes a list, reads every entry back,
 * then cuts the array short and pushes again, so both first filling and refilling are covered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "CompactArray.h"

namespace {

// Compares doubles by their bit patterns. This way -0.0 differs from 0.0 and a NaN matches only a
// NaN with the same payload, neither of which operator== can show.
std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double fromBits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

template <class Array, class T> void expectHolds(const Array &a, const std::vector<T> &want)
{
    // ASSERT_EQ returns from this helper only, so a size mismatch skips the entry checks while the
    // calling test goes on.
    ASSERT_EQ(a.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if constexpr (std::is_same_v<T, double>)
            EXPECT_EQ(bitsOf(a[i]), bitsOf(want[i])) << "entry " << i;
        else
            EXPECT_EQ(a[i], want[i]) << "entry " << i;
    }
}

// Each sequence is given back exactly, whether it fits the narrow entries or turns the array
// wide part way; cutting it back and going on keeps the rest.
TEST(CompactArray, TimesComeBackExactly)
{
    constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
    constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
    // In the first three lists the later values differ from the first by 2^31−1, 2^31, −2^31 and
    // −2^31−1, either side of the 32-bit signed limits; the fourth and fifth reach the LONGLONG
    // extremes.
    const std::vector<std::vector<LONGLONG>> sequences = {
        {946684800, 946684810, 946684800, 946684800 + 2147483647LL},
        {946684800, 946684800 + 2147483648LL, 5},
        {946684800, 946684800 - 2147483648LL, 946684800 - 2147483649LL},
        {0, kMax, kMin, -1},
        {kMin, kMax},
        {-7},
    };
    for (const auto &times : sequences) {
        SCOPED_TRACE(::testing::PrintToString(times));
        TimeArray a;
        a.reserve(times.size());
        for (LONGLONG t : times)
            a.push_back(t);
        expectHolds(a, times);
        // Asking for the entry one past the end must throw out_of_range.
        EXPECT_THROW(a.at(times.size()), std::out_of_range);

        // Keeping the first entry and pushing the last again shows a cut-back array still takes
        // any value; for {-7} the result is {-7, -7}.
        a.truncate(1);
        a.push_back(times.back());
        expectHolds(a, std::vector<LONGLONG>{times.front(), times.back()});
        a.clear();
        EXPECT_TRUE(a.empty());
        a.push_back(42);
        expectHolds(a, std::vector<LONGLONG>{42});
    }
}

TEST(CompactArray, ValuesComeBackBitForBit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every list has at least two values, which truncate(2) and values[1] below rely on.
    const std::vector<std::vector<double>> sequences = {
        {-32768, 32767, 0.125, -0.0, 0.0, double(3.4028234663852886e38f), double(1e-45f)},
        {double(0.1f), 0.1, 1.5},                             // 0.1 is no float
        {1.5, 1e300, -1e-300, 4.9406564584124654e-324},       // beyond and below the floats
        {double(std::numeric_limits<float>::quiet_NaN()), 2}, // a float's NaN stays one
        {1, fromBits(0x7FF8000000000001ull), nan},            // a payload no float holds
        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
    };
    for (const auto &values : sequences) {
        SCOPED_TRACE(::testing::PrintToString(values));
        ValueArray a;
        for (double v : values)
            a.push_back(v);
        expectHolds(a, values);
        a.truncate(2);
        a.push_back(-2.5);
        expectHolds(a, std::vector<double>{values[0], values[1], -2.5});
    }
}

} // namespace
