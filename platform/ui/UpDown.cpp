#include "ui/UpDown.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace telvane::ui {

UpDown::UpDown(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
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
    setPos(m_pos);
}

void UpDown::setPos(int pos)
{
    m_pos = std::clamp(pos, std::min(m_low, m_high), std::max(m_low, m_high));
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
    return {18, 24};
}

} // namespace telvane::ui
