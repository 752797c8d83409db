// The folder tree and the file list on the engine's scans of the fixture images: clicking every
// item as a user would lists exactly the folder's files of the manifest; a folder that cannot be
// read says so and stays empty; screenshots of both panes with the three check-box states.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "gui_support.h"
#include "pane_driver.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/scan_harness.h"
#include "recovery/SearchFilter.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery/writer_harness.h"
#include "skin_contrast.h"
#include "support/support.h"

using namespace testsupport;
using namespace panedriver;

namespace {

// Runs the engine's scans on fixture disk images and checks what the folder tree and the file list
// then show. ScopedDisks puts an image in place, a scan leaves its result in the global
// g_RecoveryEngine, a fill call moves that result into the tree, and the driver clicks or types in
// the panes. The Scan value picks the route in both RunScan and FillTree, so the two calls need
// the same one. The deep scan test goes to the engine directly instead. The engine, scan mode,
// ticked totals and skin index are globals that outlive a single test.
enum class Scan { kQuickNtfs, kLostNtfs, kQuickFat32, kQuickFat16, kLostFat32, kLostFat16 };
void RunScan(Scan scan, const std::string& fixture);
void FillTree(Scan scan, CTreeCtrl* tree);

// The two panes side by side, as the recovery window's inner splitter holds them.
struct PaneHost {
    QWidget host;
    CViewDaraRecoveryTree* treePane;
    CViewDaraRecoveryListTree* listPane;
    PaneHost() {
        host.resize(1000, 640);
        // The tree covers x 0 to 259 and the list 262 to 999, which leaves two pixels between them
        // in the 1000 wide host.
        treePane = new CViewDaraRecoveryTree(&host, QRect(0, 0, 260, 640));
        listPane = new CViewDaraRecoveryListTree(&host, QRect(262, 0, 738, 640));
        host.show();
        // The show has to be processed before a test asks for item positions or sends clicks.
        guitest::PumpEvents();
    }
};
// The base order matters: PaneHost is constructed first, so treePane and listPane already point to
// widgets when PaneDriver takes them.
struct Panes : PaneHost, PaneDriver {
    Panes() : PaneDriver(treePane, listPane) {}
    // The Fast Scan of fat32_basic (the first disk) in the tree.
    void ShowFat32FastScan() {
        // The caller must hold a ScopedDisks with the image, since the scan reads whatever disk is
        // in place.
        RunScan(Scan::kQuickFat32, "fat32_basic");
        FillTree(Scan::kQuickFat32, &Tree());
    }
};

// Leaves the scan's result in the global engine for FillTree. A failed ASSERT returns from this
// function alone: the failure is recorded, but the calling test goes on.
void RunScan(Scan scan, const std::string& fixture) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.Init();
    const char* device = "\\\\.\\PHYSICALDRIVE0";
    const bool fat16 = scan == Scan::kQuickFat16 || scan == Scan::kLostFat16;
    switch (scan) {
    case Scan::kQuickNtfs: ASSERT_EQ(scanharness::RunFastScan(engine, device).bootResult, 0); break;
    case Scan::kLostNtfs:
        // The filter is global state: it is reset before the scan so that earlier settings don't
        // narrow it, and again afterwards so that this scan's setting doesn't reach the next one.
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // every file
        ASSERT_EQ(scanharness::RunFullScan(engine, device, 0, "Partition 1").bootResult, 0);
        ResetSearchFilter();
        break;
    case Scan::kQuickFat32:
    case Scan::kQuickFat16:
        engine.SetSource(device, "", 0, 0);
        engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
        ASSERT_EQ(fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector(), 0);
        // Success differs by call: the boot sector readers are held to 0, the tree builders to 2.
        ASSERT_EQ(fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree(), 2);
        break;
    case Scan::kLostFat32:
    case Scan::kLostFat16:
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        engine.SetSource(device, "Partition 1", 0, 100000);
        engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
        ASSERT_EQ(fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector(), 0);
        // The flag is raised before the start because the job is handed its address.
        g_bJobRunning = 1;
        if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
        else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
        // The build runs on a worker, so the filter must stay as set, and the tree must not be
        // filled, until this returns.
        engine.WaitForWorker();
        ResetSearchFilter();
        break;
    }
    (void)fixture;
}

