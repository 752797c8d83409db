// A click on a file-list check box, at every part of the box and just outside it, after a Fast
// Scan of the demo disk's FAT32 volume: the drawn tick, the list's check, the file's node, the
// folder tree and the ticked totals always agree, Space ticks the selected row the same way, and a
// file ticked by a click on the box's edge is written by Save Files.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "app/FilterSettings.h"
#include "app/RecoverServices.h"
#include "app/RecoveryDialogs.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTypes.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery_window.h"

using namespace testsupport;
using namespace recoverywindow;

namespace {

namespace fs = std::filesystem;

// Where a click lands relative to the check-box square of a row (its pixels run from left to
// right - 1 and from top to bottom - 1).
enum class At { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kLeftEdge, kRightEdge, kTopEdge, kBottomEdge,
                kCentre, kLeftOutside, kRightOutside, kAboveOutside, kBelowOutside };

// What the user and the recovery see of one row.
struct RowSeen {
    bool drawnTick;
    int listCheck;
    int nodeCheck;
    bool operator==(const RowSeen&) const = default;
    friend void PrintTo(const RowSeen& r, std::ostream* out) {
        *out << "{drawn tick " << r.drawnTick << ", list check " << r.listCheck << ", node check " << r.nodeCheck << "}";
    }
};

class ListCheckClick : public FastScanWindow {
protected:
    void SetUp() override {
        FastScanWindow::SetUp();
        if (IsSkipped()) return;
        g_u64CheckedFileCount = 0;
        g_u64CheckedBytes = 0;
        ModalUser user;
        user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "FAT32"); };
        ScopedMessageBoxes boxes;
        ClickFastScan();
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        // The top folder's entries in the list.
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
        ASSERT_GE(Files().GetItemCount(), 3);
    }
    CListCtrlEx& Files() { return List()->m_listFiles; }
    // From the list's client coordinates (the header included) to its viewport's.
    QPoint ToViewport(int x, int y) {
        const QPoint offset = Files().viewport()->geometry().topLeft() - Files().contentsRect().topLeft();
        return QPoint(x, y) - offset;
    }
    CRect Square(int row) {
        CRect box;
        EXPECT_TRUE(Files().GetCheckBoxRect(row, 0, &box));
        return box;
    }
    QPoint PointAt(int row, At at) {
        const CRect b = Square(row);
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        const int l = b.left, r = b.right - 1, t = b.top, bo = b.bottom - 1;
        switch (at) {
        case At::kTopLeft: return ToViewport(l, t);
        case At::kTopRight: return ToViewport(r, t);
        case At::kBottomLeft: return ToViewport(l, bo);
        case At::kBottomRight: return ToViewport(r, bo);
        case At::kLeftEdge: return ToViewport(l, cy);
        case At::kRightEdge: return ToViewport(r, cy);
        case At::kTopEdge: return ToViewport(cx, t);
        case At::kBottomEdge: return ToViewport(cx, bo);
        case At::kCentre: return ToViewport(cx, cy);
        case At::kLeftOutside: return ToViewport(l - 1, cy);
        case At::kRightOutside: return ToViewport(r + 1, cy);
        case At::kAboveOutside: return ToViewport(cx, t - 1);
        case At::kBelowOutside: return ToViewport(cx, bo + 1);
        }
        return {};
    }
    // Clicks as a user would; the click is carried on at once.
    void ClickAt(QPoint point) {
        QTest::mouseClick(Files().viewport(), Qt::LeftButton, {}, point);
        guitest::PumpEvents();
    }
    // A pixel of the tick colour inside the drawn box (2 pixels inside the square at the top and
    // bottom, as wide as it is high), where the row's picture never reaches.
    bool DrawnTick(int row) {
        const QImage shot = guitest::Grab(Files().viewport());
        const CRect b = Square(row);
        const int side = b.Height() - 4;
        const QRect drawn(ToViewport(b.left, b.top + 2), QSize(side, side));
        for (int y = drawn.top(); y <= drawn.bottom(); ++y)
            for (int x = drawn.left(); x <= drawn.right(); ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) == (qRgb(255, 51, 51) & 0xFFFFFF)) return true;
        return false;
    }
    RowSeen Seen(int row) {
        const auto* node = reinterpret_cast<const FatNode*>(Files().GetItemData(row));
        return {DrawnTick(row), Files().GetCheck(row, 0), node ? node->checkState : -1};
    }
    int TopItemState() { return int(Tree().GetItemState(Tree().GetRootItem(), TVIS_STATEIMAGEMASK) >> 12); }
};

