#pragma once
// One simulated controller or instrument: its tables, identification, device files and
// the register-driven file transfer (small and large register sets). Takes request PDUs
// and gives reply PDUs; framing, addressing and faults are the line's business.

#include "Framing.h"
#include "SimConfig.h"
#include "file/ReplacingFile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvane::sim {

// Five-digit numbers of the registers every device has.
namespace reg {
constexpr std::uint32_t kVersion = 49924;
constexpr std::uint32_t kLargeControl = 49926;
constexpr std::uint32_t kLargeSize = 49927; // two registers
constexpr std::uint32_t kLargeFile = 49929;
constexpr std::uint32_t kLocation = 49939; // eight registers
constexpr std::uint32_t kSmallControl = 49957;
constexpr std::uint32_t kSmallSize = 49958;
constexpr std::uint32_t kSmallFile = 49959;
constexpr std::uint32_t kGatewayMap = 49965;   // sixteen registers
constexpr std::uint32_t kSerialNumber = 49993; // three registers
constexpr std::uint32_t kInstrumentId = 49996;
constexpr std::uint32_t k49997 = 49997;
constexpr std::uint32_t kSerialGuard = 49848;
} // namespace reg

// Transfer-control codes.
namespace xfer {
constexpr std::uint16_t kIdle = 0;
constexpr std::uint16_t kPrepareRead = 1;
constexpr std::uint16_t kPrepareWrite = 2;
constexpr std::uint16_t kReady = 3;
constexpr std::uint16_t kUnable = 4;
constexpr std::uint16_t kMethodQuery = 10;
constexpr std::uint16_t kLargeAllowed = 11;
constexpr std::uint16_t kLargeRefused = 12;
} // namespace xfer

// Modbus exception codes the devices give.
namespace exc {
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr std::uint8_t kDeviceFailure = 4;
} // namespace exc

// Transfer faults for the request being carried out.
struct TransferFaults {
    bool neverReady = false;
    bool unable = false;
};

class SimDevice {
public:
    // lineUnits: the addresses on the line, the default gateway map of a controller.
    SimDevice(const DeviceConfig &config, const std::vector<std::uint8_t> &lineUnits,
              std::string saveDir);

    std::uint8_t address() const { return m_address; }
    bool controller() const { return m_controller; }

    std::vector<std::uint8_t> execute(std::span<const std::uint8_t> pdu,
                                      const TransferFaults &faults, SteadyClock::time_point now);
    // Whether the request writes "prepare for read/write" into a control register.
    bool isPrepareRequest(std::span<const std::uint8_t> pdu) const;

    // Five-digit numbering (coils 1-9999, inputs 10001-, input registers 30001-,
    // holding registers 40001-); nullopt when the device has no such entry.
    std::optional<std::uint16_t> value(std::uint32_t number) const;
    void setValue(std::uint32_t number, std::uint16_t value);
    std::optional<std::vector<std::uint8_t>> file(std::uint16_t number) const;
    void setFile(std::uint16_t number, std::vector<std::uint8_t> bytes);
    // What the last request did beyond its reply (a file kept), for the request log.
    std::string takeNote();

private:
    struct TransferSet {
        bool large = false;
        std::uint32_t control = 0, size = 0, fileNumber = 0;
        enum class Phase { Idle, Preparing, Ready } phase = Phase::Idle;
        bool reading = false;
        bool neverReady = false;
        SteadyClock::time_point readyAt{};
        std::uint16_t file = 0;
        std::vector<std::uint8_t> pending; // file being written by the master
        std::vector<bool> written;
        std::size_t writtenCount = 0;
        // Where a written file is kept, made when the write is prepared.
        telvane::file::ReplacingFile saving;
    };

    std::vector<std::uint8_t> readBits(std::span<const std::uint8_t> pdu, std::uint32_t base);
    std::vector<std::uint8_t> readRegisters(std::span<const std::uint8_t> pdu, std::uint32_t base,
                                            SteadyClock::time_point now);
    std::vector<std::uint8_t> writeCoils(std::span<const std::uint8_t> pdu);
    std::vector<std::uint8_t> writeRegisters(std::span<const std::uint8_t> pdu,
                                             const TransferFaults &faults,
                                             SteadyClock::time_point now);
    std::vector<std::uint8_t> reportSlaveId() const;
    std::vector<std::uint8_t> readFileRecords(std::span<const std::uint8_t> pdu);
    std::vector<std::uint8_t> writeFileRecords(std::span<const std::uint8_t> pdu,
                                               SteadyClock::time_point now);
    std::vector<std::uint8_t> readLargeBlock(std::span<const std::uint8_t> pdu);
    std::vector<std::uint8_t> writeLargeBlock(std::span<const std::uint8_t> pdu,
                                              SteadyClock::time_point now);

    // The bytes a file write lands in, or an exception code.
    std::uint8_t writeTarget(std::uint16_t file, std::size_t offset, std::size_t count, bool large,
                             SteadyClock::time_point now, std::span<const std::uint8_t> data);
    std::uint8_t checkRegisterWrite(std::uint32_t number, std::uint16_t value) const;
    // An exception code when the write cannot be carried out.
    std::uint8_t registerWritten(std::uint32_t number, const TransferFaults &faults,
                                 SteadyClock::time_point now);
    TransferSet *controlSet(std::uint32_t number);
    void refresh(TransferSet &set, SteadyClock::time_point now);
    void prepare(TransferSet &set, bool reading, const TransferFaults &faults,
                 SteadyClock::time_point now);
    bool openSave(TransferSet &set);
    void refuseSave(const std::string &path, int error);
    std::uint8_t commit(TransferSet &set);
    std::uint32_t sizeRegister(const TransferSet &set) const;
    void setSizeRegister(const TransferSet &set, std::uint32_t size);

    std::uint8_t m_address;
    bool m_controller;
    DeviceConfig m_config;
    std::string m_saveDir;
    std::map<std::uint32_t, std::uint16_t> m_values;
    std::map<std::uint16_t, std::vector<std::uint8_t>> m_files;
    TransferSet m_small;
    TransferSet m_large;
    std::string m_note;
};

// An exception reply PDU.
std::vector<std::uint8_t> exceptionReply(std::uint8_t function, std::uint8_t code);

} // namespace telvane::sim
