// The write-free directory browser driven as the partition explorer drives its own: the same tree
// and the same lists as the explorer on the fixture volumes of read-only disks, the image untouched;
// then the browser's answers at its edges (no volume, the volume item, names in another case,
// index blocks read on their own, size texts).
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/ProcessServices.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "dir_view_support.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/NtfsEngine.h"
#include "gui_support.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/ListCtrl.h"
#include "support/support.h"

namespace {

struct WriteFreeBrowser : ::testing::Test {
    void SetUp() override {
        // The zone is pinned so that local times come out the same whatever machine runs the
        // tests; tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        InitUiTextTable(0);
        // The buffer is global and outlives the single test: the first SetUp that finds none
        // allocates it zeroed, later ones keep it.
        if (!g_pExplorerBuffer) g_pExplorerBuffer = new uint8_t[kTypeIconCacheBytes]();
    }
};

// A window with the tree and the list the browser is shown in.
struct BrowserWindow {
    // Declared first because the tree and the list take its address as their parent. Members are
    // destroyed in reverse, so both controls leave the host before it goes; in the other order Qt
    // would delete children that are members, not heap objects.
    QWidget host;
    CTreeCtrl tree{&host};
    CListCtrl list{&host};
    CImageList images;
    BrowserWindow() {
        tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 220, 320), &host, 1);
        list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(220, 0, 700, 320), &host, 2);
        images.Create(16, 16, ILC_COLOR8 | ILC_MASK, 4, 0);
        list.SetImageList(&images, LVSIL_SMALL);
        const char* headings[] = {"Name", "Size", "Type", "Number", "Created", "Modified"};
        for (int i = 0; i < 6; ++i) list.InsertColumn(i, headings[i], LVCFMT_LEFT, 90);
        // The host owns the layout through the parent argument, so nothing here deletes it. The
        // stretch factors 1 and 2 give the list twice the tree's share of the width.
        auto* layout = new QHBoxLayout(&host);
        layout->addWidget(&tree, 1);
        layout->addWidget(&list, 2);
        host.resize(720, 340);
        host.show();
        // Showing and laying out go through Qt's event loop, so pending events are handled before
        // a test reads or grabs the window.
        guitest::PumpEvents();
    }
};

// Every item of the tree in order, with its images: "path|image|selected image".
std::vector<std::string> TreeShape(CTreeCtrl* tree) {
    std::vector<std::string> shape;
    std::vector<HTREEITEM> stack;
    // Each sibling goes in at the front, so the first one ends at the back, where items are
    // popped. Top items A, B, C give the stack C, B, A, and A is visited first.
    for (HTREEITEM at = tree->GetRootItem(); at; at = tree->GetNextSiblingItem(at)) stack.insert(stack.begin(), at);
    while (!stack.empty()) {
        HTREEITEM item = stack.back();
        stack.pop_back();
        int image = 0, selected = 0;
        tree->GetItemImage(item, image, selected);
        shape.push_back(dirview::ItemPath(tree, item) + "|" + std::to_string(image) + "|" + std::to_string(selected));
        // The children are reversed in the same way and put on top of the stack, so an item's
        // whole subtree comes before its next sibling. With a1 and a2 under A, the order is A, a1,
        // a2, B. Two trees with the same items in another order therefore compare unequal.
        std::vector<HTREEITEM> children;
        for (HTREEITEM child = tree->GetChildItem(item); child; child = tree->GetNextSiblingItem(child))
            children.insert(children.begin(), child);
        stack.insert(stack.end(), children.begin(), children.end());
    }
    return shape;
}

// Selects the item as the explorer does on a click: its path recorded, its entry found.
void Select(CNtfsToolDry& tool, CTreeCtrl* tree, HTREEITEM item) {
    // The order matters: FindSelectedNode takes no item and works from the path that
    // BuildSelectedPath left in the tool. A failed ASSERT leaves this helper alone; the calling
    // test records the failure and goes on.
    ASSERT_EQ(tool.BuildSelectedPath(tree, item), 2);
    ASSERT_EQ(tool.FindSelectedNode(), 1);
}

