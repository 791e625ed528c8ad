/*
 * Tests the reader through COM. The suite registers the built library once, and each test creates
 * an instance by ProgID. Helpers import driver files built with DriverFileBuilder and read back
 * the count and names. A failed name call is turned into "#<hresult>", so the expectations compare
 * plain strings.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DriverFileBuilder.h"
#include "TextTableFixture.h"
#include "IMeasNameReader.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

class MeasNameReaderComponent : public TextTableFixture {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(telvane::test::registerBinary("libMeasNameReader.so"));
    }

    void SetUp() override
    {
        TextTableFixture::SetUp();
        CLSID clsid{};
        // Checks that registration maps the ProgID to the component's CLSID before an instance is
        // created.
        ASSERT_EQ(CLSIDFromProgID(u"Varn.MeasNameReader", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoMeasNameReader);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMeasNameReader,
                                   reader.putVoid()),
                  S_OK);
    }

    std::string goodDriver(const std::string &name)
    {
        DriverFileBuilder b;
        // Two text rows. Records 0 and 1 carry name ids 0 and 1, and the list takes both, so the
        // names are Flow then Level.
        b.rows = {{"Flow"}, {"Level"}};
        b.recordNameIds = {0, 1};
        b.list = {0, 1};
        return writeDriver(name, b.build());
    }

    HRESULT import(const std::string &path) { return reader->Import(Bstr(path)); }

    ULONG count()
    {
        // A sentinel, so that a call which never writes the count cannot pass as 0.
        ULONG n = 12345;
        EXPECT_EQ(reader->GetMeasurementCount(&n), S_OK);
        return n;
    }

    // The name at index, or "#<hresult>" when the call fails.
    std::string name(ULONG index)
    {
        Bstr text;
        HRESULT hr = reader->GetMeasurementName(index, text.put());
        if (FAILED(hr)) {
            // A failed name call must leave the out string null.
            EXPECT_EQ(text.get(), nullptr);
            char code[16];
            std::snprintf(code, sizeof code, "#%08x", static_cast<unsigned>(hr));
            return code;
        }
        EXPECT_NE(text.get(), nullptr);
        return text.utf8();
    }

    ComPtr<IMeasNameReader> reader;
};

TEST_F(MeasNameReaderComponent, NewObjectAnswersNoNames)
{
    EXPECT_EQ(count(), 0u);
    // Index 0 is not below the count of 0, so an empty name is expected, not an error.
    EXPECT_EQ(name(0), "");
}

TEST_F(MeasNameReaderComponent, StatesAfterEachKindOfFailedImport)
{
    ASSERT_EQ(import(goodDriver("a.drv")), S_OK);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(name(0), "Flow");
    EXPECT_EQ(name(1), "Level");
    EXPECT_EQ(name(2), "");

    // Missing or unopenable driver file: nothing changes.
    EXPECT_EQ(import(files + "/missing.drv"), MNR_E_NOT_FOUND);
    // The folder exists but does not open as a regular file.
    EXPECT_EQ(import(files), MNR_E_OPEN);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(name(1), "Level");

    // A failure before the list is read: the names go, the count stays.
    removeTextStd();
    // Here the driver file is read (which drops the names), but the parse fails on the missing
    // TextStd.csv. The count stays 2, and index 0 reports 0x80501e01.
    EXPECT_EQ(import(goodDriver("b.drv")), MNR_E_NOT_FOUND);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(name(0), "#80501e01");
    // Index 2 is not below the count of 2, so it answers "" rather than the error.
    EXPECT_EQ(name(2), "");
    writeTextStd(kTextStd);

    ASSERT_EQ(import(goodDriver("c.drv")), S_OK);
    // 20 zero bytes are too short for the header offsets, so a range error is raised after the
    // names were dropped.
    EXPECT_EQ(import(writeDriver("short.drv", std::vector<std::uint8_t>(20, 0))), MNR_E_IMPORT);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(name(1), "#80501e01");

    // A failure while the names are built: the new count, the names built so far.
    DriverFileBuilder partial;
    partial.rows = {{"Flow"}};
    // 0x8010 has bit 15 set, so it is looked up in the text table. It has no row there, so
    // building the second name throws.
    partial.recordNameIds = {0, 0x8010, 0};
    partial.list = {0, 1, 2};
    EXPECT_EQ(import(writeDriver("partial.drv", partial.build())), MNR_E_IMPORT);
    // The count was set before the loop, so it is 3. Only the first name was built, and the other
    // two are empty.
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(name(0), "Flow");
    EXPECT_EQ(name(1), "");
    EXPECT_EQ(name(2), "");

    // An empty measurement list.
    DriverFileBuilder empty;
    // A builder with no list entries gives a count of 0, which is reported as
    // MNR_E_NO_MEASUREMENTS.
    EXPECT_EQ(import(writeDriver("empty.drv", empty.build())), MNR_E_NO_MEASUREMENTS);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(name(0), "");
}

TEST_F(MeasNameReaderComponent, ResultTexts)
{
    struct Case {
        DWORD code;
        const char *text;
    } cases[] = {
        {0x00000000, "No Error"},
        {0x8000FFFF, "Method threw an exception"},
        {0x80501E01, "Cannot proceed, the system is uninitialized"},
        {0x80501E02, "System failed on closure"},
        {0x80501E03, "Undefined Failure: 0x80501e03"},
        {0x80501E04, "Import operation failed."},
        {0x80501E05, "Undefined Failure: 0x80501e05"},
        {0x80501E06, "Undefined Failure: 0x80501e06"},
        {0x80501E07, "Chart Wizard Failure"},
        {0x80501E08, "No X Axis data available"},
        {0x80501E09, "No Y Axis data available"},
        {0x80501E0A, "Exceeds max number of Terms"},
        {0x80501E0B, "Exception thrown on call to open workbook"},
        {0x80501E0C, "Exception thrown on call to close workbook"},
        {0x80004005, "Undefined Failure: 0x80004005"},
    };
    // Every code, known or not, returns S_OK. Unknown codes get the fallback text with their own
    // number.
    for (const auto &c : cases) {
        Bstr text;
        ASSERT_EQ(reader->GetHResult(static_cast<LONG>(c.code), text.put()), S_OK);
        EXPECT_EQ(text.utf8(), c.text);
    }
}

TEST_F(MeasNameReaderComponent, NullOutPointers)
{
    // Each method with an out pointer is expected to reject null with E_POINTER.
    EXPECT_EQ(reader->GetHResult(0, nullptr), E_POINTER);
    EXPECT_EQ(reader->GetMeasurementCount(nullptr), E_POINTER);
    EXPECT_EQ(reader->GetMeasurementName(0, nullptr), E_POINTER);
}

} // namespace
