// Whatever the boot loader answers, through a whole flash: synchronisation, ID check, rate
// change, erase and page programming read their replies from the fuzz input. The line is
// in memory and takes no time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "BootCommand.h"
#include "Flasher.h"

namespace {

// Replies come from the input in order; once it runs out every read times out.
class CFuzzLine final : public CSerialDevice {
public:
    CFuzzLine(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool Open(const std::string &name) override
    {
        m_name = name;
        m_open = true;
        return true;
    }
    bool Close() override
    {
        m_open = false;
        return true;
    }
    bool IsOpen() const override { return m_open; }
    DWORD Write(const void *, DWORD count) override { return count; }
    DWORD Read(void *buffer, DWORD count) override
    {
        if (count > m_size - m_at)
            return 0;
        std::memcpy(buffer, m_data + m_at, count);
        m_at += count;
        return count;
    }
    bool SetTimeout(DWORD) override { return true; }
    bool SetSettings(const CCommSettings &settings) override
    {
        m_settings = settings;
        return true;
    }
    bool GetSettings(CCommSettings &settings) override
    {
        settings = m_settings;
        return true;
    }
    DWORD Purge(DWORD) override { return 0; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_open = false;
    CCommSettings m_settings;
};

// A two-page image in an in-memory file, so the flash has something to program.
const std::string &imagePath()
{
    static const std::string path = [] {
        int fd = ::memfd_create("boot-reply-fuzz-image", 0);
        if (fd < 0)
            return std::string();
        const char text[] = "S1130000285F245F2212226A000424290008237C2A\n"
                            "S1130100285F245F2212226A000424290008237C29\n"
                            "S9030000FC\n";
        if (::write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1))
            return std::string();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FlashTiming timing;
    timing.sleep = [](DWORD) {};
    FlashIdCode id{};
    id.fill(0xFF);
    CFlasher flasher(id, timing, std::make_unique<CFuzzLine>(data, size));
    if (flasher.CommInitialized("COM1") && flasher.IsValidID()) {
        CEraseCommand erase(&flasher);
        if (erase.EraseCmd())
            flasher.FlashDevice(imagePath(), 115200);
    }
    return 0;
}
