#pragma once
// Finds a named section in an ELF file (32- and 64-bit, little-endian) without trusting
// any offset or count the file gives.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telvane::version {

// Reads bytes of the file; false when they are not all there.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool read(std::uint64_t offset, void *out, std::size_t n) const = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const void *data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void *out, std::size_t n) const override;

private:
    const void *m_data;
    std::size_t m_size;
};

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void *out, std::size_t n) const override;

private:
    int m_fd;
    std::uint64_t m_size;
};

enum class SectionLookup { Found, NotElf, Damaged, Missing };

struct SectionPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

SectionLookup findSection(const ByteSource &file, std::string_view name, SectionPlace &place);

} // namespace telvane::version
