/*
 * Asks the prompter for one open or save file choice. The constructor stores the options and sets
 * m_bUseThread only when the OS reports version 5.0. DoModal then runs RunDialog either inline or
 * on a separate thread while the user-interface thread waits on a signal. RunDialog builds the
 * request, puts the working directory back, and keeps the chosen path only when the prompter
 * reports success.
 */
#include "FileDialogRunner.h"

#include <thread>

#include "PathUtils.h"
#include "SysInfo.h"
#include "ui/UiThread.h"

CFileDialogRunner::CFileDialogRunner(bool bOpen, const std::string &defaultExt,
                                     const std::string &fileName, DWORD flags,
                                     const std::string &filter, const std::string &title,
                                     telvane::ui::IPrompter *prompter)
    : m_bOpen(bOpen), m_strDefaultExt(defaultExt), m_strFileName(fileName), m_dwFlags(flags),
      m_strFilter(filter), m_strTitle(title),
      m_prompter(prompter ? *prompter : telvane::ui::standardPrompter())
{
    // Both parts start at -1, so the dialog runs inline unless the report is exactly 5 and 0.
    int major = -1, minor = -1;
    GetOsVersion(&major, &minor);
    m_bUseThread = major == 5 && minor == 0;
}

bool CFileDialogRunner::DoModal()
{
    if (!m_bUseThread) {
        RunDialog();
        return m_bResult;
    }
    // The user-interface thread keeps painting while the dialog thread runs.
    telvane::ui::Signal done;
    std::thread dialogThread([&] {
        RunDialog();
        done.set();
    });
    telvane::ui::waitFor(done);
    // Joining before m_bResult is read makes the dialog thread's write visible to this thread.
    dialogThread.join();
    return m_bResult;
}

void CFileDialogRunner::RunDialog()
{
    std::string cwd = GetCurrentDirectoryPath();
    telvane::ui::FileRequest request;
    request.open = m_bOpen;
    request.title = m_strTitle;
    std::string dir, file;
    SplitPath(m_strFileName, dir, file);
    // A trailing slash is dropped from the folder unless the folder is only "/": "/data/" becomes
    // "/data", while "/" stays as it is.
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    request.initialDir = dir;
    request.fileName = file;
    request.filter = m_strFilter;
    request.defaultExt = m_strDefaultExt;
    request.overwritePrompt = (m_dwFlags & OFN_OVERWRITEPROMPT) != 0;
    std::string chosen;
    m_bResult = m_prompter.fileDialog(request, &chosen);
    // The directory is put back before the result is looked at, so a cancelled dialog also leaves
    // it unchanged.
    SetCurrentDirectoryPath(cwd);
    if (m_bResult)
        m_strPath = chosen;
}
