// Ticks through the recovery window after Fast Scans of the demo disk, driven as a user would:
// boxes clicked in the list and in the tree, Space in both, clicks beside the tree's items, a
// folder opened by the keyboard, a list click and a tree click handled in one go. After every
// step the list's boxes, the tree's boxes and the total agree with what Save Files will write; on
// a FAT volume that includes the files of ticked folders that were never opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <unordered_map>

#include "app/RecoverServices.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery/writer_harness.h"
#include "support/fat_shared_tail.h"
#include "support/vfs_children.h"
#include "recovery_window.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

namespace fs = std::filesystem;

// One user action, by the texts the user sees: a tree item's path below the top item ("" the top
// item itself), or a row's name.
struct Step {
    enum Kind {
        kTickRow,         // a click on the row's box
        kSpaceRow,        // a click on the row's name, then Space
        kTickItem,        // a click on the item's box
        kSpaceItem,       // a click on the item's name, then Space
        kClickItem,       // a click on the item's name
        kClickRightOf,    // a click right of the item's name
        kClickBlank,      // a click below the last item
        kOpenByKey,       // the item reached with the arrow keys and opened with Right
        kRowThenItemBox,  // the row's box, then the item's box, before the window's timers run
    } kind;
    const char* item = "";
    const char* row = "";
};

// The steps of one test of agreement, from a new Fast Scan with the top item's files listed.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::vector<const char*> tickedRows = {};  // rows of the last list the user ticked
};

// A disk of one FAT32 partition (sector 2048) whose folders MANY and FEW held 3,000 and 3 files,
// all deleted. Short names only: mtools gives each long name its numeric tail by a search of the
// whole folder, minutes for a folder this size.
constexpr int kLargeFolderFiles = 3000;
uint64_t LargeFolderFileSize(int i) { return 100 + uint64_t(i) * 37 % 400; }
uint64_t LargeFolderBytes() {
    uint64_t bytes = 0;
    for (int i = 0; i < kLargeFolderFiles; ++i) bytes += LargeFolderFileSize(i);
    return bytes;
}
bool MakeLargeFolderDisk(const std::string& path) {
    TempDir work;
    fs::create_directories(work / "MANY");
    fs::create_directories(work / "FEW");
    for (int i = 0; i < kLargeFolderFiles; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "P%05d.JPG", i);
        std::ofstream(work / "MANY/" + name) << std::string(LargeFolderFileSize(i), char('A' + i % 26));
    }
    for (int i = 0; i < 3; ++i) std::ofstream(work / ("FEW/S" + std::to_string(i) + ".JPG")) << std::string(300, 'x');
    const std::string image = ShellQuote(path), volume = ShellQuote(path + "@@1M");
    int status = 0;
    RunCommand("truncate -s 64M " + image + " && echo 'start=2048, type=c' | sfdisk -q " + image +
                   " && mkfs.fat --invariant -F 32 -s 1 --offset 2048 -n MANY " + image + " 64512 >/dev/null" +
                   " && mcopy -s -i " + volume + " " + ShellQuote(work / "MANY") + " " + ShellQuote(work / "FEW") +
                   " ::/ && mdel -i " + volume + " '::/MANY/*' '::/FEW/*'",
               &status);
    return status == 0;
}
std::string LargeFolderDisk() {
    return ImageMadeOnce("fat32 at sector 2048, MANY P%05d.JPG x3000 of 100+i*37%400 bytes, FEW S%d.JPG x3 of 300, "
                         "all deleted",
                         MakeLargeFolderDisk);
}

// A disk of one FAT32 partition (sector 2048) whose six deleted folders' chains run into one tail
// of 128 deleted files (a cross-link), made in `folder`.
std::string MakeSharedTailDisk(const TempDir& folder, SharedTailVolume* volume) {
    const std::string fatVolume = folder / "shared_tail_volume.img", disk = folder / "shared_tail_disk.img";
    if (!MakeSharedTailFatVolume(fatVolume, false, 6, 8, volume)) return "";
    int status = 0;
    RunCommand("truncate -s 41M " + ShellQuote(disk) + " && echo 'start=2048, type=c' | sfdisk -q " + ShellQuote(disk),
               &status);
    return status == 0 && PlaceImage(fatVolume, disk, 2048 * 512) ? disk : "";
}

