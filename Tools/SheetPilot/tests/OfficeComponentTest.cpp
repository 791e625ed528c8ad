/*
 * Drives the worker through its COM interface against a live office. It checks each typed Add
 * method and the cell its value lands in, and that per-value adds fill columns without setting the
 * counts charting needs. It covers how Show, Close and later calls behave once the office has
 * gone, and a second worker attaching to the office process the first one started. OfficeComponent
 * reuses the OfficeTest log, probe and teardown but creates its worker by program id.
 */
#include <functional>

#include "ISheetPilot.h"
#include "OfficeFixture.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

using Kind = probe::CellInfo::Kind;

// SetUp does not call OfficeTest::SetUp, so the fixture's pilot stays null and sheet is the only
// worker. The log is attached through ConnectToDebugLog before Create and OpenWorkbook run.
class OfficeComponent : public OfficeTest {
protected:
    void SetUp() override
    {
        dir = telvane::test::makeTempDir("files");
        logPath = dir + "/debug.log";
        ASSERT_TRUE(owner.Open(logPath, &logId));
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"Varn.SheetPilot", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISheetPilot2,
                                   sheet.putVoid()),
                  S_OK);
        ASSERT_EQ(sheet->ConnectToDebugLog(logId), S_OK);
        ASSERT_EQ(sheet->Create(), S_OK);
        ASSERT_EQ(sheet->Reset(), S_OK);
        ASSERT_EQ(sheet->OpenWorkbook(Bstr(kSheet)), S_OK);
    }
    // The workbook is closed and the worker released before the base TearDown closes the log.
    // Tests that leave the office gone reset sheet themselves, so this close is skipped for them.
    void TearDown() override
    {
        if (sheet)
            sheet->CloseWorkbook();
        sheet.reset();
        OfficeTest::TearDown();
    }

    ComPtr<ISheetPilot2> sheet;
};

TEST_F(OfficeComponent, EveryValueTypeArrivesAsItsCellValue)
{
    // The column-indexed adds step one row per call whatever the column (a1, f2, c3 … z9; indexes
    // 0 to 25 are a to z). The X adds continue that row count in column a from a10. The Y adds
    // keep their own count in column b from b1.
    struct Case {
        const char *member;
        std::function<HRESULT(ISheetPilot2 &)> call;
        const char *cell;
        Kind kind;
        double value;
        const char *text;
    } cases[] = {
        {"AddString", [](ISheetPilot2 &s) { return s.AddString(Bstr("12"), 0); }, "a1", Kind::Value,
         12, "12"},
        {"AddFloat", [](ISheetPilot2 &s) { return s.AddFloat(2.5f, 5); }, "f2", Kind::Value, 2.5,
         "2.5"},
        {"AddDouble", [](ISheetPilot2 &s) { return s.AddDouble(-0.125, 2); }, "c3", Kind::Value,
         -0.125, "-0.125"},
        {"AddUInt", [](ISheetPilot2 &s) { return s.AddUInt(4000000000u, 3); }, "d4", Kind::Value,
         4e9, "4000000000"},
        {"AddULong", [](ISheetPilot2 &s) { return s.AddULong(7, 4); }, "e5", Kind::Value, 7, "7"},
        {"AddLong", [](ISheetPilot2 &s) { return s.AddLong(-70000, 2); }, "c6", Kind::Value, -70000,
         "-70000"},
        {"AddInt", [](ISheetPilot2 &s) { return s.AddInt(-9, 6); }, "g7", Kind::Value, -9, "-9"},
        {"AddUShort", [](ISheetPilot2 &s) { return s.AddUShort(65535, 7); }, "h8", Kind::Value,
         65535, "65535"},
        {"AddShort", [](ISheetPilot2 &s) { return s.AddShort(-32768, 25); }, "z9", Kind::Value,
         -32768, "-32768"},
        {"AddXString", [](ISheetPilot2 &s) { return s.AddXString(Bstr("Flow")); }, "a10",
         Kind::Text, 0, "Flow"},
        {"AddXFloat", [](ISheetPilot2 &s) { return s.AddXFloat(0.5f); }, "a11", Kind::Value, 0.5,
         "0.5"},
        {"AddXDouble", [](ISheetPilot2 &s) { return s.AddXDouble(1e6); }, "a12", Kind::Value, 1e6,
         "1000000"},
        {"AddXUInt", [](ISheetPilot2 &s) { return s.AddXUInt(3); }, "a13", Kind::Value, 3, "3"},
        {"AddXULong", [](ISheetPilot2 &s) { return s.AddXULong(4); }, "a14", Kind::Value, 4, "4"},
        {"AddXLong", [](ISheetPilot2 &s) { return s.AddXLong(-5); }, "a15", Kind::Value, -5, "-5"},
        {"AddXInt", [](ISheetPilot2 &s) { return s.AddXInt(6); }, "a16", Kind::Value, 6, "6"},
        {"AddXUShort", [](ISheetPilot2 &s) { return s.AddXUShort(7); }, "a17", Kind::Value, 7, "7"},
        {"AddXShort", [](ISheetPilot2 &s) { return s.AddXShort(-8); }, "a18", Kind::Value, -8,
         "-8"},
        {"AddYString", [](ISheetPilot2 &s) { return s.AddYString(Bstr("3/14/2005")); }, "b1",
         Kind::Value, 38425, "03/14/05"},
        {"AddYFloat", [](ISheetPilot2 &s) { return s.AddYFloat(1.25f); }, "b2", Kind::Value, 1.25,
         "1.25"},
        {"AddYDouble", [](ISheetPilot2 &s) { return s.AddYDouble(2.75); }, "b3", Kind::Value, 2.75,
         "2.75"},
        {"AddYUInt", [](ISheetPilot2 &s) { return s.AddYUInt(10); }, "b4", Kind::Value, 10, "10"},
        {"AddYULong", [](ISheetPilot2 &s) { return s.AddYULong(11); }, "b5", Kind::Value, 11, "11"},
        {"AddYLong", [](ISheetPilot2 &s) { return s.AddYLong(-12); }, "b6", Kind::Value, -12,
         "-12"},
        {"AddYInt", [](ISheetPilot2 &s) { return s.AddYInt(13); }, "b7", Kind::Value, 13, "13"},
        {"AddYUShort", [](ISheetPilot2 &s) { return s.AddYUShort(14); }, "b8", Kind::Value, 14,
         "14"},
        {"AddYShort", [](ISheetPilot2 &s) { return s.AddYShort(-15); }, "b9", Kind::Value, -15,
         "-15"},
    };
    for (const Case &c : cases)
        ASSERT_EQ(c.call(*sheet), S_OK) << c.member;
    // Column 26 is refused before anything is written or counted.
    EXPECT_EQ(sheet->AddString(Bstr("99"), 26), SP_E_MAX_TERMS);
    ASSERT_EQ(sheet->AddXLong(19), S_OK);

    probe::OfficeProbe &office = this->office();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        probe::CellInfo info = office.cell(kSheet, c.cell);
        EXPECT_EQ(info.kind, c.kind);
        // Only Text cells compare text; the display text listed for Value cells is not checked.
        if (c.kind == Kind::Value)
            EXPECT_DOUBLE_EQ(info.value, c.value);
        else
            EXPECT_EQ(info.text, c.text);
    }
    // After 18 X-side rows, 19 lands in a19, so the refused call advanced no row.
    EXPECT_EQ(office.cell(kSheet, "a19").value, 19);
    EXPECT_EQ(office.cell(kSheet, "a20").kind, Kind::Empty);
}

