/*
 * Draws the busy cursor's eight frames once and keeps them in a static list. The singleton counts
 * nested on/off calls: the first on shows frame 0 as the application's override cursor and starts
 * a timer that steps through the frames. The last off stops the timer and restores the previous
 * cursor.
 */
#include "ui/BusyCursor.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cmath>
#include <vector>

namespace telvane::ui {

namespace {
// An arrow with a ring of dots beside it; the bright dot turns with the frame.
QCursor drawFrame(int frame)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF arrow[] = {{1, 1}, {1, 15}, {5, 11}, {8, 17}, {10, 16}, {7, 10}, {12, 10}};
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPolygon(arrow, 7);
    const QPointF centre(22, 22);
    for (int i = 0; i < BusyCursor::kFrames; ++i) {
        double a = 2 * M_PI * i / BusyCursor::kFrames;
        QPointF c = centre + QPointF(7 * std::sin(a), -7 * std::cos(a));
        // Counts how many frames dot i lags the current frame. Adding kFrames keeps the left side
        // non-negative, so the result is 0..7; frame 1, i 3 gives (1-3+8)%8 = 6.
        int age = (frame - i + BusyCursor::kFrames) % BusyCursor::kFrames;
        int shade = 40 + age * 26;
        p.setPen(QPen(Qt::white, 0.8));
        // Age 0 paints (40,40,255) and age 7 paints (222,222,171).
        p.setBrush(QColor(shade, shade, 255 - age * 12));
        p.drawEllipse(c, 2.4, 2.4);
    }
    p.end();
    // The hot spot is the arrow's tip at (1,1).
    return QCursor(pm, 1, 1);
}

const std::vector<QCursor> &frames()
{
    // The lambda runs on the first call only, and C++ makes that static initialisation
    // thread-safe.
    static const std::vector<QCursor> all = [] {
        std::vector<QCursor> v;
        for (int i = 0; i < BusyCursor::kFrames; ++i)
            v.push_back(drawFrame(i));
        return v;
    }();
    return all;
}
} // namespace

BusyCursor &BusyCursor::instance()
{
    static BusyCursor cursor;
    return cursor;
}

void BusyCursor::on()
{
    // Nested calls only count; the outermost on does the work.
    if (m_depth++ > 0)
        return;
    if (!m_timer) {
        m_timer = new QTimer(QCoreApplication::instance());
        QObject::connect(m_timer, &QTimer::timeout, [this] { advance(); });
    }
    m_frame = 0;
    QApplication::setOverrideCursor(frames()[0]);
    m_timer->start(kFrameMs);
}

void BusyCursor::off()
{
    // An off with nothing on is ignored, and only the call that brings the depth to zero restores
    // the cursor.
    if (m_depth == 0 || --m_depth > 0)
        return;
    m_timer->stop();
    // advance uses changeOverrideCursor, which replaces the top cursor instead of pushing one, so
    // this single restore undoes the set in on.
    QApplication::restoreOverrideCursor();
}

void BusyCursor::advance()
{
    m_frame = (m_frame + 1) % kFrames;
    QApplication::changeOverrideCursor(frames()[m_frame]);
}

} // namespace telvane::ui
