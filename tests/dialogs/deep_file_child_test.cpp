// The deep-scan type panel in a host window, as a user ticks it: the six headers and 41 boxes laid
// out on the first tick, a header click setting its group, the codes ApplyTypes hands the engine
// (the html pages included) with the nothing-selected flag, the 5-pixel scrolling and its return
// to the top, and the keys that do not end the panel.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include <set>
#include <vector>

#include "dialogs/DLGDeepFileChild.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

// Reads the flags straight from the engine as an ordered set, starting at index 0. Comparing whole
// sets means a flag left over from earlier, or one set at index 0, fails a test just as a missing
// code does.
std::set<int> SelectedChildCodes(const CRecoveryEngine& engine) {
    std::set<int> codes;
    for (int code = 0; code < kCarveFlagCount; ++code)
        if (engine.m_DeepTypeFlags[code]) codes.insert(code);
    return codes;
}

// The panel gets host_ as its parent and is not deleted here. engine_ is declared before host_, so
// it is destroyed after it; keep that order, as the panel holds the engine's address.
class DeepFileChildPanel : public ::testing::Test {
protected:
    void SetUp() override {
        host_.resize(660, 560);
        host_.setWindowTitle("deep scan types");
        panel_ = new CDLGDeepFileChild(&host_, &engine_);
        panel_->Create();
        host_.show();
        // Creation goes on while events are pumped, so nothing may be read from the panel before
        // state 2. A failed ASSERT in SetUp keeps the test body from running on a half-made panel.
        ASSERT_TRUE(guitest::PumpUntil([&] { return panel_->CreationState() == 2; }));
        // Each box's check box comes on its own first tick.
        ASSERT_TRUE(guitest::PumpUntil([&] {
            for (int i = 0; i < CDLGDeepFileChild::kTypeCount; ++i)
                if (!panel_->TypeBox(i)->CheckBox()) return false;
            return true;
        }));
        // A selection an earlier scan left, to see what ApplyTypes replaces.
        engine_.m_DeepTypeFlags[kCarveJpg] = 1;
    }

    // The caption must match exactly. A miss is recorded as a failure but returns 0, so the caller
    // still has a valid index and the test runs on, already failed.
    int BoxOf(const char* caption) {
        for (int i = 0; i < CDLGDeepFileChild::kTypeCount; ++i)
            if (panel_->TypeBox(i)->GetWindowText() == caption) return i;
        ADD_FAILURE() << "no box " << caption;
        return 0;
    }
    // A click on the caption, where a user aims.
    static void Click(CCheckInStatic* control) { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(30, 9)); }

    CRecoveryEngine engine_;
    QWidget host_;
    CDLGDeepFileChild* panel_ = nullptr;
};

