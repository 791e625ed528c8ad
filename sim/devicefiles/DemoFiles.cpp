#include "DemoFiles.h"

#include <algorithm>

#include "DriverFileBuilder.h"
#include "LogBuilder.h"

namespace telvane::sim {
namespace {

// Name ids with bit 15 set name row (id & 0x7FFF) + 1 of the text table, so row 0 is
// never named and stays a placeholder.
const char *const kTextStd = "; Measurement names of the demo line's driver files\r\n"
                             "Id,Group,Unit,Short,Format,Name\r\n"
                             "0,0,,,,Undefined\r\n"
                             "1,0,degC,T,%.1f,Temperature\r\n"
                             "2,0,%RH,RH,%.0f,Relative Humidity\r\n"
                             "3,0,hPa,P,%.0f,Pressure\r\n"
                             "4,1,m,L,%.2f,Level\r\n"
                             "5,1,m3/h,Q,%.0f,Flow\r\n"
                             "6,2,V,U,%.2f,Battery Voltage\r\n";

constexpr std::uint16_t textRow(std::uint16_t row)
{
    return static_cast<std::uint16_t>(0x8000 | (row - 1));
}

// 0, 1, ... amplitude, ... 1, 0, ...: whole numbers, so the files never depend on libm.
int triangle(int i, int period, int amplitude)
{
    int phase = i % period;
    int half = period / 2;
    int up = phase <= half ? phase : period - phase;
    return up * amplitude / half;
}

std::vector<std::uint8_t> bytesOf(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A driver file whose measurement n is named by text-table row rows[n].
std::vector<std::uint8_t> driverFile(const std::vector<std::uint16_t> &rows)
{
    DriverFileBuilder b;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        b.recordNameIds.push_back(textRow(rows[n]));
        b.list.push_back(static_cast<std::uint16_t>(n));
    }
    std::vector<std::uint8_t> file = b.build();
    file[0] = 6; // a device file starts with its type code: 6, driver file
    return file;
}

// A type 2 (ASCII) device file: the code, one header byte, then the text.
std::vector<std::uint8_t> asciiFile(const std::string &text)
{
    std::vector<std::uint8_t> file(2 + text.size());
    file[0] = 2;
    std::copy(text.begin(), text.end(), file.begin() + 2);
    return file;
}

struct Sampling {
    std::uint32_t start;      // device time of the first sample
    int samples;              // how many
    int ticksApart;           // between two samples, in ticks of kTickSeconds
    int samplesPerBlock;      // a block header every so many samples
    std::uint8_t serial[6];   // the device's serial number, as its log header carries it
    std::uint16_t instrument; // the device id of the header
};

constexpr std::uint16_t kTickSeconds = 60;

// A log of one record per channel per sample; channel c + 1 holds value(c, i).
template <typename Value>
DemoFile dataLog(const std::string &path, const Sampling &s, const std::vector<int> &types,
                 Value value)
{
    LogBuilder b;
    std::copy(std::begin(s.serial), std::end(s.serial), b.serial);
    b.deviceId = s.instrument;
    b.manufacturerId = 1;
    b.tickTime = kTickSeconds;
    std::uint32_t last = s.start;
    for (int first = 0; first < s.samples; first += s.samplesPerBlock) {
        std::uint32_t blockTime = s.start + static_cast<std::uint32_t>(first) *
                                                static_cast<std::uint32_t>(s.ticksApart) *
                                                kTickSeconds;
        std::vector<LogRecord> records;
        for (int i = first; i < first + s.samplesPerBlock && i < s.samples; ++i) {
            for (std::size_t c = 0; c < types.size(); ++c) {
                int rts = (c == 0 && i != first) ? s.ticksApart : 0;
                records.push_back({types[c], static_cast<int>(c) + 1, rts, value(c, i)});
            }
            last = s.start + static_cast<std::uint32_t>(i) *
                                 static_cast<std::uint32_t>(s.ticksApart) * kTickSeconds;
        }
        b.block(blockTime, records);
    }
    return {path, b.build(), static_cast<std::int32_t>(s.start), static_cast<std::int32_t>(last)};
}

constexpr int kInt16 = 0;
constexpr int kFloat = 1;

} // namespace

std::vector<DemoFile> demoLineFiles()
{
    std::vector<DemoFile> files;
    files.push_back({"programfiles/Varn/Common/TextStd.csv", bytesOf(kTextStd)});

    files.push_back({"demo/controller-settings.bin",
                     asciiFile("Site=Demo Controller\r\nPoll interval=5 s\r\n")});

    // Sensor A: every 10 minutes for a day and a half, an hourly block of three channels.
    Sampling a{deviceSeconds(2026, 3, 2, 8, 0, 0), 200, 10, 6, {0, 0, 0, 0, 0, 2}, 15};
    files.push_back({"demo/sensor-a-driver.drv", driverFile({1, 2, 3})});
    files.push_back(dataLog("demo/sensor-a-data.fLg", a, {kFloat, kFloat, kInt16},
                            [](std::size_t c, int i) -> double {
                                switch (c) {
                                case 0:
                                    return (160 + triangle(i, 144, 60)) / 10.0; // degC
                                case 1:
                                    return (700 - triangle(i, 144, 250)) / 10.0; // %RH
                                default:
                                    return 1008 + triangle(i, 60, 10); // hPa
                                }
                            }));
    // Its second log: the battery, hourly for two days, a block every six hours.
    Sampling battery{deviceSeconds(2026, 3, 2, 8, 0, 0), 48, 60, 6, {0, 0, 0, 0, 0, 2}, 15};
    files.push_back(dataLog("demo/sensor-a-battery.fLg", battery, {kFloat},
                            [](std::size_t, int i) { return (3650 - 5 * i) / 1000.0; }));
    files.push_back({"demo/sensor-a-settings.bin",
                     asciiFile("Site=Demo Sensor A\r\nSample interval=10 min\r\n")});

    // Sensor B: a tank level and the flow out of it, every 15 minutes.
    Sampling b{deviceSeconds(2026, 3, 2, 6, 0, 0), 150, 15, 4, {0, 0, 0, 0, 0, 3}, 104};
    files.push_back({"demo/sensor-b-driver.drv", driverFile({4, 5})});
    files.push_back(
        dataLog("demo/sensor-b-data.fLg", b, {kFloat, kInt16}, [](std::size_t c, int i) -> double {
            if (c == 0)
                return (200 + triangle(i, 96, 150)) / 100.0; // m
            return 40 + triangle(i + 24, 96, 35);            // m3/h
        }));
    files.push_back({"demo/sensor-b-settings.bin",
                     asciiFile("Site=Demo Sensor B\r\nSample interval=15 min\r\n")});
    return files;
}

} // namespace telvane::sim