// What a Fast Scan lets the user tick, in the tree or in the list: NTFS deleted files and the
// folders the tree shows; on FAT the scan keeps only deleted files and folders, and the tree shows
// the folders that still read as folders.
bool UserCanTick(const VfsNode& node) {
    return node.kind == kNodeFile ? node.deleted && !node.name.empty() : IsShownVfsFolder(node, true);
}
bool UserCanTick(const FatNode& node) { return node.kind != kNodeFolder || IsShownFatFolder(node); }

// What the user sees of a node's box, worked out from the engine's tree: a folder shows what is
// ticked of what can be ticked below it, a node with nothing of that below its own tick.
template <class Node>
int ExpectedBox(const Node* node) {
    bool ticked = false, clear = false;
    std::vector<const Node*> stack;
    for (const Node* child = node->firstChild; child; child = child->next) stack.push_back(child);
    while (!stack.empty()) {
        const Node* at = stack.back();
        stack.pop_back();
        if (!UserCanTick(*at)) continue;
        (at->checkState ? ticked : clear) = true;
        for (const Node* child = at->firstChild; child; child = child->next) stack.push_back(child);
    }
    if (!ticked && !clear) return node->checkState ? 3 : 1;
    return ticked && clear ? 2 : ticked ? 3 : 1;
}

template <class Node>
void AddTickedFiles(const Node* top, uint64_t* count, uint64_t* bytes, uint64_t* tickedNodes = nullptr) {
    std::vector<const Node*> stack{top};
    while (!stack.empty()) {
        const Node* at = stack.back();
        stack.pop_back();
        if (at->kind == kNodeFile && at->checkState) ++*count, *bytes += at->size;
        if (tickedNodes && at->checkState) ++*tickedNodes;
        for (const Node* child = at->firstChild; child; child = child->next) stack.push_back(child);
    }
}

