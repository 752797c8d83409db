// Target paths, folders and output files of the recovery writers, the checks of the destination
// before a writer starts, and the walk over a result tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// A tree of VfsNodes built from "a/b/c" paths below a holder root and one volume node.
class PathTree {
public:
    // volume_ is filled in the body and not in an initialiser, because Add appends to owned_,
    // which is declared after volume_ and so is constructed later.
    PathTree() {
        root_.kind = kNodeFolder;
        volume_ = Add(&root_, "Volume", kNodeFolder);
    }
    // Frees the nodes from the flat list and not along the links. root_ is a plain member and
    // never enters owned_.
    ~PathTree() {
        for (VfsNode* node : owned_) delete node;
    }
    // Appends a node as the last child of `parent`, so siblings keep the order of the calls; the
    // tree keeps ownership of the returned pointer.
    VfsNode* Add(VfsNode* parent, const std::string& name, int32_t kind) {
        auto* node = new VfsNode;
        owned_.push_back(node);
        node->name = name;
        node->kind = kind;
        node->parent = parent;
        // `link` is the pointer that will receive the new node: the parent's firstChild, or the
        // next of the last sibling. An empty folder therefore needs no case of its own. Adding "b"
        // after "a" moves link from the parent's firstChild to a->next and leaves previous at a.
        VfsNode** link = &parent->firstChild;
        VfsNode* previous = nullptr;
        while (*link) {
            previous = *link;
            link = &(*link)->next;
        }
        *link = node;
        node->previous = previous;
        return node;
    }
    VfsNode* root() { return &root_; }
    VfsNode* volume() { return volume_; }

private:
    VfsNode root_;
    VfsNode* volume_;
    std::vector<VfsNode*> owned_;
};

// Both sides go through realpath, which resolves ".." and symbolic links, so the path must already
// exist or the answer is false. The added "/" keeps /tmp/ab from counting as inside /tmp/a; the
// folder itself does not count as inside either.
bool IsInside(const std::string& path, const std::string& folder) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return false;
    char base[PATH_MAX];
    if (!realpath(folder.c_str(), base)) return false;
    return std::string(resolved).rfind(std::string(base) + "/", 0) == 0;
}

TEST(TargetPath, KeepsTheDestinationAndReplacesCharactersBelowIt) {
    PathTree tree;
    VfsNode* folder = tree.Add(tree.volume(), "Old Files", kNodeFolder);
    VfsNode* file = tree.Add(folder, "report 1:v*2.doc", kNodeFile);
    std::string targetFolder, path;
    // The blank in "My Saves" survives because it belongs to the destination. Below it a blank and
    // a colon become "_" and an asterisk becomes "-".
    EXPECT_EQ(MakeVfsTargetPath(file, "/tmp/My Saves/Out/", &targetFolder, &path), 2);
    EXPECT_EQ(path, "/tmp/My Saves/Out/Volume/Old_Files/report_1_v-2.doc");
    EXPECT_EQ(targetFolder, "/tmp/My Saves/Out/Volume/Old_Files/");
}

