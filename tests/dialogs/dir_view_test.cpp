// The partition explorer on the fixture disks, driven as a user drives it: every folder clicked,
// its list compared with what fls and istat say of the same volume; then the NTFS index cases,
// damaged and vanishing input, the close sequence and the splitter bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/ProcessServices.h"
#include "base/SizeText.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "caption_title_ink.h"
#include "controls/Skin.h"
#include "dialogs/DLGDirView.h"
#include "dialogs/PartitionExplorerOpen.h"
#include "dir_view_support.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

namespace {

struct ExplorerEnvironment : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        InitUiTextTable(0);
        if (!g_pExplorerBuffer) g_pExplorerBuffer = new uint8_t[kTypeIconCacheBytes]();
    }
};

using dirview::RunExplorer;

using ExplorerFixtures = ExplorerEnvironment;

TEST_F(ExplorerFixtures, EveryFolderListsTheLiveFilesTheOracleLists) {
    struct Case {
        const char* fixture;
        uint32_t sectorSize;
    } cases[] = {{"disk_mbr", 512},          {"disk_wiped", 512},       {"disk_gpt4k", 4096},
                 {"disk_fat32_copy3", 512},  {"disk_fat32_s4096", 512}, {"disk_ntfs63", 512},
                 {"disk_ntfs_4k256", 4096}};
    std::set<std::string> shot;
    for (const Case& c : cases) {
        const std::string image = testsupport::FixturePath(std::string(c.fixture) + ".img");
        if (!testsupport::FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
        testsupport::ScopedDisks disks(image + (c.sectorSize == 4096 ? "@4096,ro" : "@ro"));
        for (const dirview::Volume& v : dirview::VolumesOf(c.fixture, c.sectorSize)) {
            SCOPED_TRACE(std::string(c.fixture) + " " + v.label);
            const auto expected = dirview::OracleFolders(v);
            std::map<std::string, std::set<dirview::Row>> seen;
            RunExplorer(v, [&](CDLGDirView* dialog) {
                EXPECT_EQ(dialog->Tree()->GetItemText(dialog->Tree()->GetRootItem()).toStdString(), v.label);
                seen = dirview::BrowseEverything(dialog);
                if (shot.insert(v.fileSystem).second) {
                    dirview::ClickItemLabel(dialog->Tree(), dialog->Tree()->GetRootItem());
                    guitest::SaveScreenshot(guitest::Grab(dialog), QString("dir_view_") + v.fileSystem.c_str());
                }
            });
            EXPECT_EQ(seen, expected);
        }
    }
}

// Volume images: an index in its root alone ("Few") and one of many blocks ("Many"), long names
// with DOS aliases, FAT long and non-ASCII names and deleted folders.
TEST_F(ExplorerFixtures, VolumeImagesListWhatTheOracleLists) {
    const struct {
        const char* fixture;
        const char* fileSystem;
    } cases[] = {{"ntfs_index", "NTFS"}, {"ntfs_basic", "NTFS"}, {"fat32_basic", "FAT32"}, {"fat16_basic", "FAT16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const dirview::Volume v{testsupport::FixturePath(std::string(c.fixture) + ".img"), 512, 0, c.fileSystem, c.fixture};
        if (!testsupport::FileExists(v.image)) GTEST_SKIP() << c.fixture << " is not built";
        testsupport::ScopedDisks disks(v.image + "@ro");
        std::map<std::string, std::set<dirview::Row>> seen;
        RunExplorer(v, [&](CDLGDirView* dialog) { seen = dirview::BrowseEverything(dialog); });
        EXPECT_EQ(seen, dirview::OracleFolders(v));
    }
}

// Every folder lists the live files the fixture's manifest holds there, by name and size: NTFS of
// 128 KiB and of 2 MiB clusters, which fls does not read, on the disk whose table entries are gone
// (opened over each volume's row) and on the disk that lists them; NTFS formatted again over an
// older volume of bigger clusters, whose $MFT holds the older one's records under the same names.
TEST_F(ExplorerFixtures, VolumesListTheFilesTheirManifestHolds) {
    using Listed = std::map<std::string, std::set<std::pair<std::string, std::string>>>;
    const struct {
        const char* fixture;
        uint32_t sectorBytes;
        size_t volumes;
    } cases[] = {{"disk_ntfs_big_clusters", 512, 2},          {"disk_ntfs_big_clusters_table", 512, 2},
                 {"disk_ntfs_old_records_16k_512", 512, 1},   {"disk_ntfs_old_records_16k_2k", 512, 1},
                 {"disk_ntfs_old_records_16k_4k", 512, 1},    {"disk_ntfs_old_records_4kn_16k_4k", 4096, 1}};
    for (const auto& c : cases) {
        const std::string fixture = c.fixture;
        const std::string image = testsupport::FixturePath(fixture + ".img");
        if (!testsupport::FileExists(image)) GTEST_SKIP() << fixture << " is not built";
        testsupport::ScopedDisks disks(image + (c.sectorBytes == 512 ? "@ro" : "@4096,ro"));
        const std::vector<dirview::Volume> volumes = dirview::VolumesOf(fixture, c.sectorBytes);
        ASSERT_EQ(volumes.size(), c.volumes);
        for (size_t i = 0; i < volumes.size(); ++i) {
            const dirview::Volume& v = volumes[i];
            SCOPED_TRACE(fixture + " " + v.label);
            Listed expected{{"", {}}};
            for (const writerharness::ManifestEntry& e : writerharness::ReadManifest(fixture, std::to_string(i + 1))) {
                const size_t slash = e.path.rfind('/');
                const std::string folder = slash == std::string::npos ? "" : e.path.substr(0, slash);
                if (e.state == "live-dir") expected[e.path];
                if (e.state == "live")
                    expected[folder].insert({e.path.substr(slash + 1), FormatSizeText(double(e.size))});
            }
            Listed seen;
            RunExplorer(v, [&](CDLGDirView* dialog) {
                EXPECT_FALSE(dialog->Notice()->isVisible()) << dialog->Notice()->text().toStdString();
                for (const auto& [folder, rows] : dirview::BrowseEverything(dialog)) {
                    seen[folder];
                    for (const dirview::Row& row : rows) seen[folder].insert({row[0], row[1]});
                }
            });
            EXPECT_EQ(seen, expected);
        }
    }
}

// The first offset of `pattern` in bytes at or after `from`, or npos.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, size_t from = 0) {
    auto at = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), pattern.begin(), pattern.end());
    return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