// Takes the finished scan from the global engine, so it needs no disk for the root: the unreadable
// folder test calls it after its disk is gone.
void FillTree(Scan scan, CTreeCtrl* tree) {
    const bool lost = scan == Scan::kLostNtfs || scan == Scan::kLostFat32 || scan == Scan::kLostFat16;
    g_strScanMode = std::string(lost ? kScanModeLost : kScanModeQuick);
    CRecoveryEngine& engine = g_RecoveryEngine;
    // NTFS has one fill call per mode, while FAT16 and FAT32 share theirs. The lost NTFS case is
    // tested before the general lost flag, which by then can mean FAT alone.
    if (scan == Scan::kQuickNtfs) engine.FillVfsTreeRoot(tree);
    else if (scan == Scan::kLostNtfs) engine.FillLostVfsTreeRoot(tree);
    else if (lost) engine.FillLostFatTreeRoot(tree);
    else engine.FillFatTreeRoot(tree);
    // The totals start from zero with each fill, so the exact counts a test expects after ticking
    // don't include ticks of an earlier one.
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
}

// One scan of one fixture; the title becomes the test's name suffix, so it must be unique and made
// of characters gtest accepts.
struct PaneCase {
    const char* title;
    const char* fixture;
    Scan scan;
};

class RecoveryPanes : public ::testing::TestWithParam<PaneCase> {};

TEST_P(RecoveryPanes, EveryFolderListsItsManifestFiles) {
    const PaneCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    // Pins local time to UTC so that results don't depend on the machine's zone; tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // Locals are destroyed in reverse order, so the panes go first and the disk is still there
    // while they do.
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    Panes panes;
    RunScan(c.scan, c.fixture);
    FillTree(c.scan, &panes.Tree());
    const bool quick = c.scan == Scan::kQuickNtfs || c.scan == Scan::kQuickFat32 || c.scan == Scan::kQuickFat16;
    const bool fat = c.scan != Scan::kQuickNtfs && c.scan != Scan::kLostNtfs;
    const auto listed = ClickEveryItem(panes);

    const size_t compared =
        ExpectFoldersListManifestFiles(listed, writerharness::ReadManifest(c.fixture, "-"), quick, fat, c.title);
    // Guards against an empty pass: with few or no files compared, the checks above would have had
    // nothing to fail on.
    EXPECT_GT(compared, 3u);
    // The streamed message is evaluated on failure alone, so front() isn't reached when the list
    // of calls is empty.
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoveryPanes,
                         ::testing::Values(PaneCase{"ntfs_fast", "ntfs_basic", Scan::kQuickNtfs},
                                           PaneCase{"ntfs_found", "ntfs_basic", Scan::kLostNtfs},
                                           PaneCase{"fat32_fast", "fat32_basic", Scan::kQuickFat32},
                                           PaneCase{"fat16_fast", "fat16_basic", Scan::kQuickFat16},
                                           PaneCase{"fat32_found", "fat32_basic", Scan::kLostFat32},
                                           PaneCase{"fat16_found", "fat16_basic", Scan::kLostFat16}),
                         [](const ::testing::TestParamInfo<PaneCase>& info) { return std::string(info.param.title); });

// Deep scan: every per-type folder lists its finds, each at an offset and size of the corpus.
TEST(RecoveryPanesDeepScan, FindsListedByTypeFolder) {
    const std::string image = FixturePath("carve_corpus.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture carve_corpus is not built";
    ScopedDisks disks(image);
    Panes panes;
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.Init();
    int32_t flags[kCarveFlagCount] = {};
    // The array starts zeroed, so just these four types are searched for.
    for (int32_t code : {kCarveDoc, kCarveJpg, kCarvePng, kCarveGif}) flags[code] = 1;
    engine.SetTypeSelection(flags);
    // The image size in 512-byte sectors, used both as the source's extent and as the end of the
    // scan.
    const uint64_t sectors = uint64_t(std::filesystem::file_size(image) / 512);
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, sectors);
    std::atomic<uint8_t> failed{0};
    g_bJobRunning = 1;
    engine.StartDeepScan(0, sectors, &g_u64ScanDone, &g_bJobRunning, &failed);
    engine.WaitForWorker();
    g_strScanMode = std::string(kScanModeDeepVolume);
    engine.FillCarveTreeRoot(&panes.Tree());

    std::map<uint64_t, uint64_t> corpus;  // offset -> size
    std::ifstream manifest(FixturePath("carve_corpus.manifest"));
    std::string line, name, type;
    // A manifest line holds name, type, offset and size separated by blanks; empty lines and those
    // starting with # are skipped.
    while (std::getline(manifest, line)) {
        uint64_t offset = 0, size = 0;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream(line) >> name >> type >> offset >> size;
        corpus[offset] = size;
    }
    const auto listed = ClickEveryItem(panes);
    size_t finds = 0;
    for (const auto& [path, rows] : listed) {
        if (path.empty()) continue;  // the top folder holds folders only
        // The type folders are the children of the root's first child, linked through next, and a
        // listed path is the bare folder name.
        const CarveNode* folder = engine.m_pCarveRoot->firstChild->firstChild;
        while (folder && folder->name != path) folder = folder->next;
        ASSERT_NE(folder, nullptr) << path;
        // Comparing with the node's own count catches finds the list dropped, which the row checks
        // below can't see.
        EXPECT_EQ(rows.size(), folder->findCount) << path;
        for (const Row& row : rows) {
            ++finds;
            const uint64_t offset = std::stoull(row.position);
            // The lookup must come first: corpus[offset] on an unknown offset would insert a size
            // of 0.
            ASSERT_TRUE(corpus.count(offset)) << row.name << " at " << offset;
            EXPECT_EQ(row.size, std::to_string(corpus[offset])) << row.name;
            EXPECT_EQ(row.created, "-:-:-");
            EXPECT_EQ(row.modified, "-:-:-");
            EXPECT_EQ(row.marker, kRowMarkerFind);
            // The type is the text after the last dot: for "a.b.jpg" rfind gives 3, and substr(4)
            // is "jpg".
            EXPECT_EQ(row.type, row.name.substr(row.name.rfind('.') + 1));
        }
    }
    EXPECT_GE(finds, 4u);
}

