#pragma once
// An up-down (spin) control beside a number edit: a position within a range, shown in
// a base, changed by its two arrows, or from the keyboard: it is a tab stop, and the
// Up and Down keys press its arrows. Each press first reports its delta to the owner
// (Dialog::onSpinDelta), then moves the position by it within the range.
// A screen reader hears a spin box with its position, named by its accessible name or
// else by the label of its buddy: the widget created just before it, its number edit.
// Usable from Qt Designer as a promoted widget (header "ui/UpDown.h").

#include <QWidget>

#include <functional>

class QToolButton;

namespace telvane::ui {

class UpDown : public QWidget {
public:
    explicit UpDown(QWidget *parent = nullptr);

    void setRange(int low, int high);
    int low() const { return m_low; }
    int high() const { return m_high; }
    void setBase(int base) { m_base = base; }
    int base() const { return m_base; }
    // Clamped to the range.
    void setPos(int pos);
    int pos() const { return m_pos; }

    // What a press of an arrow does (+1 up, -1 down).
    void step(int delta);
    // Called before the position moves; returning false keeps it.
    std::function<bool(int delta)> onDelta;

    QSize sizeHint() const override;

    // The widget this spin belongs to: its previous sibling; null when it has none.
    QWidget *buddy() const;
    // The name a screen reader gives it.
    QString spokenName() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *m_up;
    QToolButton *m_down;
    int m_low = 0;
    int m_high = 100;
    int m_base = 10;
    int m_pos = 0;
};

} // namespace telvane::ui
