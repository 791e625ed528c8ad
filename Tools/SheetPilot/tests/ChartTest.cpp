/*
 * Drives a live headless office through the OfficeTest fixture to check the worker's charting. It
 * covers the order in which ChartXY refuses bad requests and a column past z reaching the
 * spreadsheet. It checks a chart over a parser-written log, both through the probe and in an
 * exported workbook, then axis titles without a header row and the mapping of gallery values to
 * office chart types. Each test imports a CSV first, because the counts and labels the charts use
 * come from Import.
 */
#include <filesystem>

#include "ISheetPilot.h"
#include "IVarnFileParser.h"
#include "LogBuilder.h"
#include "OfficeFixture.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::com::Variant;

namespace {

TEST_F(OfficeTest, ChartChecksComeInTheirOrder)
{
    // Each case below imports again, so an extra X value added by an earlier case never carries
    // over into a later one.
    ASSERT_EQ(pilot->Import(write("example.csv", kExampleCsv)), S_OK);
    // The cases fix the order of the checks. A column without X data fails first even when Y is
    // bad too ({4,5}), then a missing Y column, then a count mismatch even when both axes are
    // equal ({0,0} with the extra value), and only then the same-axis check.
    struct Case {
        UINT x, y;
        bool extraX; // one more X value than Y values
        HRESULT result;
    } cases[] = {
        {4, 1, false, SP_E_NO_X_DATA},     {4, 5, true, SP_E_NO_X_DATA},
        {0, 5, true, SP_E_NO_Y_DATA},      {0, 0, true, SP_E_PAIRS_MISMATCH},
        {0, 1, true, SP_E_PAIRS_MISMATCH}, {0, 0, false, SP_E_SAME_AXIS},
        {2, 2, false, SP_E_SAME_AXIS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " extra " << c.extraX);
        ASSERT_EQ(pilot->Import(write("example.csv", kExampleCsv)), S_OK);
        // Adds one X value in column a past the three imported rows, so X holds 4 values against 3
        // Y values.
        if (c.extraX)
            pilot->AddXValue(*Variant(LONG(4)).get(), 'a');
        EXPECT_EQ(pilot->ChartXY(e_XYScatter, c.x, c.y), c.result);
    }
    // Refused charts log their result text followed by a blank and the line end, as the expected
    // strings show.
    std::string log = logText();
    EXPECT_NE(log.find("The number of X and Y coordinate pairs don't match \n"), std::string::npos);
    EXPECT_NE(log.find("The same axis is twice specified. Must specify two independent axis \n"),
              std::string::npos);
    // None of the refused charts reached the workbook.
    EXPECT_EQ(office().sheetNames(), std::vector<std::string>{kSheet});
}

// Columns 0 to 25 are a to z, so 26 lies past z. The ChartXY checks let it through, and the
// spreadsheet's refusal arrives as a thrown ComError, not as a result code.
TEST_F(OfficeTest, AColumnPastZReachesTheSpreadsheetWhichRefusesIt)
{
    // One line of thirty fields, 0 to 29, so column 26 holds data and the no-data check passes.
    std::string wide = "0";
    for (int i = 1; i < 30; ++i)
        wide += "," + std::to_string(i);
    ASSERT_EQ(pilot->Import(write("wide.csv", wide + "\n")), S_OK);
    EXPECT_THROW(pilot->ChartXY(e_XYScatter, 26, 1), telvane::sheet::ComError);
}

TEST_F(OfficeTest, ChartOfAParsedLogIsAnXyChartOverTheImportedColumns)
{
    // A log with two channels, written as CSV by the parser component.
    ASSERT_TRUE(telvane::test::registerBinary("libVarnFileParser.so"));
    // Five blocks ten seconds apart, each with two channel readings: the first goes 10 to 14, the
    // second 0 to 10 in steps of 2.5.
    LogBuilder b;
    for (int i = 0; i < 5; ++i)
        b.block(deviceSeconds(2005, 3, 14, 9, 5, 10 * i),
                {{0, 1, 0, 10.0 + i}, {1, 2, 0, 2.5 * i}});
    const std::vector<std::uint8_t> bytes = b.build();
    const std::string logFile = write("site.fLg", std::string(bytes.begin(), bytes.end()));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VarnFileParser.CoVarnFileParser.1", &clsid), S_OK);
    ComPtr<IVarnFileParser> parser;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IVarnFileParser::iid,
                               parser.putVoid()),
              S_OK);
    LONG defined = 0;
    ASSERT_EQ(parser->OpenFile(Bstr(logFile), &defined), S_OK);
    ASSERT_TRUE(SUCCEEDED(parser->ParseFile()));
    const std::string csv = logFile + ".csv";
    ASSERT_EQ(parser->SaveToCSVFormat(Bstr(csv)), S_OK);
    // The parser is released before the import; its CSV is already on disk.
    parser.reset();

    ASSERT_EQ(pilot->Import(csv), S_OK);
    ASSERT_EQ(pilot->XHeaderLabels().size(), 2u);
    const LONG rows = pilot->XRowCounter();
    ASSERT_EQ(rows, 5);
    ASSERT_EQ(pilot->ChartXY(e_XYScatter, 0, 1), S_OK);

    probe::OfficeProbe &office = this->office();
    EXPECT_EQ(office.cell(kSheet, "a1").kind, probe::CellInfo::Value); // the time became a date
    // b5 holds the first channel of the fifth block: 10 + 4 = 14.
    EXPECT_EQ(office.cell(kSheet, "b5").value, 14);
    // The chart sheet is placed before the data sheet.
    EXPECT_EQ(office.sheetNames(), (std::vector<std::string>{"Chart1", kSheet}));
    probe::ChartInfo chart = office.chart("Chart1");
    ASSERT_TRUE(chart.exists);
    EXPECT_EQ(chart.chartType, "com.sun.star.chart2.ScatterChartType");
    EXPECT_EQ(chart.title, kSheet);
    EXPECT_EQ(chart.xTitle, pilot->XHeaderLabels()[0]);
    EXPECT_EQ(chart.yTitle, pilot->YHeaderLabels()[0]);
    EXPECT_TRUE(chart.hasLegend);
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_NE(chart.series[0].xRange.find("$A$1:$A$5"), std::string::npos)
        << chart.series[0].xRange;
    EXPECT_NE(chart.series[0].yRange.find("$B$1:$B$5"), std::string::npos)
        << chart.series[0].yRange;

    // An independent reader of the exported workbook finds the same chart.
    const std::string xlsx = dir + "/export.xlsx";
    office.exportXlsx(xlsx);
    const std::string script =
        telvane::test::sourceDir() + "/Tools/SheetPilot/tests/check_xlsx_chart.py";
    // The script gets the workbook, data sheet, chart sheet, row count and both axis titles; exit
    // status 0 means it found a matching chart.
    EXPECT_EQ(telvane::test::runProgram({"/usr/bin/python3", script, xlsx, kSheet, "Chart1", "5",
                                         pilot->XHeaderLabels()[0], pilot->YHeaderLabels()[0]}),
              0);
}