class TickAgreement : public FastScanWindow {
protected:
    void SetUp() override {
        FastScanWindow::SetUp();
        g_u64CheckedFileCount = 0;
        g_u64CheckedBytes = 0;
    }
    void FastScan(const char* fileSystem) {
        fat_ = std::string(fileSystem) != "NTFS";
        ModalUser user;
        user.onChooser = [fileSystem](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, fileSystem); };
        ScopedMessageBoxes boxes;  // "Start new scan?" answered OK
        ClickFastScan();
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        ASSERT_EQ(g_u64CheckedBytes, 0u);
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
    }
    CListCtrlEx& Files() { return List()->m_listFiles; }
    HTREEITEM Item(const std::string& path) {
        HTREEITEM item = Tree().GetRootItem();
        size_t from = 0;
        while (item && from < path.size()) {
            const size_t slash = path.find('/', from);
            const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            HTREEITEM child = Tree().GetChildItem(item);
            while (child && Tree().GetItemText(child).toStdString() != name) child = Tree().GetNextSiblingItem(child);
            if (child && Tree().HasPlaceholderChild(item)) child = nullptr;
            item = child;
            from = slash == std::string::npos ? path.size() : slash + 1;
        }
        EXPECT_NE(item, nullptr) << path;
        return item;
    }
    int Row(const std::string& name) {
        for (int row = 0; row < Files().GetItemCount(); ++row)
            if (Files().GetItemText(row, 0).toStdString() == name) return row;
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    QPoint RowBox(int row) {
        CRect box;
        EXPECT_TRUE(Files().GetCheckBoxRect(row, 0, &box));
        return Files().viewport()->mapFrom(&Files(), box.CenterPoint().ToQPoint());
    }
    QPoint RowName(int row) {
        const QRect cell = Files().visualRect(Files().model()->index(row, 0));
        return QPoint(cell.right() - 10, cell.center().y());
    }
    QPoint TreePoint(HTREEITEM item, UINT part) { return panes_->PointOn(item, part); }
    void ClickTree(QPoint at) {
        ASSERT_GE(at.x(), 0);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, at);
        guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000);
    }
    // The item reached from the selected one with Down and Up, then Right: the list stays.
    void OpenByKey(HTREEITEM item) {
        Tree().setFocus();
        for (int guard = 0; guard < 50 && Tree().GetSelectedItem() != item; ++guard) {
            const bool below = Tree().visualItemRect(reinterpret_cast<QTreeWidgetItem*>(item)).top() >
                               Tree().visualItemRect(Tree().currentItem()).top();
            QTest::keyClick(&Tree(), below ? Qt::Key_Down : Qt::Key_Up);
        }
        QTest::keyClick(&Tree(), Qt::Key_Right);
        guitest::PumpEvents();
    }

    void Do(const Step& step) {
        switch (step.kind) {
        case Step::kTickRow:
            QTest::mouseClick(Files().viewport(), Qt::LeftButton, {}, RowBox(Row(step.row)));
            break;
        case Step::kSpaceRow:
            QTest::mouseClick(Files().viewport(), Qt::LeftButton, {}, RowName(Row(step.row)));
            QTest::keyClick(&Files(), Qt::Key_Space);
            break;
        case Step::kTickItem: ClickTree(TreePoint(Item(step.item), TVHT_ONITEMSTATEICON)); break;
        case Step::kSpaceItem:
            ClickTree(TreePoint(Item(step.item), TVHT_ONITEMLABEL));
            QTest::keyClick(&Tree(), Qt::Key_Space);
            break;
        case Step::kClickItem: ClickTree(TreePoint(Item(step.item), TVHT_ONITEMLABEL)); break;
        case Step::kClickRightOf: ClickTree(TreePoint(Item(step.item), TVHT_ONITEMRIGHT)); break;
        case Step::kClickBlank: ClickTree(QPoint(Tree().viewport()->width() / 2, Tree().viewport()->height() - 3)); break;
        case Step::kOpenByKey: OpenByKey(Item(step.item)); break;
        case Step::kRowThenItemBox: {
            const QPoint box = TreePoint(Item(step.item), TVHT_ONITEMSTATEICON);
            QTest::mouseClick(Files().viewport(), Qt::LeftButton, {}, RowBox(Row(step.row)));
            QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, box);
            break;
        }
        }
        guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000);
        QTest::qWait(30);  // a few ticks of the window's 10 ms timers
    }

    template <class Node>
    void ExpectAgreement(const Node* holder) {
        for (int row = 0; row < Files().GetItemCount(); ++row) {
            const auto* node = reinterpret_cast<const Node*>(Files().GetItemData(row));
            if (node) { EXPECT_EQ(Files().GetCheck(row, 0) != 0, node->checkState != 0) << "row " << node->name; }
        }
        std::vector<std::pair<HTREEITEM, const Node*>> items{{Tree().GetRootItem(), holder->firstChild}};
        while (!items.empty()) {
            auto [item, node] = items.back();
            items.pop_back();
            const std::string name = Tree().GetItemText(item).toStdString();
            ASSERT_NE(node, nullptr) << name;
            EXPECT_EQ(int(Tree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12), ExpectedBox(node)) << "item " << name;
            if (Tree().HasPlaceholderChild(item)) continue;
            // Each item shows the first child node of its name; a folder may hold thousands.
            std::unordered_map<std::string, const Node*> byName;
            for (const Node* child = node->firstChild; child; child = child->next) byName.emplace(child->name, child);
            for (HTREEITEM child : Tree().GetChildItems(item)) {
                const auto match = byName.find(Tree().GetItemText(child).toStdString());
                items.push_back({child, match == byName.end() ? nullptr : match->second});
            }
        }
        uint64_t count = 0, bytes = 0;
        AddTickedFiles(holder, &count, &bytes);
        EXPECT_EQ(g_u64CheckedFileCount, count);
        EXPECT_EQ(g_u64CheckedBytes, bytes);
    }

    // Save Files into `folder`, as the user picks it; the job ends with "Successful." alone.
    void SaveFilesInto(const std::string& folder) {
        ResetRecoverServices();
        TheRecoverServices().browseForFolder = [&](QWidget*, const std::string&, std::string* path) {
            *path = folder;
            return true;
        };
        ModalUser user;
        ScopedMessageBoxes boxes;
        QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
        ResetRecoverServices();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    }
    void ExpectAgreement() {
        if (fat_) ExpectAgreement(g_RecoveryEngine.m_pFatRoot);
        else ExpectAgreement(g_RecoveryEngine.m_pVfsRoot);
    }
    // Nodes of the engine's tree with a tick, files or not.
    uint64_t TickedNodes() {
        uint64_t count = 0, bytes = 0, nodes = 0;
        if (fat_) AddTickedFiles(g_RecoveryEngine.m_pFatRoot, &count, &bytes, &nodes);
        else AddTickedFiles(g_RecoveryEngine.m_pVfsRoot, &count, &bytes, &nodes);
        return nodes;
    }
    int Box(HTREEITEM item) { return int(Tree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12); }
    // The status line for the ticked total, after the text a tree click or a list click writes.
    std::string StatusText(const std::string& before) {
        return before + CViewDaraRecoveryListTree::FormatFileSize(g_u64CheckedBytes).toStdString();
    }
    // A press on the item's box, the window's timers running before the release, as under a
    // user's click; done once the list has taken the click up.
    void PressAndRelease(HTREEITEM item) {
        const QPoint box = TreePoint(item, TVHT_ONITEMSTATEICON);
        QTest::mousePress(Tree().viewport(), Qt::LeftButton, {}, box);
        QTest::qWait(40);  // a few ticks of the window's 10 ms timers while the button is down
        QTest::mouseRelease(Tree().viewport(), Qt::LeftButton, {}, box);
        guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 10000);
        QTest::qWait(30);
    }
    // 3,000 more deleted files in the top folder of the NTFS Fast Scan's result, shown as a new
    // scan shows them, and listed.
    void AddNtfsTopLevelFiles() {
        testsupport::VfsChildAppender top(g_RecoveryEngine.m_pVfsRoot->firstChild);
        for (int i = 0; i < kLargeFolderFiles; ++i) {
            auto* node = new VfsNode;
            char name[24];
            std::snprintf(name, sizeof name, "photo%05d.jpg", i);
            node->name = name;
            node->extension = "jpg";
            node->kind = kNodeFile;
            node->size = LargeFolderFileSize(i);
            node->recordNumber = 500000 + uint64_t(i);
            node->deleted = node->marked = 1;
            top.Append(node);
        }
        g_RecoveryEngine.FillVfsTreeRoot(&Tree());
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
    }
    void Run(const std::vector<Step>& steps) {
        for (size_t at = 0; at < steps.size(); ++at) {
            SCOPED_TRACE("step " + std::to_string(at + 1));
            Do(steps[at]);
            ExpectAgreement();
        }
    }

    void RunSequences(const char* fileSystem, const std::vector<Sequence>& sequences);

    bool fat_ = true;
};

