/*
 * Moves and resizes a dialog's direct child controls when the dialog's size changes. Capture
 * records the dialog's size and each child's rectangle, with flags 0 (both edges scale). SetAnchor
 * sets flags per control. OnSize recomputes every recorded child from its captured rectangle,
 * never from its current one, so rounding does not build up over repeated resizes.
 */
#include "ui/DialogResizer.h"

#include <QDialog>
#include <QWidget>

void CDialogResizer::Capture(telvane::ui::Dialog *dialog)
{
    // Clearing first also drops the anchors of an earlier capture, so SetAnchor must be called
    // again after each Capture.
    m_entries.clear();
    m_dialog = dialog;
    if (!dialog)
        return;
    QDialog *w = dialog->widget();
    m_size = w->size();
    for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        m_entries.push_back({child, child->geometry()});
}

bool CDialogResizer::SetAnchor(int id, int horizontal, int vertical)
{
    // A null dialog, an unknown id or a control that is not a direct child finds no entry and
    // gives false.
    QWidget *child = m_dialog ? m_dialog->control(id) : nullptr;
    for (Entry &e : m_entries) {
        if (child && e.child == child) {
            e.h = horizontal;
            e.v = vertical;
            return true;
        }
    }
    return false;
}

namespace {
// One direction: the captured near and far edges, the change and the ratio.
void place(int flags, int nearEdge, int farEdge, int delta, double ratio, int *newNear, int *newFar)
{
    // Example: captured width 200, now 300 (delta 100, ratio 1.5), control spanning 10 to 60.
    // Flags 0 give 15..90, 5 give 110..160, 6 give 10..160 and 1 gives 15..65. Scaled edges are
    // truncated toward zero.
    if (flags & CDialogResizer::kFixNear)
        *newNear = nearEdge;
    else if ((flags & CDialogResizer::kKeepSize) && (flags & CDialogResizer::kFollowFar))
        *newNear = nearEdge + delta;
    else
        *newNear = static_cast<int>(nearEdge * ratio);
    if (flags & CDialogResizer::kFollowFar)
        *newFar = farEdge + delta;
    else if (flags & CDialogResizer::kKeepSize)
        *newFar = *newNear + (farEdge - nearEdge);
    else
        *newFar = static_cast<int>(farEdge * ratio);
}
} // namespace

void CDialogResizer::OnSize()
{
    // A captured size of zero would divide by zero in the ratios below.
    if (!m_dialog || m_size.width() <= 0 || m_size.height() <= 0)
        return;
    QSize now = m_dialog->widget()->size();
    int dw = now.width() - m_size.width();
    int dh = now.height() - m_size.height();
    double sx = double(now.width()) / m_size.width();
    double sy = double(now.height()) / m_size.height();
    for (const Entry &e : m_entries) {
        // QRect's right() is inclusive: work with the exclusive edge.
        int left, right, top, bottom;
        place(e.h, e.rect.left(), e.rect.left() + e.rect.width(), dw, sx, &left, &right);
        place(e.v, e.rect.top(), e.rect.top() + e.rect.height(), dh, sy, &top, &bottom);
        e.child->setGeometry(left, top, right - left, bottom - top);
        e.child->update();
    }
}
