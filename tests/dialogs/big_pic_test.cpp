// The "View As Image" window: its outer size and place (frame included) from the picture and the
// work area, the picture control's size, keys that do not close it, and a file that is no picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QTimer>

#include "dialogs/BigPic.h"
#include "gui_support.h"
#include "support/support.h"

namespace {

TEST(BigPicture, SizedToThePictureWithinTheWorkArea) {
    testsupport::TempDir folder;
    const auto saved = CDLGBigPic::s_workArea;
    CDLGBigPic::s_workArea = [] { return QRect(0, 0, 1280, 984); };
    struct Case {
        int width, height;  // 0: a file that is no picture
        QRect window;       // frame included
        QSize control;
    };
    const Case cases[] = {
        {640, 480, QRect(320, 252, 648, 504), QSize(640, 480)},
        {50, 30, QRect(590, 442, 108, 124), QSize(100, 100)},
        {1280, 400, QRect(0, 0, 1280, 984), QSize(1280, 984)},
        {0, 0, QRect(590, 442, 108, 124), QSize(100, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string path = folder / "picture.png";
        if (c.width) {
            QImage image(c.width, c.height, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            ASSERT_TRUE(image.save(QString::fromStdString(path)));
        } else {
            testsupport::WriteWholeFile(path, {'n', 'o', 't'});
        }
        CDLGBigPic dialog;
        dialog.SetImagePath(QString::fromStdString(path));
        QRect window, client;
        QSize control;
        bool openAfterKeys = false;
        QTimer::singleShot(50, &dialog, [&] {
            window = dialog.frameGeometry();
            client = dialog.geometry();
            control = dialog.Picture()->size();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QTest::keyClick(&dialog, Qt::Key_Return);
            openAfterKeys = dialog.isVisible();
            if (c.width == 640) guitest::SaveScreenshot(guitest::Grab(&dialog), "view_as_image");
            dialog.reject();
        });
        dialog.DoModal();
        EXPECT_TRUE(openAfterKeys);
        EXPECT_EQ(dialog.WindowRect(), c.window);
        EXPECT_EQ(window, c.window) << "the frame, not the client area, takes the size";
        EXPECT_TRUE(window.contains(client)) << "the client area lies inside the frame";
        EXPECT_EQ(control, c.control);
    }
    CDLGBigPic::s_workArea = saved;
}

}  // namespace