// Opens every folder item, depth first, as the explorer does, and lists each folder's files.
std::map<std::string, std::set<dirview::Row>> BrowseWriteFree(CNtfsToolDry& tool, BrowserWindow& window, int64_t offset) {
    std::map<std::string, std::set<dirview::Row>> seen;
    // Children are pushed in tree order and popped from the back, so the last child is visited
    // first. That does not affect the result, which is keyed by path.
    std::vector<HTREEITEM> stack{window.tree.GetRootItem()};
    while (!stack.empty()) {
        HTREEITEM item = stack.back();
        stack.pop_back();
        Select(tool, &window.tree, item);
        // A placeholder child marks a folder whose entries have not been read yet; reading again
        // without one is skipped. The check is an EXPECT because a fatal assertion cannot stand in
        // a function that returns a value.
        if (window.tree.HasPlaceholderChild(item)) {
            EXPECT_EQ(tool.ReadSelectedDirectory(0, offset, &window.tree, item), 1);
        }
        // FillFileList is given no item and lists the folder the tool holds as selected, so the
        // selection is made afresh after the read.
        Select(tool, &window.tree, item);
        tool.FillFileList(&window.list, &window.images);
        seen[dirview::ItemPath(&window.tree, item)] = dirview::ListRows(&window.list);
        // The children are collected after the read, so that folders it has just added are visited
        // too; taken earlier, the placeholder would be pushed in their place.
        for (HTREEITEM child = window.tree.GetChildItem(item); child; child = window.tree.GetNextSiblingItem(child))
            stack.push_back(child);
    }
    return seen;
}