using S = Step;

// Each sequence on a new Fast Scan of the volume, in one window.
void TickAgreement::RunSequences(const char* fileSystem, const std::vector<Sequence>& sequences) {
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        FastScan(fileSystem);
        Run(sequence.steps);
        for (const char* row : sequence.tickedRows) {
            const int at = Row(row);
            if (at >= 0) { EXPECT_EQ(Files().GetCheck(at, 0), 2) << row; }
        }
    }
}

TEST_F(TickAgreement, Fat32ListTreeAndTotalAgreeAfterEachClickAndKey) {
    RunSequences("FAT32", {
        {"two rows, then a folder beside them",
         {{S::kTickRow, "", "deleted photo.jpg"}, {S::kTickRow, "", "deleted chart.png"}, {S::kTickItem, "Old"}}},
        {"rows ticked after a click below the tree's items",
         {{S::kClickBlank}, {S::kTickRow, "", "deleted photo.jpg"}, {S::kTickRow, "", "deleted chart.png"},
          {S::kTickItem, "Old"}}},
        {"rows ticked after a click right of a folder's name",
         {{S::kClickRightOf, "Old"}, {S::kTickRow, "", "deleted photo.jpg"}, {S::kSpaceRow, "", "deleted scan.tif"}}},
        {"rows ticked after a folder was opened by the keyboard",
         {{S::kOpenByKey, "Old"}, {S::kTickRow, "", "deleted photo.jpg"}, {S::kTickRow, "", "deleted chart.png"}},
         {"deleted photo.jpg", "deleted chart.png"}},
        {"a row and a folder's box handled in one go",
         {{S::kRowThenItemBox, "Old", "deleted photo.jpg"}, {S::kClickItem, ""}},
         {"deleted photo.jpg"}},
        {"a folder ticked and a file below it cleared, then its sibling ticked again",
         {{S::kTickItem, ""}, {S::kClickItem, "Old"}, {S::kTickRow, "", "old letter.txt"}, {S::kTickItem, "Camera"},
          {S::kTickItem, "Camera"}}},
    });
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "tick_agreement_fat32");
}

