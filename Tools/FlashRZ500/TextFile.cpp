/*
 * A line-oriented wrapper over one std::FILE stream that Open, OpenMemory and Close replace.
 * Without an open stream, every other call does nothing or returns 0, -1, false or null. m_text is
 * set when the stream is opened and decides only whether ReadString drops a CR before the newline.
 * Read errors are cleared, so a later call can go on reading.
 */
#include "TextFile.h"

#include <cstring>

CTextFile::~CTextFile()
{
    Close();
}

void CTextFile::WriteString(const char *text)
{
    if (m_stream && text)
        std::fputs(text, m_stream);
}

bool CTextFile::ReadString(std::string &line)
{
    line.clear();
    if (!m_stream)
        return false;
    // Lines are read in chunks of up to 128 characters plus the terminator; a full chunk not
    // ending in a newline means more follows. A 300-character line takes chunks of 128, 128 and 45
    // (44 plus the newline).
    char piece[129];
    for (;;) {
        if (!std::fgets(piece, sizeof piece, m_stream)) {
            if (!std::feof(m_stream))
                std::clearerr(m_stream);
            break;
        }
        std::size_t n = std::strlen(piece);
        line.append(piece, n);
        if (n < 128 || piece[n - 1] == '\n')
            break;
    }
    // Taken before the newline is stripped, so a blank line returns true with an empty string.
    bool any = !line.empty();
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        // Text mode on the original platform turned CR LF into LF.
        if (m_text && !line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return any;
}

char *CTextFile::ReadString(char *buffer, unsigned maximum)
{
    // fgets takes an int count, so larger maxima are refused.
    if (!m_stream || !buffer || maximum > static_cast<unsigned>(INT32_MAX))
        return nullptr;
    char *r = std::fgets(buffer, static_cast<int>(maximum), m_stream);
    if (!r && !std::feof(m_stream))
        std::clearerr(m_stream);
    return r;
}

std::int64_t CTextFile::GetPosition() const
{
    return m_stream ? ftello(m_stream) : -1;
}

std::int64_t CTextFile::GetLength() const
{
    if (!m_stream)
        return -1;
    // The position is restored after measuring the end, so reading continues where it was.
    off_t here = ftello(m_stream);
    fseeko(m_stream, 0, SEEK_END);
    off_t end = ftello(m_stream);
    fseeko(m_stream, here, SEEK_SET);
    return end;
}

std::string CTextFile::ModeFromFlags(unsigned flags)
{
    std::string mode;
    // Read-write wins over write. With neither set, either of the bits 0x0004 or 0x0008 leaves no
    // access letter and Open refuses. For modeWrite|typeText the mode is "wt".
    if (flags & modeReadWrite)
        mode = "w+";
    else if (flags & modeWrite)
        mode = "w";
    else if ((flags & 0x000C) == 0)
        mode = "r";
    if (flags & typeBinary)
        mode += "b";
    else if (flags & typeText)
        mode += "t";
    return mode;
}

bool CTextFile::Open(const char *fileName, unsigned flags)
{
    if (!fileName)
        return false;
    Close();
    std::string mode = ModeFromFlags(flags);
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w'))
        return false;
    // Text mode applies unless typeBinary is set, so passing no type flag at all reads as text.
    m_text = (flags & typeBinary) == 0;
    // The C library here has no text mode; "t" is dropped.
    std::string crtMode;
    for (char c : mode)
        if (c != 't')
            crtMode += c;
    m_stream = std::fopen(fileName, crtMode.c_str());
    return m_stream != nullptr;
}

bool CTextFile::OpenMemory(const void *data, std::size_t size)
{
    Close();
    m_text = true;
    // An empty stream cannot be made; it reads as nothing, like an empty file.
    if (size == 0)
        return true;
    // The "r" mode only reads the buffer; the const_cast only satisfies fmemopen's signature.
    m_stream = ::fmemopen(const_cast<void *>(data), size, "r");
    return m_stream != nullptr;
}

unsigned CTextFile::Read(void *buffer, unsigned count)
{
    if (count == 0 || !m_stream)
        return 0;
    std::size_t n = std::fread(buffer, 1, count, m_stream);
    // Clearing the error lets later reads try again; the count read so far is still returned.
    if (std::ferror(m_stream))
        std::clearerr(m_stream);
    return static_cast<unsigned>(n);
}

void CTextFile::Write(const void *buffer, unsigned count)
{
    if (m_stream && count)
        std::fwrite(buffer, 1, count, m_stream);
}

std::int64_t CTextFile::Seek(std::int64_t offset, unsigned origin)
{
    if (!m_stream)
        return -1;
    // Origin 1 selects the current position and 2 the end; any other value counts from the start.
    // The result is whatever ftello reports afterwards.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    std::fseek(m_stream, static_cast<std::int32_t>(offset), whence);
    return ftello(m_stream);
}

void CTextFile::Abort()
{
    Close();
}

void CTextFile::Flush()
{
    if (m_stream)
        std::fflush(m_stream);
}

void CTextFile::Close()
{
    if (m_stream) {
        std::fclose(m_stream);
        // Nulling the stream makes a second Close, Abort or the destructor do nothing.
        m_stream = nullptr;
    }
}

// Range locking does nothing for this stream.
void CTextFile::LockRange(std::uint64_t, std::uint64_t) {}
void CTextFile::UnlockRange(std::uint64_t, std::uint64_t) {}
