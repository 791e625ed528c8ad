#pragma once
// A sparse firmware image of the 24-bit address space in 256-byte pages, filled
// from a Motorola S-record file.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "com/Types.h"

class CTextFile;

// Why a firmware file was refused.
enum class SRecordFault {
    None,
    CannotOpen,    // the file cannot be opened for reading
    NoRecordMark,  // a line that does not begin with "S"
    NotHex,        // a character that is not a hexadecimal digit in the record
    CountTooSmall, // the byte count leaves no room for the address and checksum
    LineTooShort,  // the line ends before the last byte its count promises
    WrongChecksum, // the record's bytes do not sum to its checksum
    OutsideImage,  // data beyond the 16 MiB the image covers
    UnknownType,   // a record type that no S-record writer produces (S4, a letter, none)
    WrongCount,    // an S5 or S6 count that differs from the data records before it
    NoEndRecord,   // the file ends without an S7, S8 or S9 record
};

struct SRecordError {
    SRecordFault fault = SRecordFault::None;
    unsigned line = 0; // counted from 1; 0 when no line is to blame
};

// "wrong checksum", ...: for log lines.
const char *SRecordFaultText(SRecordFault fault);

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

    // Empties the image and loads the file; true when an end record was reached and every
    // record before it was whole, its checksum included. LastError says why not.
    bool LoadSRecordFile(const char *fileName);
    // The same from the file's text in memory.
    bool LoadSRecordText(const void *data, std::size_t size);
    // Copies a present page into buffer (256 bytes); null for an absent page,
    // leaving buffer untouched.
    const CFlashPage *GetPage(BYTE *buffer, unsigned pageIndex) const;
    // The cause and line of the last load's failure; fault None after a load that succeeded.
    SRecordError LastError() const { return m_error; }

private:
    void Clear();
    CFlashPage &PageAt(unsigned index);
    bool LoadRecords(CTextFile &file);
    SRecordFault LoadDataRecord(const BYTE *bytes, unsigned count, int type);
    bool Fail(SRecordFault fault, unsigned line);

    std::vector<std::unique_ptr<CFlashPage>> m_pages;
    std::vector<unsigned> m_present; // indices of the pages made, for Clear
    SRecordError m_error;
};