TEST_F(TickAgreement, Fat16SpaceInTheTreeAndInTheList) {
    RunSequences("FAT", {
        {"Space on the top item and on a row",
         {{S::kSpaceItem, ""}, {S::kSpaceRow, "", "deleted anim.gif"}, {S::kSpaceItem, "Old"}, {S::kSpaceItem, ""}}},
    });
}

TEST_F(TickAgreement, NtfsFilesOfTheTopLevelAndADeletedFolder) {
    RunSequences("NTFS", {
        {"a file of the top level ticked in the list and in the tree",
         {{S::kTickRow, "", "lost photo.jpg"}, {S::kClickBlank}, {S::kTickRow, "", "lost chart.png"},
          {S::kTickItem, "lost photo.jpg"}, {S::kClickItem, ""}, {S::kSpaceRow, "", "lost scan.tif"}}},
        {"a deleted folder ticked, one of its files cleared",
         {{S::kTickItem, "Old Album"}, {S::kTickRow, "", "été à Paris.jpg"}, {S::kClickItem, ""},
          {S::kTickRow, "", "lost anim.gif"}}},
    });
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "tick_agreement_ntfs");
}

// Every item below the volume's, then every row of the volume's files, ticked one by one where its
// box is not ticked yet: the volume's box is full, and one click on it clears every tick.
TEST_F(TickAgreement, VolumeBoxFollowsWhatTheUserCanTick) {
    for (const char* fileSystem : {"NTFS", "FAT32", "FAT"}) {
        SCOPED_TRACE(fileSystem);
        TearDown();
        SetUp();
        FastScan(fileSystem);
        std::vector<std::string> items;
        for (HTREEITEM item = Tree().GetChildItem(Tree().GetRootItem()); item; item = Tree().GetNextSiblingItem(item))
            items.push_back(Tree().GetItemText(item).toStdString());
        ASSERT_GE(items.size(), 3u);
        for (const std::string& name : items) {
            SCOPED_TRACE(name);
            if (Box(Item(name)) != 3) Do({Step::kTickItem, name.c_str()});
            EXPECT_EQ(Box(Item(name)), 3);
            ExpectAgreement();
        }
        Do({Step::kClickItem, ""});
        ASSERT_GT(Files().GetItemCount(), 0);
        for (int row = 0; row < Files().GetItemCount(); ++row) {
            const std::string name = Files().GetItemText(row, 0).toStdString();
            SCOPED_TRACE(name);
            if (Files().GetCheck(row, 0) == 0) Do({Step::kTickRow, "", name.c_str()});
            ExpectAgreement();
        }
        EXPECT_EQ(Box(Tree().GetRootItem()), 3);
        guitest::SaveScreenshot(guitest::Grab(frame_.get()), QString("tick_volume_box_full_%1").arg(fileSystem));
        Do({Step::kTickItem, ""});
        EXPECT_EQ(Box(Tree().GetRootItem()), 1);
        for (const std::string& name : items) EXPECT_EQ(Box(Item(name)), 1) << name;
        for (int row = 0; row < Files().GetItemCount(); ++row) EXPECT_EQ(Files().GetCheck(row, 0), 0) << row;
        EXPECT_EQ(TickedNodes(), 0u);
        EXPECT_EQ(g_u64CheckedFileCount, 0u);
        EXPECT_EQ(g_u64CheckedBytes, 0u);
        ExpectAgreement();
    }
}