std::vector<uint8_t> Utf16(const std::string& ascii) {
    std::vector<uint8_t> units;
    for (char c : ascii) units.insert(units.end(), {uint8_t(c), 0});
    return units;
}

// Crafted copies of NTFS volumes: an index block whose update sequence fails (skipped, the rest of
// the folder listed), and a folder marked hidden and system (still a folder).
TEST_F(ExplorerFixtures, DamagedIndexBlocksAndFoldersWithMoreAttributeBits) {
    const std::string original = testsupport::FixturePath("ntfs_index.img");
    const std::string basic = testsupport::FixturePath("ntfs_basic.img");
    if (!testsupport::FileExists(original) || !testsupport::FileExists(basic)) GTEST_SKIP() << "fixtures not built";
    testsupport::TempDir dir;
    {
        const std::string copy = dir.CopyFixture("ntfs_index.img");
        std::vector<uint8_t> bytes = testsupport::ReadWholeFile(copy);
        int blocks = 0;
        for (size_t at = Find(bytes, {'I', 'N', 'D', 'X'}); at != std::string::npos; at = Find(bytes, {'I', 'N', 'D', 'X'}, at + 4))
            // Blocks of the folders, not of the root (which holds "$UpCase"): the first stride's
            // check value changed.
            if (at % 512 == 0 && Find(bytes, Utf16("$UpCase"), at) > at + 4096 && blocks++ == 0) bytes[at + 510] ^= 0xFF;
        ASSERT_GT(blocks, 0);
        testsupport::WriteWholeFile(copy, bytes);
        testsupport::ScopedDisks disks(copy + "@ro");
        const dirview::Volume v{copy, 512, 0, "NTFS", "damaged"};
        const auto whole = dirview::OracleFolders({original, 512, 0, "NTFS", "whole"});
        std::map<std::string, std::set<dirview::Row>> seen;
        RunExplorer(v, [&](CDLGDirView* dialog) { seen = dirview::BrowseEverything(dialog); });
        ASSERT_TRUE(seen.count("Many"));
        // The other blocks' entries, every one a real file of the folder, none of the damaged block.
        EXPECT_FALSE(seen["Many"].empty());
        EXPECT_LT(seen["Many"].size(), whole.at("Many").size());
        for (const dirview::Row& row : seen["Many"]) EXPECT_TRUE(whole.at("Many").count(row)) << row[0];
    }
    {
        const std::string copy = dir.CopyFixture("ntfs_basic.img");
        std::vector<uint8_t> bytes = testsupport::ReadWholeFile(copy);
        const std::vector<uint8_t> name = Utf16("Documents");
        int marked = 0;
        for (size_t at = Find(bytes, name); at != std::string::npos; at = Find(bytes, name, at + 2)) {
            if (at < 0x42 || bytes[at - 2] != 9) continue;  // a $FILE_NAME key: name length 9 before it
            bytes[at - 10] |= 0x06;                          // hidden and system
            ++marked;
        }
        ASSERT_GT(marked, 0);
        testsupport::WriteWholeFile(copy, bytes);
        testsupport::ScopedDisks disks(copy + "@ro");
        const dirview::Volume v{copy, 512, 0, "NTFS", "hidden"};
        std::map<std::string, std::set<dirview::Row>> seen;
        RunExplorer(v, [&](CDLGDirView* dialog) { seen = dirview::BrowseEverything(dialog); });
        EXPECT_EQ(seen, dirview::OracleFolders(v));
        EXPECT_TRUE(seen.count("Documents"));
    }
}