// Looks at direct children only and returns the first exact match, or nullptr. Folders below an
// unopened one aren't found until that one has been opened.
HTREEITEM ChildNamed(CTreeCtrl& tree, HTREEITEM parent, const std::string& name) {
    for (HTREEITEM child = tree.GetChildItem(parent); child; child = tree.GetNextSiblingItem(child))
        if (tree.GetItemText(child).toStdString() == name) return child;
    return nullptr;
}

// A folder of a Fast Scan whose volume went away after the scan: "Read disk failed.", no
// placeholder, and the next folder opens once the volume is back.
TEST(RecoveryPanesFailures, UnreadableFolderSaysSoAndStaysEmpty) {
    const std::string image = FixturePath("fat32_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture fat32_basic is not built";
    InitUiTextTable(0);
    ScopedMessageBoxes boxes;
    Panes panes;
    {
        // The disk is in place for this block alone, so the scan succeeds and later folder reads
        // have nothing to read from.
        ScopedDisks disks(image);
        RunScan(Scan::kQuickFat32, "fat32_basic");
    }
    FillTree(Scan::kQuickFat32, &panes.Tree());
    HTREEITEM top = panes.Tree().GetRootItem();
    HTREEITEM trash = ChildNamed(panes.Tree(), top, "Trash");
    ASSERT_NE(trash, nullptr);
    {
        ScopedDisks none("");
        panes.Click(trash, TVHT_ONITEMLABEL);
    }
    // Asserted rather than expected, because the next line reads the first call.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Read disk failed.");
    EXPECT_EQ(panes.Tree().GetChildItem(trash), nullptr);
    // The empty list is shown as one disabled row with a notice, so the count is 1 and not 0.
    ASSERT_EQ(panes.list->m_listFiles.GetItemCount(), 1);
    EXPECT_EQ(panes.list->m_listFiles.GetItemText(0, 0).toStdString(), kNoDeletedFileText);
    EXPECT_FALSE(panes.list->m_listFiles.IsItemEnabled(0, 0));

    ScopedDisks disks(image);
    HTREEITEM documents = ChildNamed(panes.Tree(), top, "Documents");
    ASSERT_NE(documents, nullptr);
    panes.Click(documents, TVHT_ONITEMLABEL);
    EXPECT_NE(ChildNamed(panes.Tree(), documents, "Reports 2023"), nullptr);
    // Still the one message from Trash: opening Documents added none.
    EXPECT_EQ(boxes.calls().size(), 1u);
}

// The keyboard: a folder opened with the Right key loads its children; Space on a box ticks the
// engine's nodes and the totals as a click on it does, the folders below never opened included.
TEST(RecoveryPanesKeyboard, OpeningAndTickingFromTheKeyboard) {
    if (!FileExists(FixturePath("fat32_basic.img"))) GTEST_SKIP() << "fixture fat32_basic is not built";
    ScopedDisks disks(FixturePath("fat32_basic.img"));
    Panes panes;
    panes.ShowFat32FastScan();
    HTREEITEM trash = ChildNamed(panes.Tree(), panes.Tree().GetRootItem(), "Trash");
    ASSERT_NE(trash, nullptr);
    panes.Tree().SelectItem(trash);
    // The key goes to the tree's viewport and acts on the current item, hence the selection and
    // focus first.
    panes.Tree().setFocus();
    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Right);
    guitest::PumpEvents();
    EXPECT_FALSE(panes.Tree().HasPlaceholderChild(trash));
    EXPECT_NE(ChildNamed(panes.Tree(), trash, "Nested"), nullptr);

    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Space);
    // The tick is carried out after the key press; g_bTreeClicked returns to 0 once it is done,
    // and the states and totals are valid from then on.
    ASSERT_TRUE(guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000));
    // The state image index sits in bits 12 to 15, so the shift turns 0x3000 into 3, the ticked
    // box; 1 is unticked and 2 partly ticked.
    EXPECT_EQ(panes.Tree().GetItemState(trash, TVIS_STATEIMAGEMASK) >> 12, 3u);
    EXPECT_EQ(g_nTreeClickKind, kTreeClickTicked);
    // old draft.txt, picture.png, and the file of Nested, which Save Files writes with them
    EXPECT_EQ(g_u64CheckedFileCount, 3u);
    // The sum is 38096 bytes, or 37.2 KB at 1024 bytes each, which the status line shows as 37 KB.
    EXPECT_EQ(g_u64CheckedBytes, 9000u + 25000u + 4096u);
    EXPECT_EQ(panes.list->m_strStatus.toStdString(), "Total recovered files size: 37 KB");
    // The list has its own scale: a ticked row reads 2 here, where the tree's ticked state is 3.
    for (int row = 0; row < panes.list->m_listFiles.GetItemCount(); ++row)
        EXPECT_EQ(panes.list->m_listFiles.GetCheck(row, 0), 2) << row;

    // Opening the ticked folder below shows its file ticked; the totals had it already.
    HTREEITEM nested = ChildNamed(panes.Tree(), trash, "Nested");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(panes.Tree().GetItemState(nested, TVIS_STATEIMAGEMASK) >> 12, 3u);
    panes.Tree().SelectItem(nested);
    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Right);
    guitest::PumpEvents();
    EXPECT_FALSE(panes.Tree().HasPlaceholderChild(nested));
    // Unchanged totals show that loading the children of a ticked folder doesn't count its file a
    // second time.
    EXPECT_EQ(g_u64CheckedFileCount, 3u);
    EXPECT_EQ(g_u64CheckedBytes, 9000u + 25000u + 4096u);
}

