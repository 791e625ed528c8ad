#pragma once
// The program's animated busy cursor: 8 frames of a turning ring, 10/60 s each, shown
// as the application's override cursor while at least one user holds it on.
// User-interface thread only.

class QTimer;

namespace telvane::ui {

class BusyCursor {
public:
    static BusyCursor &instance();
    void on();
    void off();
    bool isOn() const { return m_depth > 0; }
    // The frame now showing, 0..7.
    int frame() const { return m_frame; }

    static constexpr int kFrames = 8;
    static constexpr int kFrameMs = 1000 * 10 / 60;

private:
    BusyCursor() = default;
    void advance();

    int m_depth = 0;
    int m_frame = 0;
    QTimer *m_timer = nullptr;
};

} // namespace telvane::ui