// A FAT folder whose chain loops back on itself is read once; a disk that goes away while the
// explorer is open gives the message and an empty folder; the job flags are left as they were.
TEST_F(ExplorerFixtures, LoopingChainsAndAVanishingImage) {
    const std::string original = testsupport::FixturePath("fat32_basic.img");
    if (!testsupport::FileExists(original)) GTEST_SKIP() << "fat32_basic is not built";
    testsupport::TempDir dir;
    const dirview::Volume whole{original, 512, 0, "FAT32", "whole"};
    {
        const std::string copy = dir.CopyFixture("fat32_basic.img");
        const std::string stat = testsupport::RunCommand("fsstat " + testsupport::ShellQuote(original));
        const uint64_t fatStart = std::stoull(stat.substr(stat.find("FAT 0: ") + 7));
        const uint64_t area = std::stoull(stat.substr(stat.find("Cluster Area: ") + 14));
        const std::string inode = testsupport::RunCommand("ifind -n Documents " + testsupport::ShellQuote(original));
        const std::string istat = testsupport::RunCommand("istat " + testsupport::ShellQuote(original) + " " + inode);
        const uint64_t cluster = std::stoull(istat.substr(istat.find("Sectors:\n") + 9)) - area + 2;
        std::vector<uint8_t> bytes = testsupport::ReadWholeFile(copy);
        const size_t entry = fatStart * 512 + cluster * 4;
        for (int i = 0; i < 4; ++i) bytes[entry + i] = uint8_t(cluster >> (8 * i));  // links to itself
        testsupport::WriteWholeFile(copy, bytes);
        testsupport::ScopedDisks disks(copy + "@ro");
        std::map<std::string, std::set<dirview::Row>> seen;
        RunExplorer({copy, 512, 0, "FAT32", "looped"}, [&](CDLGDirView* dialog) { seen = dirview::BrowseEverything(dialog); });
        EXPECT_EQ(seen.at("Documents"), dirview::OracleFolders(whole).at("Documents"));
    }
    {
        const std::string copy = dir.CopyFixture("fat32_basic.img");
        testsupport::ScopedDisks disks(copy);
        testsupport::ScopedMessageBoxes boxes;
        g_bJobRunning = 0;
        g_nJobKind = 2;
        HTREEITEM folder = nullptr;
        int children = -1, rows = -1;
        RunExplorer({copy, 512, 0, "FAT32", "vanishing"}, [&](CDLGDirView* dialog) {
            CTreeCtrl* tree = dialog->Tree();
            folder = tree->GetChildItem(tree->GetRootItem());
            std::remove(copy.c_str());
            dirview::ClickItemLabel(tree, folder);
            children = int(tree->ItemHasChildren(folder));
            rows = dialog->List()->GetItemCount();
            guitest::SaveScreenshot(guitest::Grab(dialog), "dir_view_vanished");
        });
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Open device failed.");
        EXPECT_EQ(children, 0);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_nJobKind.load(), 2);
    }
}