// The panes with ticked, partly ticked and unticked folders in two skins, and the three check-box
// pictures where the tree draws them.
TEST(RecoveryPanesLook, CheckBoxStatesInSkins) {
    if (!FileExists(FixturePath("fat32_basic.img"))) GTEST_SKIP() << "fixture fat32_basic is not built";
    ScopedDisks disks(FixturePath("fat32_basic.img"));
    Panes panes;
    panes.ShowFat32FastScan();
    HTREEITEM top = panes.Tree().GetRootItem();
    HTREEITEM trash = ChildNamed(panes.Tree(), top, "Trash");
    HTREEITEM documents = ChildNamed(panes.Tree(), top, "Documents");
    // Nested is in the tree only after Trash has been opened, so this comes before the lookup.
    panes.Click(trash, TVHT_ONITEMLABEL);
    panes.Tree().Expand(trash, TVE_EXPAND);
    HTREEITEM nested = ChildNamed(panes.Tree(), trash, "Nested");
    ASSERT_NE(nested, nullptr);
    panes.Click(nested, TVHT_ONITEMSTATEICON);  // Nested ticked, Trash and the top partly ticked
    panes.Click(trash, TVHT_ONITEMLABEL);
    // Pairs of an index into items and the expected state: {2, 2} says that trash is partly
    // ticked.
    const int expected[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}};
    HTREEITEM items[] = {top, documents, trash, nested};
    for (const auto& [index, state] : expected)
        EXPECT_EQ(int(panes.Tree().GetItemState(items[index], TVIS_STATEIMAGEMASK) >> 12), state) << index;
    for (int skin : {5, 8}) {
        g_skinIndex = skin;
        // The new skin shows up with a repaint, so the update must be processed before the picture
        // is taken.
        panes.host.update();
        guitest::PumpEvents();
        guitest::SaveScreenshot(guitest::Grab(&panes.host), QString("recovery_panes_skin%1").arg(skin));
    }
    // The box pictures: the frame in every state, the grey fill for partly ticked, the red tick.
    const QImage shot = guitest::Grab(panes.tree).copy(panes.Tree().geometry());
    // Collects the distinct colours in a patch 17 pixels wide and 13 high around the box. The mask
    // drops the alpha byte, so 0xFF336699 becomes 0x336699 and compares equal to the masked
    // constants.
    auto boxColours = [&](HTREEITEM item) {
        const QPoint at = panes.PointOn(item, TVHT_ONITEMSTATEICON) + panes.ViewportOffset();
        std::set<QRgb> colours;
        for (int y = at.y() - 6; y <= at.y() + 6; ++y)
            for (int x = at.x() - 2; x <= at.x() + 14; ++x) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
        return colours;
    };
    const QRgb frame = qRgb(51, 102, 153) & 0xFFFFFF, grey = qRgb(192, 192, 192) & 0xFFFFFF,
               red = qRgb(224, 32, 32) & 0xFFFFFF;
    const auto unticked = boxColours(documents), partly = boxColours(trash), ticked = boxColours(nested);
    // One pixel of the exact colour is enough to count; blended edge pixels have other values and
    // don't.
    EXPECT_TRUE(unticked.count(frame) && !unticked.count(grey) && !unticked.count(red));
    EXPECT_TRUE(partly.count(frame) && partly.count(grey) && !partly.count(red));
    EXPECT_TRUE(ticked.count(frame) && ticked.count(red) && !ticked.count(grey));
}

