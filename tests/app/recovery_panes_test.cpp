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
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/scan_harness.h"
#include "recovery/SearchFilter.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

enum class Scan { kQuickNtfs, kLostNtfs, kQuickFat32, kQuickFat16, kLostFat32, kLostFat16 };
void RunScan(Scan scan, const std::string& fixture);
void FillTree(Scan scan, CTreeCtrl* tree);

// The two panes side by side, as the recovery window's inner splitter holds them.
struct Panes {
    QWidget host;
    CViewDaraRecoveryTree* tree;
    CViewDaraRecoveryListTree* list;
    Panes() {
        host.resize(1000, 640);
        tree = new CViewDaraRecoveryTree(&host, QRect(0, 0, 260, 640));
        list = new CViewDaraRecoveryListTree(&host, QRect(262, 0, 738, 640));
        host.show();
        guitest::PumpEvents();
    }
    CMutiTreeCtrl& Tree() { return tree->m_treeCtrl; }
    // The Fast Scan of fat32_basic (the first disk) in the tree.
    void ShowFat32FastScan() {
        RunScan(Scan::kQuickFat32, "fat32_basic");
        FillTree(Scan::kQuickFat32, &Tree());
    }
    QPoint ViewportOffset() { return Tree().viewport()->geometry().topLeft() - Tree().contentsRect().topLeft(); }
    // A point of the item where the tree's hit test finds `part`, in viewport coordinates.
    QPoint PointOn(HTREEITEM item, UINT part) {
        Tree().EnsureVisible(item);
        guitest::PumpEvents();
        CRect row;
        if (!Tree().GetItemRect(item, &row, FALSE)) return QPoint(-1, -1);
        for (int x = 0; x < Tree().width(); ++x) {
            UINT flags = 0;
            if (Tree().HitTest(CPoint(x, row.CenterPoint().y), &flags) == item && (flags & part))
                return QPoint(x, row.CenterPoint().y) - ViewportOffset();
        }
        return QPoint(-1, -1);
    }
    void Click(HTREEITEM item, UINT part) {
        const QPoint at = PointOn(item, part);
        ASSERT_GE(at.x(), 0) << Tree().GetItemText(item).toStdString();
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, at);
        // The list's timer takes the click up.
        ASSERT_TRUE(guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000));
    }
    std::vector<std::string> ItemPath(HTREEITEM item) {
        std::vector<std::string> path;
        for (HTREEITEM at = item; at && at != Tree().GetRootItem(); at = Tree().GetParentItem(at))
            path.insert(path.begin(), Tree().GetItemText(at).toStdString());
        return path;
    }
};

struct Row {
    std::string name, size, type, position, created, modified, marker;
    int image;
};
std::vector<Row> Rows(CListCtrlEx& list) {
    std::vector<Row> rows;
    for (int r = 0; r < list.GetItemCount(); ++r) {
        Row row;
        std::string* columns[] = {&row.name, &row.size, &row.type, &row.position, &row.created, &row.modified, &row.marker};
        for (int c = 0; c < 7; ++c) *columns[c] = list.GetItemText(r, c).toStdString();
        row.image = list.GetItemImage(r);
        rows.push_back(row);
    }
    return rows;
}

std::string Join(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& part : path) text += (text.empty() ? "" : "/") + part;
    return text;
}

// Every item clicked on its label, opened, and its children after it. Returns the rows each
// item listed, by the item's path below the top item.
std::map<std::string, std::vector<Row>> ClickEveryItem(Panes& panes) {
    std::map<std::string, std::vector<Row>> listed;
    std::vector<HTREEITEM> queue{panes.Tree().GetRootItem()};
    for (size_t at = 0; at < queue.size(); ++at) {
        HTREEITEM item = queue[at];
        panes.Click(item, TVHT_ONITEMLABEL);
        EXPECT_FALSE(panes.Tree().HasPlaceholderChild(item)) << Join(panes.ItemPath(item));
        listed[Join(panes.ItemPath(item))] = Rows(panes.list->m_listFiles);
        panes.Tree().Expand(item, TVE_EXPAND);
        for (HTREEITEM child = panes.Tree().GetChildItem(item); child; child = panes.Tree().GetNextSiblingItem(child))
            queue.push_back(child);
    }
    return listed;
}

