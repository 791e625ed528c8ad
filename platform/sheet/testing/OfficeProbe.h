#pragma once
// For the office tests: a connection of its own to the office of this process
// (the same pipe the object model uses), to read back what a workbook holds and
// to export it, and the means to end the office after a test.

#include <memory>
#include <string>
#include <vector>

namespace telvane::sheet::testing {

struct CellInfo {
    enum Kind { Empty, Value, Text, Formula } kind = Empty;
    double value = 0;
    std::string text;
};

struct SeriesInfo {
    std::string xRange; // the source range of the x values ("" when the chart has none)
    std::string yRange;
};

struct ChartInfo {
    bool exists = false;
    std::string chartType; // the office's chart type service
    bool dim3d = false;
    std::string title, xTitle, yTitle; // empty when not shown
    bool hasLegend = false;
    std::vector<SeriesInfo> series;
};

class OfficeProbe {
public:
    // Connects to the running office; throws std::runtime_error when none answers.
    OfficeProbe();
    ~OfficeProbe();

    // The spreadsheet documents open in the office.
    int documentCount();
    // Of the newest spreadsheet document:
    std::vector<std::string> sheetNames();
    CellInfo cell(const std::string &sheet, const std::string &address);
    ChartInfo chart(const std::string &sheet);
    // Writes a copy in the Office Open XML format.
    void exportXlsx(const std::string &path);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The pid of the office this process started, or -1.
int startedOfficePid();
// Whether that process still runs.
bool officeRunning(int pid);
// Kills the office this process started and waits until it has gone.
void killStartedOffice();

} // namespace telvane::sheet::testing
