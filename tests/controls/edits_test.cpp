// The colour edit's idle and active colours (focus, mouse) and its black frame; the display-only
// edit that keys and clicks cannot act on; the sunken frame of the list-frame edit.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "controls/EditDiskPicBk.h"
#include "controls/EditError.h"
#include "controls/EditEx.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr COLORREF kEditIdle = RGB(250, 250, 250), kActive = RGB(255, 255, 255), kText = RGB(40, 40, 40);

QFont Unsmoothed() {
    QFont font("Arial");
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

TEST(EditEx, ActiveColoursFollowFocusAndMouseInsideABlackFrame) {
    WidgetHost host(QSize(300, 60));
    auto* edit = new CEditEx(&host);
    auto* other = new CEditEx(&host);
    edit->Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 130, 34), &host, 1097);
    other->Create(WS_CHILD | WS_VISIBLE, CRect(150, 10, 270, 34), &host, 1098);
    edit->setFont(Unsmoothed());
    edit->SetColors(kEditIdle, kActive, kText);
    edit->SetWindowText("12345");
    host.ShowActive();
    other->setFocus();

    auto background = [&] { return At(GrabInParent(edit), 110, 12); };
    struct Step {
        const char* what;
        std::function<void()> act;
        COLORREF expected;
    } steps[] = {
        {"idle", [] {}, kEditIdle},
        {"mouse over it", [&] { SendEnter(edit); }, kActive},
        {"mouse gone", [&] { SendLeave(edit); }, kEditIdle},
        {"focus", [&] { edit->setFocus(); }, kActive},
        {"focus, mouse in and out", [&] { SendEnter(edit); SendLeave(edit); }, kActive},
        {"focus lost", [&] { other->setFocus(); }, kEditIdle},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Hex(background()), Hex(step.expected)) << step.what;
        EXPECT_EQ(Hex(edit->CurrentBackground()), Hex(step.expected)) << step.what;
    }
    QImage image = GrabInParent(edit);
    for (QPoint p : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 23), QPoint(119, 23), QPoint(60, 0), QPoint(0, 12)})
        EXPECT_EQ(Hex(At(image, p)), Hex(RGB(0, 0, 0))) << "frame at " << p.x() << ", " << p.y();
    EXPECT_EQ(Hex(At(image, 1, 12)), Hex(kEditIdle)) << "client area starts inside the frame";
    EXPECT_GT(CountColour(image, QRect(1, 1, 118, 22), kText), 0) << "text colour";
}

// A one-line edit keeps its text off its frame: a blank margin of 2 pixels in the text area's colour
// between the edge and the first letter, and whole letters inside the client area; the colour edit
// of the file list's search box (18 pixels high, the view's font) and a plain one without an edge,
// as the disk range's. The frame of the list-frame edit keeps the whole window (below).
TEST(OneLineEdit, TextKeepsAMarginFromTheFrame) {
    const struct {
        const char* what;
        bool colourEdit;
        int edge;
        CRect rect;
    } cases[] = {
        {"search box", true, 1, CRect(10, 10, 210, 28)},
        {"range edit", false, 0, CRect(10, 10, 210, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WidgetHost host(QSize(240, 50));
        CEdit* edit = c.colourEdit ? new CEditEx(&host) : new CEdit(&host);
        edit->Create(WS_CHILD | WS_VISIBLE, c.rect, &host, 0);
        edit->SetNonClientEdge(c.edge);
        edit->setFont(GdiFont("Arial", 15, FW_LIGHT));
        edit->SetWindowText("WWgjy|");
        host.ShowActive();
        const QImage image = GrabInParent(edit);
        const COLORREF back = FromQColor(edit->palette().color(QPalette::Base));
        // The text's ink: what is neither the background nor the edge.
        QRect ink;
        for (int y = c.edge; y < image.height() - c.edge; ++y)
            for (int x = c.edge; x < image.width() - c.edge; ++x)
                if (At(image, x, y) != back) ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), c.edge + kOneLineEditMargin) << "the first letter's left edge";
        EXPECT_LE(ink.left(), c.edge + kOneLineEditMargin + 1) << "the first letter's left edge";
        for (int x = c.edge; x < c.edge + kOneLineEditMargin; ++x)
            EXPECT_EQ(CountColour(image, QRect(x, c.edge, 1, image.height() - 2 * c.edge), back), image.height() - 2 * c.edge)
                << "margin column " << x;
        const QRect client = QRect(edit->viewport()->geometry());
        EXPECT_TRUE(client.contains(ink)) << "letters cut: ink " << ink.top() << "-" << ink.bottom() << " in rows "
                                          << client.top() << "-" << client.bottom();
        guitest::SaveScreenshot(image, QString("one_line_edit_%1").arg(c.colourEdit ? "colour" : "plain"));
    }
}

TEST(EditError, KeysAndClicksDoNothing) {
    WidgetHost host(QSize(300, 80));
    auto* report = new CEditError(&host);
    auto* plain = new CEdit(&host);
    report->Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, CRect(10, 10, 280, 40), &host, 1074);
    plain->Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(10, 45, 280, 75), &host, 1075);
    host.ShowActive();
    for (CEdit* edit : {static_cast<CEdit*>(report), plain}) {
        edit->SetWindowText("The disk could not be read");
        QTextCursor start = edit->textCursor();
        start.setPosition(0);
        edit->setTextCursor(start);
    }
    // The plain edit shows what the actions would do.
    for (CEdit* edit : {static_cast<CEdit*>(report), plain}) {
        QWidget* area = edit->viewport();
        QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(80, 8));
        QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(80, 8));
        QTest::mouseClick(area, Qt::RightButton, Qt::NoModifier, QPoint(80, 8));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
    }
    EXPECT_EQ(report->textCursor().position(), 0);
    EXPECT_FALSE(report->textCursor().hasSelection());
    EXPECT_EQ(report->GetWindowText(), "The disk could not be read");
    EXPECT_NE(plain->textCursor().position(), 0);
    EXPECT_TRUE(plain->textCursor().hasSelection());
}

TEST(EditDiskPicBk, PaintsOnlyItsSunkenFrame) {
    WidgetHost host(QSize(140, 80));
    auto* frame = new CEditDiskPicBk(&host);
    frame->Create(WS_CHILD | WS_VISIBLE | WS_DISABLED, CRect(10, 10, 110, 60), &host, 0);
    frame->setFont(Unsmoothed());
    frame->SetWindowText("never shown");
    QImage image = GrabInParent(frame);
    const COLORREF light = RGB(212, 208, 200), grey = RGB(128, 128, 128), dark = RGB(64, 64, 64),
                   white = RGB(255, 255, 255);
    // Client 100 x 50: top and left darken inwards, bottom and right lighten inwards.
    struct Sample {
        QPoint at;
        COLORREF colour;
    } samples[] = {
        {{50, 0}, light}, {{0, 25}, light}, {{50, 1}, grey},  {{1, 25}, grey},  {{50, 2}, dark},
        {{2, 25}, dark},  {{99, 25}, white}, {{50, 49}, white}, {{98, 25}, light}, {{50, 48}, light},
        {{0, 49}, light}, {{99, 0}, light},
    };
    for (const Sample& s : samples) EXPECT_EQ(Hex(At(image, s.at)), Hex(s.colour)) << s.at.x() << ", " << s.at.y();
    EXPECT_EQ(CountColour(image, QRect(3, 3, 94, 44), RGB(0, 0, 0)), 0) << "no text";
    guitest::SaveScreenshot(image, "edit_disk_pic_bk");
}

}  // namespace
