/*
 * Implements a spin control made of two auto-repeating arrow buttons stacked inside a one-pixel
 * focus frame, while the control itself keeps the focus and the keyboard. Arrow clicks, the Up and
 * Down keys and a screen reader's value change all go through step(). step() drops the press when
 * the control is disabled or onDelta refuses it, and otherwise passes the new position to
 * setPos(). setPos() clamps to the range, given in either order, and tells accessibility clients
 * only when the value really changes.
 */
#include "ui/UpDown.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace telvane::ui {

namespace {

// The frame the focus is drawn in, around the two arrows.
constexpr int kFocusMargin = 1;

// A label's text as spoken: without its mnemonic marks.
QString withoutMnemonic(const QString &text)
{
    // Drops each '&' that has a character after it and keeps that character, so "&File" becomes
    // "File" and "A&&B" becomes "A&B"; a trailing '&' is kept.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

class UpDownAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit UpDownAccessible(UpDown *spin) : QAccessibleWidget(spin, QAccessible::SpinBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return spin()->spokenName();
        // The value is spoken in the control's base: position 255 in base 16 reads "ff".
        if (t == QAccessible::Value)
            return QString::number(spin()->pos(), spin()->base());
        return QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return spin()->pos(); }
    // Goes through step() with the difference, so a screen reader's change obeys the enabled
    // state, onDelta and the clamp like an arrow press; setting 9 from position 5 steps by +4.
    void setCurrentValue(const QVariant &value) override
    {
        spin()->step(value.toInt() - spin()->pos());
    }
    QVariant maximumValue() const override { return std::max(spin()->low(), spin()->high()); }
    QVariant minimumValue() const override { return std::min(spin()->low(), spin()->high()); }
    QVariant minimumStepSize() const override { return 1; }

private:
    UpDown *spin() const { return static_cast<UpDown *>(widget()); }
};

} // namespace

UpDown::UpDown(QWidget *parent) : QWidget(parent)
{
    // Held by Qt's accessibility cache, which drops it with the widget.
    QAccessible::registerAccessibleInterface(new UpDownAccessible(this));
    // StrongFocus makes the control a tab stop; the buttons take no focus, so keys keep arriving
    // at keyPressEvent here.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFocusMargin, kFocusMargin, kFocusMargin, kFocusMargin);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    m_up->setAccessibleName("Up");
    m_down->setAccessibleName("Down");
    for (QToolButton *b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        b->setFixedWidth(18);
        layout->addWidget(b);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void UpDown::setRange(int low, int high)
{
    m_low = low;
    m_high = high;
    // Re-clamps the current position into the new range.
    setPos(m_pos);
}

void UpDown::setPos(int pos)
{
    const int was = m_pos;
    // Clamping between min and max accepts a reversed range: with low 247 and high 1, a position
    // of 300 becomes 247.
    m_pos = std::clamp(pos, std::min(m_low, m_high), std::max(m_low, m_high));
    if (m_pos != was) {
        QAccessibleValueChangeEvent changed(this, m_pos);
        QAccessible::updateAccessibility(&changed);
    }
}

void UpDown::step(int delta)
{
    if (!isEnabled())
        return;
    if (onDelta && !onDelta(delta))
        return;
    setPos(m_pos + delta);
}

QSize UpDown::sizeHint() const
{
    return {18 + 2 * kFocusMargin, 24};
}

QWidget *UpDown::buddy() const
{
    // Walks the parent's children in order, remembering the last widget before this one and
    // skipping non-widgets such as layouts and separate windows.
    QWidget *before = nullptr;
    if (parentWidget())
        for (QObject *child : parentWidget()->children()) {
            if (child == this)
                return before;
            if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow())
                before = w;
        }
    return nullptr;
}

QString UpDown::spokenName() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    // Lookup order: own accessible name, then the buddy's, then the text of any label in the
    // window whose buddy is that edit.
    QWidget *edit = buddy();
    if (!edit)
        return {};
    if (!edit->accessibleName().isEmpty())
        return edit->accessibleName();
    for (QLabel *label : window()->findChildren<QLabel *>())
        if (label->buddy() == edit)
            return withoutMnemonic(label->text());
    return {};
}

void UpDown::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        step(+1);
        break;
    case Qt::Key_Down:
        step(-1);
        break;
    default:
        // The base handler leaves other keys to the parent, so Enter and Escape can reach the
        // dialog.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void UpDown::paintEvent(QPaintEvent *)
{
    // Only the focus frame is painted, in the one-pixel margin; the arrows are child buttons that
    // paint themselves.
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

} // namespace telvane::ui
