#pragma once
// "About Telvane": the program's version, build and legal texts and the versions of
// the components it uses, read from their version blocks.

#include <memory>

#include "ui/Dialog.h"

namespace Ui {
class AboutDlg;
}

class CAboutDlg : public telvane::ui::Dialog {
public:
    explicit CAboutDlg(telvane::ui::IPrompter *prompter = nullptr);
    ~CAboutDlg() override;

private:
    std::unique_ptr<Ui::AboutDlg> m_ui;
};
