/*
 * Fills one list control with the lines of a file, then shows the window. ShowFile chooses the
 * display from the file type. Text-like types are read line by line. A data log goes through the
 * COM parser, which writes a CSV beside it that is then shown as text. Every other type becomes a
 * hex dump. Each path clears the list with ResetList, adds rows with AddLine and ends in
 * ShowViewer, which sets the title and shows the window. Lines reads the rows back, and onCancel
 * only hides the window.
 */
#include "FileViewerDlg.h"
#include "ui_FileViewerDlg.h"

#include <QListWidget>

#include <cstdio>
#include <fstream>

#include "AnimatedCursor.h"
#include "DownloadNaming.h"
#include "Resources.h"
#include "TelvaneResources.h"
#include "IVarnFileParser.h"
#include "com/Activation.h"
#include "com/Bstr.h"

using namespace telvane::ui;
using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

// Each hex row holds up to 40 bytes as "XX " groups, so it is at most 120 characters long.
constexpr std::size_t kHexBytesPerLine = 40;
constexpr int kTypeText = 2;
constexpr int kTypeCsv = 5;

} // namespace

CFileViewerDlg::CFileViewerDlg(ULONG ulLoggerId, IPrompter *prompter)
    : Dialog(prompter), m_ulLoggerId(ulLoggerId), m_log(LogClientVariant::Full),
      m_ui(std::make_unique<Ui::FileViewerDlg>())
{
    // The logger connection opened here is closed again in the destructor.
    m_log.Connect(m_ulLoggerId);
    m_log.SetUseFormattedMessage(true);
    m_log.SetSingleLineMode(true);
    InitTelvaneResources();
    m_ui->setupUi(widget());
    // Every list helper below looks this control up and casts it, and does nothing when the cast
    // gives null.
    indexControls({IDC_VIEWER_LIST});
}

CFileViewerDlg::~CFileViewerDlg()
{
    m_log.Disconnect();
}

bool CFileViewerDlg::onInitDialog()
{
    setIcon(":/telvane/Telvane.png");
    // It never gets smaller than it was first shown.
    widget()->setMinimumSize(widget()->size());
    return true;
}

void CFileViewerDlg::onCancel()
{
    showWindow(false);
}

std::vector<std::string> CFileViewerDlg::Lines() const
{
    std::vector<std::string> lines;
    auto *list = qobject_cast<QListWidget *>(control(IDC_VIEWER_LIST));
    // An absent control, or one that is not a list, yields an empty vector.
    for (int i = 0; list && i < list->count(); ++i)
        lines.push_back(list->item(i)->text().toStdString());
    return lines;
}

void CFileViewerDlg::ResetList()
{
    if (auto *list = qobject_cast<QListWidget *>(control(IDC_VIEWER_LIST)))
        list->clear();
}

void CFileViewerDlg::AddLine(const std::string &line)
{
    // The list scrolls sideways to its widest line by itself.
    if (auto *list = qobject_cast<QListWidget *>(control(IDC_VIEWER_LIST)))
        list->addItem(QString::fromStdString(line));
}

void CFileViewerDlg::ShowViewer(const std::string &path)
{
    setWindowTitle("File Viewer: " + path);
    showWindow(true);
}

void CFileViewerDlg::ShowFile(const std::string &path, const std::string &driverPath, bool bConvert)
{
    // The cursor object lives until ShowFile returns, so it covers the whole load whichever branch
    // runs.
    CAnimatedCursor cursor(prompter());
    cursor.Set(true);
    // The type comes from the file name: a dot in a folder name says nothing.
    switch (GetFileTypeFromPath(path)) {
    case kFileTypeDataLog:
        ParseLogFile(path, driverPath);
        break;
    // CSV, text and unknown types are all read as text; only types not named here fall through to
    // the hex dump.
    case kTypeCsv:
    case kTypeText:
    case kFileTypeUnknown:
        ShowTextFile(path, bConvert);
        break;
    default:
        ShowHexDump(path);
        break;
    }
}

void CFileViewerDlg::ShowTextFile(const std::string &path, bool bConvert)
{
    ResetList();
    // Runs before the file is opened, so the list shows whatever ConvertDeviceFile left on disk.
    if (bConvert)
        ConvertDeviceFile(path);
    std::ifstream in(path);
    // On failure the list is already cleared and the window is not shown.
    if (!in) {
        messageBox("Unable to open file", MB_OK | MB_ICONERROR);
        return;
    }
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of a CRLF ending, so such files show no stray character at the
        // end of each row.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        AddLine(line);
    }
    ShowViewer(path);
}

void CFileViewerDlg::ShowHexDump(const std::string &path)
{
    ResetList();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        messageBox("Unable to open file", MB_OK | MB_ICONERROR);
        return;
    }
    char piece[kHexBytesPerLine];
    // The file is read in 40-byte pieces and the last piece may be short. A 100-byte file gives
    // rows of 40, 40 and 20 bytes. gcount is checked because a read that reaches end of file still
    // delivers its partial piece.
    while (in) {
        in.read(piece, std::streamsize(sizeof piece));
        std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        std::string line;
        // Four chars hold two hex digits, the space and the terminator.
        char group[4];
        for (std::streamsize i = 0; i < got; ++i) {
            std::snprintf(group, sizeof group, "%02X ",
                          unsigned(static_cast<unsigned char>(piece[i])));
            line += group;
        }
        AddLine(line);
    }
    ShowViewer(path);
}

void CFileViewerDlg::ParseLogFile(const std::string &logPath, const std::string &driverPath)
{
    ResetList();
    ComPtr<IVarnFileParser2> parser;
    if (FAILED(CoCreateInstance(CLSID_CoVarnFileParser, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IVarnFileParser2, parser.putVoid())) ||
        !parser) {
        messageBox("Unable to access file parser dll", MB_OK | MB_ICONERROR);
        return;
    }
    parser->ConnectToDebugLog(m_ulLoggerId);
    LONG tickTime = 0;
    if (FAILED(parser->OpenFile2(Bstr(logPath), Bstr(driverPath), &tickTime))) {
        messageBox("Failed to open file", MB_OK | MB_ICONERROR);
        return;
    }
    HRESULT hr = parser->ParseFile();
    if (FAILED(hr)) {
        Bstr text;
        parser->GetHResult(hr, text.put());
        // The parser's own text for the failure code goes into the message.
        messageBox("Failed to parse log file. Error: " + text.utf8() +
                       ", \nor there is no new data or the file is empty",
                   MB_OK | MB_ICONERROR);
        return;
    }
    // The CSV is written beside the log, so "a.dat" gives "a.dat.csv".
    const std::string csvPath = logPath + ".csv";
    if (FAILED(parser->SaveToCSVFormat(Bstr(csvPath)))) {
        messageBox("Failed to save parsed log file", MB_OK | MB_ICONERROR);
        return;
    }
    // The parser is released before the CSV is read back.
    parser.reset();
    ShowTextFile(csvPath, false);
    setWindowTitle("File Viewer: " + csvPath);
}