TEST_F(OfficeComponent, AlternatingXAndYValuesFillTwoColumnsButSetNoColumnCounts)
{
    // Rows 1 to 5 get X in column a and 10 × X in column b.
    for (LONG i = 1; i <= 5; ++i) {
        ASSERT_EQ(sheet->AddXLong(i), S_OK);
        ASSERT_EQ(sheet->AddYLong(10 * i), S_OK);
    }
    probe::OfficeProbe &office = this->office();
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(office.cell(kSheet, "a" + std::to_string(r)).value, r);
        EXPECT_EQ(office.cell(kSheet, "b" + std::to_string(r)).value, 10 * r);
    }
    // The per-value adds fill cells but leave the column counts unset. ChartXY therefore finds no
    // X data even though column a is full.
    EXPECT_EQ(sheet->ChartXY(e_XYScatter, 0, 1), SP_E_NO_X_DATA);
    EXPECT_EQ(sheet->SaveWorkbook(), S_OK);
}

TEST_F(OfficeComponent, ShowAfterTheSpreadsheetHasGoneLogsAndSucceeds)
{
    // The office is killed under the worker. Show catches the failure, logs it and still returns
    // S_OK.
    probe::killStartedOffice();
    EXPECT_EQ(sheet->Show(1), S_OK);
    std::string log = logText();
    EXPECT_NE(log.find("Exception in CSheetPilot::Show call to m_pXL->Visible[0] \n"),
              std::string::npos)
        << log;
    // Every appended item is followed by a blank.
    EXPECT_NE(log.find("Error!\n \a\tCode = 0x80010108\n"
                       " \a\tCode meaning = The object invoked has disconnected from its clients.\n"
                       " \a\tSource = LibreOffice Calc\n"
                       " \a\tDescription = The spreadsheet application is no longer running"),
              std::string::npos)
        << log;
    // Calls that the worker does not catch report an exception.
    EXPECT_EQ(sheet->AddXLong(1), E_UNEXPECTED);
    EXPECT_EQ(sheet->CloseWorkbook(), E_FAIL);
    // Released here so TearDown does not try to close a workbook in the office that has gone.
    sheet.reset();
}

TEST_F(OfficeComponent, CloseQuitsTheSpreadsheet)
{
    // This is the office process the worker started; Close must end it.
    int pid = probe::startedOfficePid();
    ASSERT_TRUE(probe::officeRunning(pid));
    ASSERT_EQ(sheet->Show(1), S_OK);
    EXPECT_EQ(sheet->Close(), S_OK);
    EXPECT_FALSE(probe::officeRunning(pid));
    // Quitting again fails: the spreadsheet has gone.
    EXPECT_EQ(sheet->Close(), SP_E_CLOSURE);
    EXPECT_NE(logText().find("Exception in CSheetPilot::Close call to m_pXL->Quit] \n"),
              std::string::npos);
    // Released so TearDown does not try to close a workbook in the quit office.
    sheet.reset();
}

} // namespace

namespace {

// Releasing pilot skips the fixture's CloseWorkbook, so the "Flow Log" workbook stays open. The
// unchanged pid shows Create attached to the running office instead of starting another.
TEST_F(OfficeTest, ASecondClientAttachesToTheRunningSpreadsheet)
{
    const int pid = probe::startedOfficePid();
    ASSERT_TRUE(probe::officeRunning(pid));
    // Releasing the worker leaves the spreadsheet and its workbook open.
    pilot.reset();
    CSheetPilot second;
    ASSERT_EQ(second.Create(), S_OK);
    ASSERT_EQ(second.OpenWorkbook("Second"), S_OK);
    EXPECT_EQ(office().documentCount(), 2);
    EXPECT_EQ(probe::startedOfficePid(), pid);
    // Closing the second workbook leaves the first still open, so one document remains.
    EXPECT_EQ(second.CloseWorkbook(), S_OK);
    EXPECT_EQ(office().documentCount(), 1);
}

} // namespace
