// The FAT writers end to end on the FAT fixtures. The result tree is built here from an independent
// reader (fls for the names, istat for each file's first sector), every file is ticked, and every
// recovered file must match the manifest's checksum at its path; the source stays unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "base/ProcessServices.h"
#include "recovery/fat/FatFileData.h"
#include "platform/win32/layer_internal.h"
#include "recovery/Preview.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_disks.h"
#include "recovery/scan_harness.h"
#include "support/support.h"
#include "recovery/writer_harness.h"

using namespace testsupport;
using namespace writerharness;

namespace {

// Owns a hand-built result tree: root_ is a member, and Add records the other nodes in owned_ and
// links them by plain pointers. Those pointers are valid only while this object lives, so an
// engine that borrows the tree must let go of it first.
class FatTree {
public:
    FatTree() {
        root_.kind = kNodeFolder;
        volume_ = Add(&root_, "Volume", kNodeFolder);
    }
    ~FatTree() {
        // Frees nodes from the flat list, so the order does not depend on how the tree is linked;
        // root_ is not in the list and goes with the object.
        for (FatNode* node : owned_) delete node;
    }
    FatNode* Add(FatNode* parent, const std::string& name, int32_t kind) {
        // A name already present under this parent is returned as it is, with its old kind, so
        // paths that share folders share nodes and a repeated path yields the same node.
        for (FatNode* child = parent->firstChild; child; child = child->next)
            if (child->name == name) return child;
        auto* node = new FatNode;
        owned_.push_back(node);
        node->name = name;
        node->kind = kind;
        node->parent = parent;
        // New nodes go in at the head, so siblings stand in reverse order of adding; the old
        // head's back link is set before firstChild moves on to the new node.
        node->next = parent->firstChild;
        if (parent->firstChild) parent->firstChild->previous = node;
        parent->firstChild = node;
        return node;
    }
    // The node at a '/'-separated path, made with its folders.
    FatNode* AddPath(const std::string& path, int32_t kind) {
        FatNode* node = volume_;
        std::istringstream split(path);
        std::string component, next;
        std::getline(split, component, '/');
        // Runs one component behind the reader, so that only the last one gets `kind`. For
        // "A/B/C.TXT" the loop makes folders A and B and leaves "C.TXT" in component; a path
        // without '/' skips the loop and lands directly under Volume.
        while (std::getline(split, next, '/')) {
            node = Add(node, component, kNodeFolder);
            component = next;
        }
        return Add(node, component, kind);
    }
    FatNode* root() { return &root_; }

private:
    FatNode root_;
    FatNode* volume_;
    std::vector<FatNode*> owned_;
};

// First sector of a file as istat lists it (its "Sectors:" section), or -1.
int64_t FirstSector(const std::string& image, uint64_t offsetSectors, uint64_t inode) {
    // With -o, istat counts sectors from the start of the volume and not of the disk, which is the
    // base the caller's dataSector uses too.
    std::istringstream lines(RunCommand("istat -o " + std::to_string(offsetSectors) + " " + ShellQuote(image) + " " +
                                        std::to_string(inode) + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Sectors:", 0) == 0) {
            int64_t sector = -1;
            // The numbers begin on the line after the heading, and >> skips the line break. If no
            // number follows, the stream fails, the loop ends and the result is -1.
            if (lines >> sector) return sector;
        }
    return -1;
}

// One fixture and the way to recover it: an empty entry selects the plain writers at sector 0, a
// named partition the Lost writers at its start sector, and fat16 chooses between the two variants
// of each.
struct FatWriterCase {
    const char* title;
    const char* fixture;
    const char* entry;   // "" for a volume image, else "part.N"
    const char* volume;  // manifest volume column
    bool fat16;
    size_t emptyFiles;   // live files of 0 bytes
};

class FatWriterEndToEnd : public ::testing::TestWithParam<FatWriterCase> {};

// Fills the engine by hand instead of scanning, so a failure here points at the writers or the
// geometry and not at the scans. Every file is written, checked against the manifest, then
// previewed and checked against the written copy.
TEST_P(FatWriterEndToEnd, RecoveredFilesMatchTheManifest) {
    const FatWriterCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    const uint64_t startSector = *c.entry ? InfoStartSector(c.fixture, c.entry) : 0;
    // Taken before the disks are set up, so that the comparison at the end covers everything the
    // engine does to the image.
    const std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", startSector * 512, 0);
    // The -v matters: without it od shortens repeated lines to "*", the hex parsing below would
    // stop there, and a boot sector with long runs of zeros would come out shorter than 512 bytes.
    const auto bootSector = RunCommand("dd if=" + ShellQuote(image) + " bs=512 skip=" + std::to_string(startSector) +
                                       " count=1 status=none | od -An -v -tx1");
    std::vector<uint8_t> sector;
    std::istringstream hex(bootSector);
    unsigned value = 0;
    while (hex >> std::hex >> value) sector.push_back(static_cast<uint8_t>(value));
    ASSERT_EQ(sector.size(), 512u);
    ParseFatBootSector(&engine.m_FatBoot, sector.data());
    FatGeometry geometry;
    // The base offset passed is 0, so dataStart counts from the volume's own start, even for a
    // partition, and can be compared with istat's sectors.
    ASSERT_TRUE(MakeFatGeometry(engine.m_FatBoot, c.fat16, 0, &geometry));
    const uint64_t dataSector = geometry.dataStart / 512;
    const uint64_t sectorsPerCluster = geometry.clusterBytes / 512;

    // The tree an independent reader sees; the real tree hangs below the engine's holder.
    FatTree tree;
    std::map<std::string, FatNode*> byPath;
    uint64_t total = 0;
    for (const auto& entry : scanharness::ListWithFls(image, startSector, false)) {
        // Any path with "$" in it is left out, which covers the virtual entries fls adds, such as
        // $MBR and $FAT1.
        if (entry.directory || entry.path.find("$") != std::string::npos) continue;
        if (entry.path.ends_with("(Volume Label Entry)")) continue;  // no file: the scans list none
        // A live empty file has no cluster, and is written all the same.
        if (entry.size == 0 && entry.deleted) continue;
        const int64_t first = entry.size ? FirstSector(image, startSector, entry.record) : 0;
        // Drops files whose first sector is unknown (-1) or lies before the data area. The signed
        // cast keeps -1 below the limit, and the check keeps the unsigned subtraction two lines
        // further down from wrapping.
        if (entry.size && first < static_cast<int64_t>(dataSector)) continue;
        FatNode* node = tree.AddPath(entry.path, kNodeFile);
        // Data clusters are numbered from 2. With data starting at sector 232 and 8 sectors per
        // cluster, a file at sector 248 gets (248 - 232) / 8 + 2 = 4. Empty files get 0, as they
        // have no cluster.
        node->firstCluster = entry.size ? static_cast<uint32_t>((first - dataSector) / sectorsPerCluster + 2) : 0;
        node->size = entry.size;
        node->deleted = entry.deleted;
        node->checkState = 1;
        byPath[entry.path] = node;
        // The sum of the sizes is what the progress counter must show when the writer is done.
        total += entry.size;
    }
    // Stops the test if the listing came out nearly empty, since the later checks would then prove
    // little.
    ASSERT_GT(byPath.size(), 2u);
    // Only the Volume node is hung in; it becomes the top folder of the output, which is why the
    // expected paths below start with "Volume".
    engine.m_pFatRoot->firstChild = tree.root()->firstChild;
    TempDir out;
    RunWriter(engine, total, [&] {
        const std::string d = out.path();
        if (*c.entry && c.fat16) engine.StartRecoverLostFat16(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else if (*c.entry) engine.StartRecoverLostFat32(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else if (c.fat16) engine.StartRecoverFat16(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else engine.StartRecoverFat32(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    // The tree was declared after the engine and so is destroyed first; without this the engine
    // would be left holding a pointer to freed nodes.
    engine.m_pFatRoot->firstChild = nullptr;
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    // The message is only evaluated when the check fails, so front() is reached only when there is
    // a box to show.
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    EXPECT_EQ(g_u64ScanDone.load(), total);
    // One output per ticked file, empty ones included; this catches extra or missing files that
    // the manifest loop would pass over.
    EXPECT_EQ(FilesBelow(out.path()).size(), byPath.size());
    size_t compared = 0, deleted = 0, empty = 0;
    for (const ManifestEntry& entry : ReadManifest(c.fixture, c.volume)) {
        // Mirrors the filter used to build the tree: deleted empty files were never added, so they
        // must not be looked up.
        if ((entry.state != "live" && entry.state != "deleted") || (entry.size == 0 && entry.state == "deleted"))
            continue;
        std::string path = entry.path;
        // The full name is tried first, because a deleted file with a long name can still be
        // listed under it.
        if (!byPath.count(path) && entry.state == "deleted") {
            // A deleted short-name entry has lost its first character on disk.
            const size_t slash = path.rfind('/');
            // "DIR/OLD.TXT" has its slash at 3, so index 4 changes and gives "DIR/_LD.TXT"; a path
            // without a slash changes at index 0.
            path[slash == std::string::npos ? 0 : slash + 1] = '_';
        }
        // Manifest files that never got into the tree are passed over without an error, so the
        // minimum counts after the loop are what keep the test from passing on nothing.
        if (!byPath.count(path)) continue;
        EXPECT_EQ(Sha256OfFile(ExpectedOutput(out.path(), "Volume", path)), entry.sha256) << entry.path;
        ++compared;
        deleted += entry.state == "deleted";
        empty += entry.size == 0;
    }
    EXPECT_GE(compared, 3u);
    EXPECT_GE(deleted, 1u);
    // An exact count: deleted empty files were skipped above, so only live ones are counted here.
    EXPECT_EQ(empty, c.emptyFiles);
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the source image changed";

    // The preview of each file holds the same bytes.
    for (const auto& [path, node] : byPath) {
        // Built from the bare name, without the folder, so each preview is checked before the next
        // one is made.
        const std::string target = PreviewTargetPath(node->name);
        const bool deleted = node->deleted != 0;
        if (*c.entry && c.fat16) engine.PreviewLostFat16File(target, node->firstCluster, node->size, deleted);
        else if (*c.entry) engine.PreviewLostFat32File(target, node->firstCluster, node->size, deleted);
        else if (c.fat16) engine.PreviewFat16File(target, node->firstCluster, node->size, deleted);
        else engine.PreviewFat32File(target, node->firstCluster, node->size, deleted);
        // Compared with the writer's output rather than the manifest, so files without a manifest
        // match are covered as well.
        EXPECT_EQ(Sha256OfFile(target), Sha256OfFile(ExpectedOutput(out.path(), "Volume", path))) << path;
    }
    RemovePreviewFolder();
}

// The title becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Images, FatWriterEndToEnd,
                         ::testing::Values(FatWriterCase{"fat32_volume", "fat32_basic", "", "-", false, 1},
                                           FatWriterCase{"fat16_volume", "fat16_basic", "", "-", true, 1},
                                           FatWriterCase{"disk_mbr_fat32_partition", "disk_mbr", "part.2", "2", false,
                                                         0},
                                           FatWriterCase{"disk_mbr_fat16_partition", "disk_mbr", "part.5", "5", true,
                                                         0}),
                         [](const ::testing::TestParamInfo<FatWriterCase>& info) { return std::string(info.param.title); });

// Boot sectors that cannot describe a FAT volume are refused before any cluster is read.
TEST(FatGeometryCheck, ImpossibleBootFieldsAreRefused) {
    // A plausible FAT32 volume that the cases below spoil one field at a time; it must pass first,
    // or their refusals would mean nothing.
    FatBootFields good;
    good.bytesPerSector = 512;
    good.sectorsPerCluster = 8;
    good.reservedSectors = 32;
    good.numberOfFats = 2;
    good.sectorsPerFat32 = 100;
    good.totalSectors = 1000000;
    FatGeometry geometry;
    ASSERT_TRUE(MakeFatGeometry(good, false, 0, &geometry));
    // 32 reserved sectors and two FATs of 100 make 232 sectors, or 118784 bytes.
    EXPECT_EQ(geometry.dataStart, (32 + 200) * 512u);
    // 51200 bytes of FAT hold 12800 four-byte entries, far fewer than the roughly 124971 clusters
    // that 1000000 sectors could hold, so the smaller bound must win.
    EXPECT_EQ(geometry.clusterLimit, 100u * 512 / 4);  // bounded by the FAT's own size
    struct Case {
        const char* title;
        void (*breakIt)(FatBootFields*);
    };
    // 700 and 3 are not powers of two. 65536 is one, so its refusal has to come from a limit on
    // size.
    const Case cases[] = {
        {"zero sector size", [](FatBootFields* b) { b->bytesPerSector = 0; }},
        {"odd sector size", [](FatBootFields* b) { b->bytesPerSector = 700; }},
        {"huge sector size", [](FatBootFields* b) { b->bytesPerSector = 65536; }},
        {"zero cluster", [](FatBootFields* b) { b->sectorsPerCluster = 0; }},
        {"odd cluster", [](FatBootFields* b) { b->sectorsPerCluster = 3; }},
        {"no FATs", [](FatBootFields* b) { b->numberOfFats = 0; }},
        {"no FAT size", [](FatBootFields* b) { b->sectorsPerFat32 = 0; }},
    };
    for (const Case& c : cases) {
        // A fresh copy each time, so exactly one field is wrong and the title names the cause of a
        // failure.
        FatBootFields broken = good;
        c.breakIt(&broken);
        EXPECT_FALSE(MakeFatGeometry(broken, false, 0, &geometry)) << c.title;
    }
    // FAT16: the fixed root directory lies before cluster 2.
    FatBootFields fat16 = good;
    // sectorsPerFat32 keeps its 100 from the copy, so the expected start comes out only if the
    // FAT16 field is the one used.
    fat16.sectorsPerCluster = 4;
    fat16.reservedSectors = 4;
    fat16.sectorsPerFat16 = 200;
    fat16.rootEntries = 512;
    ASSERT_TRUE(MakeFatGeometry(fat16, true, 0, &geometry));
    // 4 reserved sectors, 2 * 200 for the FATs and 512 root entries of 32 bytes (32 sectors) make
    // 436 sectors, times 512.
    EXPECT_EQ(geometry.dataStart, 223232u);
}

// ---- The FAT scans, then their writers ----

enum class ScanRoad { kFastAsDevice, kFastByLetter, kFullInDisk };

// One scan and its fixture. ScanFat reads only road and fat16 from it; entry gives the start
// offset and volume picks the manifest rows.
struct FatScanCase {
    const char* title;
    const char* fixture;
    ScanRoad road;
    const char* entry;   // "part.N" / "lost.N", "" for a volume image
    const char* volume;  // manifest volume column
    bool fat16;
};

// Changes ASCII letters only and leaves other bytes alone. Tree and manifest paths both go through
// it, so they meet whatever case either side uses.
std::string LowerName(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Walks with its own stack. A folder is loaded before its children are pushed, so folders found by
// a load are opened in the same pass.
void OpenEveryFolder(CRecoveryEngine& engine) {
    std::vector<FatNode*> stack{engine.m_pFatRoot->firstChild};
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        // Only folders still without children are loaded, so nothing is read twice; the volume
        // node directly under the holder is left out.
        if (node->kind == kNodeFolder && !node->firstChild && node->parent != engine.m_pFatRoot)
            engine.LoadFastFatChildren(node, 0);
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
}

// The Fast Scans open every folder unless told not to (a tick then reads them).
bool ScanFat(CRecoveryEngine& engine, const FatScanCase& c, uint64_t startByte, bool openFolders = true) {
    // Clears what an earlier source left in the engine before the new one is set.
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetFileSystemName(c.fat16 ? "FAT16" : "FAT32");
    engine.ClearBootFields();
    if (c.road != ScanRoad::kFullInDisk) {
        std::string device = "\\\\.\\PHYSICALDRIVE0";
        if (c.road == ScanRoad::kFastByLetter) {
            device.clear();
            // Takes the first drive letter whose volume begins exactly at startByte; if none does,
            // the device name stays empty.
            for (char letter = 'C'; letter <= 'Z' && device.empty(); ++letter) {
                const auto volume = win32::layer::LookupVolume(letter);
                if (volume && volume->offset == startByte) device = std::string("\\\\.\\") + letter + ":";
            }
        }
        // No offset is given on this road: the device, or the volume behind the letter, has to
        // start with the boot sector itself.
        engine.SetSource(device.c_str(), "", 0, 0);
        if ((c.fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector()) != 0) return false;
        if ((c.fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree()) != 2) return false;
        if (openFolders) OpenEveryFolder(engine);
        return true;
    }
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "Partition 1", startByte, 100000);
    if ((c.fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector()) != 0) return false;
    // The filter and the counters are globals that outlive a test, so they are set here to keep an
    // earlier run from hiding files.
    ResetSearchFilter();
    g_bSearchListedTypes = 0;
    g_u64ScanTotal = 100000;
    g_u64ScanDone = 0;
    // Raised before the start, because the scan is handed a pointer to this flag.
    g_bJobRunning = 1;
    if (c.fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    // The scan runs on a worker, so the tree may be read only after this returns.
    engine.WaitForWorker();
    ResetSearchFilter();
    return true;
}

class FatScanWriterEndToEnd : public ::testing::TestWithParam<FatScanCase> {};

// Scans with the engine itself, ticks what it found deleted and recovers that, so scan and writer
// are tested together: a wrong cluster, size or name from the scan shows up as a wrong checksum or
// a missing match.
TEST_P(FatScanWriterEndToEnd, DeletedFilesRecoveredFromTheScannedTreeMatchTheManifest) {
    const FatScanCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    const uint64_t startByte = (*c.entry ? InfoStartSector(c.fixture, c.entry) : 0) * 512;
    const std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ASSERT_TRUE(ScanFat(engine, c, startByte));
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);
    // The scan chooses this name, and it is the first folder of each output path.
    const std::string top = engine.m_pFatRoot->firstChild->name;
    // Tree paths below the top node, by lower-case path.
    std::map<std::string, std::pair<std::string, FatNode*>> tree;
    std::vector<std::pair<FatNode*, std::string>> stack;
    // Starts below the top node, so the keys have the same form as the manifest's paths.
    for (FatNode* child = engine.m_pFatRoot->firstChild->firstChild; child; child = child->next)
        stack.push_back({child, child->name});
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        // Keeps the original spelling beside the lower-case key, because the output path is built
        // from the name as the tree has it.
        tree[LowerName(path)] = {path, node};
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back({child, path + "/" + child->name});
    }
    // The sum returned is the total that the progress counter must reach.
    const uint64_t total = TickFiles(engine.m_pFatRoot, [](const FatNode& node) { return node.deleted != 0; });
    ASSERT_GT(total, 0u);
    TempDir out;
    RunWriter(engine, total, [&] {
        const std::string d = out.path();
        const bool full = c.road == ScanRoad::kFullInDisk;
        if (full && c.fat16) engine.StartRecoverLostFat16(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else if (full) engine.StartRecoverLostFat32(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else if (c.fat16) engine.StartRecoverFat16(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else engine.StartRecoverFat32(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    EXPECT_EQ(g_u64ScanDone.load(), total);
    size_t compared = 0;
    for (const ManifestEntry& entry : ReadManifest(c.fixture, c.volume)) {
        if (entry.state != "deleted" || entry.size == 0) continue;
        std::string key = LowerName(entry.path);
        if (!tree.count(key)) {
            const size_t slash = key.rfind('/');
            key[slash == std::string::npos ? 0 : slash + 1] = '_';  // a short name's lost first character
        }
        const auto found = tree.find(key);
        // The path may belong to a live file, which was not ticked and so has no output to
        // compare.
        if (found == tree.end() || !found->second.second->checkState) continue;
        EXPECT_EQ(Sha256OfFile(ExpectedOutput(out.path(), top, found->second.first)), entry.sha256) << entry.path;
        ++compared;
    }
    EXPECT_GE(compared, 1u);
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the source image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatScanWriterEndToEnd,
    ::testing::Values(FatScanCase{"fat32_basic_fast", "fat32_basic", ScanRoad::kFastAsDevice, "", "-", false},
                      FatScanCase{"fat16_basic_fast", "fat16_basic", ScanRoad::kFastAsDevice, "", "-", true},
                      FatScanCase{"disk_mbr_fat32_by_letter", "disk_mbr", ScanRoad::kFastByLetter, "part.2", "2", false},
                      FatScanCase{"disk_mbr_fat16_found", "disk_mbr", ScanRoad::kFullInDisk, "part.5", "5", true},
                      FatScanCase{"disk_wiped_lost_fat32", "disk_wiped", ScanRoad::kFullInDisk, "lost.1", "1", false}),
    [](const ::testing::TestParamInfo<FatScanCase>& info) { return std::string(info.param.title); });


// The partition entry `slot` of an MBR disk image: a primary of `sectors` from `start`, of `type`.
void PutMbrEntry(const std::string& image, int slot, uint32_t start, uint32_t sectors, uint8_t type) {
    // Bytes 4, 8 to 11 and 12 to 15 hold the type, start and length, the numbers with the low byte
    // first: 2048 (0x800) is stored as 00 08 00 00. The rest stays zero.
    std::vector<uint8_t> entry(16, 0);
    entry[4] = type;
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    // The table starts at byte 446 with 16 bytes per entry, so slot 1 would be at 462.
    damagedvolume::WriteAt(image, 446 + 16 * slot, entry);
}

// SUB's link between its two clusters lost in the first FAT (its sector zeroed there), the second
// FAT whole: the Fast Scan of the volume by its drive letter reads SUB whole, opened or ticked
// unopened, and lists the deleted files of both its clusters; Save Files writes each byte for byte
// and says nothing. The root's deleted empty file is listed and ticked and is written empty. The
// disk is never written.
TEST(FatFastScanLostFolderLink, TheFolderIsReadThroughTheSecondFat) {
    struct Case {
        const char* fixture;
        bool fat16;
        uint32_t sectors;
        uint8_t type;
    };
    // 0x0C and 0x06 are the MBR types for FAT32 with LBA and for FAT16.
    const Case cases[] = {{"disk_fat32_split_folder", false, 81920, 0x0C},
                          {"disk_fat16_split_folder", true, 32768, 0x06}};
    for (const Case& c : cases) {
        for (const bool ticked : {false, true}) {
            SCOPED_TRACE(std::string(c.fixture) + (ticked ? ", SUB ticked unopened" : ", SUB opened"));
            if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
            TempDir dir;
            // Works on a copy, as the next steps write to the image.
            const std::string image = dir.CopyFixture(std::string(c.fixture) + ".img", "disk.img");
            PutMbrEntry(image, 0, 2048, c.sectors, c.type);  // so that the volume takes a drive letter
            damageddisks::FatSectorZeroed(1, false)(image, 2048 * 512);
            // Taken after the partition entry and the damage are in place, so it guards against
            // writes by the engine alone.
            const std::string before = testsupport::ImageDigest(image);
            ScopedDisks disks(image);
            ScopedMessageBoxes boxes;
            CRecoveryEngine engine;
            engine.Init();
            const FatScanCase scan{"", c.fixture, ScanRoad::kFastByLetter, "lost.1", "1", c.fat16};
            // In the ticked run the folders stay unopened, so SUB has to be read by
            // LoadTickedFastFatFolders instead.
            ASSERT_TRUE(ScanFat(engine, scan, 2048 * 512, !ticked));
            FatNode* volume = engine.m_pFatRoot->firstChild;
            ASSERT_NE(volume, nullptr);
            FatNode* sub = volume->firstChild;
            while (sub && sub->name != "SUB") sub = sub->next;
            ASSERT_NE(sub, nullptr);
            if (ticked) {
                WalkResultTree(engine.m_pFatRoot, [](FatNode* node) {
                    node->checkState = 1;
                    return true;
                });
                volume->checkState = 1;
                uint64_t files = 0, bytes = 0;
                engine.LoadTickedFastFatFolders(volume, &files, &bytes);
                // The three files of SUB, the same ones the list below names.
                EXPECT_EQ(files, 3u);
            }
            std::vector<std::string> listed;
            for (const FatNode* child = sub->firstChild; child; child = child->next) listed.push_back(child->name);
            // Compared unsorted, so the order of the entries counts too.
            EXPECT_EQ(listed, (std::vector<std::string>{"_03.BIN", "_16.BIN", "_19.BIN"}));

            const uint64_t total = TickFiles(engine.m_pFatRoot, [](const FatNode& node) { return node.deleted != 0; });
            TempDir out;
            RunWriter(engine, total, [&] {
                // Both starters have the same signature, so one member pointer can stand for
                // either.
                const auto start = c.fat16 ? &CRecoveryEngine::StartRecoverFat16 : &CRecoveryEngine::StartRecoverFat32;
                (engine.*start)(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            });
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
            EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
            std::vector<std::string> want;
            for (const ManifestEntry& entry : ReadManifest(c.fixture, "1")) {
                // Unlike the tests above, empty files are not skipped and a missing output is an
                // error, so every deleted file in the manifest must be written.
                if (entry.state != "deleted") continue;
                // A deleted short-name entry has lost its first character on disk.
                std::string path = entry.path;
                const size_t slash = path.rfind('/');
                path[slash == std::string::npos ? 0 : slash + 1] = '_';
                const std::string output = ExpectedOutput(out.path(), volume->name, path);
                ASSERT_TRUE(FileExists(output)) << entry.path;
                EXPECT_EQ(Sha256OfFile(output), entry.sha256) << entry.path;
                // Cuts off the output folder and the separator after it, leaving a path relative
                // to that folder.
                want.push_back(output.substr(out.path().size() + 1));
            }
            std::sort(want.begin(), want.end());
            // Comparing the whole list shows that no live file and nothing unexpected was written;
            // the sort is needed because the manifest has its own order.
            EXPECT_EQ(FilesBelow(out.path()), want);
            EXPECT_EQ(testsupport::ImageDigest(image), before) << "the disk was written";
        }
    }
}
}  // namespace