// The explorer's own run on the same volume supplies the expected values, so no list of files is
// kept here. Writes are checked twice: by the engine's counter around the browser's work on each
// volume, and by the image's digest around the whole case.
TEST_F(WriteFreeBrowser, ShowsTheExplorersTreeAndListsOnReadOnlyDisksAndWritesNothing) {
    struct Case {
        const char* fixture;
        uint32_t sectorSize;
        // True for an image with partitions, whose volumes VolumesOf supplies; false for an image
        // that is itself one NTFS volume starting at sector 0.
        bool wholeDisk;
    } cases[] = {{"disk_mbr", 512, true}, {"disk_gpt4k", 4096, true}, {"ntfs_index", 512, false}, {"ntfs_basic", 512, false}};
    bool shot = false;
    for (const Case& c : cases) {
        const std::string image = testsupport::FixturePath(std::string(c.fixture) + ".img");
        // The skip returns from the test body, so a missing fixture also ends the cases after it.
        if (!testsupport::FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
        const std::string before = guitest::ContentDigest(image);
        testsupport::ScopedDisks disks(image + (c.sectorSize == 4096 ? "@4096,ro" : "@ro"));
        std::vector<dirview::Volume> volumes;
        if (c.wholeDisk) volumes = dirview::VolumesOf(c.fixture, c.sectorSize);
        else volumes.push_back({image, 512, 0, "NTFS", c.fixture});
        for (const dirview::Volume& v : volumes) {
            if (v.fileSystem != "NTFS") continue;
            SCOPED_TRACE(std::string(c.fixture) + " " + v.label);
            // The engine takes the volume's start in bytes: sector 256 of a disk with 4096-byte
            // sectors is 1048576, as is sector 2048 with 512-byte sectors.
            const int64_t offset = int64_t(v.startSector * v.sectorSize);
            std::map<std::string, std::set<dirview::Row>> explorerLists;
            std::vector<std::string> explorerTree;
            // Both results are copied out inside the callback, while the dialog is there to be
            // read. The tree is taken after the browsing, when its folders have been opened.
            dirview::RunExplorer(v, [&](CDLGDirView* dialog) {
                explorerLists = dirview::BrowseEverything(dialog);
                explorerTree = TreeShape(dialog->Tree());
            });

            // Read after the explorer has finished, so that the comparison below covers the
            // write-free browser's work alone.
            const uint64_t writes = ntfs_disk_write_count();
            CNtfsToolDry tool;
            BrowserWindow window;
            ASSERT_EQ(tool.BuildRootTree(0, offset, v.label.c_str()), 1);
            ASSERT_EQ(tool.FillTreeControl(&window.tree), 2);
            EXPECT_EQ(window.tree.GetItemText(window.tree.GetRootItem()).toStdString(), v.label);
            const auto lists = BrowseWriteFree(tool, window, offset);
            // Compared after BrowseWriteFree, since opening the folders is what adds their items
            // to the tree.
            EXPECT_EQ(TreeShape(&window.tree), explorerTree);
            EXPECT_EQ(lists, explorerLists);
            // Guards the two comparisons above: a browser and an explorer that both stopped at the
            // volume item would agree as well.
            EXPECT_GT(lists.size(), 1u);
            EXPECT_EQ(ntfs_disk_write_count(), writes);
            // One picture serves the whole test, taken on the first NTFS volume reached. The
            // browsing ended in some other folder, so the root is selected and listed again first.
            if (!shot) {
                shot = true;
                Select(tool, &window.tree, window.tree.GetRootItem());
                tool.FillFileList(&window.list, &window.images);
                guitest::SaveScreenshot(guitest::Grab(&window.host), "ntfs_browser_dry");
            }
            EXPECT_EQ(tool.FreeTree(), 0);
            EXPECT_EQ(tool.RootEntry(), nullptr);
            EXPECT_EQ(tool.FreeTree(), 0);  // nothing left to free
        }
        EXPECT_EQ(guitest::ContentDigest(image), before);
    }
}

// The child entry of `folder` named `name`, or null.
const NtfsDirEntryDry* ChildNamed(const NtfsDirEntryDry* folder, const std::string& name) {
    // A null folder starts the loop at null and so gives null, which lets callers pass RootEntry()
    // unchecked. The comparison is exact, case included.
    for (const NtfsDirEntryDry* e = folder ? folder->firstChild : nullptr; e; e = e->next)
        if (e->name == name) return e;
    return nullptr;
}

// Looks at direct children only, by exact text; an item that has been renamed is no longer found
// under its old name.
HTREEITEM ChildItem(CTreeCtrl* tree, HTREEITEM parent, const std::string& text) {
    for (HTREEITEM child = tree->GetChildItem(parent); child; child = tree->GetNextSiblingItem(child))
        if (tree->GetItemText(child).toStdString() == text) return child;
    return nullptr;
}

TEST_F(WriteFreeBrowser, AVolumeThatDoesNotMountTheVolumeItemAndNamesInAnotherCase) {
    const std::string image = testsupport::FixturePath("ntfs_index.img");
    if (!testsupport::FileExists(image)) GTEST_SKIP() << "ntfs_index is not built";
    testsupport::ScopedDisks disks(image + "@ro");
    {
        // No NTFS one sector in: the message closes the engine log, the volume item stands alone.
        g_strEngineLog.Empty();
        CNtfsToolDry tool;
        BrowserWindow window;
        EXPECT_EQ(tool.BuildRootTree(0, 512, "elsewhere"), 0);
        const std::string log = g_strEngineLog.Get(), last = "Open NTFS volume failed.\r\n";
        // Without this check a log shorter than the message would make the unsigned subtraction
        // below wrap, and substr would throw instead of the test failing cleanly.
        ASSERT_GE(log.size(), last.size());
        EXPECT_EQ(log.substr(log.size() - last.size()), last);
        EXPECT_EQ(tool.FillTreeControl(&window.tree), 2);
        EXPECT_EQ(window.tree.GetCount(), 1u);
        EXPECT_EQ(window.tree.GetItemText(window.tree.GetRootItem()).toStdString(), "elsewhere");
        Select(tool, &window.tree, window.tree.GetRootItem());
        // The failed mount shows here as 0, whereas the volume item of a mounted volume gives 1
        // further down although nothing is read.
        EXPECT_EQ(tool.ReadSelectedDirectory(0, 512, &window.tree, window.tree.GetRootItem()), 0);
    }
    CNtfsToolDry tool;
    BrowserWindow window;
    ASSERT_EQ(tool.BuildRootTree(0, 0, "ntfs_index"), 1);
    tool.FillTreeControl(&window.tree);
    const HTREEITEM volume = window.tree.GetRootItem();
    const UINT items = window.tree.GetCount();
    // The volume item selects the volume entry (record 0): nothing is read, 1 all the same.
    Select(tool, &window.tree, volume);
    EXPECT_EQ(tool.SelectedEntry(), tool.RootEntry());
    EXPECT_EQ(tool.ReadSelectedDirectory(0, 0, &window.tree, volume), 1);
    EXPECT_EQ(window.tree.GetCount(), items);
    // An item text in another case finds the folder; a text that names nothing keeps the entry
    // matched so far.
    const HTREEITEM many = ChildItem(&window.tree, volume, "Many");
    ASSERT_NE(many, nullptr);
    // This changes the control's text and not the tool's entry. The path is built from item texts,
    // so the search is for "mANY" while the entry found is still named "Many".
    window.tree.SetItemText(many, "mANY");
    Select(tool, &window.tree, many);
    ASSERT_NE(tool.SelectedEntry(), nullptr);
    EXPECT_EQ(tool.SelectedEntry()->name, "Many");
    window.tree.SetItemText(many, "Nowhere");
    Select(tool, &window.tree, many);
    EXPECT_EQ(tool.SelectedEntry(), tool.RootEntry());
    EXPECT_EQ(tool.FreeTree(), 0);
}

// A mounted volume of a read-only disk, held for one test.
struct MountedVolume {
    // The initializer runs before the constructor's body, so the handle is open by the time the
    // volume is mounted on it.
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* volume = nullptr;
    MountedVolume() {
        // Set before the mount so that mounting is already covered. The switch is global rather
        // than per volume, which is why the destructor has to turn it off for the tests that
        // follow.
        ntfs_set_write_free(true);
        volume = ntfs_mount_volume(disk, 0);
    }
    ~MountedVolume() {
        // The reverse of the setup: the volume is unmounted while its handle is still open, and
        // write-free mode ends last so that the unmount runs under it. The volume is null when the
        // mount failed.
        if (volume) ntfs_unmount_volume(volume, 0);
        CloseHandle(disk);
        ntfs_set_write_free(false);
    }
};

TEST_F(WriteFreeBrowser, FoldersAndIndexBlocksReadUnderAMountedVolume) {
    const std::string image = testsupport::FixturePath("ntfs_index.img");
    if (!testsupport::FileExists(image)) GTEST_SKIP() << "ntfs_index is not built";
    testsupport::ScopedDisks disks(image + "@ro");
    std::map<std::string, std::set<dirview::Row>> explorer;
    dirview::RunExplorer({image, 512, 0, "NTFS", "ntfs_index"},
                         [&](CDLGDirView* dialog) { explorer = dirview::BrowseEverything(dialog); });
    // Needed before explorer["Many"] is used below: on a missing key the subscript would insert an
    // empty list.
    ASSERT_TRUE(explorer.count("Many"));

    CNtfsToolDry tool;
    BrowserWindow window;
    ASSERT_EQ(tool.BuildRootTree(0, 0, "ntfs_index"), 1);
    tool.FillTreeControl(&window.tree);
    const HTREEITEM many = ChildItem(&window.tree, window.tree.GetRootItem(), "Many");
    ASSERT_NE(many, nullptr);
    const NtfsDirEntryDry* manyEntry = ChildNamed(tool.RootEntry(), "Many");
    ASSERT_NE(manyEntry, nullptr);

    // Declared after the disks, so its destructor unmounts and closes the handle while they are
    // still attached, also when an ASSERT leaves the test early.
    MountedVolume mounted;
    ASSERT_NE(mounted.volume, nullptr);
    EXPECT_EQ(tool.ReadRootDirectory(nullptr, 0, 5), -1);
    EXPECT_EQ(tool.ReadDirectory(nullptr, 0, 5, &window.tree, many), -1);
    // The root read again replaces its entries rather than adding to them, and the folder selected
    // among the old ones is no longer selected.
    const std::vector<std::string> shape = TreeShape(&window.tree);
    size_t rootEntries = 0;
    for (const NtfsDirEntryDry* e = tool.RootEntry()->firstChild; e; e = e->next) ++rootEntries;
    Select(tool, &window.tree, many);
    ASSERT_EQ(tool.SelectedEntry(), manyEntry);
    EXPECT_EQ(tool.ReadRootDirectory(mounted.volume, 0, 5), 0);
    EXPECT_EQ(tool.SelectedEntry(), nullptr);
    size_t again = 0;
    for (const NtfsDirEntryDry* e = tool.RootEntry()->firstChild; e; e = e->next) ++again;
    EXPECT_EQ(again, rootEntries);
    // The pointer held so far belongs to the entries the second read replaced, so the folder is
    // looked up again before its record number is used.
    manyEntry = ChildNamed(tool.RootEntry(), "Many");
    ASSERT_NE(manyEntry, nullptr);

    NtfsInode* inode = ntfs_open_inode(mounted.volume, manyEntry->recordNumber, 0);
    ASSERT_NE(inode, nullptr);
    // A large NTFS folder keeps its index in three attributes that share one name of 4 characters:
    // the blocks, the bitmap of blocks in use, and the root, which also states the block size.
    NtfsAttr* allocation = ntfs_open_attr(inode, AT_INDEX_ALLOCATION, NTFS_I30, 4, 0);
    NtfsAttr* bitmap = ntfs_open_attr(inode, AT_BITMAP, NTFS_I30, 4, 0);
    NtfsAttr* root = ntfs_open_attr(inode, AT_INDEX_ROOT, NTFS_I30, 4, 0);
    ASSERT_TRUE(allocation && bitmap && root);
    const uint32_t blockSize = tool.ReadIndexBlockSize(root, 0);
    EXPECT_EQ(blockSize, 4096u);
    EXPECT_EQ(tool.ReadIndexBlockSize(nullptr, 0), 0u);

    // The second read of the root cleared the selection, and the checks below go through
    // SelectedEntry().
    Select(tool, &window.tree, many);
    // A block size the index cannot have reads nothing.
    EXPECT_EQ(tool.ReadDirectoryBlocks(mounted.volume, 0, allocation, bitmap, 3000, &window.tree, many), -1);
    // The refused call leaves the folder as unread: no entries, and the placeholder still there,
    // so the next call can read it.
    EXPECT_EQ(tool.SelectedEntry()->firstChild, nullptr);
    EXPECT_TRUE(window.tree.HasPlaceholderChild(many));
    // The blocks alone: files of the folder, the placeholder gone; with the root's own entries they
    // are what the explorer lists.
    EXPECT_EQ(tool.ReadDirectoryBlocks(mounted.volume, 0, allocation, bitmap, blockSize, &window.tree, many), 0);
    EXPECT_FALSE(window.tree.HasPlaceholderChild(many));
    tool.FillFileList(&window.list, &window.images);
    const std::set<dirview::Row> fromBlocks = dirview::ListRows(&window.list);
    EXPECT_FALSE(fromBlocks.empty());
    // A subset is checked, not equality, because entries held in the index root do not appear in
    // the blocks.
    for (const dirview::Row& row : fromBlocks) EXPECT_TRUE(explorer["Many"].count(row)) << row[0];
    EXPECT_LE(fromBlocks.size(), explorer["Many"].size());
    // The placeholder is an item of its own, and TreeShape counted it when the shape was taken;
    // its removal accounts for the one item less.
    EXPECT_EQ(TreeShape(&window.tree).size(), shape.size() - 1);  // "Many" holds files only: no item came
    // Attributes are closed before the inode they were opened on, and the inode before the volume
    // is unmounted at the end of the test.
    ntfs_close_attr(root);
    ntfs_close_attr(bitmap);
    ntfs_close_attr(allocation);
    ntfs_close_inode(inode, 0);
    tool.FreeTree();
}

TEST(WriteFreeBrowserSizeText, UnitsAndTheirBounds) {
    // The cases sit on both sides of the unit changes: 1023 is still counted in bytes, and 1536 /
    // 1024 gives 1.50 KB. 2^40 exactly stays in GB as 1024.00, so reaching that bound does not yet
    // change the unit; 1.5 * 2^41 is 3 * 2^40 and reads 3.00 TB.
    const struct {
        double size;
        const char* text;
    } cases[] = {{0, "0.00 bite"},          {1023, "1023.00 bite"},  {1536, "1.50 KB"},
                 {3 * 1048576.0, "3.00 MB"}, {std::ldexp(1.0, 40), "1024.00 GB"}, {std::ldexp(1.5, 41), "3.00 TB"}};
    CNtfsToolDry tool;
    for (const auto& c : cases) {
        // Zeroed anew for each case, so no text of the case before can pass for this one's.
        char text[520] = {};
        EXPECT_EQ(tool.FormatSizeText(c.size, text), 0);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
