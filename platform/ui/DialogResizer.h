#pragma once
// Keeps a dialog's controls anchored while it is resized. Flags per direction:
//   2  the left (top) edge stays where it was;
//   4  the right (bottom) edge follows the dialog's edge;
//   1  the width (height) stays; with 4 the control moves with the far edge;
//   0  both edges scale with the dialog.
// For dialogs placed without layouts; call OnSize from the dialog's onSize.

#include <QRect>

#include <vector>

#include "ui/Dialog.h"

class CDialogResizer {
public:
    static constexpr int kKeepSize = 1;
    static constexpr int kFixNear = 2;
    static constexpr int kFollowFar = 4;

    // Records the dialog's size and the place of each of its child controls.
    void Capture(telvane::ui::Dialog *dialog);
    // False, changing nothing, when the id is not a child control of the dialog.
    bool SetAnchor(int id, int horizontal, int vertical);
    void OnSize();

private:
    struct Entry {
        QWidget *child;
        QRect rect;
        int h = 0;
        int v = 0;
    };
    telvane::ui::Dialog *m_dialog = nullptr;
    QSize m_size;
    std::vector<Entry> m_entries;
};
