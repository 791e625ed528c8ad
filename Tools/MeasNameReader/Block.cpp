/*
 * Reads a device driver image kept in memory as little-endian 16-bit words, with bounds checks
 * that throw CBlockRangeError. ReadHeader takes the record table, string table and measurement
 * list offsets from words 5, 8 and 16 and picks a string column; Init then takes the text table
 * rows given or loads them from a CSV file. A name is found by following the measurement list to a
 * record number (GetListEntry), then to the record's name id (GetNameId), then to either a text
 * table row or a NUL-terminated string in the image (GetName).
 */
#include "Block.h"

#include "CsvLine.h"
#include "IMeasNameReader.h"
#include "ProgramFiles.h"
#include "ReadOnlyFile.h"

namespace {
// Record table entries are 22 bytes; the name id sits in bytes 8-9.
constexpr std::uint64_t kRecordSize = 22;
constexpr std::uint64_t kNameIdOffset = 8;
// Rows with fewer than six CSV fields carry no text in this column and are skipped.
constexpr std::size_t kTextColumn = 5;
} // namespace

const BYTE *CBlock::Ptr(std::uint32_t offset) const
{
    // A size of zero or below makes every offset fail.
    if (m_size <= 0 || offset >= static_cast<std::uint32_t>(m_size))
        throw CBlockRangeError(kIndexOutOfRange);
    return m_data + offset;
}

USHORT CBlock::Field(std::uint64_t word, unsigned bitA, unsigned bitB) const
{
    // Word w occupies bytes 2w and 2w+1, so both must lie inside the image.
    if (m_size <= 0 || 2 * word + 1 >= static_cast<std::uint64_t>(m_size))
        throw CBlockRangeError(kIndexOutOfRange);
    if (bitA > 15 || bitB > 15)
        throw CBlockRangeError(kParameterOutOfRange);
    unsigned lo = bitA < bitB ? bitA : bitB;
    unsigned hi = bitA < bitB ? bitB : bitA;
    std::uint32_t value = m_data[2 * word] | (std::uint32_t(m_data[2 * word + 1]) << 8);
    // Example: bits 3..6 give (0xFFFF << 3) & 0x7F = 0x78, and the result is (value & 0x78) >> 3;
    // hi = 15 keeps the mask at 0xFFFF because the arithmetic is 32-bit.
    std::uint32_t mask = (0xFFFFu << lo) & ((1u << (hi + 1)) - 1);
    return static_cast<USHORT>((value & mask) >> lo);
}

USHORT CBlock::ByteWord(std::uint64_t offset) const
{
    if (m_size <= 0 || offset + 1 >= static_cast<std::uint64_t>(m_size))
        throw CBlockRangeError(kIndexOutOfRange);
    // Unlike Field, this reads at any byte offset, even or odd.
    return static_cast<USHORT>(m_data[offset] | (m_data[offset + 1] << 8));
}

void CBlock::ReadHeader()
{
    m_recordTable = Field(5, 0, 15);
    m_stringTable = Field(8, 0, 15);
    m_measurementList = Field(16, 0, 15);
    m_columnCount = ByteWord(m_stringTable);
    m_chosenColumn = 0;
    // The column code words follow the count word; the byte offset is halved into a word index.
    const std::uint64_t codes = m_stringTable / 2 + 1;
    for (USHORT i = 0; i < m_columnCount; ++i) {
        // The first column whose code is zero is chosen; with none, column 0 is kept.
        if (Field(codes + i, 0, 15) == 0) {
            m_chosenColumn = i;
            break;
        }
    }
}

HRESULT CBlock::Init(const std::vector<std::string> *textTable)
{
    // Header reads can throw CBlockRangeError, which leaves Init without touching the text table.
    ReadHeader();
    if (textTable) {
        m_textTable = *textTable;
        return S_OK;
    }
    return LoadTextTable(TextStdPath());
}

HRESULT CBlock::LoadTextTable(const std::string &path)
{
    // Clearing first means any failed load leaves an empty table.
    m_textTable.clear();
    if (!FileExists(path))
        return MNR_E_NOT_FOUND;
    StdioFile file = OpenFileForReading(path);
    if (!file)
        return MNR_E_OPEN;
    return LoadTextTable(file.get());
}

HRESULT CBlock::LoadTextTable(std::FILE *file)
{
    m_textTable.clear();
    try {
        std::string line;
        bool skip = false;
        int counter = 0;
        std::vector<std::string> fields;
        while (ReadCsvLine(file, line, skip, counter, fields)) {
            if (skip || fields.size() <= kTextColumn)
                continue;
            // Only rows whose first field starts with a decimal digit are kept, in file order.
            if (!fields[0].empty() && fields[0][0] >= '0' && fields[0][0] <= '9')
                m_textTable.push_back(fields[kTextColumn]);
        }
    } catch (const std::exception &) {
        // A partial table is discarded so callers never see half a file.
        m_textTable.clear();
        return MNR_E_IMPORT;
    }
    return S_OK;
}

USHORT CBlock::GetMeasurementList(std::uint32_t *firstEntry) const
{
    USHORT count = ByteWord(m_measurementList);
    *firstEntry = std::uint32_t(m_measurementList) + 2;
    return count;
}

USHORT CBlock::GetListEntry(std::uint32_t firstEntry, std::uint32_t index) const
{
    // 64-bit arithmetic keeps firstEntry + 2 * index from wrapping before the bounds check.
    return ByteWord(std::uint64_t(firstEntry) + 2 * std::uint64_t(index)) & 0x7FFF;
}

USHORT CBlock::GetNameId(USHORT record) const
{
    // Example: table at 0x100, record 3 gives start 0x100 + 66 = 0x142, and the id is read at
    // 0x14A; the whole 22-byte entry must fit.
    std::uint64_t start = m_recordTable + kRecordSize * (record & 0x7FFF);
    if (start + kRecordSize > static_cast<std::uint64_t>(m_size))
        throw CBlockRangeError(kIndexOutOfRange);
    return ByteWord(start + kNameIdOffset);
}

std::string CBlock::GetName(USHORT nameId) const
{
    if (nameId & 0x8000) {
        // Id 0 maps to row 1, so row 0 is never returned here.
        std::size_t row = std::size_t(nameId & 0x7FFF) + 1;
        if (row >= m_textTable.size())
            throw CTextRowMissing();
        return m_textTable[row];
    }
    // After the count word and one row of column codes, each name id has a row of columnCount
    // words. Example: table at 0x200, 3 columns, column 1, id 2 gives 1 + 256 + 1 + 3 * 3 = 267.
    std::uint64_t word = std::uint64_t(m_chosenColumn) + m_stringTable / 2 + 1 +
                         std::uint64_t(m_columnCount) * (std::uint64_t(nameId) + 1);
    USHORT entry = Field(word, 0, 15);
    // The string offset is added in 16 bits, as the device's tools do.
    std::uint32_t offset = static_cast<USHORT>(m_stringTable + entry);
    const BYTE *p = Ptr(offset);
    // The name must end in a NUL before the image ends, otherwise the loop falls through to the
    // throw.
    std::uint32_t avail = static_cast<std::uint32_t>(m_size) - offset;
    std::string name;
    for (std::uint32_t i = 0; i < avail; ++i) {
        if (p[i] == 0)
            return name;
        name.push_back(static_cast<char>(p[i]));
    }
    throw CBlockRangeError(kIndexOutOfRange);
}
