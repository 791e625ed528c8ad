#include "FlashImage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "TextFile.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte whose two digits start at pos; -1 when they are missing or not hex.
int HexByte(const std::string &line, std::size_t pos)
{
    if (pos + 1 >= line.size())
        return -1;
    int hi = HexValue(line[pos]);
    int lo = HexValue(line[pos + 1]);
    if (hi < 0 || lo < 0)
        return -1;
    return hi * 16 + lo;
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

bool CFlashImage::LoadDataRecord(const std::string &line, int type)
{
    int count = HexByte(line, 2);
    if (count < 0)
        return false;
    const int addressBytes = type + 1;
    if (count < addressBytes + 1)
        return false;
    DWORD address = 0;
    std::size_t pos = 4;
    for (int i = 0; i < addressBytes; ++i, pos += 2) {
        int b = HexByte(line, pos);
        if (b < 0)
            return false;
        address = (address << 8) | static_cast<DWORD>(b);
    }
    const unsigned n = static_cast<unsigned>(count - addressBytes - 1);
    BYTE data[256];
    for (unsigned i = 0; i < n; ++i, pos += 2) {
        int b = HexByte(line, pos);
        if (b < 0)
            return false;
        data[i] = static_cast<BYTE>(b);
    }
    // The image covers 16 MiB; a record beyond it, or spilling past the top page,
    // is refused rather than dropped.
    const DWORD page = address / CFlashPage::size;
    const unsigned offset = address % CFlashPage::size;
    if (page >= pageCount)
        return false;
    if (offset + n > CFlashPage::size && page + 1 >= pageCount)
        return false;

    CFlashPage &first = PageAt(page);
    if (offset + n <= CFlashPage::size) {
        first.Write(data, address, n);
        return true;
    }
    const unsigned head = CFlashPage::size - offset;
    first.Write(data, address, head);
    PageAt(page + 1).Write(data + head, 0, n - head);
    return true;
}

bool CFlashImage::LoadSRecordFile(const char *fileName)
{
    Clear();
    CTextFile file;
    return file.Open(fileName, 0) && LoadRecords(file);
}

bool CFlashImage::LoadSRecordText(const void *data, std::size_t size)
{
    Clear();
    CTextFile file;
    return file.OpenMemory(data, size) && LoadRecords(file);
}

bool CFlashImage::LoadRecords(CTextFile &file)
{
    std::string line;
    while (file.ReadString(line)) {
        if (line.empty())
            continue;
        if (line[0] != 'S')
            return false;
        const char t = line.size() > 1 ? line[1] : '\0';
        if (t == '7' || t == '8' || t == '9')
            return true;
        if (t < '1' || t > '3')
            continue;
        if (!LoadDataRecord(line, t - '0'))
            return false;
    }
    return false;
}
