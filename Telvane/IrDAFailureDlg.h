#pragma once
// "IrDA Connect Failure Recovery": a picture of what to do when the infrared link
// cannot be opened.

#include <memory>

#include "ui/BitmapDialog.h"

namespace Ui {
class IrDAFailureDlg;
}

class CIrDAFailureDlg : public CBitmapDialog {
public:
    explicit CIrDAFailureDlg(telvane::ui::IPrompter *prompter = nullptr);
    ~CIrDAFailureDlg() override;

protected:
    bool onInitDialog() override;

private:
    std::unique_ptr<Ui::IrDAFailureDlg> m_ui;
};

// Shows the dialog modally with no owner window; from a worker it runs on the
// user-interface thread while the worker waits.
void ShowIrDAFailureRecovery(telvane::ui::IPrompter &prompter);
