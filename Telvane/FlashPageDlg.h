#pragma once
// A page of the flash wizard: a picture of one preparation or closing step stretched
// over the page, with "Next" and "Cancel" (a closing page has "OK" only).

#include <memory>
#include <string>

#include "ui/BitmapDialog.h"

namespace Ui {
class FlashPageDlg;
}

struct FlashPage {
    int id;
    const char *title;
    const char *picture; // Qt resource
    bool closing;
};

// The page of that id, or null.
const FlashPage *FindFlashPage(int pageId);

class CFlashPageDlg : public CBitmapDialog {
public:
    CFlashPageDlg(int pageId, telvane::ui::IPrompter *prompter = nullptr);
    ~CFlashPageDlg() override;

    int PageId() const { return m_page.id; }

private:
    FlashPage m_page;
    std::unique_ptr<Ui::FlashPageDlg> m_ui;
};