TEST_F(DeepFileChildPanel, HeadersAndBoxesAreLaidOutOnTheFirstTick) {
    guitest::SaveScreenshot(guitest::Grab(&host_), "deep_file_child");
    // The rectangles are given by their inclusive corners: (20, 20) to (219, 39) is 200 wide and
    // 20 high.
    struct Header {
        const char* caption;
        UINT id;
        QRect rect;
        std::vector<const char*> boxes;
    };
    // In the panel's own order, which the control IDs do not follow: index 0 has 1145 and index 1
    // has 1144.
    const Header headers[] = {
        {"Office Files   *.*  ", 1145, QRect(QPoint(20, 20), QPoint(219, 39)),
         {"*.doc", "*.docx", "*.xls", "*.xlsx", "*.ppt", "*.pptx", "*.pst"}},
        {"Pictures   *.*  ", 1144, QRect(QPoint(20, 93), QPoint(119, 112)),
         {"*.jpg", "*.gif", "*.png", "*.bmp", "*.cur", "*.ico", "*.emf", "*.wmf", "*.tif"}},
        {"Musics   *.*  ", 1146, QRect(QPoint(20, 166), QPoint(119, 185)), {"*.mp3", "*.wma", "*.mid", "*.wav"}},
        {"Video/Films   *.*  ", 1147, QRect(QPoint(20, 239), QPoint(149, 258)),
         {"*.mov", "*.mp4", "*.avi", "*.wmv", "*.3gp4"}},
        {"Compressed Files   *.*  ", 1148, QRect(QPoint(20, 312), QPoint(169, 331)), {"*.zip", "*.rar", "*.cab", "*.jar"}},
        {"Other Files   *.*  ", 1149, QRect(QPoint(20, 385), QPoint(149, 404)),
         {"*.vsd", "*.flv", "*.ani", "*.max", "*.3ds", "*.cdr", "*.msi", "*.htm", "*.hlp", "*.chm", "*.swf", "*.ma"}},
    };
    // Runs on across the groups, since the panel numbers its boxes in one sequence: the seven
    // office boxes are 0 to 6, the nine pictures 7 to 15, and "*.mp3" is 16.
    int box = 0;
    for (int g = 0; g < CDLGDeepFileChild::kGroupCount; ++g) {
        const Header& h = headers[g];
        SCOPED_TRACE(h.caption);
        CCheckInStatic* header = panel_->Header(g);
        EXPECT_EQ(header->GetWindowText(), h.caption);
        EXPECT_EQ(header->GetDlgCtrlID(), h.id);
        EXPECT_EQ(header->geometry(), h.rect);
        EXPECT_EQ(header->font().family(), "Arial");
        for (size_t k = 0; k < h.boxes.size(); ++k, ++box) {
            CCheckInStatic* typeBox = panel_->TypeBox(box);
            EXPECT_EQ(typeBox->GetWindowText(), h.boxes[k]);
            // The boxes share ID 0, so they can be told apart only by index or caption.
            EXPECT_EQ(typeBox->GetDlgCtrlID(), 0u);
            // Nine boxes to a row, 76 pixels apart, with rows 28 apart. QRect::bottom() is the
            // last row inside the header, hence the 1 before the gap of 5. "*.chm" is k = 9 in the
            // last group: x = 20, y = 404 + 1 + 5 + 28 = 438.
            const int x = 20 + 76 * int(k % 9), y = h.rect.bottom() + 1 + 5 + 28 * int(k / 9);
            EXPECT_EQ(typeBox->geometry(), QRect(x, y, 56, 18)) << h.boxes[k];
            EXPECT_EQ(typeBox->GetCheck(), 0);
        }
    }
    EXPECT_EQ(box, 41);
    // The second row of the last group, and every code 1 to 41 once.
    EXPECT_EQ(panel_->TypeBox(BoxOf("*.chm"))->geometry(), QRect(QPoint(20, 438), QPoint(75, 455)));
    std::set<int> codes;
    for (int i = 0; i < CDLGDeepFileChild::kTypeCount; ++i) codes.insert(panel_->TypeCode(i));
    // 41 distinct integers with 1 as the lowest and 41 as the highest leave no gap and no
    // duplicate.
    EXPECT_EQ(codes.size(), 41u);
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), 41);
    EXPECT_EQ(panel_->TypeCode(BoxOf("*.htm")), kCarveHtm);
    EXPECT_EQ(panel_->TypeCode(BoxOf("*.ma")), kCarveMaya);
    // SetUp has left the JPEG flag set in the engine, so this value does not mirror the engine's
    // flags.
    EXPECT_TRUE(panel_->IsNothingSelected()) << "set when the panel opens";
}