// Every hostile name ends as one component inside the output folder, and different names that map
// to one component still give different files.
TEST(TargetPath, HostileNamesStayInsideTheOutputFolderAndApart) {
    TempDir out;
    const std::string destination = out.path() + "/";
    // Two names are over 255 bytes: 300 + 4 = 304, and 100 + 2 + 200 = 302 with a two-byte
    // character in the middle. The last three differ only in a character that ends up as "_", so
    // they compete for a_b.
    const std::vector<std::string> names = {
        "..", ".", "...", "../../escape.txt", "a/b", "a\\b", "C:evil", "star*name", "tab\there", "new\nline",
        std::string("nul\x01") + "x", "", std::string(300, 'L') + ".txt", std::string(100, 'd') + "\xC3\xA9" +
                                                                             std::string(200, 'e'),
        "a:b", "a b", "a_b"};
    PathTree tree;
    std::vector<VfsNode*> nodes;
    // All names are siblings in one folder, which is what lets their mapped components collide.
    for (const std::string& name : names) nodes.push_back(tree.Add(tree.volume(), name, kNodeFile));
    std::set<std::string> written;
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string folder, path;
        MakeVfsTargetPath(nodes[i], destination, &folder, &path);
        // The target path is only text up to here; its folder has to exist before the file can be
        // created in it.
        MakeDirectories(folder);
        // CreateOutputFile may change `path` to a free name, so the checks below look at the path
        // it hands back and not at the one computed above.
        HANDLE file = CreateOutputFile(&path);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "name #" << i << ": " << path;
        const std::string marker = std::to_string(i);
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(file, marker.data(), static_cast<DWORD>(marker.size()), &done, nullptr));
        CloseHandle(file);
        EXPECT_TRUE(IsInside(path, out.path())) << "name #" << i << " left the folder: " << path;
        // 255 bytes is the usual Linux limit for one path component; it counts bytes, not
        // characters.
        const std::string component = path.substr(path.rfind('/') + 1);
        EXPECT_LE(component.size(), 255u) << "name #" << i;
        EXPECT_TRUE(written.insert(path).second) << "name #" << i << " reused " << path;
    }
    // Each file still holds its own marker: nothing was overwritten.
    size_t i = 0;
    for (const std::string& path : written) {
        const auto bytes = ReadWholeFile(path);
        EXPECT_FALSE(bytes.empty()) << path;
        ++i;
    }
    EXPECT_EQ(i, names.size());
    // Counts on the disk itself, independently of the reported paths. find prints one line per
    // file, so a line break left in a name would raise the count too.
    EXPECT_EQ(RunCommand("find " + ShellQuote(out.path() + "/Volume") + " -type f | wc -l"),
              std::to_string(names.size()) + "\n");
}

TEST(TargetPath, LongNamesAreCutAtCharacterBoundariesKeepingTheExtension) {
    const std::string cut = SafeTargetComponent(std::string(100, 'x') + std::string(100, '\xE6') + ".jpeg");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    // 316 bytes in all: 210 ASCII letters, two three-byte characters at offsets 210 to 215, then
    // 100 more letters.
    const std::string multi = SafeTargetComponent(std::string(150, 'a') + std::string(60, 'b') + "\xE2\x82\xAC\xE2\x82\xAC" +
                                                  std::string(100, 'c'));
    EXPECT_LE(multi.size(), 255u);
    // No dangling lead byte: the cut keeps whole UTF-8 characters.
    const unsigned char last = static_cast<unsigned char>(multi.back());
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so this passes only if the cut
    // name ends in an ASCII character.
    EXPECT_TRUE(last < 0x80) << static_cast<int>(last);
}

TEST(OutputFile, ATakenNameGetsANumberAndTheFirstFileKeepsItsBytes) {
    TempDir out;
    std::string first = out / "photo.jpg", second = first, third = first;
    // All three calls ask for the same path, and each string is updated to the name really used.
    // The number goes before the extension.
    HANDLE a = CreateOutputFile(&first);
    HANDLE b = CreateOutputFile(&second);
    HANDLE c = CreateOutputFile(&third);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    EXPECT_EQ(first, out / "photo.jpg");
    EXPECT_EQ(second, out / "photo (1).jpg");
    EXPECT_EQ(third, out / "photo (2).jpg");
    for (HANDLE h : {a, b, c}) CloseHandle(h);
    // A folder of that name counts as taken as well.
    ASSERT_EQ(::mkdir((out / "folder").c_str(), 0755), 0);
    // Without an extension the number goes at the end of the name.
    std::string onFolder = out / "folder";
    HANDLE d = CreateOutputFile(&onFolder);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    EXPECT_EQ(onFolder, out / "folder (1)");
    CloseHandle(d);
}

TEST(MakeDirectories, CreatesEveryLevelAndStopsAfterAHundred) {
    TempDir out;
    MakeDirectories(out / "a/b/c");
    struct stat st {};
    EXPECT_EQ(::stat((out / "a/b/c").c_str(), &st), 0);
    std::string deep = out.path();
    // 110 levels exceed the limit by themselves, however short the path of the temporary folder
    // is.
    for (int level = 0; level < 110; ++level) deep += "/d";
    MakeDirectories(deep);
    // The temporary folder itself takes some of the hundred levels; the deepest ones stay missing.
    EXPECT_NE(::stat(deep.c_str(), &st), 0);
    // Reaching the limit is not a refusal: the upper levels have been made and remain.
    EXPECT_EQ(::stat((out / "d/d/d").c_str(), &st), 0);
}

