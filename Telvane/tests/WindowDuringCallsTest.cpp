// The window while the user-interface thread waits for a call into the Modbus server: it
// paints, and none of its own handlers runs until the call has returned.

#include "DeviceOpsFixture.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ui/UiThread.h"

using namespace std::chrono;
using telvane::ui::IDOK;

namespace {

// Counts the paint events a widget gets while `during` holds.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::function<bool()> during) : m_during(std::move(during)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_during())
            ++count;
        return false;
    }
    int count = 0;

private:
    std::function<bool()> m_during;
};

} // namespace

TEST_F(DeviceOpsTest, TheWindowPaintsWhileTheRangeFileIsRead)
{
    startLine(5000, 0);
    create();
    selectDevice("Demo Sensor A");
    selectFile("Battery Log");
    const std::string original = fileOnDevice(2, 7);
    QWidget *window = dlg->widget();
    window->show();

    // The next request the device gets (the range file's read begins) is answered 2 s late;
    // the call is out as long as the device has logged nothing after it.
    const std::size_t before = sim->requestLog().size();
    ASSERT_TRUE(sim->injectFault("late:2000=next:1"));
    auto inCall = [&] { return sim->requestLog().size() == before + 1; };

    PaintCounter paints(inCall);
    window->installEventFilter(&paints);
    // A timer of the window; a tick it takes during the call is a handler run too early.
    int ticksInCall = 0;
    QTimer tick(window);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksInCall += inCall() ? 1 : 0; });
    tick.start(20);

    std::atomic<int> cursorInCall{-1};
    std::atomic<bool> servedInCall{false};
    std::thread asker([&] {
        if (!sim->waitForRequests(before + 1, seconds(10)))
            return;
        telvane::ui::post([&] {
            servedInCall = inCall();
            cursorInCall = prompter.waitCursorDepth();
            window->update();
        });
    });
    int dialogs = 0;
    script.then([&](telvane::ui::Dialog &d) {
        ++dialogs;
        EXPECT_EQ(d.windowTitle(), "Download Interval");
        telvane::ui::testing::pressButton(d, IDOK);
    });
    dlg->checkRadioButton(IDC_NEW_DATA, IDC_TIME_INTERVAL, IDC_TIME_INTERVAL);
    prompter.chooseFile(out + "/interval.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    asker.join();
    ASSERT_TRUE(waitIdle());
    tick.stop();
    window->removeEventFilter(&paints);

    EXPECT_TRUE(servedInCall);
    EXPECT_GT(paints.count, 0);
    EXPECT_EQ(cursorInCall, 1);
    EXPECT_EQ(ticksInCall, 0);
    // The road is the one it always was: one interval dialog, the range file rewritten,
    // the log downloaded.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(script.pendingSteps(), 0);
    const std::string range = fileOnDevice(2, 7);
    EXPECT_EQ(range.substr(0, 10), original.substr(0, 10));
    EXPECT_EQ(range.substr(10, 4), original.substr(2, 4));
    EXPECT_TRUE(std::filesystem::exists(out + "/interval.fLg"));
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
}
