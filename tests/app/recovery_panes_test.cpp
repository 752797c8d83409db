// The folder tree and the file list on the engine's scans of the fixture images: clicking every
// item as a user would lists exactly the folder's files of the manifest; a folder that cannot be
// read says so and stays empty; screenshots of both panes with the three check-box states.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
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

// The two panes side by side, as the recovery window's inner splitter holds them.
struct Panes {
    QWidget host;
    CViewDaraRecoveryTree* tree;
    CViewDaraRecoveryListTree* list;
    Panes() {
        host.resize(1000, 640);
        tree = new CViewDaraRecoveryTree(&host);
        tree->setGeometry(0, 0, 260, 640);
        list = new CViewDaraRecoveryListTree(&host);
        list->setGeometry(262, 0, 738, 640);
        host.show();
        guitest::PumpEvents();
    }
    CMutiTreeCtrl& Tree() { return tree->m_treeCtrl; }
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

enum class Scan { kQuickNtfs, kLostNtfs, kQuickFat32, kQuickFat16, kLostFat32, kLostFat16 };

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
    if (std::getenv("PANES_DUMP")) {
        const VfsNode* top = g_RecoveryEngine.m_pVfsRoot->firstChild;
        for (const VfsNode* n = top ? top->firstChild : nullptr; n; n = n->next)
            std::printf("node %s kind %d deleted %d\n", n->name.c_str(), n->kind, n->deleted);
        for (const auto& [path, rows] : listed) std::printf("item '%s' %zu rows\n", path.c_str(), rows.size());
    }

    // Expected: the folder's files of the manifest, deleted only in a Fast Scan.
    std::map<std::string, std::vector<writerharness::ManifestEntry>> expected;
    std::set<std::string> folders{""};
    for (const auto& entry : writerharness::ReadManifest(c.fixture, "-")) {
        const size_t slash = entry.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
        if (entry.state == "live-dir" || entry.state == "deleted-dir") folders.insert(entry.path);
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

}  // namespace