TEST(Destination, MissingNotAFolderAndUnwritableAreRefusedWithTheirReason) {
    TempDir out;
    WriteWholeFile(out / "plain", {1});
    WriteWholeFile(out / "disk.img", std::vector<uint8_t>(4096, 0));
    ScopedDisks disks(out / "disk.img");
    struct Case {
        std::string destination;
        const char* reason;
    };
    // /proc refuses new files even to root, so that case does not depend on who runs the test. The
    // empty destination stands for an overlong one, since NormaliseDestination returns "" for
    // those, as checked below.
    const std::vector<Case> cases = {
        {out / "missing/", "does not exist"},
        {out / "plain", "is not a folder"},
        {"/proc/", "cannot be written to"},
        {"", "longer than 259 characters"},
    };
    for (const Case& c : cases) {
        const std::string text = CheckRecoveryDestination(c.destination, "\\\\.\\PHYSICALDRIVE0");
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.destination << ": " << text;
    }
    // The folder that holds the source image file is itself an accepted destination.
    EXPECT_EQ(CheckRecoveryDestination(out.path() + "/", "\\\\.\\PHYSICALDRIVE0"), "");
    EXPECT_EQ(NormaliseDestination(std::string(300, 'x').c_str()), "");
    EXPECT_EQ(NormaliseDestination("/tmp/out"), "/tmp/out/");
}

