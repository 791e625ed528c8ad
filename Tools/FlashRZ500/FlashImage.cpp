#include "FlashImage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "TextFile.h"
#include "com/Guid.h"

using telvane::com::hexDigit;

namespace {

// The byte whose two digits start at pos.
SRecordFault HexByte(const std::string &line, std::size_t pos, BYTE &value)
{
    for (std::size_t i = pos; i < pos + 2; ++i) {
        if (i >= line.size())
            return SRecordFault::LineTooShort;
        if (hexDigit(line[i]) < 0)
            return SRecordFault::NotHex;
    }
    value = static_cast<BYTE>(hexDigit(line[pos]) * 16 + hexDigit(line[pos + 1]));
    return SRecordFault::None;
}

// Address bytes of the record types; 0 for a type no S-record writer produces (S4, a
// letter, or none), which would otherwise hide a damaged type digit outside the checksum.
int AddressBytes(char type)
{
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

// The number an S5 or S6 record carries in its address field.
DWORD RecordCount(const BYTE *bytes, int addressBytes)
{
    DWORD count = 0;
    for (int i = 0; i < addressBytes; ++i)
        count = (count << 8) | bytes[i];
    return count;
}

// The bytes that the count byte counts (address, data, checksum), checked against the
// checksum: the count and these bytes sum to 0xFF. What follows the checksum is not read.
SRecordFault ReadRecord(const std::string &line, int addressBytes, BYTE (&bytes)[255],
                        unsigned &count)
{
    BYTE c = 0;
    if (SRecordFault f = HexByte(line, 2, c); f != SRecordFault::None)
        return f;
    if (c < addressBytes + 1)
        return SRecordFault::CountTooSmall;
    unsigned sum = c;
    for (unsigned i = 0; i < c; ++i) {
        if (SRecordFault f = HexByte(line, 4 + 2 * std::size_t(i), bytes[i]);
            f != SRecordFault::None)
            return f;
        sum += bytes[i];
    }
    if ((sum & 0xFF) != 0xFF)
        return SRecordFault::WrongChecksum;
    count = c;
    return SRecordFault::None;
}

} // namespace

void CFlashPage::Fill()
{
    m_data.fill(0xFF);
}

void CFlashPage::Write(const BYTE *source, DWORD address, unsigned count)
{
    unsigned offset = address % size;
    unsigned n = std::min(count, size - offset);
    std::memcpy(m_data.data() + offset, source, n);
}

void CFlashPage::CopyTo(BYTE *buffer) const
{
    std::memcpy(buffer, m_data.data(), size);
}

CFlashImage::CFlashImage() = default;

// Only the pages that were made: a firmware image touches few of the 65536.
void CFlashImage::Clear()
{
    for (unsigned index : m_present)
        m_pages[index].reset();
    m_present.clear();
}

CFlashPage &CFlashImage::PageAt(unsigned index)
{
    // The page table is made with the first page.
    if (m_pages.empty())
        m_pages.resize(pageCount);
    if (!m_pages[index]) {
        m_pages[index] = std::make_unique<CFlashPage>();
        m_present.push_back(index);
    }
    return *m_pages[index];
}

const CFlashPage *CFlashImage::GetPage(BYTE *buffer, unsigned pageIndex) const
{
    if (pageIndex >= m_pages.size() || !m_pages[pageIndex])
        return nullptr;
    m_pages[pageIndex]->CopyTo(buffer);
    return m_pages[pageIndex].get();
}

SRecordFault CFlashImage::LoadDataRecord(const BYTE *bytes, unsigned count, int type)
{
    const int addressBytes = type + 1;
    DWORD address = 0;
    for (int i = 0; i < addressBytes; ++i)
        address = (address << 8) | bytes[i];
    const BYTE *data = bytes + addressBytes;
    const unsigned n = count - static_cast<unsigned>(addressBytes) - 1;
    // The image covers 16 MiB; a record beyond it, or spilling past the top page,
    // is refused rather than dropped.
    const DWORD page = address / CFlashPage::size;
    const unsigned offset = address % CFlashPage::size;
    if (page >= pageCount)
        return SRecordFault::OutsideImage;
    if (offset + n > CFlashPage::size && page + 1 >= pageCount)
        return SRecordFault::OutsideImage;

    CFlashPage &first = PageAt(page);
    if (offset + n <= CFlashPage::size) {
        first.Write(data, address, n);
        return SRecordFault::None;
    }
    const unsigned head = CFlashPage::size - offset;
    first.Write(data, address, head);
    PageAt(page + 1).Write(data + head, 0, n - head);
    return SRecordFault::None;
}

bool CFlashImage::Fail(SRecordFault fault, unsigned line)
{
    m_error = {fault, line};
    return false;
}

bool CFlashImage::LoadSRecordFile(const char *fileName)
{
    Clear();
    CTextFile file;
    if (!file.Open(fileName, 0))
        return Fail(SRecordFault::CannotOpen, 0);
    return LoadRecords(file);
}

bool CFlashImage::LoadSRecordText(const void *data, std::size_t size)
{
    Clear();
    CTextFile file;
    if (!file.OpenMemory(data, size))
        return Fail(SRecordFault::CannotOpen, 0);
    return LoadRecords(file);
}

bool CFlashImage::LoadRecords(CTextFile &file)
{
    m_error = {};
    std::string line;
    BYTE bytes[255];
    DWORD dataRecords = 0;
    for (unsigned number = 1; file.ReadString(line); ++number) {
        if (line.empty())
            continue;
        if (line[0] != 'S')
            return Fail(SRecordFault::NoRecordMark, number);
        const char t = line.size() > 1 ? line[1] : '\0';
        const int addressBytes = AddressBytes(t);
        if (addressBytes == 0)
            return Fail(SRecordFault::UnknownType, number);
        unsigned count = 0;
        if (SRecordFault f = ReadRecord(line, addressBytes, bytes, count); f != SRecordFault::None)
            return Fail(f, number);
        if (t == '7' || t == '8' || t == '9')
            return true;
        if (t >= '1' && t <= '3') {
            if (SRecordFault f = LoadDataRecord(bytes, count, t - '0'); f != SRecordFault::None)
                return Fail(f, number);
            ++dataRecords;
        }
        // A deleted or doubled data line shows only here.
        if ((t == '5' || t == '6') && RecordCount(bytes, addressBytes) != dataRecords)
            return Fail(SRecordFault::WrongCount, number);
    }
    return Fail(SRecordFault::NoEndRecord, 0);
}

const char *SRecordFaultText(SRecordFault fault)
{
    switch (fault) {
    case SRecordFault::None:
        return "none";
    case SRecordFault::CannotOpen:
        return "the file cannot be opened";
    case SRecordFault::NoRecordMark:
        return "the line does not begin with S";
    case SRecordFault::NotHex:
        return "a character that is not a hexadecimal digit";
    case SRecordFault::CountTooSmall:
        return "the byte count is too small for the record";
    case SRecordFault::LineTooShort:
        return "the line ends before the bytes its count promises";
    case SRecordFault::WrongChecksum:
        return "wrong checksum";
    case SRecordFault::OutsideImage:
        return "an address beyond 16 MiB";
    case SRecordFault::UnknownType:
        return "a record type that no S-record writer produces";
    case SRecordFault::WrongCount:
        return "the record count differs from the data records before it";
    case SRecordFault::NoEndRecord:
        return "no end record";
    }
    return "unknown";
}
