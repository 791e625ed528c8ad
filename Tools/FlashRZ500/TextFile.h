#pragma once
// A line-oriented file over a C stream. Errors of the runtime are absorbed:
// every operation reports through its result only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CTextFile {
public:
    // Open flags: the mode is "r" unless one of the write bits is set.
    static constexpr unsigned modeWrite = 0x0001;
    static constexpr unsigned modeReadWrite = 0x0002;
    static constexpr unsigned typeText = 0x4000;
    static constexpr unsigned typeBinary = 0x8000;

    CTextFile() = default;
    CTextFile(const CTextFile &) = delete;
    CTextFile &operator=(const CTextFile &) = delete;

    virtual void WriteString(const char *text);
    // One line of any length without its line end; false when nothing was read.
    virtual bool ReadString(std::string &line);
    virtual char *ReadString(char *buffer, unsigned maximum);
    virtual ~CTextFile();
    virtual std::int64_t GetPosition() const;
    virtual std::int64_t GetLength() const;
    virtual bool Open(const char *fileName, unsigned flags);
    // Reads text held in memory (not copied: it must outlive the reading), as a file in
    // text mode would be read.
    bool OpenMemory(const void *data, std::size_t size);
    virtual unsigned Read(void *buffer, unsigned count);
    virtual void Write(const void *buffer, unsigned count);
    virtual std::int64_t Seek(std::int64_t offset, unsigned origin);
    virtual void Abort();
    virtual void Flush();
    virtual void Close();
    virtual void LockRange(std::uint64_t position, std::uint64_t count);
    virtual void UnlockRange(std::uint64_t position, std::uint64_t count);

    // The mode Open builds from its flags ("" when no access letter results).
    static std::string ModeFromFlags(unsigned flags);

private:
    std::FILE *m_stream = nullptr;
    bool m_text = true;
};