TEST_F(DeepFileChildPanel, AHeaderSetsItsGroupAndLeavesTheOthers) {
    // The loops below rely on the music boxes being consecutive, from "*.mp3" to "*.wav". "*.gif"
    // and "*.zip" stand for groups on either side of them.
    const int mp3 = BoxOf("*.mp3"), wav = BoxOf("*.wav"), gif = BoxOf("*.gif"), zip = BoxOf("*.zip");
    Click(panel_->TypeBox(gif));
    CCheckInStatic* musics = panel_->Header(2);
    ASSERT_EQ(musics->GetWindowText(), "Musics   *.*  ");
    Click(musics);
    EXPECT_EQ(musics->GetCheck(), 1);
    for (int i = mp3; i <= wav; ++i) EXPECT_EQ(panel_->TypeBox(i)->GetCheck(), 1) << panel_->TypeBox(i)->GetWindowText().toStdString();
    EXPECT_EQ(panel_->TypeBox(gif)->GetCheck(), 1);
    EXPECT_EQ(panel_->TypeBox(zip)->GetCheck(), 0);
    EXPECT_EQ(panel_->Header(1)->GetCheck(), 0) << "the pictures header is not set by its box";
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(&host_), "deep_file_child_musics");

    // The second click clears the whole group, a box already cleared by hand included.
    Click(panel_->TypeBox(mp3));
    // The header is still checked although one of its boxes is not, so this click unchecks it. The
    // boxes take the header's new state; flipping each one would check "*.mp3" again.
    Click(musics);
    EXPECT_EQ(musics->GetCheck(), 0);
    for (int i = mp3; i <= wav; ++i) EXPECT_EQ(panel_->TypeBox(i)->GetCheck(), 0);
    EXPECT_EQ(panel_->TypeBox(gif)->GetCheck(), 1) << "other groups keep their checks";
}

TEST_F(DeepFileChildPanel, ApplyTypesHandsTheCheckedCodesToTheEngine) {
    struct Case {
        const char* what;
        std::vector<const char*> boxes;
        int header;  // clicked after the boxes; -1 for none
        std::set<int> codes;
        BOOL nothing;
    };
    const Case cases[] = {
        {"only the html pages", {"*.htm"}, -1, {kCarveHtm}, FALSE},
        {"nothing", {}, -1, {}, TRUE},
        {"a header", {}, 2, {kCarveMp3, kCarveWma, kCarveMid, kCarveWav}, FALSE},
        {"boxes of two groups", {"*.ma", "*.doc", "*.3gp4"}, -1, {kCarveMaya, kCarveDoc, kCarve3gp4}, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one panel, so each starts from cleared controls. A header left checked
        // would turn the next click on it into a clearing of its group.
        for (int i = 0; i < CDLGDeepFileChild::kTypeCount; ++i) panel_->TypeBox(i)->SetCheck(0);
        for (int g = 0; g < CDLGDeepFileChild::kGroupCount; ++g) panel_->Header(g)->SetCheck(0);
        // Set again for each case because ApplyTypes clears it. No case expects this code, so
        // "nothing" also proves that an empty selection wipes the old one.
        engine_.m_DeepTypeFlags[kCarveJpg] = 1;
        for (const char* caption : c.boxes) Click(panel_->TypeBox(BoxOf(caption)));
        if (c.header >= 0) Click(panel_->Header(c.header));
        panel_->ApplyTypes();
        EXPECT_EQ(SelectedChildCodes(engine_), c.codes);
        EXPECT_EQ(panel_->IsNothingSelected(), c.nothing);
    }
}

TEST_F(DeepFileChildPanel, ScrollingMovesTheContentFivePixelsALineAndBack) {
    std::vector<QPoint> created;
    // Headers first, then boxes, in a fixed order, so that the same index in two snapshots is the
    // same control.
    auto positions = [&] {
        std::vector<QPoint> now;
        for (int g = 0; g < CDLGDeepFileChild::kGroupCount; ++g) now.push_back(panel_->Header(g)->pos());
        for (int i = 0; i < CDLGDeepFileChild::kTypeCount; ++i) now.push_back(panel_->TypeBox(i)->pos());
        return now;
    };
    created = positions();
    const int clientHeight = panel_->ClientRect().height();
    const int maximum = panel_->ScrollMaximum();
    // Both divisions drop the remainder: a height of 555 gives 277, then 55 lines. The range thus
    // covers about half the client height at 5 pixels a line.
    EXPECT_EQ(maximum, (clientHeight / 2) / 5);
    EXPECT_EQ(panel_->ScrollPosition(), 0);

    // The down arrow: one line.
    QScrollBar* bar = panel_->ScrollBar();
    // Four pixels above the bar's lower end lies on the arrow button; the page clicks below aim 24
    // pixels in, past it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
    EXPECT_EQ(panel_->ScrollPosition(), 1);
    std::vector<QPoint> moved = positions();
    for (size_t i = 0; i < created.size(); ++i) EXPECT_EQ(moved[i], created[i] - QPoint(0, 5));
    EXPECT_EQ(bar->value(), 1);

    // Pages down to the bottom, then up to the top.
    for (int i = 0; i < 20 && panel_->ScrollPosition() < maximum; ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 24));
    // The loop above gives up after 20 clicks, so a bar that stops moving fails here instead of
    // hanging the test.
    EXPECT_EQ(panel_->ScrollPosition(), maximum);
    moved = positions();
    // Measured from the first snapshot, not the last one, so a rounding drift over many steps
    // would show.
    for (size_t i = 0; i < created.size(); ++i) EXPECT_EQ(moved[i], created[i] - QPoint(0, 5 * maximum));
    guitest::SaveScreenshot(guitest::Grab(&host_), "deep_file_child_bottom");
    // Pages up through the trough above the thumb, lines through the arrow once the thumb is there.
    for (int i = 0; i < 80 && panel_->ScrollPosition() > 0; ++i) {
        // An unchanged position means the click hit the thumb and not the trough, so the arrow
        // takes over.
        const int before = panel_->ScrollPosition();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 24));
        if (panel_->ScrollPosition() == before) QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 4));
    }
    EXPECT_EQ(panel_->ScrollPosition(), 0);
    EXPECT_EQ(positions(), created);
}

