/*
 * Loads the worker through COM registration alone, with no spreadsheet application registered. It
 * checks the text GetHResult gives each result code, the class both program ids name and the
 * interfaces offered. It also checks which methods still succeed once Create cannot reach the
 * spreadsheet, which fail with the worker's own codes and which with generic ones.
 */
#include <gtest/gtest.h>

#include "ISheetPilot.h"
#include "TestEnv.h"
#include "VersionInfo.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

class SheetPilotComponent : public ::testing::Test {
protected:
    // Runs once for the suite: COM starts multithreaded and the library is registered before any
    // SetUp looks up its program id.
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(telvane::test::registerBinary("libSheetPilot.so"));
    }
    void SetUp() override
    {
        CLSID clsid{};
        // The version-independent program id must resolve to the same class as the versioned one
        // checked in RegistrationNamesTheClass.
        ASSERT_EQ(CLSIDFromProgID(u"Varn.SheetPilot", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoSheetPilot);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISheetPilot2,
                                   sheet.putVoid()),
                  S_OK);
    }
    // Asks the component for the text of hr and returns it as UTF-8.
    std::string text(HRESULT hr)
    {
        Bstr comment;
        EXPECT_EQ(sheet->GetHResult(hr, comment.put()), S_OK);
        return comment.utf8();
    }
    ComPtr<ISheetPilot2> sheet;
};

TEST_F(SheetPilotComponent, ResultTexts)
{
    // Codes outside the known table get "Undefined Failure: " plus the code as eight lowercase hex
    // digits, including codes near the known ones such as 0x80500D03.
    const std::pair<DWORD, const char *> texts[] = {
        {0, "No Error"},
        {0x8000FFFF, "Method threw an exception"},
        {0x80500E01, "Cannot proceed, the system is uninitialized"},
        {0x80500E02, "System failed on closure"},
        {0x80500E03, "Excel workbook failed to open"},
        {0x80500E04, "Import operation failed."},
        {0x80500E05, "The number of X and Y coordinate pairs don't match"},
        {0x80500E06, "The same axis is twice specified. Must specify two independent axis"},
        {0x80500E07, "Chart Wizard Failure"},
        {0x80500E08, "No X Axis data available"},
        {0x80500E09, "No Y Axis data available"},
        {0x80500E0A, "Exceeds max number of Terms"},
        {0x80500E0B, "Exception thrown on call to open workbook"},
        {0x80500E0C, "Exception thrown on call to close workbook"},
        {0x80500D03, "Undefined Failure: 0x80500d03"},
        {0x80500D04, "Undefined Failure: 0x80500d04"},
        {0x80004005, "Undefined Failure: 0x80004005"},
    };
    for (const auto &[code, expected] : texts)
        EXPECT_EQ(text(static_cast<HRESULT>(code)), expected) << std::hex << code;
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(sheet->GetHResult(0, nullptr), E_POINTER);
}

TEST_F(SheetPilotComponent, RegistrationNamesTheClass)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Varn.SheetPilot.2", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CoSheetPilot);
    ComPtr<ISheetPilot> first;
    EXPECT_EQ(sheet->QueryInterface(IID_ISheetPilot, first.putVoid()), S_OK);
    // IDispatch is refused with E_NOINTERFACE, so callers must go through the custom interfaces.
    EXPECT_EQ(sheet->QueryInterface(IID_IDispatch, first.putVoid()), E_NOINTERFACE);

    // The registered library carries its version block.
    CVersionInfo version;
    ASSERT_TRUE(version.LoadFromClsid(CLSID_CoSheetPilot));
    EXPECT_EQ(version.GetProductName(), "SheetPilot Module");
    EXPECT_FALSE(version.GetFileVersion().empty());
}

TEST_F(SheetPilotComponent, WithoutTheSpreadsheet)
{
    // The spreadsheet application is not registered in this store.
    CLSID clsid{};
    HRESULT lookup = CLSIDFromProgID(u"Excel.Application", &clsid);
    ASSERT_TRUE(FAILED(lookup));
    // Create passes the lookup failure through unchanged, so the caller sees the same HRESULT that
    // CLSIDFromProgID gave.
    EXPECT_EQ(sheet->Create(), lookup);

    // Checks made before the spreadsheet is reached still answer.
    EXPECT_EQ(sheet->AddString(Bstr("1"), 26), SP_E_MAX_TERMS);
    EXPECT_EQ(sheet->ChartXY(e_XYScatter, 0, 1), SP_E_NO_X_DATA);
    EXPECT_EQ(sheet->ChartXYPlus(e_XYScatter, 0, 1, e_Format07, e_ByCol, 1, 0, 2), SP_E_NO_X_DATA);
    // With no workbook open, saving, closing, labelling, resetting and disconnecting all report
    // success.
    EXPECT_EQ(sheet->SaveWorkbook(), S_OK);
    EXPECT_EQ(sheet->CloseWorkbook(), S_OK);
    EXPECT_EQ(sheet->LabelXAxis(Bstr("Time")), S_OK);
    EXPECT_EQ(sheet->LabelYAxis(Bstr("Flow")), S_OK);
    EXPECT_EQ(sheet->ResetX(), S_OK);
    EXPECT_EQ(sheet->ResetY(), S_OK);
    EXPECT_EQ(sheet->Reset(), S_OK);
    EXPECT_EQ(sheet->DisconnectFromDebugLog(), S_OK);
    const std::string csv = telvane::test::makeTempDir("csv") + "/a.csv";
    telvane::test::writeFile(csv, "1,2\n");
    // The file exists, so the import passes its file check and fails at the spreadsheet. A missing
    // path is reported as not found before the spreadsheet is reached.
    EXPECT_EQ(sheet->Import(Bstr(csv)), SP_E_IMPORT);
    EXPECT_EQ(sheet->Import(Bstr(csv + ".missing")), SP_E_CSV_NOT_FOUND);

    // Without the spreadsheet object: Show still succeeds, the rest fail.
    EXPECT_EQ(sheet->Show(1), S_OK);
    EXPECT_EQ(sheet->Close(), SP_E_CLOSURE);
    EXPECT_EQ(sheet->OpenWorkbook(Bstr("Log")), E_FAIL);
    EXPECT_EQ(sheet->AddXLong(1), E_UNEXPECTED);
    EXPECT_EQ(sheet->AddYDouble(1), E_UNEXPECTED);
    EXPECT_EQ(sheet->AddLong(1, 2), E_UNEXPECTED);
}

} // namespace