// The square of the middle row: every pixel of it ticks that row; one pixel to its left or
// right ticks nothing, one pixel above or below lies in the neighbour's square and ticks that
// row alone. After each click the ticked row is seen the same way everywhere, and a click on
// its centre clears all of it again.
TEST_F(ListCheckClick, TheDrawnTickTheNodeTheTreeAndTheTotalAgreeWhereverTheBoxIsClicked) {
    constexpr int kRow = 1;
    struct Case {
        const char* name;
        At at;
        int tickedRow;  // -1: none
    } cases[] = {
        {"top-left corner", At::kTopLeft, kRow},         {"top-right corner", At::kTopRight, kRow},
        {"bottom-left corner", At::kBottomLeft, kRow},   {"bottom-right corner", At::kBottomRight, kRow},
        {"left edge", At::kLeftEdge, kRow},              {"right edge", At::kRightEdge, kRow},
        {"top edge", At::kTopEdge, kRow},                {"bottom edge", At::kBottomEdge, kRow},
        {"centre", At::kCentre, kRow},                   {"one pixel left of it", At::kLeftOutside, -1},
        {"one pixel right of it", At::kRightOutside, -1}, {"one pixel above it", At::kAboveOutside, kRow - 1},
        {"one pixel below it", At::kBelowOutside, kRow + 1},
    };
    const RowSeen clear{false, 0, 0}, ticked{true, 2, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickAt(PointAt(kRow, c.at));
        for (int row : {kRow - 1, kRow, kRow + 1}) EXPECT_EQ(Seen(row), row == c.tickedRow ? ticked : clear) << row;
        if (c.at == At::kTopLeft)
            guitest::SaveScreenshot(guitest::Grab(frame_.get()), "recovery_list_ticked_by_the_box_corner");
        if (c.tickedRow < 0) {
            EXPECT_EQ(g_u64CheckedFileCount, 0u);
            EXPECT_EQ(TopItemState(), 1);
            continue;
        }
        const uint64_t size = Files().GetItemText(c.tickedRow, 1).toULongLong();
        EXPECT_EQ(g_u64CheckedFileCount, 1u);
        EXPECT_EQ(g_u64CheckedBytes, size);
        EXPECT_EQ(List()->m_strStatus.toStdString(),
                  ("Total recovered files size : " + CViewDaraRecoveryListTree::FormatFileSize(size)).toStdString());
        EXPECT_EQ(TopItemState(), 2) << "the top folder shows partly ticked";

        ClickAt(PointAt(c.tickedRow, At::kCentre));
        EXPECT_EQ(Seen(c.tickedRow), clear);
        EXPECT_EQ(g_u64CheckedFileCount, 0u);
        EXPECT_EQ(g_u64CheckedBytes, 0u);
        EXPECT_EQ(TopItemState(), 1);
    }
}

// Space ticks the selected row as a click on its box does: the drawn tick, the node, the folder
// tree and the total follow, a second Space clears them, and the disabled placeholder row of an
// empty folder keeps its box.
TEST_F(ListCheckClick, SpaceTicksTheSelectedRowAsAClickOnItsBoxDoes) {
    constexpr int kRow = 1;
    // The row's name clicked: selected, previewed, the list has the keyboard.
    const QRect name = Files().visualRect(Files().model()->index(kRow, 0));
    ClickAt(QPoint(name.right() - 10, name.center().y()));
    ASSERT_EQ(Files().GetNextItem(-1, LVNI_SELECTED), kRow);
    auto press = [&] {
        QTest::keyClick(&Files(), Qt::Key_Space);
        QTest::qWait(60);  // a few ticks of the list's timer
    };
    const RowSeen clear{false, 0, 0}, ticked{true, 2, 1};
    const uint64_t size = Files().GetItemText(kRow, 1).toULongLong();
    press();
    for (int row : {kRow - 1, kRow, kRow + 1}) EXPECT_EQ(Seen(row), row == kRow ? ticked : clear) << row;
    EXPECT_EQ(Files().GetNextItem(-1, LVNI_SELECTED), kRow) << "Space moved the selection";
    EXPECT_EQ(g_u64CheckedFileCount, 1u);
    EXPECT_EQ(g_u64CheckedBytes, size);
    EXPECT_EQ(List()->m_strStatus.toStdString(),
              ("Total recovered files size : " + CViewDaraRecoveryListTree::FormatFileSize(size)).toStdString());
    EXPECT_EQ(TopItemState(), 2) << "the top folder shows partly ticked";
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "recovery_list_ticked_by_space");
    press();
    EXPECT_EQ(Seen(kRow), clear);
    EXPECT_EQ(g_u64CheckedFileCount, 0u);
    EXPECT_EQ(g_u64CheckedBytes, 0u);
    EXPECT_EQ(TopItemState(), 1);

    // Nothing passes the filter: the disabled placeholder row keeps its box under Space.
    RecoveryDialogMakers makers = RecoveryDialogs();
    const RecoveryDialogMakers saved = makers;
    makers.runFilter = [](QWidget*, FilterSettings* out) {
        *out = FilterSettings{};
        out->useFilter = out->byName = 1;
        out->patterns = "*.msi,*.hlp,*.chm";
        return IDOK;
    };
    SetRecoveryDialogMakers(makers);
    QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    SetRecoveryDialogMakers(saved);
    ASSERT_EQ(Files().GetItemText(0, 0), kNoDeletedFileText);
    Files().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    press();
    EXPECT_EQ(Files().GetCheck(0, 0), 0);
    EXPECT_FALSE(Files().IsItemEnabled(0, 0));
    EXPECT_EQ(g_u64CheckedFileCount, 0u);
}

