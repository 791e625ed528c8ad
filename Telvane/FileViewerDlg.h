#pragma once
// "File Viewer": one file as lines in a list, a text file line by line, any other
// file as a hex dump of 40 bytes a line, and a device log as the CSV the parser makes
// of it (with the measurement names of its driver file). Closing it only hides it.

#include <memory>
#include <string>
#include <vector>

#include "DebugLogClient.h"
#include "ui/Dialog.h"

namespace Ui {
class FileViewerDlg;
}

class CFileViewerDlg : public telvane::ui::Dialog {
public:
    explicit CFileViewerDlg(ULONG ulLoggerId, telvane::ui::IPrompter *prompter = nullptr);
    ~CFileViewerDlg() override;

    // Shows the file; the driver path counts only for a device log. A freshly
    // downloaded device file (bConvert) loses its device header before it is shown as
    // text; nobody else's file is ever changed.
    void ShowFile(const std::string &path, const std::string &driverPath, bool bConvert = false);

    // The lines shown.
    std::vector<std::string> Lines() const;

protected:
    bool onInitDialog() override;
    void onCancel() override;

private:
    void ShowTextFile(const std::string &path, bool bConvert);
    void ShowHexDump(const std::string &path);
    void ParseLogFile(const std::string &logPath, const std::string &driverPath);
    void ResetList();
    void AddLine(const std::string &line);
    void ShowViewer(const std::string &path);

    ULONG m_ulLoggerId;
    CDebugLogClient m_log;
    std::unique_ptr<Ui::FileViewerDlg> m_ui;
};
