#pragma once
// Read access to a device driver file image: the header offsets, the record and
// measurement tables, the string table and the shared text table TextStd.csv.
// Offsets in the file are 16-bit, so only its first 64 KiB are reachable.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "com/HResult.h"

// A read outside the image or a bad bit number. Deliberately not a std::logic_error:
// the worker tells this kind apart from every other failure.
class CBlockRangeError : public std::exception {
public:
    explicit CBlockRangeError(const char *message) : m_message(message) {}
    const char *what() const noexcept override { return m_message; }

private:
    const char *m_message;
};

// A name id that names a row the text table does not have.
class CTextRowMissing : public std::exception {
public:
    const char *what() const noexcept override { return "text table row out of range"; }
};

class CBlock {
public:
    static constexpr const char *kIndexOutOfRange = "CBlock::Field: Index out of range.";
    static constexpr const char *kParameterOutOfRange = "CBlock::Field: Parameter out of range.";

    CBlock(const BYTE *data, LONG size) : m_size(size), m_data(data) {}

    // Address of a byte of the image.
    const BYTE *Ptr(std::uint32_t offset) const;
    // Bits lo..hi (either order) of word `word`, shifted down to bit 0.
    USHORT Field(std::uint64_t word, unsigned bitA, unsigned bitB) const;

    // Header offsets and chosen column, then the text table from its installed place (or
    // the rows given).
    HRESULT Init(const std::vector<std::string> *textTable = nullptr);
    void ReadHeader();
    HRESULT LoadTextTable(const std::string &path);
    // The rows of an open TextStd.csv stream.
    HRESULT LoadTextTable(std::FILE *file);

    // The measurement count; *firstEntry receives the byte offset of the first list entry.
    USHORT GetMeasurementList(std::uint32_t *firstEntry) const;
    // The record number of list entry `index` (bit 15 dropped).
    USHORT GetListEntry(std::uint32_t firstEntry, std::uint32_t index) const;
    USHORT GetNameId(USHORT record) const;
    std::string GetName(USHORT nameId) const;

    USHORT ChosenColumn() const { return m_chosenColumn; }
    USHORT ColumnCount() const { return m_columnCount; }
    const std::vector<std::string> &TextTable() const { return m_textTable; }
    void SetTextTable(std::vector<std::string> rows) { m_textTable = std::move(rows); }

private:
    USHORT ByteWord(std::uint64_t offset) const;

    LONG m_size;
    const BYTE *m_data;
    USHORT m_chosenColumn = 0;
    USHORT m_columnCount = 0;
    USHORT m_recordTable = 0;
    USHORT m_stringTable = 0;
    USHORT m_measurementList = 0;
    std::vector<std::string> m_textTable;
};
