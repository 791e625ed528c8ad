// The main window at one and a half times the scale on a 1024x768 screen: it fits, every
// control is reached by Tab and scrolled into view, and an enlarged window gives its
// extra height to no group.

#include "MainDialogFixture.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <set>

using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::testing::savePng;

namespace {

class ScaledWindowTest : public MainDialogTest {
public:
    // Before the application object: the screen and the scale are read when it starts.
    static void SetUpTestSuite()
    {
        std::string config = telvane::test::testDir() + "/screen.json";
        telvane::test::writeFile(config, R"({"screens": [{"name": "small", "x": 0, "y": 0,
            "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        setenv("QT_SCALE_FACTOR", "1.5", 1);
    }
};

QRect rectIn(QWidget &w, QWidget &window)
{
    return QRect(w.mapTo(&window, QPoint(0, 0)), w.size());
}

} // namespace

TEST_F(ScaledWindowTest, TheMainWindowFitsWithEveryControlReachedAndGrowsIntoNoGroup)
{
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("Network Discovery", 8), ERROR_SUCCESS);
    }
    runActive([&](CTelvaneDlg &d) {
        QWidget &w = *d.widget();
        QScreen *screen = w.screen();
        ASSERT_NE(screen, nullptr);
        // 1024x768 device pixels; Qt rounds the logical width up.
        EXPECT_EQ(screen->size().height() * 3 / 2, 768);
        EXPECT_NEAR(screen->size().width() * 1.5, 1024, 2);
        const QSize room = screen->availableSize();
        EXPECT_LE(w.minimumSizeHint().height(), room.height());
        EXPECT_LE(w.height(), room.height());
        EXPECT_LE(w.width(), room.width());
        telvane::ui::testing::processEventsFor(50);
        EXPECT_FALSE(savePng(d, "MainDialogAtScale150On1024x768").empty());

        // Tab walks the window; each control it reaches is in view.
        std::set<QWidget *> reached;
        QWidget *first = d.control(IDC_RETRIES);
        first->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 80; ++i) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            if (!reached.insert(focus).second)
                break;
            // In view, but for a pixel of its frame.
            QRect r = rectIn(*focus, w);
            EXPECT_GE(w.rect().intersected(r).height(), r.height() - 2)
                << focus->objectName().toStdString() << " at " << r.y() << "+" << r.height()
                << " in " << w.height();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The combo boxes are off until there are ports and devices.
        for (int id : {IDC_READ_TIMEOUT, IDC_MIN_ADDR, IDC_MAX_ADDR_SPIN, IDC_WRITE_FILE_DATA,
                       IDC_SELECT_FILE, IDC_HELP, IDOK})
            EXPECT_TRUE(reached.count(d.control(id))) << id;
        // Tab from "Help" to "Close": the window scrolls to its foot.
        d.control(IDC_HELP)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(d.control(IDC_HELP), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d.control(IDOK));
        QRect close = rectIn(*d.control(IDOK), w);
        EXPECT_TRUE(w.rect().contains(close));
        telvane::ui::testing::processEventsFor(50);
        EXPECT_FALSE(savePng(d, "MainDialogAtScale150On1024x768Scrolled").empty());

        // Enlarged, the discovery group keeps its height.
        QWidget *group = d.control(IDC_NETWORK_GROUP);
        int before = group->height();
        w.resize(w.width(), w.height() + 300);
        telvane::ui::testing::processEventsFor(50);
        EXPECT_EQ(group->height(), before);
        d.endDialog(IDCANCEL);
    });
}
