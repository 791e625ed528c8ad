/*
 * Imports CSV files into the live sheet of the OfficeTest fixture and reads the results back
 * through the probe. The first test checks the worked example's cells, counts and header labels.
 * The second runs edge cases: a very wide row, a header after data, blank and comment lines
 * between rows, and missing or unreadable paths, with what each failure writes to the shared log.
 */
#include <functional>

#include "ISheetPilot.h"
#include "OfficeFixture.h"

namespace {

using Kind = probe::CellInfo::Kind;

TEST_F(OfficeTest, ImportsTheWorkedExampleIntoTheLiveSheet)
{
    ASSERT_EQ(pilot->Import(write("example.csv", kExampleCsv)), S_OK);
    EXPECT_EQ(pilot->XColumnCount(), 2);
    EXPECT_EQ(pilot->YColumnCount(), 2);
    EXPECT_EQ(pilot->XRowCounter(), 3);
    EXPECT_EQ(pilot->YRowCounter(), 3);
    // Header fields alternate X and Y: Time,Flow,Time,Level gives X labels Time,Time and Y labels
    // Flow,Level, two columns each.
    EXPECT_EQ(pilot->XHeaderLabels(), (std::vector<std::string>{"Time", "Time"}));
    EXPECT_EQ(pilot->YHeaderLabels(), (std::vector<std::string>{"Flow", "Level"}));

    probe::OfficeProbe &office = this->office();
    // The comment, the one-field line and the banner produce no rows, so the first data row lands
    // in row 1.
    const double expected[3][4] = {{1, 10.5, 1, 3}, {2, 11.5, 2, 4}, {3, 12.5, 3, 5}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Cell names are the column letter plus the 1-based row; for example c=2, r=0 gives
            // "c1".
            std::string at = std::string(1, char('a' + c)) + std::to_string(r + 1);
            probe::CellInfo info = office.cell(kSheet, at);
            EXPECT_EQ(info.kind, Kind::Value) << at;
            EXPECT_DOUBLE_EQ(info.value, expected[r][c]) << at;
        }
    // The header is not written, and nothing lies past the data.
    EXPECT_EQ(office.cell(kSheet, "a4").kind, Kind::Empty);
    EXPECT_EQ(office.cell(kSheet, "e1").kind, Kind::Empty);
}

TEST_F(OfficeTest, ImportEdgeCases)
{
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide += (i ? "," : "") + std::to_string(i);
    // A directory with a CSV-like name exists but cannot be opened as a file, so it yields
    // SP_E_CSV_OPEN rather than SP_E_CSV_NOT_FOUND.
    const std::string folder = telvane::test::makeTempDir("folder.csv");
    struct Case {
        const char *name;
        std::string path;
        HRESULT result;
        std::function<void(probe::OfficeProbe &)> check;
        std::string logged;
    } cases[] = {
        {"thirty fields", write("wide.csv", "Time,A,Time,B\n" + wide + "\n"), S_OK,
         [&](probe::OfficeProbe &o) {
             // Fields 26 to 29 all land in column z: the last one remains.
             EXPECT_EQ(o.cell(kSheet, "y1").value, 24);
             EXPECT_EQ(o.cell(kSheet, "z1").value, 29);
             // The counts follow the thirty data fields, not the four-field header: 30 alternating
             // fields give 15 X and 15 Y columns.
             EXPECT_EQ(pilot->XColumnCount(), 15);
             EXPECT_EQ(pilot->YColumnCount(), 15);
         },
         ""},
        {"header of five fields", write("odd.csv", "1,2\nTime,A,Time,B,Time\n3,4\n"), SP_E_IMPORT,
         [&](probe::OfficeProbe &o) {
             // Cells written before the failure remain; nothing after it is read.
             EXPECT_EQ(o.cell(kSheet, "a1").value, 1);
             // "1,2" is written to row 1 before the five-field header line fails the import.
             EXPECT_EQ(o.cell(kSheet, "a2").kind, Kind::Empty);
         },
         "Import operation failed. "},
        {"no header, lines between the rows", write("plain.csv", "5,6\n,7,8\n\n; note\n9,10\n"),
         S_OK,
         [&](probe::OfficeProbe &o) {
             // The line starting with an empty field, the blank line and the comment line give no
             // row, so 9,10 becomes the second row.
             EXPECT_EQ(o.cell(kSheet, "a2").value, 9);
             EXPECT_EQ(o.cell(kSheet, "b2").value, 10);
             EXPECT_EQ(o.cell(kSheet, "a3").kind, Kind::Empty);
             EXPECT_TRUE(pilot->XHeaderLabels().empty());
             EXPECT_EQ(pilot->XRowCounter(), 2);
         },
         ""},
        {"missing file", dir + "/missing.csv", SP_E_CSV_NOT_FOUND,
         [&](probe::OfficeProbe &o) { EXPECT_EQ(o.cell(kSheet, "a1").kind, Kind::Empty); },
         "Failed to find file: " + dir + "/missing.csv File does not exist "},
        {"unreadable file", folder, SP_E_CSV_OPEN,
         [&](probe::OfficeProbe &o) { EXPECT_EQ(o.cell(kSheet, "a1").kind, Kind::Empty); },
         "Failed to open file: " + folder + " "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the workbook again, so the missing-file case sees a1 empty even though
        // the case before it wrote there.
        ASSERT_EQ(pilot->OpenWorkbook(kSheet), S_OK);
        EXPECT_EQ(pilot->Import(c.path), c.result);
        c.check(office());
        if (!c.logged.empty()) {
            // Logged entries end in a blank and then the line end, so each expected text is
            // matched with "\n" appended.
            EXPECT_NE(logText().find(c.logged + "\n"), std::string::npos) << logText();
        }
    }
}

} // namespace