// Browsing leaves nothing behind: a pending stop request stays for the job it was meant for, the
// job flags read as before, a Fast Scan and a Recover then run, and the disk is unchanged.
TEST_F(ExplorerFixtures, AScanAndARecoverRunAfterTheExplorerClosesAndTheDiskIsUnchanged) {
    if (!testsupport::FileExists(testsupport::FixturePath("ntfs_basic.img"))) GTEST_SKIP() << "ntfs_basic is not built";
    testsupport::TempDir dir;
    const std::string copy = dir.CopyFixture("ntfs_basic.img");
    const std::string before = guitest::ContentDigest(copy);
    testsupport::ScopedDisks disks(copy);  // writable: only the code keeps it unchanged
    g_bJobRunning = 0;
    g_bStopRequested = 1;
    const std::string path = "\\\\.\\PHYSICALDRIVE0";
    RunExplorer({copy, 512, 0, "NTFS", "KVNTFS"}, [&](CDLGDirView* dialog) { dirview::BrowseEverything(dialog); });
    EXPECT_EQ(g_bStopRequested.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    g_bStopRequested = 0;

    CRecoveryEngine engine;
    engine.Init();
    const scanharness::ScanOutcome scan = scanharness::RunFastScan(engine, path);
    ASSERT_EQ(scan.bootResult, 0);
    EXPECT_FALSE(scan.aborted);
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    ASSERT_TRUE(tree.count("deleted small.txt"));
    const uint64_t total = writerharness::TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) {
        return node.name == "deleted small.txt";
    });
    testsupport::TempDir out;
    writerharness::RunWriter(engine, total, [&] {
        engine.StartRecoverNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(writerharness::FilesBelow(out.path()).size(), 1u);
    EXPECT_EQ(guitest::ContentDigest(copy), before);
}

// The title "Partition Explorer" reads light over skin 8's dark caption bitmap, and dark over
// the light gradient of skin 5.
TEST_F(ExplorerEnvironment, TheCaptionTitleStandsOutFromItsBand) {
    const int savedSkin = g_skinIndex;
    for (int skin : {5, 8}) {
        SCOPED_TRACE(skin);
        g_skinIndex = skin;
        CDLGDirView dialog;
        dialog.SetPartition(0, 0, "none", "nothing");
        QImage shot;
        QTimer::singleShot(0, &dialog, [&] {
            shot = guitest::Grab(&dialog);
            QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
        });
        dialog.DoModal();
        ASSERT_FALSE(shot.isNull());
        guitest::SaveScreenshot(shot, QString("dir_view_caption_skin%1").arg(skin));
        ExpectCaptionTitleStandsOut(shot, skin);
    }
    g_skinIndex = savedSkin;
}

// The splitter bar keeps 10 pixels for the tree and 50 for the list, whatever the drag.
TEST_F(ExplorerEnvironment, TheSplitterBarKeepsTheMinimumWidths) {
    CDLGDirView dialog;
    dialog.SetPartition(0, 0, "none", "nothing");
    QTimer::singleShot(0, &dialog, [&] {
        CxSplitterWnd* bar = dialog.Splitter();
        CTreeCtrl* tree = dialog.Tree();
        CListCtrl* list = dialog.List();
        const QPoint middle(bar->width() / 2, bar->height() / 2);
        auto drag = [&](int dx) {
            QTest::mousePress(bar, Qt::LeftButton, {}, middle);
            QMouseEvent move(QEvent::MouseMove, QPointF(middle.x() + dx, middle.y()), bar->mapToGlobal(QPointF(middle)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(middle.x() + dx, middle.y()));
        };
        int moves = 0, last = 0;
        bar->SetMovedHandler([&](int dx, UINT id) {
            ++moves;
            last = dx;
            EXPECT_EQ(id, 1291u);
        });
        drag(-1000);
        EXPECT_EQ(tree->geometry().width(), 10);
        EXPECT_EQ(tree->geometry().right(), bar->geometry().left() - 1);
        drag(5000);
        EXPECT_EQ(list->geometry().width(), 50);
        EXPECT_EQ(list->geometry().left(), bar->geometry().right() + 1);
        drag(-40);
        EXPECT_EQ(last, -40);
        EXPECT_EQ(list->geometry().width(), 90);
        drag(0);
        EXPECT_EQ(moves, 3);
        guitest::SaveScreenshot(guitest::Grab(&dialog), "dir_view_splitter");
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.Closed());
}

}  // namespace
