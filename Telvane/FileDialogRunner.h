#pragma once
// Shows an open or save dialog through the prompter: the initial folder and name come
// from the initial path, the filter is in the "Desc|pattern||" form, and the process's
// current directory is the same afterwards whatever the user chose.

#include <string>

#include "com/Types.h"
#include "ui/Prompter.h"

// Option flags with the platform's values; only the overwrite prompt changes anything.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;

class CFileDialogRunner {
public:
    CFileDialogRunner(bool bOpen, const std::string &defaultExt, const std::string &fileName,
                      DWORD flags, const std::string &filter, const std::string &title,
                      telvane::ui::IPrompter *prompter = nullptr);

    // True when the user picked a file.
    bool DoModal();
    std::string GetPathName() const { return m_strPath; }

private:
    void RunDialog();

    bool m_bOpen;
    std::string m_strDefaultExt;
    std::string m_strFileName;
    DWORD m_dwFlags;
    std::string m_strFilter;
    std::string m_strTitle;
    telvane::ui::IPrompter &m_prompter;
    // On a kernel 5.0 the dialog ran on a thread of its own; here it never does.
    bool m_bUseThread;
    std::string m_strPath;
    bool m_bResult = false;
};
