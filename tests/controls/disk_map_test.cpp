// The disk map: block layout of a row, block and row faces as pixels, and the click, double-click
// and hover rules driven by real mouse events on a hand-made disk model.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

#include "base/ProcessServices.h"
#include "controls/StaticEx_Disk.h"
#include "controls/StaticEx_Disk_Partitioin_Recovery.h"
#include "controls/StaticEx_Disk_Result.h"
#include "disk/MapSelection.h"
#include "disk_map_model.h"
#include "support/support.h"
#include "widget_host.h"

namespace {

using namespace controltest;
using maptest::HandModel;
using maptest::MapEntry;

// A row of the given width on disk 0 of the hand model, in a shown host.
struct RowHost {
    // The model must be filled before this runs, because the blocks are made from it in CreateRow.
    // Index and selectability are set ahead of CreateRow for the same reason: the blocks of a row
    // that is not selectable start disabled.
    explicit RowHost(int width, BYTE selectable = 1) : host(QSize(width + 20, 100)) {
        row.setParent(&host);
        row.SetDiskIndex(0);
        row.SetSelectable(selectable);
        row.CreateRow(CRect(10, 10, 10 + width, 76), &host, 32894);
        row.SetDisk(0, 0, 1);
        row.SetExtent(int64_t(g_MyPartition.GetDiskTotalSectors(0)));
        host.ShowActive();
        guitest::PumpEvents();
    }
    // Must stay declared before the row. Members are destroyed in reverse order, so the row leaves
    // its parent first; the other way round the host would try to delete a row that was never
    // allocated on its own.
    WidgetHost host;
    CStaticEx_Disk row;
};

std::vector<QRect> BlockRects(const CStaticEx_Disk& row) {
    std::vector<QRect> rects;
    for (int i = 0; row.Block(i); ++i) rects.push_back(row.Block(i)->geometry());
    return rects;
}

// A double click as the user makes it: a click, then the second press that arrives as a double click.
void DoubleClickMap(QWidget* widget, Qt::MouseButton button, QPoint at) {
    QTest::mouseClick(widget, button, {}, at);
    QTest::mouseDClick(widget, button, {}, at);
}

// The pointer coming to rest over a widget (a first move from a neighbouring pixel, so that the
// move is seen even where the last test left the pointer).
void Hover(QWidget* widget, QPoint at) {
    QTest::mouseMove(widget, at - QPoint(1, 1));
    QTest::mouseMove(widget, at);
    guitest::PumpEvents();
}

// Edges as Win32 rectangles give them: left, top, right (exclusive), bottom (exclusive).
QRect MapEdges(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

TEST(DiskMapRow, BlockLayoutByShareAndLength) {
    // The strip runs from x 120 to the row's width less 6, with 4 pixels between blocks. With a
    // total of 0 the first two blocks are 133 wide each; a share of 10 % adds 20 (120 to 273) and
    // one of 30 % adds 60 (277 to 470). The last block takes whatever remains up to 714.
    struct Case {
        const char* what;
        int width;
        uint64_t total;
        std::vector<uint64_t> lengths;
        std::vector<QRect> blocks;
    } cases[] = {
        {"10, 30 and 60 % of a 720-pixel row", 720, 1000, {100, 300, 600},
         {MapEdges(120, 6, 273, 60), MapEdges(277, 6, 470, 60), MapEdges(474, 6, 714, 60)}},
        {"one entry takes the strip whatever its length", 720, 1000, {10}, {MapEdges(120, 6, 714, 60)}},
        {"a disk of 0 sectors shares the strip equally", 720, 0, {100, 300, 600},
         {MapEdges(120, 6, 253, 60), MapEdges(257, 6, 390, 60), MapEdges(394, 6, 714, 60)}},
        {"an empty list shows only the header", 720, 1000, {}, {}},
        {"a row narrower than its header gives empty blocks", 100, 1000, {500, 500},
         {MapEdges(120, 6, 120, 60), MapEdges(124, 6, 124, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        std::vector<MapEntry> entries;
        uint64_t start = 0;
        for (uint64_t length : c.lengths) {
            // Entries follow each other without gaps: lengths 100, 300 and 600 start at 0, 100 and
            // 400.
            entries.push_back({start, length});
            start += length;
        }
        model.AddDisk(0, c.total, entries);
        RowHost host(c.width);
        EXPECT_EQ(BlockRects(host.row), c.blocks);
    }
}

TEST(DiskMapRow, MoreEntriesThanSlotsShowTheFirst128AndTheLastFillsTheStrip) {
    HandModel model;
    std::vector<MapEntry> entries;
    // Only indexes 0 to 127 get a block, so the last 72 entries are not shown. Slot 127 starts at
    // 127 * 10 = 1270, and its block reaches the strip's end at 4000 - 6.
    for (uint64_t i = 0; i < 200; ++i) entries.push_back({i * 10, 10});
    model.AddDisk(0, 2000, entries);
    RowHost host(4000);
    ASSERT_EQ(host.row.BlockCount(), CStaticEx_Disk::kMaxBlocks);
    EXPECT_EQ(host.row.GetSlotStart(127), 1270);
    EXPECT_EQ(host.row.Block(127)->geometry().right() + 1, 4000 - 6);
    EXPECT_EQ(host.row.Block(128), nullptr);
}

TEST(DiskMapRow, ResizeMovesTheBlocksToTheNewWidth) {
    HandModel model;
    model.AddDisk(0, 1000, {{0, 100}, {100, 300}, {400, 600}});
    RowHost host(620);
    // The list has the shares of the 720-pixel case above, so the widened row must end up with
    // exactly the same rectangles.
    host.row.resize(720, 66);
    guitest::PumpEvents();
    EXPECT_EQ(BlockRects(host.row), (std::vector<QRect>{MapEdges(120, 6, 273, 60), MapEdges(277, 6, 470, 60),
                                                        MapEdges(474, 6, 714, 60)}));
}

// ---- Block faces ------------------------------------------------------------------------------

struct FaceCase {
    const char* what;
    std::string fs;
    uint64_t used, total;
    int fillWidth;  // -1: no fill
    // The colour of the unfilled part of the bar and the colour of the line around it.
    COLORREF inner, barFrame;
};

// The fill's width along the bar's middle row of a 118-pixel block (bar 100 wide, inner 96).
int FillWidth(const QImage& face, COLORREF inner) {
    // Looks at x 11 to 106, the 96 pixels inside the bar's frame, and counts those that differ
    // from the unfilled colour.
    int width = 0;
    for (int x = 11; x < 118 - 11; ++x) width += At(face, x, 12) != inner;
    return width;
}

TEST(PartitionBlockFace, UsageBarBySizeAndFileSystem) {
    const COLORREF ntfs = RGB(138, 230, 227), ntfsFrame = RGB(27, 124, 122);
    const COLORREF fat = RGB(253, 250, 146), fatFrame = RGB(245, 241, 115);
    // The fill is measured on the full bar of 100 pixels, not on its inner 96: 500 of 1000 gives
    // 50 and 250 gives 25. The result is then kept between 3 and 96, so a used count of 0 still
    // shows and a full disk stays inside the frame. A block without a file system gets no fill at
    // all.
    const FaceCase cases[] = {
        {"half used", "NTFS", 500, 1000, 50, ntfs, ntfsFrame},
        {"used 0 shows 3 pixels", "NTFS", 0, 1000, 3, ntfs, ntfsFrame},
        {"used equal to the total fills the bar", "NTFS", 1000, 1000, 96, ntfs, ntfsFrame},
        {"used past the total fills the bar", "NTFS", 5000, 1000, 96, ntfs, ntfsFrame},
        {"total 0 fills the bar, no division", "NTFS", 0, 0, 96, ntfs, ntfsFrame},
        {"lower-case ntfs", "ntfs", 500, 1000, 50, ntfs, ntfsFrame},
        {"FAT32", "FAT32", 250, 1000, 25, RGB(155, 225, 151), RGB(55, 173, 49)},
        {"FAT16", "FAT16", 250, 1000, 25, fat, fatFrame},
        {"FAT12 takes the FAT colours", "FAT12", 250, 1000, 25, fat, fatFrame},
        {"EXT3: pink under a grey frame", "EXT3", 250, 1000, 25, RGB(227, 176, 227), RGB(225, 225, 225)},
        {"no file system: an empty grey bar", "", 500, 1000, 0, RGB(245, 245, 245), RGB(225, 225, 225)},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        WidgetHost host;
        CStaticEx block;
        block.CreateBlock(CRect(0, 0, 118, 54), &host);
        // The free count is clamped through std::min, because these numbers are unsigned and 1000
        // - 5000 would wrap to a huge value.
        block.SetPartition(c.total, c.used, c.total - std::min(c.used, c.total), "C:", "1 GB", c.fs.c_str(), 1, 5, 0);
        const QImage face = GrabInParent(&block);
        // Column 106 is the last one inside the frame and must be unfilled unless the bar is full.
        // For a full bar the pixel is compared with itself, and FillWidth does the real check.
        EXPECT_EQ(Hex(At(face, 106, 12)), Hex(c.fillWidth == 96 ? At(face, 106, 12) : c.inner));
        EXPECT_EQ(FillWidth(face, c.inner), c.fillWidth);
        EXPECT_EQ(Hex(At(face, 9, 10)), Hex(c.barFrame)) << "left edge of the bar";
        EXPECT_EQ(Hex(At(face, 12, 5)), Hex(c.barFrame)) << "top edge of the bar";
    }
}

TEST(PartitionBlockFace, BarOnlyFromTwentyPixels) {
    // The bar is 18 pixels narrower than its block (118 gives 100), so a block of 20 has a 2-pixel
    // bar and one of 19 shows none.
    for (int width : {19, 20}) {
        WidgetHost host;
        CStaticEx block;
        block.CreateBlock(CRect(0, 0, width, 54), &host);
        block.SetPartition(1000, 500, 500, "", "", "NTFS", 1, 5, 0);
        // A 2-pixel bar keeps the top line of its frame.
        const bool frame = At(GrabInParent(&block), 10, 5) == RGB(27, 124, 122);
        EXPECT_EQ(frame, width == 20) << width;
    }
}

TEST(PartitionBlockFace, FrameAndBandByLook) {
    struct Case {
        const char* what;
        // 0 is normal, 1 selected and 2 disabled. Hovering takes the look of the selected state
        // whatever the state is.
        int state;
        bool hover;
        COLORREF frame, corner;
        bool solidBand;
    } cases[] = {
        {"normal", 0, false, RGB(211, 211, 211), RGB(215, 215, 215), false},
        {"selected", 1, false, RGB(101, 152, 204), RGB(101, 152, 204), true},
        {"disabled", 2, false, RGB(233, 242, 248), RGB(220, 220, 220), false},
        {"hover wins over disabled", 2, true, RGB(101, 152, 204), RGB(101, 152, 204), true},
        {"hover over normal", 0, true, RGB(101, 152, 204), RGB(101, 152, 204), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WidgetHost host(QSize(300, 120));
        CStaticEx block;
        block.CreateBlock(CRect(20, 20, 160, 74), &host);
        block.SetPartition(1000, 500, 500, "C:", "1 GB", "NTFS", 1, 5, 0);
        block.SetState(c.state);
        host.ShowActive();
        if (c.hover) {
            // Needs the host to be shown already, as the hover comes from real pointer moves over
            // the visible block.
            Hover(&block, QPoint(120, 45));
            ASSERT_TRUE(block.IsHovering());
        }
        const QImage face = GrabInParent(&block);
        EXPECT_EQ(Hex(At(face, 2, 0)), Hex(c.frame));
        EXPECT_EQ(Hex(At(face, 0, 30)), Hex(c.frame));
        EXPECT_EQ(Hex(At(face, 1, 1)), Hex(c.corner));
        EXPECT_EQ(Hex(At(face, 2, 2)), Hex(RGB(255, 255, 255))) << "full frame: white inside the corner";
        // Only the selected and hovered looks are checked for one flat colour at this point near
        // the bottom right; the other looks are not checked there.
        if (c.solidBand) { EXPECT_EQ(Hex(At(face, 130, 50)), Hex(RGB(250, 250, 250))); }
        // The pointer leaving ends the hover look.
        SendLeave(&block);
        EXPECT_FALSE(block.IsHovering());
    }
}

TEST(PartitionBlockFace, NoHoverOnABlockThatIsNotClickable) {
    WidgetHost host;
    CStaticEx block;
    block.CreateBlock(CRect(10, 10, 150, 64), &host);
    block.SetPartition(1000, 500, 500, "C:", "1 GB", "NTFS", 1, 5, 0);
    // Takes away the hover look as well as the click, so the frame must keep its normal grey while
    // the pointer rests on the block.
    block.SetClickable(0);
    host.ShowActive();
    Hover(&block, QPoint(50, 30));
    EXPECT_FALSE(block.IsHovering());
    EXPECT_EQ(Hex(At(GrabInParent(&block), 2, 0)), Hex(RGB(211, 211, 211)));
}

// ---- Warning icon -------------------------------------------------------------------------------

TEST(PartitionBlockWarning, ShownByFailedKeyOrErrorAndExplainedOnClick) {
    struct Case {
        const char* what;
        // Disk and start sector together name the partition whose operation failed; -1 in both
        // means that nothing failed.
        int failedDisk;
        int64_t failedStart;
        std::string caption;
        std::string problem;
        bool shown;
        std::string message;  // empty: no box
    } cases[] = {
        {"no failure, no problem", -1, -1, "", "", false, ""},
        {"the partition's own problem", -1, -1, "", "bad cluster",
         true, "There are some problem in the partition.\n\rDescription: \n\rbad cluster"},
        {"a failed operation on this partition", 0, 2048, "Merge partition error!", "", true,
         "There are some error happened .\n\rDescription: \n\rMerge partition error!"},
        {"a failure on disk 1 leaves the icon of disk 0 hidden", 1, 2048, "Create partition error!", "", false, ""},
        {"the icon of a failed key with no caption explains nothing", 0, 2048, "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        // The entry's error flag is 1 exactly when the case gives a problem text.
        model.AddDisk(0, 100000, {{2048, 50000, "NTFS", "C:", 0, 0, uint8_t(!c.problem.empty()), c.problem}});
        // The failure is set before the row is built, so that the row is created and painted with
        // it in place.
        g_nFailedDisk = c.failedDisk;
        g_i64FailedStart = c.failedStart;
        g_strErrorCaption = c.caption;
        RowHost host(400);
        CStaticEx* block = host.row.Block(0);
        ASSERT_NE(block, nullptr);
        // Painting the host and handling the events that follow come before the check, so that the
        // icon has had its chance to appear or hide.
        guitest::Grab(&host.host);
        guitest::PumpEvents();
        EXPECT_EQ(block->WarningIcon()->isVisible(), c.shown);
        if (!c.shown) continue;  // a hidden icon cannot be clicked
        // Records the message boxes in place of showing them, so the click does not wait for a
        // user and the texts can be compared.
        testsupport::ScopedMessageBoxes boxes;
        QTest::mouseClick(block->WarningIcon(), Qt::LeftButton, {}, QPoint(3, 3));
        if (c.message.empty()) {
            EXPECT_TRUE(boxes.calls().empty());
        } else {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.message);
            EXPECT_EQ(boxes.calls()[0].caption, "Information!");
        }
    }
    // These are globals shared with all the tests in the program, so a failure left here would put
    // warning icons on the blocks of later ones.
    g_nFailedDisk = -1;
    g_i64FailedStart = -1;
    g_strErrorCaption = std::string();
}

TEST(PartitionBlockWarning, FailureOnAnotherDiskAtTheSameStartIsExplained) {
    HandModel model;
    // The entry's own error flag is what shows the icon here: the failed operation belongs to disk
    // 1 and this is disk 0. The click still gives the failed operation's caption, because the
    // start sector 2048 is the same.
    model.AddDisk(0, 100000, {{2048, 50000, "NTFS", "C:", 0, 0, 1, ""}});
    g_nFailedDisk = 1;
    g_i64FailedStart = 2048;
    g_strErrorCaption = std::string("Create partition error!");
    RowHost host(400);
    testsupport::ScopedMessageBoxes boxes;
    QTest::mouseClick(host.row.Block(0)->WarningIcon(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "There are some error happened .\n\rDescription: \n\rCreate partition error!");
    EXPECT_EQ(g_bMapClicked, 0) << "the icon's click is not the block's";
    g_nFailedDisk = -1;
    g_i64FailedStart = -1;
    g_strErrorCaption = std::string();
}

// ---- Clicks ---------------------------------------------------------------------------------------

struct PickState {
    // The first three are flags: a choice was made on the map, and the two that mark a whole row
    // as chosen. Disk and start name the choice itself.
    int mapClicked, rangeRow, recoverRow, disk;
    int64_t start;
    bool refreshed;  // the undo/redo flags were recomputed
    bool operator==(const PickState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PickState& s) {
    return out << "{map " << s.mapClicked << ", rangeRow " << s.rangeRow << ", recoverRow " << s.recoverRow << ", disk "
               << s.disk << ", start " << s.start << ", refreshed " << s.refreshed << "}";
}

// Fills the selection globals with 9, a value that no expected click result contains, so a 9 read
// back means the click did not write there. The panel flag starts at 0 instead, because it is only
// ever checked for being raised.
void SeedPickState() {
    g_bMapClicked = 9;
    g_bRangeRowClicked = 9;
    g_bRecoverRowClicked = 9;
    g_nCurrentDisk = 9;
    g_u64CurrentStart = 9;
    g_bCanUndo = 9;
    g_bPanelSelectionChanged = 0;
}

PickState ReadPickState() {
    return {g_bMapClicked, g_bRangeRowClicked, g_bRecoverRowClicked, g_nCurrentDisk, int64_t(g_u64CurrentStart),
            g_bCanUndo != 9};
}

TEST(DiskMapClicks, BlockAndRowRules) {
    enum Target { kBlock, kRow };
    enum Action { kLeft, kRight, kLeftDouble, kRightDouble };
    // Reading the results: {1, 0, 0, 0, 2048, true} is a block published on disk 0 at sector 2048
    // with both row flags cleared; {1, 1, 1, 0, 0, true} is the whole disk chosen from its row;
    // all 9 with true means that only the undo and redo flags were worked out again. With
    // rangeSpecified 0 a single block click clears the row flags but publishes nothing.
    struct Case {
        const char* what;
        Target target;
        Action action;
        BYTE clickable, selectable;
        int rangeSpecified, copyRunning;
        PickState after;
    } cases[] = {
        {"left click on a block publishes it", kBlock, kLeft, 1, 1, 1, 0, {1, 0, 0, 0, 2048, true}},
        {"right click on a block publishes the same", kBlock, kRight, 1, 1, 1, 0, {1, 0, 0, 0, 2048, true}},
        {"whole-disk mode: only the row flags clear", kBlock, kLeft, 1, 1, 0, 0, {9, 0, 0, 9, 9, true}},
        {"double click publishes whatever the mode", kBlock, kLeftDouble, 1, 1, 0, 0, {1, 0, 0, 0, 2048, true}},
        {"inert block: a left click only refreshes", kBlock, kLeft, 0, 1, 1, 0, {9, 9, 9, 9, 9, true}},
        {"inert block: a right click does nothing", kBlock, kRight, 0, 1, 1, 0, {9, 9, 9, 9, 9, false}},
        {"inert block: a double click only refreshes on its first press", kBlock, kLeftDouble, 0, 1, 1, 0,
         {9, 9, 9, 9, 9, true}},
        {"copy wizard running: a block click refreshes only", kBlock, kLeft, 1, 1, 1, 1, {9, 9, 9, 9, 9, true}},
        {"copy wizard running: a block double click changes nothing", kBlock, kLeftDouble, 1, 1, 1, 1,
         {9, 9, 9, 9, 9, true}},
        {"row click chooses the whole disk", kRow, kLeft, 1, 1, 0, 0, {1, 1, 1, 0, 0, true}},
        {"row right click the same", kRow, kRight, 1, 1, 1, 0, {1, 1, 1, 0, 0, true}},
        {"row not selectable: a click only refreshes", kRow, kLeft, 1, 0, 1, 0, {9, 9, 9, 9, 9, true}},
        {"row not selectable: a right click only refreshes", kRow, kRight, 1, 0, 1, 0, {9, 9, 9, 9, 9, true}},
        {"copy wizard running: a row click only refreshes", kRow, kLeft, 1, 1, 1, 1, {9, 9, 9, 9, 9, true}},
        {"row right double click", kRow, kRightDouble, 1, 1, 1, 0, {1, 1, 1, 0, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        model.AddDisk(0, 100000, {{63, 1985, ""}, {2048, 50000, "NTFS"}, {52048, 47952, "FAT32"}});
        RowHost host(600, c.selectable);
        // Index 1 is the NTFS partition that starts at 2048, the value expected in the published
        // cases.
        CStaticEx* block = host.row.Block(1);
        ASSERT_NE(block, nullptr);
        block->SetClickable(c.clickable);
        g_bRangeSpecified = c.rangeSpecified;
        g_bCopyDiskRunning = BYTE(c.copyRunning);
        // Seeded last, after the row has been built and the modes set, so that only the click can
        // change the values.
        SeedPickState();
        QWidget* target = c.target == kBlock ? static_cast<QWidget*>(block) : &host.row;
        // The row's blocks start at x 120, so (60, 50) falls on its header and reaches the row
        // itself. The block's point is relative to the block.
        const QPoint at = c.target == kBlock ? QPoint(20, 40) : QPoint(60, 50);
        const Qt::MouseButton button = c.action == kLeft || c.action == kLeftDouble ? Qt::LeftButton : Qt::RightButton;
        if (c.action == kLeftDouble || c.action == kRightDouble)
            DoubleClickMap(target, button, at);
        else
            QTest::mouseClick(target, button, {}, at);
        EXPECT_EQ(ReadPickState(), c.after);
        // The partition-manager panel hears of every published choice, and only of those.
        EXPECT_EQ(g_bPanelSelectionChanged, c.after.disk != 9 ? 1 : 0);
        // Both modes are globals and have to be off again before the next case or test.
        g_bCopyDiskRunning = 0;
        g_bRangeSpecified = 0;
    }
}

TEST(DiskMapClicks, DoubleClicksOpenOnlyWhatIsInstalledAndAllowed) {
    // Static, because the two lambdas below capture nothing and can reach only variables of static
    // lifetime.
    static int properties = 0, explorers = 0;
    static uint64_t explorerOffset = 0;
    DiskMapDialogs dialogs;
    dialogs.runProperties = [](QWidget*) { ++properties; };
    dialogs.runExplorer = [](QWidget*, int, uint64_t offset, const char*, const char*) {
        ++explorers;
        explorerOffset = offset;
    };
    struct Case {
        const char* what;
        bool install, onRow;
        int block;  // 1 NTFS, 2 EXT3
        // Written to both g_bCurrentDiskAccessible and g_bCurrentNewPartition, so the two are
        // tested together, never one alone.
        uint8_t selectionFlags;
        int copyRunning;
        int properties, explorers;
    } cases[] = {
        {"row header: properties", true, true, 0, 0, 0, 1, 0},
        {"row header while the copy wizard runs: nothing", true, true, 0, 0, 1, 0, 0},
        {"row header with no dialog installed: nothing", false, true, 0, 0, 0, 0, 0},
        {"NTFS block without the selection flags: nothing", true, false, 1, 0, 0, 0, 0},
        {"NTFS block with both flags: the explorer", true, false, 1, 1, 0, 0, 1},
        {"EXT3 block with both flags: nothing", true, false, 2, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        model.AddDisk(0, 100000, {{2048, 50000, "NTFS"}, {52048, 47952, "EXT3"}});
        RowHost host(600);
        // An empty DiskMapDialogs stands for a program that has installed no dialogs; the double
        // click must then do nothing rather than call an unset function.
        SetDiskMapDialogs(c.install ? dialogs : DiskMapDialogs{});
        properties = explorers = 0;
        g_bCurrentDiskAccessible = g_bCurrentNewPartition = c.selectionFlags;
        g_bCopyDiskRunning = BYTE(c.copyRunning);
        // The case counts blocks from 1 and the row from 0, hence the subtraction. Cases on the
        // row header leave block at 0 and do not use it.
        QWidget* target = c.onRow ? static_cast<QWidget*>(&host.row) : host.row.Block(c.block - 1);
        DoubleClickMap(target, Qt::LeftButton, c.onRow ? QPoint(60, 50) : QPoint(20, 40));
        EXPECT_EQ(properties, c.properties);
        EXPECT_EQ(explorers, c.explorers);
        // The explorer receives a byte offset, not a sector: 2048 * 512 = 1048576.
        if (c.explorers) { EXPECT_EQ(explorerOffset, 2048u * 512u); }
        g_bCurrentDiskAccessible = g_bCurrentNewPartition = 0;
        g_bCopyDiskRunning = 0;
    }
    // Takes the counting functions out again, so that double clicks in later tests do not reach
    // them.
    SetDiskMapDialogs(DiskMapDialogs{});
}

// ---- Row states and header ------------------------------------------------------------------------

std::vector<int> BlockStates(const CStaticEx_Disk& row) {
    std::vector<int> states;
    for (int i = 0; row.Block(i); ++i) states.push_back(row.Block(i)->GetState());
    return states;
}

TEST(DiskMapRow, StatesAndSelection) {
    HandModel model;
    model.AddDisk(0, 100000, {{63, 1985, ""}, {2048, 50000, "NTFS"}, {52048, 47952, "FAT32"}});
    RowHost host(600);
    CStaticEx_Disk& row = host.row;
    EXPECT_EQ(BlockStates(row), (std::vector<int>{0, 0, 0}));
    // The state of the row is passed on to every block, and 2 disables them.
    row.SetState(2);
    EXPECT_EQ(BlockStates(row), (std::vector<int>{2, 2, 2}));
    row.SelectPartition(0, 63);  // a disabled but selectable row: enabled, the first block selected
    EXPECT_EQ(row.GetState(), 0);
    EXPECT_EQ(BlockStates(row), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(row.HasSelection());
    // At most one block is selected: choosing the second returns the first to 0.
    row.SelectPartition(0, 2048);
    EXPECT_EQ(BlockStates(row), (std::vector<int>{0, 1, 0}));
    row.SetState(1);  // like state 0 for the blocks
    EXPECT_EQ(BlockStates(row), (std::vector<int>{0, 0, 0}));
    row.SelectPartition(0, 777);  // no block has that key
    EXPECT_EQ(BlockStates(row), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(row.HasSelection());
    row.SelectPartition(0, 52048);
    row.ClearSelection();
    EXPECT_EQ(BlockStates(row), (std::vector<int>{0, 0, 0}));
    row.SetSelectable(0);
    // Selecting in such a row does not just fail; it puts the row and all its blocks in state 2.
    row.SelectPartition(0, 2048);  // not selectable: everything disabled
    EXPECT_EQ(BlockStates(row), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(row.GetState(), 2);

    RowHost inert(600, 0);
    EXPECT_EQ(BlockStates(inert.row), (std::vector<int>{2, 2, 2})) << "blocks of a row not selectable start disabled";
    inert.row.DestroyWindow();
    EXPECT_EQ(inert.row.BlockCount(), 0);
}

// The header's size: the sector count the dialog gave times the disk's bytes per sector; a row
// given no count (as the disk-copy wizard leaves it) shows its disk's size, never "0.00 bite".
TEST(DiskMapRow, HeaderSizeIsTheExtentOrTheWholeDisk) {
    // Sizes are sectors times 512 bytes: 100000 sectors are 51200000 bytes, or 48.83 MB, and 3
    // sectors are 1536 bytes, or 1.50 KB.
    struct Case {
        const char* what;
        bool setExtent;
        int64_t extent;
        const char* text;
    } cases[] = {
        {"no extent given", false, 0, "48.83 MB"},
        {"the disk's total", true, 100000, "48.83 MB"},
        {"a scan range", true, 3, "1.50 KB"},
        {"an extent of 0", true, 0, "0.00 bite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        model.AddDisk(0, 100000, {});
        model.AddDisk(1, 100000, {});
        WidgetHost host(QSize(400, 120));
        CStaticEx_Disk row;
        row.SetDiskIndex(1);
        row.CreateRow(CRect(10, 10, 390, 100), &host, 32894);
        row.SetDisk(1, 0, 1);
        // A count of 0 that was given and a count never given must stay distinct in the row: the
        // first shows zero, the second falls back to the size of the whole disk.
        if (c.setExtent) row.SetExtent(c.extent);
        EXPECT_EQ(row.HeaderSizeText(), c.text);
        if (!c.setExtent) {
            host.ShowActive();
            guitest::SaveScreenshot(GrabInParent(&row), "disk_map_row_no_extent");
        }
    }
}

TEST(DiskMapRow, HeaderLook) {
    // The row is 90 pixels high, but its header ends 64 pixels down except in state 1. The pixel
    // at y 70 therefore shows the host's colour in the other states.
    struct Case {
        const char* what;
        int state;
        bool hover;
        COLORREF frame, corner, below64;  // below64: the pixel at y 70 inside the row
    } cases[] = {
        {"state 0", 0, false, RGB(211, 211, 211), RGB(229, 229, 229), kHostColour},
        {"state 1 reaches the bottom", 1, false, RGB(168, 214, 239), RGB(168, 214, 239), RGB(250, 250, 250)},
        {"disabled", 2, false, RGB(220, 220, 220), RGB(220, 220, 220), kHostColour},
        {"hover", 2, true, RGB(211, 211, 211), RGB(229, 229, 229), kHostColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        model.AddDisk(0, 100000, {});
        WidgetHost host(QSize(400, 120));
        CStaticEx_Disk row;
        row.SetDiskIndex(0);
        row.CreateRow(CRect(10, 10, 390, 100), &host, 32894);
        row.SetDisk(0, 7, 1);
        row.SetState(c.state);
        host.ShowActive();
        if (c.hover) {
            // The row is disabled here, yet its frame must be the 211 grey of state 0 and not the
            // 220 grey of state 2, so hovering wins over disabled in the row too.
            Hover(&row, QPoint(200, 30));
            ASSERT_TRUE(row.IsHovering());
        }
        const QImage face = GrabInParent(&row);
        EXPECT_EQ(Hex(At(face, 2, 0)), Hex(c.frame));
        EXPECT_EQ(Hex(At(face, 1, 1)), Hex(c.corner));
        EXPECT_EQ(Hex(At(face, 300, 70)), Hex(c.below64));
        if (c.state == 0) guitest::SaveScreenshot(face, "disk_map_row_raw_disk");
    }
}

// The header of the two rows of found partitions (Partition Recovery's review and the search
// result), as painted on a GPT disk: a blue band with its "to" colour at the top left and its
// "from" colour at the bottom right, ending 64 pixels below the top; the rounded frame without
// the white pixels inside its corners; the texts; no disk icon; the erased background below.
TEST(FoundRowHeader, BlueBandPlainFrameNoIcon) {
    struct Case {
        const char* what;
        const char* shot;
        // Builds, places and fills a row in the order its class is used in: the review row gets
        // its disk details after creation, the result row before it. Both come back as CStatic, so
        // one loop can check their faces.
        std::function<std::unique_ptr<CStatic>(QWidget* host)> make;
    } cases[] = {
        {"review row", "found_row_header_review",
         [](QWidget* host) {
             auto row = std::make_unique<CStaticEx_Disk_Partitioin_Recovery>();
             row->setParent(host);
             row->SetDiskIndex(0);
             row->CreateRow(CRect(10, 10, 390, 100), host, 32894);
             row->SetDisk(0, 1, 1);
             row->SetExtent(100000);
             return std::unique_ptr<CStatic>(std::move(row));
         }},
        {"result row", "found_row_header_result",
         [](QWidget* host) {
             auto row = std::make_unique<CStaticEx_Disk_Result>();
             row->SetDisk(0, 1, 0, 0);
             row->SetDiskSlot(0);
             row->SetDiskSectors(100000);
             row->Create(WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(10, 10, 390, 100), host, 1301);
             return std::unique_ptr<CStatic>(std::move(row));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandModel model;
        model.AddDisk(0, 100000, {}, kStyleBasicGpt);
        WidgetHost host(QSize(400, 120));
        // Declared after the host, so it is destroyed first and the host does not delete it again
        // as a child.
        const std::unique_ptr<CStatic> row = c.make(&host);
        host.ShowActive();
        const QImage face = GrabInParent(row.get());
        // An ASSERT, because the fixed pixel positions below, up to x 378, make sense only on a
        // face of this size.
        ASSERT_EQ(face.size(), QSize(380, 90));
        EXPECT_EQ(Hex(At(face, 2, 0)), Hex(RGB(211, 211, 211)));
        EXPECT_EQ(Hex(At(face, 0, 30)), Hex(RGB(211, 211, 211)));
        EXPECT_EQ(Hex(At(face, 1, 1)), Hex(RGB(229, 229, 229)));
        EXPECT_EQ(Hex(At(face, 378, 1)), Hex(RGB(229, 229, 229)));
        EXPECT_EQ(Hex(At(face, 2, 1)), Hex(RGB(255, 255, 255)));
        EXPECT_EQ(Hex(At(face, 2, 2)), Hex(RGB(51, 102, 204))) << "no white inside the corner";
        EXPECT_EQ(Hex(At(face, 377, 63)), Hex(RGB(102, 153, 204))) << "the band's bottom right";
        EXPECT_EQ(Hex(At(face, 200, 70)), Hex(kHostColour)) << "below the band";
        // Where the disk row draws its icon, only the band's blues.
        int other = 0;
        // Both ends of the band's gradient have a blue part of 204, so every colour between them
        // has it too. A pixel with another value in this area would come from an icon.
        for (int y = 2; y < 25; ++y)
            for (int x = 15; x < 47; ++x) other += GetBValue(At(face, x, y)) != 204;
        EXPECT_EQ(other, 0);
        // The texts ink the header's left part.
        int dark = 0;
        // The darkest blue of the band has a grey value of about 100, so pixels under 80 can only
        // come from the texts.
        for (int y = 10; y < 56; ++y)
            for (int x = 12; x < 110; ++x) dark += qGray(face.pixel(x, y)) < 80;
        EXPECT_GT(dark, 20);
        guitest::SaveScreenshot(face, c.shot);
    }
}

}  // namespace
