// The product pages offscreen: the page each product number opens, steps by the arrows and the
// keys (both go forward), every transition effect ending exactly on its page, no close and no second
// step while one runs, the product page's link, and a screenshot of each page.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "app/WebSite.h"
#include "dialogs/DLGAdMain.h"
#include "gui_support.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"

namespace {

// Both sides of the comparisons are converted to RGB32, since QImage equality also needs matching
// formats.
QImage PagePicture(int page) { return LoadResourceBitmap(ProductPageInfo(page).bitmap).convertToFormat(QImage::Format_RGB32); }

// True only when the whole picture area equals the page's bitmap, so a single leftover pixel of a
// transition makes it false.
bool Shows(const CDLGAdMain& dialog, int page) {
    return dialog.PictureArea().convertToFormat(QImage::Format_RGB32) == PagePicture(page);
}

// Runs the event loop until the step is over, and returns false if the limit of 20000 passes
// first. Callers assert on the result, because the checks after it need a finished page.
bool WaitForStep(const CDLGAdMain& dialog) {
    return guitest::PumpUntil([&] { return !dialog.IsStepping(); }, 20000);
}

TEST(DLGAdMain, ProductNumbersOpenTheirPagesWithAScreenshotEach) {
    struct Case {
        int product, opens, next;
    };
    // Numbers outside 1 to 8, here 0, 9 and -3, open page 1. The page after 8 is 1 again.
    const Case cases[] = {{1, 1, 2}, {2, 2, 3}, {3, 3, 4}, {4, 4, 5}, {5, 5, 6}, {6, 6, 7}, {7, 7, 8},
                          {8, 8, 1}, {0, 1, 2}, {9, 1, 2}, {-3, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        CDLGAdMain dialog;
        dialog.SetProduct(c.product);
        dialog.show();
        guitest::PumpEvents();
        const QImage shot = guitest::Grab(&dialog);
        EXPECT_EQ(dialog.CurrentPage(), c.opens);
        EXPECT_EQ(dialog.NextPage(), c.next);
        EXPECT_TRUE(Shows(dialog, c.opens));
        EXPECT_EQ(dialog.NameStatic()->text(), ProductPageInfo(c.opens).name);
        EXPECT_EQ(dialog.DescriptionStatic()->text(), ProductPageInfo(c.opens).description);
        // The picture on screen at the picture area, the arrows' faces at the sides.
        EXPECT_EQ(shot.copy(dialog.PictureRect()).convertToFormat(QImage::Format_RGB32), PagePicture(c.opens));
        EXPECT_EQ(dialog.PreButton()->geometry(), QRect(0, 0, 60, 430));
        EXPECT_EQ(dialog.NextButton()->geometry(), QRect(680, 0, 60, 430));
        // The left arrow button sits at (0, 0), so a point in the dialog is the same point in the
        // button's face bitmap and the two pixels can be compared directly.
        EXPECT_EQ(shot.pixelColor(30, 215).rgb(), LoadResourceBitmap(596).pixelColor(30, 215).rgb());
        EXPECT_EQ(shot.pixelColor(dialog.width() - 5, dialog.height() - 3), QColor(133, 133, 133));
        // The out-of-range numbers show page 1 again, so they take no screenshot of their own.
        if (c.product >= 1 && c.product <= 8) guitest::SaveScreenshot(shot, QString("product_page_%1").arg(c.product));
        // No effect chooser is set here, so the step runs with whichever effect the dialog picks
        // and only its end result is checked.
        dialog.NextButton()->click();
        ASSERT_TRUE(WaitForStep(dialog));
        EXPECT_EQ(dialog.CurrentPage(), c.next);
        EXPECT_TRUE(Shows(dialog, c.next));
        dialog.close();
    }
}

TEST(DLGAdMain, PreNextAndTheArrowKeysAllStepForward) {
    CDLGAdMain dialog;
    dialog.SetProduct(6);
    dialog.show();
    guitest::PumpEvents();
    int effect = 0;
    // The eight steps ask for effects 0 to 7 in turn, so the run does not depend on the dialog's
    // own choice.
    dialog.SetEffectChooser([&] { return effect++ % 12; });
    // Eight steps, by button and by key, come back to the first page.
    const std::vector<int> expected = {7, 8, 1, 2, 3, 4, 5, 6};
    // The remainder of i by 4 picks the way to step: Next, Pre, the Right key, the Left key. Each
    // is used twice, and page 8 is followed by page 1.
    for (size_t i = 0; i < expected.size(); ++i) {
        switch (i % 4) {
        case 0: QTest::mouseClick(dialog.NextButton(), Qt::LeftButton); break;
        case 1: QTest::mouseClick(dialog.PreButton(), Qt::LeftButton); break;
        case 2: QTest::keyClick(&dialog, Qt::Key_Right); break;
        // This key goes to the button instead of the dialog, so the step also has to work when a
        // child widget receives the key.
        default: QTest::keyClick(dialog.NextButton(), Qt::Key_Left); break;
        }
        ASSERT_TRUE(WaitForStep(dialog));
        EXPECT_EQ(dialog.CurrentPage(), expected[i]) << "step " << i;
        EXPECT_TRUE(Shows(dialog, expected[i])) << "step " << i;
    }
    // Keys that end or move other dialogs do nothing here.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown})
        QTest::keyClick(&dialog, key);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.CurrentPage(), 6);
}

TEST(DLGAdMain, EveryEffectEndsOnItsPageAndHoldsTheDialogWhileItRuns) {
    struct Case {
        int number, plays;
    };
    // 1 to 8, 11 and 12 play themselves and 10 plays 2. The other numbers tried, including
    // negative and too large ones, play 8.
    const Case mapping[] = {{-1, 8}, {0, 8}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},  {6, 6},
                            {7, 7},  {8, 8}, {9, 8}, {10, 2}, {11, 11}, {12, 12}, {13, 8}};
    for (const Case& c : mapping) EXPECT_EQ(TransitionEffect(c.number), c.plays) << c.number;