TEST_F(DeepFileChildPanel, ScrollCodesStepWithinTheRange) {
    const int maximum = panel_->ScrollMaximum(), page = panel_->ScrollPage();
    // The table needs room: a thumb position of 7 has to lie inside the range, with lines left
    // beyond it.
    ASSERT_GT(maximum, 10);
    using P = CDLGDeepFileChild;
    struct Step {
        UINT code;
        int thumb;
        int position;
    };
    // Each step starts where the one before ended, so the order matters. The thumb value counts
    // only for kThumbTrack: kThumbPosition with 3 leaves the position at 7. Steps past either end
    // stay at 0 or at the maximum.
    const Step steps[] = {
        {P::kLineUp, 0, 0},         {P::kLineDown, 0, 1},  {P::kLineDown, 0, 2},       {P::kThumbTrack, 7, 7},
        {P::kEndScroll, 0, 7},      {P::kThumbPosition, 3, 7}, {P::kPageUp, 0, 0},     {P::kPageDown, 0, page},
        {P::kBottom, 0, maximum},   {P::kLineDown, 0, maximum}, {P::kPageDown, 0, maximum}, {P::kTop, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "code " << step.code);
        panel_->OnVScroll(step.code, step.thumb);
        EXPECT_EQ(panel_->ScrollPosition(), step.position);
        // The first header rests at y = 20; at position 7 it is at 20 - 35 = -15, above the
        // visible area.
        EXPECT_EQ(panel_->Header(0)->y(), 20 - 5 * step.position);
        EXPECT_EQ(panel_->ScrollBar()->value(), step.position);
    }
}

TEST_F(DeepFileChildPanel, KeysDoNotEndThePanel) {
    panel_->Header(0)->setFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_PageDown, Qt::Key_Down}) {
        // Sent to the panel itself and to a child, since Qt passes a key the child ignores on to
        // its parent.
        QTest::keyClick(panel_, key);
        QTest::keyClick(panel_->Header(0), key);
    }
    EXPECT_TRUE(panel_->isVisible());
    // Page Down and Down were among the keys, and they must not scroll the panel either.
    EXPECT_EQ(panel_->ScrollPosition(), 0);
}

}  // namespace