void RunScan(Scan scan, const std::string& fixture) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.Init();
    const char* device = "\\\\.\\PHYSICALDRIVE0";
    const bool fat16 = scan == Scan::kQuickFat16 || scan == Scan::kLostFat16;
    switch (scan) {
    case Scan::kQuickNtfs: ASSERT_EQ(scanharness::RunFastScan(engine, device).bootResult, 0); break;
    case Scan::kLostNtfs:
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
        ASSERT_EQ(fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree(), 2);
        break;
    case Scan::kLostFat32:
    case Scan::kLostFat16:
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        engine.SetSource(device, "Partition 1", 0, 100000);
        engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
        ASSERT_EQ(fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector(), 0);
        g_bJobRunning = 1;
        if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
        else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
        engine.WaitForWorker();
        ResetSearchFilter();
        break;
    }
    (void)fixture;
}

void FillTree(Scan scan, CTreeCtrl* tree) {
    const bool lost = scan == Scan::kLostNtfs || scan == Scan::kLostFat32 || scan == Scan::kLostFat16;
    g_strScanMode = std::string(lost ? kScanModeLost : kScanModeQuick);
    CRecoveryEngine& engine = g_RecoveryEngine;
    if (scan == Scan::kQuickNtfs) engine.FillVfsTreeRoot(tree);
    else if (scan == Scan::kLostNtfs) engine.FillLostVfsTreeRoot(tree);
    else if (lost) engine.FillLostFatTreeRoot(tree);
    else engine.FillFatTreeRoot(tree);
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
}

struct PaneCase {
    const char* title;
    const char* fixture;
    Scan scan;
};

class RecoveryPanes : public ::testing::TestWithParam<PaneCase> {};

// A deleted FAT entry without a long name lost its first character; the manifest keeps it.
bool SameFileName(const std::string& listed, const std::string& manifest, bool fat) {
    if (!fat) return listed == manifest;
    // Short names show as stored, in capitals.
    if (!listed.empty() && listed[0] == '_') return Lower(listed.substr(1)) == Lower(manifest.substr(1));
    return Lower(listed) == Lower(manifest);
}

