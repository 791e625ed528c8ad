// The dispatcher: a user-interface thread that waits for a worker keeps serving the
// worker's synchronous calls; posts run in order; failures come back to the caller.

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/Dialog.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"

using namespace telvane::ui;
using namespace telvane::ui::testing;

namespace {
// A one-button dialog: the button is tagged with ctrlId IDOK and indexed, so a scripted step can
// press it by that id, which ends doModal with IDOK.
class OkDialog : public Dialog {
public:
    OkDialog()
    {
        auto *layout = new QVBoxLayout(widget());
        auto *ok = new QPushButton("OK");
        ok->setProperty("ctrlId", IDOK);
        layout->addWidget(ok);
        indexControls({IDOK});
    }
};
} // namespace

// The user-interface thread waits with waitFor, which keeps serving calls, while a worker makes
// three synchronous invoke calls; each call must return true and run on the test's own thread.
TEST(UiDispatcher, WaitingUserInterfaceThreadServesTheWorkersCalls)
{
    ensureApplication();
    ASSERT_TRUE(isUiThread());
    Signal done;
    std::vector<std::thread::id> ranOn;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(invoke([&] { ranOn.push_back(std::this_thread::get_id()); }));
        done.set();
    });
    waitFor(done); // with a blocking wait here the worker would never return
    worker.join();
    ASSERT_EQ(ranOn.size(), 3u);
    for (auto id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(UiDispatcher, WorkerRunsADialogOnTheUserInterfaceThreadWhileItWaits)
{
    ensureApplication();
    DialogScript script;
    std::thread::id uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    // The step runs once the dialog is open, so the thread id it records shows where the modal
    // loop ran.
    script.then([&](Dialog &d) {
        ranOn = std::this_thread::get_id();
        pressButton(d, IDOK);
    });
    int result = 0;
    Signal done;
    std::thread worker([&] {
        invoke([&] {
            OkDialog dlg;
            result = dlg.doModal();
        });
        done.set();
    });
    waitFor(done);
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ranOn, uiThread);
}

// Five posts from a worker that has already ended must wait for the event loop, and then run in
// posting order, 0 through 4.
TEST(UiDispatcher, PostsRunLaterInOrderAndInvokeRethrows)
{
    ensureApplication();
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            post([&order, i] { order.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(order.empty()); // nothing runs before the loop does
    EXPECT_TRUE(processEventsUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    bool caught = false;
    Signal done;
    std::thread thrower([&] {
        try {
            // The exception thrown on the user-interface thread comes back out of invoke in the
            // worker as the same runtime_error type.
            invoke([] { throw std::runtime_error("no"); });
        } catch (const std::runtime_error &) {
            caught = true;
        }
        done.set();
    });
    waitFor(done);
    thrower.join();
    EXPECT_TRUE(caught);
}

// Off the user-interface thread, waitFor simply blocks; set from the main thread releases it, and
// reset clears the flag again.
TEST(UiDispatcher, WaitOnAWorkerThreadBlocksUntilSet)
{
    Signal s;
    bool seen = false;
    std::thread waiter([&] {
        waitFor(s);
        seen = s.isSet();
    });
    s.set();
    waiter.join();
    EXPECT_TRUE(seen);
    s.reset();
    EXPECT_FALSE(s.isSet());
}
