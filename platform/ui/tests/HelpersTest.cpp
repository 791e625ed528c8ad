// The resizer's anchor rules, the bitmap dialog, single instance and the help stand-in.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <optional>
#include <string>

#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/BitmapDialog.h"
#include "ui/DialogResizer.h"
#include "ui/HtmlHelp.h"
#include "ui/SingleInstance.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/FakeHelpViewer.h"

using namespace telvane::ui;

namespace {
// Children placed by hand, the way the resizer expects.
class PlacedDialog : public Dialog {
public:
    // A 200x100 dialog with one button, id 10, at a known rectangle, so that each anchor case has
    // exact expected numbers.
    PlacedDialog()
    {
        widget()->resize(200, 100);
        auto *b = new QPushButton("x", widget());
        b->setProperty("ctrlId", 10);
        b->setGeometry(20, 10, 40, 20); // left 20, right 60, top 10, bottom 30
        indexControls({10});
    }
    QRect place() const { return control(10)->geometry(); }
};
} // namespace

// The cases show one flag set per axis: 2 keeps the near edge, 4 makes the far edge follow the
// growth, 1 keeps the size, and 0 scales both edges. For 2|4 horizontally, the left edge stays at
// 20 and the right edge moves from 60 to 60 + 100 = 160, a width of 140.
TEST(UiResizer, AnchorFlagsMoveOrScaleEachEdge)
{
    struct Case {
        int h, v;
        QRect want; // after growing from 200x100 to 300x150 (dw 100, dh 50, ratio 1.5)
    };
    const Case cases[] = {
        {0, 0, QRect(30, 15, 60, 30)},          // both edges scale
        {2, 2, QRect(20, 10, 70, 35)},          // near edge fixed, far scaled
        {2 | 4, 2 | 4, QRect(20, 10, 140, 70)}, // near fixed, far follows
        {1 | 4, 1 | 4, QRect(120, 60, 40, 20)}, // moves with the far edge
        {1, 1, QRect(30, 15, 40, 20)},          // size kept, near scaled
        {2 | 1, 0, QRect(20, 15, 40, 30)},      // fixed and sized; vertical scales
    };
    for (const Case &c : cases) {
        // Each case gets a fresh dialog and resizer, because OnSize moves the button and the next
        // case must start from 200x100.
        PlacedDialog dlg;
        CDialogResizer r;
        r.Capture(&dlg);
        ASSERT_TRUE(r.SetAnchor(10, c.h, c.v));
        dlg.widget()->resize(300, 150);
        r.OnSize();
        EXPECT_EQ(dlg.place(), c.want) << c.h << "/" << c.v;
    }
}

// SetAnchor for an id the dialog lacks returns false and leaves the button on default scaling. A
// resizer that was never given a dialog refuses every anchor.
TEST(UiResizer, AnchorForAnUnknownIdChangesNothing)
{
    PlacedDialog dlg;
    CDialogResizer r;
    r.Capture(&dlg);
    EXPECT_FALSE(r.SetAnchor(99, 2, 2));
    dlg.widget()->resize(300, 150);
    r.OnSize();
    EXPECT_EQ(dlg.place(), QRect(30, 15, 60, 30)); // still the default scaling
    CDialogResizer none;
    EXPECT_FALSE(none.SetAnchor(10, 2, 2));
    none.OnSize(); // never captured: nothing happens
}

// SetBitmap returns false for a path that does not load and true for a PNG written to the test
// folder. The grabbed 40x20 widget is red even at its last pixel.
TEST(UiBitmapDialog, PictureComesFromTheResources)
{
    ensureApplication();
    CBitmapDialog dlg;
    EXPECT_FALSE(dlg.SetBitmap(":/no/such.png"));
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    std::string path = telvane::test::testDir() + "/red.png";
    ASSERT_TRUE(pm.save(QString::fromStdString(path)));
    EXPECT_TRUE(dlg.SetBitmap(path));
    dlg.widget()->resize(40, 20);
    QImage shot = dlg.widget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(39, 19), QColor(Qt::red)); // stretched to the corner
}

// Holders are keyed by name: a second Sample is refused while the first lives, Other is
// independent, and destroying the first frees the name.
TEST(UiSingleInstance, ASecondHolderIsRefusedUntilTheFirstEnds)
{
    auto first = std::make_unique<SingleInstance>("Sample");
    EXPECT_TRUE(first->isFirst());
    {
        SingleInstance second("Sample");
        EXPECT_FALSE(second.isFirst());
        SingleInstance other("Other");
        EXPECT_TRUE(other.isFirst());
    }
    first.reset();
    SingleInstance again("Sample");
    EXPECT_TRUE(again.isFirst());
}

// Registering creates the CLSID key under HKEY_CLASSES_ROOT, and unregistering removes it. In
// between, a .chm path is shown through the .html page beside it, which is passed to the opener
// hook.
TEST(UiHtmlHelp, RegisteredUnderTheControlsKeyAndOpensTheHtmlPage)
{
    std::string key = std::string("CLSID\\") + kHtmlHelpClsid;
    ASSERT_TRUE(registerHtmlHelp(true));
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ), ERROR_SUCCESS);
    k.Close();

    std::string dir = telvane::test::makeTempDir("help");
    std::vector<std::string> opened;
    setDocumentOpener([&](const std::string &p) {
        opened.push_back(p);
        return true;
    });
    EXPECT_FALSE(htmlHelpDisplayTopic(dir + "/Telvane.chm")); // no page yet
    telvane::test::writeFile(dir + "/Telvane.html", "<html></html>");
    EXPECT_TRUE(htmlHelpDisplayTopic(dir + "/Telvane.chm"));
    EXPECT_EQ(opened, std::vector<std::string>{dir + "/Telvane.html"});
    // Clearing the hook restores the default opener for later tests.
    setDocumentOpener(nullptr);

    ASSERT_TRUE(registerHtmlHelp(false));
    EXPECT_NE(k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ), ERROR_SUCCESS);
}

// FakeHelpViewer supplies a viewer with the given exit status, or no xdg-open on PATH. The return
// value says whether the viewer started; the callback later says whether the page was shown, which
// is true only for exit 0.
TEST(UiHtmlHelp, TheDesktopViewerTellsWhetherItShowedThePage)
{
    ensureApplication();
    std::string dir = telvane::test::makeTempDir("viewer-help");
    std::string page = dir + "/Telvane.html";
    telvane::test::writeFile(page, "<html></html>");
    struct Case {
        const char *what;
        std::optional<int> exitStatus; // none: no xdg-open on PATH
        bool started, shown;
    };
    const Case cases[] = {
        {"a viewer found", 0, true, true},
        {"no viewer found", 3, true, false},
        {"the viewer failed", 4, true, false},
        {"no xdg-open", std::nullopt, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        telvane::ui::testing::FakeHelpViewer viewer(
            telvane::test::makeTempDir("viewer" + std::to_string(n++)), c.exitStatus);
        std::optional<bool> shown;
        EXPECT_EQ(htmlHelpDisplayTopic(dir + "/Telvane.chm", [&](bool s) { shown = s; }),
                  c.started);
        // When nothing started, the callback never fires, so there is nothing to wait for.
        if (!c.started)
            continue;
        ASSERT_TRUE(telvane::ui::testing::processEventsUntil([&] { return shown.has_value(); }));
        EXPECT_EQ(*shown, c.shown);
        EXPECT_EQ(viewer.page(), page);
    }
}