TEST_P(RecoveryPanes, EveryFolderListsItsManifestFiles) {
    const PaneCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    setenv("TZ", "UTC", 1);
    tzset();
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    Panes panes;
    RunScan(c.scan, c.fixture);
    FillTree(c.scan, &panes.Tree());
    const bool quick = c.scan == Scan::kQuickNtfs || c.scan == Scan::kQuickFat32 || c.scan == Scan::kQuickFat16;
    const bool fat = c.scan != Scan::kQuickNtfs && c.scan != Scan::kLostNtfs;
    const auto listed = ClickEveryItem(panes);

    // Expected: the folder's files of the manifest, deleted only in a Fast Scan.
    std::map<std::string, std::vector<writerharness::ManifestEntry>> expected;
    for (const auto& entry : writerharness::ReadManifest(c.fixture, "-")) {
        const size_t slash = entry.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
        // The FAT found-partition scan keeps no empty file.
        if (!quick && fat && entry.size == 0) continue;
        if ((entry.state == "deleted" || (!quick && entry.state == "live"))) expected[folder].push_back(entry);
    }
    size_t compared = 0;
    std::set<std::string> foundContents;  // sha256 of every manifest file found
    std::vector<writerharness::ManifestEntry> missing;
    for (const auto& [path, rows] : listed) {
        SCOPED_TRACE(std::string(c.title) + ": folder '" + path + "'");
        const auto items = expected.find(path);
        // A file item of the NTFS top level lists itself alone.
        if (rows.size() == 1 && rows[0].marker == kRowMarkerItself) continue;
        std::vector<Row> files;
        for (const Row& row : rows)
            if (row.name != kNoDeletedFileText) files.push_back(row);
        std::vector<bool> matched(files.size(), false);
        for (const auto& entry : items == expected.end() ? std::vector<writerharness::ManifestEntry>{} : items->second) {
            const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
            size_t at = 0;
            while (at < files.size() && (matched[at] || !SameFileName(files[at].name, name, fat))) ++at;
            if (at == files.size()) {
                missing.push_back(entry);
                continue;
            }
            matched[at] = true;
            foundContents.insert(entry.sha256);
            ++compared;
            const Row& row = files[at];
            EXPECT_EQ(row.size, std::to_string(entry.size)) << entry.path;
            EXPECT_EQ(row.marker, kRowMarkerChild);
            EXPECT_EQ(row.image, entry.state == "deleted" ? 0 : 1) << entry.path;
            const size_t dot = name.rfind('.');
            if (!fat && dot != std::string::npos) { EXPECT_EQ(row.type, name.substr(dot + 1)) << entry.path; }
            if (entry.size > 0) { EXPECT_NE(std::stoll(row.position), 0) << entry.path; }
            EXPECT_EQ(row.modified.rfind("2024-3-1 ", 0), 0u) << entry.path << " " << row.modified;
        }
        // Rows of no manifest file: only the metafiles and the deleted records whose clusters the
        // image build reused.
        for (size_t at = 0; at < files.size(); ++at)
            if (!matched[at]) {
                EXPECT_TRUE(files[at].name[0] == '$' || files[at].name.rfind("filler ", 0) == 0) << "extra " << files[at].name;
            }
    }
    // A record with two names (a hard link) is listed under one of them.
    for (const auto& entry : missing) EXPECT_TRUE(foundContents.count(entry.sha256)) << "missing " << entry.path;
    EXPECT_GT(compared, 3u);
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
    for (int32_t code : {kCarveDoc, kCarveJpg, kCarvePng, kCarveGif}) flags[code] = 1;
    engine.SetTypeSelection(flags);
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
        const CarveNode* folder = engine.m_pCarveRoot->firstChild->firstChild;
        while (folder && folder->name != path) folder = folder->next;
        ASSERT_NE(folder, nullptr) << path;
        EXPECT_EQ(rows.size(), folder->findCount) << path;
        for (const Row& row : rows) {
            ++finds;
            const uint64_t offset = std::stoull(row.position);
            ASSERT_TRUE(corpus.count(offset)) << row.name << " at " << offset;
            EXPECT_EQ(row.size, std::to_string(corpus[offset])) << row.name;
            EXPECT_EQ(row.created, "-:-:-");
            EXPECT_EQ(row.modified, "-:-:-");
            EXPECT_EQ(row.marker, kRowMarkerFind);
            EXPECT_EQ(row.type, row.name.substr(row.name.rfind('.') + 1));
        }
    }
    EXPECT_GE(finds, 4u);
}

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
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Read disk failed.");
    EXPECT_EQ(panes.Tree().GetChildItem(trash), nullptr);
    ASSERT_EQ(panes.list->m_listFiles.GetItemCount(), 1);
    EXPECT_EQ(panes.list->m_listFiles.GetItemText(0, 0).toStdString(), kNoDeletedFileText);
    EXPECT_FALSE(panes.list->m_listFiles.IsItemEnabled(0, 0));

    ScopedDisks disks(image);
    HTREEITEM documents = ChildNamed(panes.Tree(), top, "Documents");
    ASSERT_NE(documents, nullptr);
    panes.Click(documents, TVHT_ONITEMLABEL);
    EXPECT_NE(ChildNamed(panes.Tree(), documents, "Reports 2023"), nullptr);
    EXPECT_EQ(boxes.calls().size(), 1u);
}