    CDLGAdMain dialog;
    dialog.SetProduct(1);
    dialog.show();
    guitest::PumpEvents();
    for (int effect : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) {
        SCOPED_TRACE(effect);
        // Both are read before OnNext, because the step changes the current page as soon as it
        // starts.
        const int from = dialog.CurrentPage(), to = dialog.NextPage();
        dialog.SetEffectChooser([effect] { return effect; });
        // OnNext returns with the transition still running, so the checks below see the dialog in
        // the middle of a step: the page number is already the new one while the picture is not.
        dialog.OnNext();
        EXPECT_TRUE(dialog.IsStepping());
        EXPECT_EQ(dialog.CurrentPage(), to);
        // Halfway the area holds neither the old picture nor, yet, the whole new one.
        EXPECT_FALSE(Shows(dialog, to));
        EXPECT_FALSE(Shows(dialog, from));
        EXPECT_FALSE(dialog.PreButton()->isEnabled());
        EXPECT_FALSE(dialog.NextButton()->isEnabled());
        EXPECT_FALSE(dialog.CanClose());
        if (effect == 5) guitest::SaveScreenshot(guitest::Grab(&dialog), "product_page_transition");
        // Closing, rejecting and a further arrow key are tried while the step runs; the dialog
        // must stay visible and on the same page.
        dialog.close();
        dialog.reject();
        QTest::keyClick(&dialog, Qt::Key_Right);  // no second step while one runs
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.CurrentPage(), to);
        ASSERT_TRUE(WaitForStep(dialog));
        EXPECT_TRUE(Shows(dialog, to));
        EXPECT_TRUE(dialog.PreButton()->isEnabled());
        EXPECT_TRUE(dialog.NextButton()->isEnabled());
        // The busy mark has to be back at zero after each step.
        EXPECT_EQ(g_bSlideshowBusy.load(), 0);
    }
    // With no step running the same close call now works.
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DLGAdMain, OpenButtonOpensTheShownProductsPage) {
    std::vector<QString> opened;
    // Records the targets in the order of the clicks. The previous handler is put back before the
    // vector it refers to is gone.
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    CDLGAdMain dialog;
    dialog.SetProduct(3);
    dialog.show();
    guitest::PumpEvents();
    EXPECT_EQ(dialog.OpenButton()->geometry(), QRect(dialog.width() - 227, dialog.height() - 60, 222, 55));
    QTest::mouseClick(dialog.OpenButton(), Qt::LeftButton);
    dialog.SetEffectChooser([] { return 3; });
    dialog.OnNext();
    ASSERT_TRUE(WaitForStep(dialog));
    QTest::mouseClick(dialog.OpenButton(), Qt::LeftButton);
    SetUrlOpenHandler(previous);
    // The button follows the page on show: page 3 at first, then page 4 after one step, both built
    // from the page table.
    EXPECT_EQ(opened, (std::vector<QString>{QString::fromStdString(WebSitePage(ProductPageInfo(3).webPage)),
                                            QString::fromStdString(WebSitePage(ProductPageInfo(4).webPage))}));
}

}  // namespace
