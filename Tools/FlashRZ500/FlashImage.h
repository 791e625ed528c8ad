#pragma once
// A sparse firmware image of the 24-bit address space in 256-byte pages, filled
// from a Motorola S-record file.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "com/Types.h"

class CTextFile;

class CFlashPage {
public:
    static constexpr unsigned size = 256;

    CFlashPage() { Fill(); }
    virtual ~CFlashPage() = default;

    void Fill();
    // Copies count bytes to offset address % 256 on; never past the page.
    void Write(const BYTE *source, DWORD address, unsigned count);
    void CopyTo(BYTE *buffer) const;

private:
    std::array<BYTE, size> m_data;
};

class CFlashImage {
public:
    static constexpr unsigned pageCount = 65536;

    CFlashImage();
    virtual ~CFlashImage() = default;

    // Empties the image and loads the file; true when an end record was reached.
    bool LoadSRecordFile(const char *fileName);
    // The same from the file's text in memory.
    bool LoadSRecordText(const void *data, std::size_t size);
    // Copies a present page into buffer (256 bytes); null for an absent page,
    // leaving buffer untouched.
    const CFlashPage *GetPage(BYTE *buffer, unsigned pageIndex) const;

private:
    void Clear();
    CFlashPage &PageAt(unsigned index);
    bool LoadRecords(CTextFile &file);
    bool LoadDataRecord(const std::string &line, int type);

    std::vector<std::unique_ptr<CFlashPage>> m_pages;
    std::vector<unsigned> m_present; // indices of the pages made, for Clear
};