// The keyboard: a folder opened with the Right key loads its children; Space on a box ticks the
// engine's nodes and the totals as a click on it does.
TEST(RecoveryPanesKeyboard, OpeningAndTickingFromTheKeyboard) {
    if (!FileExists(FixturePath("fat32_basic.img"))) GTEST_SKIP() << "fixture fat32_basic is not built";
    ScopedDisks disks(FixturePath("fat32_basic.img"));
    Panes panes;
    panes.ShowFat32FastScan();
    HTREEITEM trash = ChildNamed(panes.Tree(), panes.Tree().GetRootItem(), "Trash");
    ASSERT_NE(trash, nullptr);
    panes.Tree().SelectItem(trash);
    panes.Tree().setFocus();
    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Right);
    guitest::PumpEvents();
    EXPECT_FALSE(panes.Tree().HasPlaceholderChild(trash));
    EXPECT_NE(ChildNamed(panes.Tree(), trash, "Nested"), nullptr);

    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Space);
    ASSERT_TRUE(guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000));
    EXPECT_EQ(panes.Tree().GetItemState(trash, TVIS_STATEIMAGEMASK) >> 12, 3u);
    EXPECT_EQ(g_nTreeClickKind, kTreeClickTicked);
    EXPECT_EQ(g_u64CheckedFileCount, 2u);  // old draft.txt, picture.png; Nested is not read yet
    EXPECT_EQ(g_u64CheckedBytes, 9000u + 25000u);
    EXPECT_EQ(panes.list->m_strStatus.toStdString(), "Total recovered files size: 33 KB");
    for (int row = 0; row < panes.list->m_listFiles.GetItemCount(); ++row)
        EXPECT_EQ(panes.list->m_listFiles.GetCheck(row, 0), 2) << row;

    // Opening the ticked folder below reads its file ticked, and the totals take it.
    HTREEITEM nested = ChildNamed(panes.Tree(), trash, "Nested");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(panes.Tree().GetItemState(nested, TVIS_STATEIMAGEMASK) >> 12, 3u);
    panes.Tree().SelectItem(nested);
    QTest::keyClick(panes.Tree().viewport(), Qt::Key_Right);
    guitest::PumpEvents();
    EXPECT_FALSE(panes.Tree().HasPlaceholderChild(nested));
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
    panes.Click(trash, TVHT_ONITEMLABEL);
    panes.Tree().Expand(trash, TVE_EXPAND);
    HTREEITEM nested = ChildNamed(panes.Tree(), trash, "Nested");
    ASSERT_NE(nested, nullptr);
    panes.Click(nested, TVHT_ONITEMSTATEICON);  // Nested ticked, Trash and the top partly ticked
    panes.Click(trash, TVHT_ONITEMLABEL);
    const int expected[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}};
    HTREEITEM items[] = {top, documents, trash, nested};
    for (const auto& [index, state] : expected)
        EXPECT_EQ(int(panes.Tree().GetItemState(items[index], TVIS_STATEIMAGEMASK) >> 12), state) << index;
    for (int skin : {5, 8}) {
        g_skinIndex = skin;
        panes.host.update();
        guitest::PumpEvents();
        guitest::SaveScreenshot(guitest::Grab(&panes.host), QString("recovery_panes_skin%1").arg(skin));
    }
    // The box pictures: the frame in every state, the grey fill for partly ticked, the red tick.
    const QImage shot = guitest::Grab(panes.tree).copy(panes.Tree().geometry());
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
    EXPECT_TRUE(unticked.count(frame) && !unticked.count(grey) && !unticked.count(red));
    EXPECT_TRUE(partly.count(frame) && partly.count(grey) && !partly.count(red));
    EXPECT_TRUE(ticked.count(frame) && ticked.count(red) && !ticked.count(grey));
}

}  // namespace