// The top item of a FAT volume ticked: the total counts the files of the deleted folder "Old",
// which no one opened, and it is what Save Files then writes.
TEST_F(TickAgreement, FatTotalIsWhatSaveFilesWrites) {
    for (const char* fileSystem : {"FAT32", "FAT"}) {
        SCOPED_TRACE(fileSystem);
        TearDown();
        SetUp();
        FastScan(fileSystem);
        HTREEITEM old = Item("Old");
        ASSERT_TRUE(Tree().HasPlaceholderChild(old)) << "the folder was opened";
        Do({Step::kTickItem, ""});
        ASSERT_TRUE(Tree().HasPlaceholderChild(old)) << "the folder's item was opened";
        ExpectAgreement();
        const std::string volume = std::string(fileSystem) == "FAT32" ? "2" : "3";
        uint64_t deletedBytes = 0;
        for (const auto& entry : writerharness::ReadManifest("demo_disk", volume))
            if (entry.state == "deleted") deletedBytes += entry.size;
        EXPECT_EQ(g_u64CheckedBytes, deletedBytes);
        EXPECT_EQ(List()->m_strStatus.toStdString(),
                  ("Total recovered files size: " + CViewDaraRecoveryListTree::FormatFileSize(deletedBytes)).toStdString());

        TempDir out;
        ASSERT_NO_FATAL_FAILURE(SaveFilesInto(out.path()));
        uint64_t written = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out.path()))
            if (entry.is_regular_file()) written += fs::file_size(entry.path());
        EXPECT_EQ(written, deletedBytes);
        EXPECT_EQ(g_u64ScanTotal.load(), written) << "the job's total";
    }
}

// Deleted folders whose chains run into one tail of files, the top item ticked: the tail is read
// once, under the first folder, so the ticked count and the status line give each of its files
// once, and Save Files writes exactly those files, each once with its bytes.
TEST_F(TickAgreement, CrossLinkedFoldersTickAndWriteEachFileOnce) {
    SharedTailVolume volume;
    const std::string disk = MakeSharedTailDisk(folder_, &volume);
    ASSERT_FALSE(disk.empty()) << "the cross-linked disk could not be made";
    TearDown();
    OpenDisk(disk);
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
    FastScan("FAT32");
    ASSERT_TRUE(Tree().HasPlaceholderChild(Item(volume.folders[0]))) << "the folder was opened";
    Do({Step::kTickItem, ""});
    ExpectAgreement();
    EXPECT_EQ(g_u64CheckedFileCount, volume.Files());
    EXPECT_EQ(g_u64CheckedBytes, volume.Bytes());
    EXPECT_EQ(List()->m_strStatus.toStdString(),
              ("Total recovered files size: " + CViewDaraRecoveryListTree::FormatFileSize(volume.Bytes())).toStdString());
    Do({Step::kClickItem, volume.folders[1].c_str()});
    EXPECT_EQ(Files().GetItemCount(), 1);
    Do({Step::kClickItem, volume.folders[0].c_str()});
    EXPECT_EQ(Files().GetItemCount(), int(1 + volume.tailFiles.size()));
    ExpectAgreement();
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "tick_cross_linked_folders");

    TempDir out;
    ASSERT_NO_FATAL_FAILURE(SaveFilesInto(out.path()));
    uint64_t files = 0, bytes = 0;
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        bytes += fs::file_size(entry.path());
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(names.insert(name).second) << "written twice: " << name;
        const SharedTailFile* file = volume.Find(name);
        ASSERT_NE(file, nullptr) << entry.path();
        const std::vector<uint8_t> written = ReadWholeFile(entry.path().string());
        EXPECT_EQ(std::string(written.begin(), written.end()), file->bytes) << name;
    }
    EXPECT_EQ(files, g_u64CheckedFileCount);
    EXPECT_EQ(bytes, g_u64CheckedBytes);
    EXPECT_EQ(g_u64ScanTotal.load(), bytes) << "the job's total";
}

