// Every preparation and closing page of the flash wizard has its picture among the
// resources, drawn at the size the pages stretch, with the strip for the buttons plain.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <set>

namespace {

const char *const kPages[] = {
    "rz500-hardware-setup",
    "rz500-program-mode",
    "rz500-normal-mode",
    "6093k-step1-shut-down",
    "6093k-step2-locate-jumpers",
    "6093k-step3-move-jumpers",
    "6093k-step4-plug-in-serial-cable",
    "6093k-step5-power-down",
};

bool plain(const QImage &image, int top)
{
    for (int y = top; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, top))
                return false;
    return true;
}

TEST(FlashPictures, OnePerPageAtThePageSize)
{
    std::set<QString> expected;
    for (const char *page : kPages) {
        SCOPED_TRACE(page);
        const QString path = QString(":/flash/%1.png").arg(page);
        expected.insert(path);
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(480, 320));
        EXPECT_TRUE(plain(image, 280)) << "the strip for the page's buttons is drawn on";
        EXPECT_FALSE(plain(image, 40)) << "nothing drawn";
    }
    std::set<QString> present;
    for (QDirIterator it(":/flash"); it.hasNext();)
        present.insert(it.next());
    EXPECT_EQ(present, expected) << "a picture no page shows, or a page without one";
}

} // namespace
