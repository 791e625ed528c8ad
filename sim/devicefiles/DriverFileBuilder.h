/*
 * Lays out a driver file in one byte vector: a 40-byte header whose little-endian words at 10, 16
 * and 32 give the offsets of the record table, string table and measurement list, then 22-byte
 * records, a count-prefixed list, and a string table of column codes, per-row offset words and
 * NUL-terminated strings.
 */
#pragma once
// Builds small device driver files: header offsets, a record table, a measurement list
// and a string table with one row of columns per name id.

#include <cstdint>
#include <string>
#include <vector>

struct DriverFileBuilder {
    std::vector<std::uint16_t> columnCodes{0};
    std::vector<std::vector<std::string>> rows; // rows[id][column]
    std::vector<std::uint16_t> recordNameIds;   // the name id of record n
    std::vector<std::uint16_t> list;            // measurement list entries

    static constexpr std::size_t kRecordTable = 40;

    // E.g. two records put the list at 40 + 44 = 84.
    std::size_t listOffset() const { return kRecordTable + 22 * recordNameIds.size(); }
    std::size_t stringTableOffset() const
    {
        std::size_t s = listOffset() + 2 + 2 * list.size();
        return s + (s & 1);
    }

    std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint8_t> f(kRecordTable, 0);
        // Little-endian word write that zero-extends the vector when the word would pass its end.
        auto put = [&f](std::size_t at, std::uint16_t v) {
            if (f.size() < at + 2)
                f.resize(at + 2, 0);
            f[at] = static_cast<std::uint8_t>(v & 0xFF);
            f[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        const std::size_t R = kRecordTable, L = listOffset(), S = stringTableOffset();
        put(10, static_cast<std::uint16_t>(R));
        put(16, static_cast<std::uint16_t>(S));
        put(32, static_cast<std::uint16_t>(L));
        for (std::size_t n = 0; n < recordNameIds.size(); ++n) {
            // Grows to the full 22-byte record, since put only reaches its bytes 8 and 9.
            f.resize(R + 22 * (n + 1), 0);
            put(R + 22 * n + 8, recordNameIds[n]);
        }
        put(L, static_cast<std::uint16_t>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i)
            put(L + 2 + 2 * i, list[i]);
        const std::size_t N = columnCodes.size();
        f.resize(S, 0);
        put(S, static_cast<std::uint16_t>(N));
        for (std::size_t i = 0; i < N; ++i)
            put(S + 2 + 2 * i, columnCodes[i]);
        const std::size_t rowsStart = S + 2 + 2 * N;
        std::size_t strings = rowsStart + 2 * N * rows.size();
        f.resize(strings, 0);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            for (std::size_t c = 0; c < N; ++c) {
                // Rows shorter than N get empty strings.
                std::string text = c < rows[k].size() ? rows[k][c] : std::string();
                // Offsets count from S; with N = 1 and two rows the first string starts at S + 8.
                put(rowsStart + 2 * (N * k + c), static_cast<std::uint16_t>(f.size() - S));
                f.insert(f.end(), text.begin(), text.end());
                f.push_back(0);
            }
        }
        return f;
    }
};
