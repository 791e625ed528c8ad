/*
 * Tests the flash component through its IFlashRZ500 interface: error texts, transfer status, the
 * HRESULTs of Flash against BootLoaderSim faults, the ID code taken from a registry setting, and
 * registration and unregistration of the library. The tests use FastTiming, except the last one,
 * which runs one flash with the real pauses and checks what the simulated target holds afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FlashFixture.h"
#include "CoFlashRZ500.h"
#include "registry/Registry.h"

using namespace flashtest;
using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::sim::BootLoaderConfig;
using telvane::sim::BootLoaderSim;

namespace {

// Joins the multithreaded apartment for the scope of a test and leaves it on destruction.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// Asks the component for the text of an HRESULT; a failing lookup is reported as a test failure
// but still returns the text.
std::string Text(IFlashRZ500 *f, HRESULT hr)
{
    Bstr text;
    EXPECT_EQ(f->GetHResult(hr, text.put()), S_OK);
    return text.utf8();
}

bool KeyExists(HKEY root, const char *path)
{
    CRegKey k;
    return k.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

std::string DefaultValue(HKEY root, const char *path, const char *name = nullptr)
{
    CRegKey k;
    std::string v;
    if (k.Open(root, path, KEY_READ) != ERROR_SUCCESS ||
        k.QueryStringValue(name, v) != ERROR_SUCCESS)
        return "<none>";
    return v;
}

} // namespace

TEST(FlashComponent, TextsAndTheStatusOfANewObject)
{
    auto f = CoFlashRZ500::make();
    EXPECT_EQ(Text(f.get(), static_cast<HRESULT>(0x80500901)),
              "Cannot proceed, the system is uninitialized");
    EXPECT_EQ(Text(f.get(), 0), "No Error");
    EXPECT_EQ(Text(f.get(), E_FAIL), "Undefined Failure");
    EXPECT_EQ(Text(f.get(), 1), "Undefined Failure");
    // Starting at 7 proves the call writes all three outputs.
    UINT total = 7, done = 7;
    FLOAT pct = 7;
    ASSERT_EQ(f->GetFileXferStatus(&total, &done, &pct), S_OK);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(pct, 0.0f);
    // Any null output pointer makes the calls fail with E_POINTER rather than write partial
    // results.
    EXPECT_EQ(f->GetFileXferStatus(nullptr, &done, &pct), E_POINTER);
    EXPECT_EQ(f->GetHResult(0, nullptr), E_POINTER);
    // No logger is running here: attaching fails, detaching always succeeds.
    ComApartment com;
    EXPECT_EQ(f->ConnectToDebugLog(0), E_FAIL);
    EXPECT_EQ(f->DisconnectFromDebugLog(), S_OK);
}

TEST(FlashComponent, FlashResultsAndProgress)
{
    // 0x200 bytes at 0x0F0000 and 0x100 bytes at 0x0F0400, with a gap of two pages between them.
    std::vector<BYTE> low = Pattern(0x200, 5), high = Pattern(0x100, 6);
    const std::string file = WriteSRecords("fw.mot", {{0x0F0000, low}, {0x0F0400, high}});
    {
        BootLoaderSim sim(BootLoaderConfig{});
        ASSERT_TRUE(sim.start());
        auto f = CoFlashRZ500::make(FastTiming());
        EXPECT_EQ(f->Flash(Bstr(file), 57600, Bstr(sim.comName())), S_OK);
        UINT total = 0, done = 0;
        FLOAT pct = 0;
        ASSERT_EQ(f->GetFileXferStatus(&total, &done, &pct), S_OK);
        // Total is the offset of the last byte from the first address, 0x4FF = 1279. Done is the
        // offset of the last page written, 0x400 = 1024. So pct = 1024 / 1279 * 100 ≈ 80.06.
        EXPECT_EQ(total, 1279u);
        EXPECT_EQ(done, 1024u);
        // Exact float equality holds because the component computes the same quotient; the NEAR
        // check below documents the value.
        EXPECT_EQ(pct, static_cast<FLOAT>(1024.0 / 1279.0 * 100.0));
        EXPECT_NEAR(pct, 80.0625, 0.001);
    }
    {
        BootLoaderConfig cfg;
        cfg.faults.wrongId = true;
        BootLoaderSim sim(cfg);
        ASSERT_TRUE(sim.start());
        auto f = CoFlashRZ500::make(FastTiming());
        // A wrong ID code is reported as uninitialized, the same HRESULT as a port that cannot be
        // opened.
        EXPECT_EQ(f->Flash(Bstr(file), 57600, Bstr(sim.comName())), FLASH_E_UNINITIALIZED);
    }
    {
        BootLoaderConfig cfg;
        cfg.faults.eraseError = true;
        BootLoaderSim sim(cfg);
        ASSERT_TRUE(sim.start());
        auto f = CoFlashRZ500::make(FastTiming());
        EXPECT_EQ(f->Flash(Bstr(file), 57600, Bstr(sim.comName())), E_FAIL);
        UINT total = 0, done = 0;
        FLOAT pct = 0;
        ASSERT_EQ(f->GetFileXferStatus(&total, &done, &pct), S_OK);
        // An erase failure leaves the status on the 100-point scale, halfway: 50 of 100.
        EXPECT_EQ(total, 100u);
        EXPECT_EQ(done, 50u);
        EXPECT_EQ(pct, 50.0f);
    }
    {
        auto f = CoFlashRZ500::make(FastTiming());
        // No simulator listens on this name, so the port cannot be synchronised.
        EXPECT_EQ(f->Flash(Bstr(file), 57600, Bstr("COM249")), FLASH_E_UNINITIALIZED);
    }
    {
        // One data digit changed: the component's failure, and the target untouched.
        std::string text = telvane::test::readFile(file);
        // Index 19 past the newline lies in the data field of the first S2 record, whose data
        // digits start at index 10.
        const std::size_t digit = text.find("\nS2") + 20;
        text.at(digit) = text.at(digit) == '0' ? '1' : '0';
        const std::string damaged = telvane::test::testDir() + "/damaged.mot";
        telvane::test::writeFile(damaged, text);
        BootLoaderSim sim(BootLoaderConfig{});
        ASSERT_TRUE(sim.start());
        auto f = CoFlashRZ500::make(FastTiming());
        EXPECT_EQ(f->Flash(Bstr(damaged), 57600, Bstr(sim.comName())), E_FAIL);
        EXPECT_EQ(sim.eraseCount(), 0u);
        EXPECT_TRUE(sim.programmed().empty());
    }
}

// The simulator expects the code 1..7. With no stored setting the component uses its default and
// fails; once the 7-byte value is stored, the flash succeeds.
TEST(FlashComponent, IdCodeComesFromTheSettingWhenOneIsStored)
{
    BootLoaderConfig cfg;
    cfg.idCode = {1, 2, 3, 4, 5, 6, 7};
    BootLoaderSim sim(cfg);
    ASSERT_TRUE(sim.start());
    const std::string file = WriteSRecords("id.mot", {{0x0F0000, Pattern(16, 9)}});
    {
        auto f = CoFlashRZ500::make(FastTiming());
        EXPECT_EQ(f->Flash(Bstr(file), 9600, Bstr(sim.comName())), FLASH_E_UNINITIALIZED);
    }
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kFlashSettingsKey), ERROR_SUCCESS);
    const BYTE id[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(key.SetBinaryValue(kFlashIdCodeValue, id, sizeof id), ERROR_SUCCESS);
    auto f = CoFlashRZ500::make(FastTiming());
    EXPECT_EQ(f->Flash(Bstr(file), 9600, Bstr(sim.comName())), S_OK);
    // A value of another size is not an ID code.
    ASSERT_EQ(key.SetBinaryValue(kFlashIdCodeValue, id, 6), ERROR_SUCCESS);
    EXPECT_EQ(ReadFlashIdCode()[0], 0xFF);
}

// Registration writes the entries of kCoFlashRZ500Class, the class can then be created by its
// version-independent ProgID, and regsvr -u removes the keys again.
TEST(FlashComponent, RegistersAndIsCreatedByProgId)
{
    ASSERT_TRUE(telvane::test::registerBinary("libFlashRZ500.so"));
    const char *clsidKey = "CLSID\\{A10D5871-A315-4079-AA10-E496B4305058}";
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "Varn.FlashRZ500.1"), "CoFlashRZ500 Object");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "Varn.FlashRZ500.1\\CLSID"),
              "{A10D5871-A315-4079-AA10-E496B4305058}");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "Varn.FlashRZ500\\CurVer"), "Varn.FlashRZ500.1");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, clsidKey), "CoFlashRZ500 Object");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, (std::string(clsidKey) + "\\ProgID").c_str()),
              "Varn.FlashRZ500.1");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT,
                           (std::string(clsidKey) + "\\VersionIndependentProgID").c_str()),
              "Varn.FlashRZ500");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, (std::string(clsidKey) + "\\Programmable").c_str()));
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, (std::string(clsidKey) + "\\InprocServer32").c_str(),
                           "ThreadingModel"),
              "both");
    EXPECT_NE(DefaultValue(HKEY_CLASSES_ROOT, (std::string(clsidKey) + "\\InprocServer32").c_str())
                  .find("libFlashRZ500.so"),
              std::string::npos);
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, (std::string(clsidKey) + "\\TypeLib").c_str()),
              "{798CC650-B918-4A84-A27B-EEA1FC43C6B9}");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "AppID\\{798CC650-B918-4A84-A27B-EEA1FC43C6B9}"),
              "FlashRZ500");

    {
        ComApartment com;
        CLSID clsid;
        // The version-independent ProgID resolves through its CurVer entry to the same CLSID.
        ASSERT_EQ(CLSIDFromProgID(u"Varn.FlashRZ500", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoFlashRZ500);
        ComPtr<IFlashRZ500> f;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IFlashRZ500::iid, f.putVoid()),
            S_OK);
        EXPECT_EQ(Text(f.get(), 0), "No Error");
    }

    // After unregistration, the CLSID and both ProgID keys are gone and the ProgID no longer
    // resolves.
    ASSERT_EQ(telvane::test::runProgram({telvane::test::binDir() + "/regsvr", "-u",
                                         telvane::test::binDir() + "/libFlashRZ500.so"}),
              0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Varn.FlashRZ500"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Varn.FlashRZ500.1"));
    ComApartment com;
    CLSID clsid;
    EXPECT_NE(CLSIDFromProgID(u"Varn.FlashRZ500", &clsid), S_OK);
}

TEST(FlashComponent, RealTimeFlashOfASmallImage)
{
    // The real pauses and time-outs, once: about five seconds.
    BootLoaderConfig cfg;
    cfg.imageOut = telvane::test::testDir() + "/flashed.mot";
    const std::vector<BYTE> data = Pattern(300, 11);
    // 300 bytes at 0x0F8000 fill one page and 44 bytes of the next, so two pages are programmed.
    const std::string file = WriteSRecords("small.mot", {{0x0F8000, data}});
    {
        BootLoaderSim sim(cfg);
        ASSERT_TRUE(sim.start());
        auto f = CoFlashRZ500::make();
        EXPECT_EQ(f->Flash(Bstr(file), 115200, Bstr(sim.comName())), S_OK);
        EXPECT_EQ(sim.rate(), 115200u);
        ASSERT_EQ(sim.programmed().size(), 2u);
    }
    // What the target holds afterwards reads back as the same bytes.
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(cfg.imageOut.c_str()));
    BYTE page[256];
    // Pages are numbered by address >> 8, so 0x0F8000 is page 0x0F80.
    ASSERT_NE(image.GetPage(page, 0x0F80), nullptr);
    EXPECT_EQ(std::memcmp(page, data.data(), 256), 0);
    ASSERT_NE(image.GetPage(page, 0x0F81), nullptr);
    EXPECT_EQ(std::memcmp(page, data.data() + 256, 44), 0);
    // The bytes after the 44 data bytes read as 0xFF, the erased value.
    EXPECT_EQ(page[44], 0xFF);
}