// A real press on the box of a folder never opened, the window's timers running before the release,
// as under a user's click: the status line gives the folder's deleted files' total once the tick
// is applied, and "0 bite" once it is taken away; the list and the tree agree with it.
TEST_F(TickAgreement, StatusLineFollowsATickOnAnUnopenedFolder) {
    const struct {
        const char* fileSystem;
        const char* folder;
        const char* volume;  // in the manifest
    } cases[] = {{"FAT32", "Old", "2"}, {"NTFS", "Old Album", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        TearDown();
        SetUp();
        FastScan(c.fileSystem);
        HTREEITEM folder = Item(c.folder);
        ASSERT_TRUE(Tree().HasPlaceholderChild(folder)) << "the folder was opened";
        uint64_t folderBytes = 0;
        for (const auto& entry : writerharness::ReadManifest("demo_disk", c.volume))
            if (entry.state == "deleted" && entry.path.rfind(std::string(c.folder) + "/", 0) == 0) folderBytes += entry.size;
        ASSERT_GT(folderBytes, 0u);
        for (const uint64_t total : {folderBytes, uint64_t{0}}) {
            PressAndRelease(folder);
            EXPECT_EQ(g_u64CheckedBytes, total);
            EXPECT_EQ(List()->m_strStatus.toStdString(),
                      ("Total recovered files size: " + CViewDaraRecoveryListTree::FormatFileSize(total)).toStdString());
            ExpectAgreement();
        }
    }
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "tick_unopened_folder_status");
}

// A real press on the box of a large folder and the window's timers running before the release,
// as above, then the same press again: every row and box and the status line agree with the
// engine's nodes once each is applied. Then a tick with the folder open, one of its rows cleared
// in the list, and an untick. On FAT32 the folder is never opened before and its entries are read
// from the disk by the first tick; on NTFS the files lie at the volume's top level, where each is
// an item of the tree too.
TEST_F(TickAgreement, LargeFolderTickedAndUntickedByARealPress) {
    const std::string disk = LargeFolderDisk();
    ASSERT_FALSE(disk.empty()) << "the disk of the large folder could not be made";
    for (const bool fat : {true, false}) {
        SCOPED_TRACE(fat ? "FAT32 folder MANY" : "NTFS top level");
        TearDown();
        if (fat) OpenDisk(disk, "@ro");
        else SetUp();
        g_u64CheckedFileCount = g_u64CheckedBytes = 0;
        FastScan(fat ? "FAT32" : "NTFS");
        if (!fat) AddNtfsTopLevelFiles();
        HTREEITEM folder = Item(fat ? "MANY" : "");
        ASSERT_NE(folder, nullptr);
        if (fat) { ASSERT_TRUE(Tree().HasPlaceholderChild(folder)) << "the folder was opened"; }
        const uint64_t bytesBefore = g_u64CheckedBytes;
        for (const bool tick : {true, false, true}) {
            PressAndRelease(folder);
            ASSERT_GE(Files().GetItemCount(), kLargeFolderFiles);
            int tickedRows = 0;
            for (int row = 0; row < Files().GetItemCount(); ++row) tickedRows += Files().GetCheck(row, 0) ? 1 : 0;
            EXPECT_EQ(tickedRows, tick ? Files().GetItemCount() : 0);
            EXPECT_EQ(Box(folder), tick ? 3 : 1);
            if (fat) { EXPECT_EQ(g_u64CheckedBytes, tick ? bytesBefore + LargeFolderBytes() : bytesBefore); }
            EXPECT_EQ(List()->m_strStatus.toStdString(), StatusText("Total recovered files size: "));
            ExpectAgreement();
        }
        // A row far down the list cleared: the folder is partly ticked, the total one file less.
        const int row = Files().GetItemCount() / 2;
        const uint64_t bytes = g_u64CheckedBytes, size = Files().GetItemText(row, 1).toULongLong();
        Files().EnsureVisible(row, FALSE);
        guitest::PumpEvents();
        QTest::mouseClick(Files().viewport(), Qt::LeftButton, {}, RowBox(row));
        QTest::qWait(30);
        EXPECT_EQ(Files().GetCheck(row, 0), 0);
        EXPECT_EQ(g_u64CheckedBytes, bytes - size);
        EXPECT_EQ(Box(folder), 2);
        EXPECT_EQ(List()->m_strStatus.toStdString(), StatusText("Total recovered files size : "));
        ExpectAgreement();
        guitest::SaveScreenshot(guitest::Grab(frame_.get()), fat ? "tick_large_folder_fat32" : "tick_large_folder_ntfs");
        PressAndRelease(folder);  // partly ticked: the press ticks it whole
        EXPECT_EQ(Box(folder), 3);
        ExpectAgreement();
        PressAndRelease(folder);
        EXPECT_EQ(Box(folder), 1);
        EXPECT_EQ(g_u64CheckedBytes, fat ? bytesBefore : 0u);
        ExpectAgreement();
    }
}

}  // namespace