// After a preview the keys go where they went before it, as the user pressed them in the window:
// Space ticks the row picked with the mouse or with the arrow keys, the arrows move in the list,
// and nothing reaches the search edit.
TEST_F(ListCheckClick, KeysStayWithTheListAfterAPreview) {
    frame_->activateWindow();
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame_->isActiveWindow(); }, 2000));
    const QRect name = Files().visualRect(Files().model()->index(0, 0));
    ClickAt(QPoint(name.right() - 10, name.center().y()));
    ASSERT_EQ(Files().GetNextItem(-1, LVNI_SELECTED), 0);
    struct Case {
        const char* name;
        Qt::Key key;
        int selected;    // the selected row afterwards
        int tickedRows;  // how many rows are ticked afterwards
    } cases[] = {{"Space", Qt::Key_Space, 0, 1}, {"Down", Qt::Key_Down, 1, 1}, {"Space", Qt::Key_Space, 1, 2},
                 {"Down", Qt::Key_Down, 2, 2},   {"Up", Qt::Key_Up, 1, 2},     {"Space", Qt::Key_Space, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(frame_->windowHandle(), c.key);
        ASSERT_TRUE(guitest::PumpUntil([&] { return List()->m_bKeyPreviewPending == 0; }, 2000));
        QTest::qWait(30);  // a few ticks of the list's timer
        EXPECT_EQ(QApplication::focusWidget(), &Files()) << "the keys went elsewhere";
        EXPECT_EQ(Files().GetNextItem(-1, LVNI_SELECTED), c.selected);
        int ticked = 0;
        uint64_t bytes = 0;
        for (int row = 0; row < Files().GetItemCount(); ++row) {
            EXPECT_EQ(Seen(row).listCheck != 0, Seen(row).nodeCheck == 1) << row;
            if (Files().GetCheck(row, 0)) ++ticked, bytes += Files().GetItemText(row, 1).toULongLong();
        }
        EXPECT_EQ(ticked, c.tickedRows);
        EXPECT_EQ(g_u64CheckedBytes, bytes);
        EXPECT_EQ(List()->m_editSearch.GetWindowText().toStdString(), "");
    }
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "recovery_list_keys_after_preview");
}

// The only file ticked, by a click on the top-left corner of its box, is what Save Files writes.
TEST_F(ListCheckClick, FileTickedByTheBoxCornerIsSaved) {
    TempDir out;
    ResetRecoverServices();
    TheRecoverServices().browseForFolder = [&](QWidget*, const std::string&, std::string* path) {
        *path = out.path();
        return true;
    };
    int row = 0;
    while (row < Files().GetItemCount() && Files().GetItemText(row, 1).toULongLong() == 0) ++row;
    ASSERT_LT(row, Files().GetItemCount()) << "a file row";
    const std::string name = Files().GetItemText(row, 0).toStdString();
    const uint64_t size = Files().GetItemText(row, 1).toULongLong();
    ClickAt(PointAt(row, At::kTopLeft));
    ASSERT_EQ(Files().GetCheck(row, 0), 2);

    ScopedMessageBoxes boxes;
    ModalUser user;
    QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
    ResetRecoverServices();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(out.path()))
        if (entry.is_regular_file()) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string(), SafeTargetComponent(name));
    EXPECT_EQ(fs::file_size(written[0]), size);
}

}  // namespace