// The selected folder in the system's highlight, as the file list draws its selected row, in
// every skin; its name stands out 4.5:1 (the style's own lighter blue gave 3.7:1).
TEST(RecoveryPanesLook, SelectedFolderInTheSystemHighlight) {
    if (!FileExists(FixturePath("fat32_basic.img"))) GTEST_SKIP() << "fixture fat32_basic is not built";
    ScopedDisks disks(FixturePath("fat32_basic.img"));
    Panes panes;
    panes.ShowFat32FastScan();
    HTREEITEM trash = ChildNamed(panes.Tree(), panes.Tree().GetRootItem(), "Trash");
    ASSERT_NE(trash, nullptr);
    panes.Click(trash, TVHT_ONITEMLABEL);
    ASSERT_EQ(panes.Tree().GetSelectedItem(), trash);
    // The item's label: from where the tree's hit test finds it to the item's right end, in the
    // tree widget's coordinates (the hit test's are those of the area inside its frame).
    CRect item;
    ASSERT_TRUE(panes.Tree().GetItemRect(trash, &item, TRUE));
    int left = -1;
    // Walks right along the item's middle line and stops at the first pixel the hit test calls
    // label; left stays -1 if there is none.
    for (int x = item.left; x < item.right && left < 0; ++x) {
        UINT flags = 0;
        if (panes.Tree().HitTest(CPoint(x, item.CenterPoint().y), &flags) == trash && (flags & TVHT_ONITEMLABEL))
            left = x;
    }
    ASSERT_GE(left, 0);
    // CRect's right and bottom lie just outside the area while QRect's corner points are inside,
    // hence the -1: 40 to 100 becomes pixels 40 to 99.
    const QRect box = QRect(QPoint(left, item.top), QPoint(item.right - 1, item.bottom - 1))
                          .translated(panes.Tree().contentsRect().topLeft());
    const QString name = panes.Tree().GetItemText(trash);
    const int saved = g_skinIndex;
    for (int skin = 1; skin <= 9; ++skin) {
        SCOPED_TRACE(skin);
        g_skinIndex = skin;
        panes.host.update();
        guitest::PumpEvents();
        const QImage shot = guitest::Grab(&panes.Tree());
        std::map<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) ++counts[shot.pixel(x, y) & 0xFFFFFF];
        // The letters cover fewer pixels than the ground behind them, so the most frequent colour
        // in the label is the background.
        const auto back = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(QColor(back->first), ToQColor(GetSysColor(COLOR_HIGHLIGHT)))
            << QColor(back->first).name().toStdString();
        // The helper gets one call that blanks the name and one that puts it back, so the folder
        // has its text again for the next skin.
        skincontrast::ExpectStandsOut(
            "selected folder", &panes.Tree(), box, [&] { panes.Tree().SetItemText(trash, " "); },
            [&] { panes.Tree().SetItemText(trash, name); });
        if (skin == 5 || skin == 8)
            guitest::SaveScreenshot(guitest::Grab(panes.tree), QString("folder_tree_selection_skin%1").arg(skin));
    }
    // The skin index is global, so it is put back for the tests that follow.
    g_skinIndex = saved;
}

}  // namespace