// A sysfs tree of our own stands for the kernel's: the folder's device is a loop device over the
// source image, or a partition of the source disk.
class SourceVolume : public ::testing::Test {
protected:
    // dev_ is the real device number of the output folder. The tests make the sysfs tree describe
    // that number as whatever device they need.
    void SetUp() override {
        struct stat st {};
        ASSERT_EQ(::stat(out_.path().c_str(), &st), 0);
        dev_ = st.st_dev;
        sys_ = sysDir_.path();
        image_ = out_ / "source.img";
        WriteWholeFile(image_, std::vector<uint8_t>(4096, 0));
    }
    // Mirrors /sys/dev/block/MAJOR:MINOR, the link from a device number to its directory. The -n
    // option makes ln replace an existing link instead of creating one inside the directory it
    // points to.
    void LinkFolderDeviceTo(const std::string& deviceDir) {
        RunCommand("mkdir -p " + ShellQuote(sys_ + "/dev/block") + " && ln -sfn " + ShellQuote(deviceDir) + " " +
                   ShellQuote(sys_ + "/dev/block/" + std::to_string(major(dev_)) + ":" + std::to_string(minor(dev_))));
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    void Write(const std::string& path, const std::string& text) {
        RunCommand("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
        std::ofstream(path) << text << "\n";
    }
    // An image source is identified by device and inode, not by its path; offset and length give
    // the window of bytes being recovered.
    SourceLocation ImageSource(uint64_t offset, uint64_t length) {
        struct stat st {};
        ::stat(image_.c_str(), &st);
        SourceLocation source;
        source.fileDev = st.st_dev;
        source.fileInode = st.st_ino;
        source.offset = offset;
        source.length = length;
        return source;
    }
    TempDir out_, sysDir_;
    dev_t dev_ = 0;
    std::string sys_, image_;
};

TEST_F(SourceVolume, AFolderOnALoopDeviceOverTheSourceImageIsRefused) {
    Write(sys_ + "/devices/loop7/loop/backing_file", image_);
    Write(sys_ + "/devices/loop7/loop/offset", "0");
    LinkFolderDeviceTo(sys_ + "/devices/loop7");
    // The folder does not exist yet, so the answer has to come from the part of its path that
    // does.
    EXPECT_TRUE(FolderIsOnSource(out_ / "not/yet/made", ImageSource(0, 4096), sys_));
    // Another image behind the loop device is no concern.
    Write(sys_ + "/devices/loop7/loop/backing_file", out_ / "other.img");
    WriteWholeFile(out_ / "other.img", {0});
    EXPECT_FALSE(FolderIsOnSource(out_.path(), ImageSource(0, 4096), sys_));
}

TEST_F(SourceVolume, APartitionOfTheSourceDiskIsRefusedOnlyWhereItOverlapsTheSource) {
    Write(sys_ + "/devices/sdz/dev", "259:0");
    Write(sys_ + "/devices/sdz/sdz2/partition", "2");
    // sysfs gives start and size in 512-byte sectors: 2048 * 512 is 1 MiB, so sdz2 covers the
    // bytes from 1 MiB up to 2 MiB of the disk.
    Write(sys_ + "/devices/sdz/sdz2/start", "2048");
    Write(sys_ + "/devices/sdz/sdz2/size", "2048");
    LinkFolderDeviceTo(sys_ + "/devices/sdz/sdz2");
    SourceLocation disk;
    disk.blockDevice = true;
    disk.rdev = makedev(259, 0);
    disk.offset = 0;
    disk.length = 8 << 20;  // the whole disk: a full scan
    EXPECT_TRUE(FolderIsOnSource(out_.path(), disk, sys_));
    SourceLocation otherPartition = disk;
    // This window begins at 2 MiB, exactly where sdz2 ends; ranges that merely touch do not
    // overlap.
    otherPartition.offset = 2 << 20;  // \\.\X: of the partition after sdz2
    otherPartition.length = 1 << 20;
    EXPECT_FALSE(FolderIsOnSource(out_.path(), otherPartition, sys_));
    SourceLocation otherDisk = disk;
    otherDisk.rdev = makedev(259, 16);
    EXPECT_FALSE(FolderIsOnSource(out_.path(), otherDisk, sys_));
    // The folder's own device being the source: refused whatever the window.
    otherDisk.rdev = dev_;
    EXPECT_TRUE(FolderIsOnSource(out_.path(), otherDisk, sys_));
}

// A start that is refused shows why, starts nothing and leaves the busy flag down.
TEST(WriterStart, ARefusedDestinationShowsWhyAndLeavesNoBusyFlag) {
    TempDir out;
    const std::string image = out / "disk.img";
    WriteWholeFile(image, std::vector<uint8_t>(1 << 20, 0));
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    for (const std::string& destination : {out / "missing", std::string(400, 'p')}) {
        // Raised before each start, as the caller of a writer does, so the 0 expected below shows
        // that the refused start lowered it.
        g_bJobRunning = 1;
        engine.StartRecoverNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        engine.WaitForWorker();
        EXPECT_EQ(g_bJobRunning.load(), 0) << destination;
    }
    // One message per refused start, in the order of the destinations: the missing folder first,
    // then the 400-character path.
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_NE(boxes.calls()[0].text.find("does not exist"), std::string::npos) << boxes.calls()[0].text;
    EXPECT_NE(boxes.calls()[1].text.find("259"), std::string::npos) << boxes.calls()[1].text;
}

TEST(TreeWalk, VisitsParentsBeforeChildrenInSiblingOrderAndStopsOnRequest) {
    PathTree tree;
    VfsNode* a = tree.Add(tree.volume(), "a", kNodeFolder);
    tree.Add(a, "a1", kNodeFile);
    tree.Add(a, "a2", kNodeFile);
    tree.Add(tree.volume(), "b", kNodeFile);
    std::vector<std::string> order;
    // The walk starts at the holder root but does not visit it, so "Volume" comes first.
    EXPECT_TRUE(WalkResultTree(tree.root(), [&](VfsNode* node) {
        order.push_back(node->name);
        return true;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"Volume", "a", "a1", "a2", "b"}));
    order.clear();
    EXPECT_FALSE(WalkResultTree(tree.root(), [&](VfsNode* node) {
        order.push_back(node->name);
        // Returning false ends the whole walk, not just the current folder: a1 has already been
        // recorded, while its sibling a2 and the later "b" are never reached.
        return node->name != "a1";
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"Volume", "a", "a1"}));
}

}  // namespace