TEST_F(OfficeTest, ChartWithoutHeaderRowHasNoAxisTitles)
{
    ASSERT_EQ(pilot->Import(write("plain.csv", "1,5\n2,6\n3,8\n")), S_OK);
    ASSERT_EQ(pilot->ChartXY(e_Line, 0, 1), S_OK);
    probe::ChartInfo chart = office().chart("Chart1");
    ASSERT_TRUE(chart.exists);
    EXPECT_EQ(chart.chartType, "com.sun.star.chart2.LineChartType");
    EXPECT_EQ(chart.title, kSheet);
    // Without a header row the label lists are empty, so both axis titles stay empty while the
    // chart title is still the sheet name.
    EXPECT_EQ(chart.xTitle, "");
    EXPECT_EQ(chart.yTitle, "");
}

TEST_F(OfficeTest, ChartTypesMapToTheOfficeCharts)
{
    ASSERT_EQ(pilot->Import(write("example.csv", kExampleCsv)), S_OK);
    // Bar and Column both map to ColumnChartType. The 3D galleries keep the 2D chart type and
    // differ only in dim3d.
    struct Case {
        LONG gallery;
        const char *type;
        bool dim3d;
    } cases[] = {
        {e_Bar, "com.sun.star.chart2.ColumnChartType", false},
        {e_Column, "com.sun.star.chart2.ColumnChartType", false},
        {e_Pie, "com.sun.star.chart2.PieChartType", false},
        {e_Radar, "com.sun.star.chart2.NetChartType", false},
        {e_3dBar, "com.sun.star.chart2.ColumnChartType", true},
        {e_3dLine, "com.sun.star.chart2.LineChartType", true},
        {e_3dPie, "com.sun.star.chart2.PieChartType", true},
    };
    // Each successful Chart call adds a chart sheet. n is incremented before use, so the first
    // case reads Chart1, the second Chart2, and so on.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gallery);
        ASSERT_EQ(pilot->Chart(c.gallery, 0, 1, 1, e_ByCol, 1, 0, 0), S_OK);
        probe::ChartInfo chart = office().chart("Chart" + std::to_string(++n));
        EXPECT_EQ(chart.chartType, c.type);
        EXPECT_EQ(chart.dim3d, c.dim3d);
        EXPECT_FALSE(chart.hasLegend);
    }
    // A gallery the spreadsheet has no chart for fails in the chart wizard.
    EXPECT_EQ(pilot->Chart(-4169, 0, 1, 1, e_ByCol, 1, 0, 0), SP_E_CHART_WIZARD);
    EXPECT_NE(logText().find("Exception in CSheetPilot::Chart call to pChart->ChartWizard \n"),
              std::string::npos);
}

} // namespace
