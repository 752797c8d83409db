// The FAT32 and FAT16 scans against an independent reader: every deleted file and folder that fls
// lists appears at the same path with its name, first cluster (from istat) and size, whether the
// volume is opened by letter, as a whole device or found at its sector in a disk; and the tree of
// a file system found in a disk whose partition entry was wiped equals the tree of the same
// volume opened by letter. A folder moved or renamed by mtools, named by its new entry and by its
// deleted old one, shows under both, and its files are recovered whole; one of more than ten
// thousand entries shows the file the range dialog's type list keeps at its live place. A second
// FAT not kept in step with the first (FAT32's flags keeping FAT 0 only, or a stale link, the
// root's too) lists what fls lists, neither an entry read from other files' clusters nor a size
// past the volume; with mirroring off, a deleted folder's chain goes on through the FAT not kept
// as far as the kept FAT marks its clusters free, but not past its end slot nor into another
// folder, a live folder's not into deleted entries, and a live chain not past the kept FAT's own
// bad mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "base/ProcessServices.h"
#include "platform/win32/layer_internal.h"
#include "recovery/fat/FatScan.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_disks.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace scanharness;

namespace {

enum class FatRoad { kVolumeByLetter, kVolumeAsDevice, kPartitionInDisk };

struct FatCase {
    const char* title;
    const char* fixture;
    FatRoad road;
    const char* entry;  // "part.N" / "lost.N" for a disk, "" for a volume image
    bool fat16;
    uint32_t sectorSize = 512;
};

uint64_t PartitionStartSector(const std::string& fixture, const std::string& entry) {
    std::ifstream info(FixturePath(fixture + ".info"));
    const std::string key = entry + "=";
    std::string line;
    while (std::getline(info, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    return 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}
std::string FatBaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ---- Running the scans the way the scan commands do ----

std::string LetterDevicePath(uint64_t byteOffset, char* letterOut) {
    for (char candidate = 'C'; candidate <= 'Z'; ++candidate) {
        const auto volume = win32::layer::LookupVolume(candidate);
        if (volume && volume->offset == byteOffset) {
            *letterOut = candidate;
            return std::string("\\\\.\\") + static_cast<char>(candidate | 0x20) + ":";
        }
    }
    return {};
}

// Opens every folder of a Fast Scan tree, as a user clicking through the folder tree would.
void LoadEveryFolder(CRecoveryEngine& engine) {
    std::vector<FatNode*> stack{engine.m_pFatRoot->firstChild};
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (node->kind == kNodeFolder && !node->firstChild && node->parent != engine.m_pFatRoot) {
            ASSERT_EQ(engine.LoadFastFatChildren(node, 0), 2);
        }
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
}

int RunFastFatScan(CRecoveryEngine& engine, const std::string& devicePath, bool fat16) {
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetSource(devicePath.c_str(), "", 0, 0);
    engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
    engine.ClearBootFields();
    const int boot = fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector();
    if (boot != 0) return boot;
    EXPECT_EQ(fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree(), 2);
    LoadEveryFolder(engine);
    return 0;
}

// Every file is listed unless `dialogTypes`, which leaves the filter as the range dialog sets it
// on opening (its default type list).
int RunFullFatScan(CRecoveryEngine& engine, const std::string& devicePath, uint64_t startByte, bool fat16,
                   bool dialogTypes = false) {
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetSource(devicePath.c_str(), "Partition 1", startByte, 100000);
    engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
    engine.ClearBootFields();
    const int boot = fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector();
    if (boot != 0) return boot;
    ResetSearchFilter();
    ResetSearchExtensions();
    if (!dialogTypes) g_bSearchListedTypes = 0;  // every file, so the deleted ones can be compared whole
    g_u64ScanTotal = 100000;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_u64ScanDone.load(), 100000u);
    ResetSearchFilter();
    return 0;
}

struct Shown {
    const FatNode* node;
    std::string path;
};
// Every node below the volume node, keyed by its path with ASCII letters lowered.
std::map<std::string, Shown> TreeByLowerPath(const FatNode* root) {
    std::map<std::string, Shown> items;
    std::vector<Shown> stack;
    for (const FatNode* child = root->firstChild ? root->firstChild->firstChild : nullptr; child; child = child->next)
        stack.push_back({child, child->name});
    while (!stack.empty()) {
        Shown item = stack.back();
        stack.pop_back();
        items.emplace(Lower(item.path), item);
        for (const FatNode* child = item.node->firstChild; child; child = child->next)
            stack.push_back({child, item.path + "/" + child->name});
    }
    return items;
}

// ---- The oracle: fls for the entries, fsstat and istat for the first clusters ----

struct ClusterArea {
    uint64_t firstSector = 0, sectorsPerCluster = 1;
};

ClusterArea ReadClusterArea(const std::string& image, uint64_t offset, uint32_t sectorSize) {
    std::istringstream lines(RunCommand("fsstat -b " + std::to_string(sectorSize) + " -o " + std::to_string(offset) +
                                        " " + ShellQuote(image)));
    ClusterArea area;
    uint64_t sector = 512, cluster = 512;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Cluster Area:") != std::string::npos)
            area.firstSector = std::stoull(line.substr(line.find(':') + 1));
        if (line.rfind("Sector Size:", 0) == 0) sector = std::stoull(line.substr(12));
        if (line.rfind("Cluster Size:", 0) == 0) cluster = std::stoull(line.substr(13));
    }
    area.sectorsPerCluster = cluster / sector;
    return area;
}

// The first cluster istat reports for an entry; 0 when it lists no sector.
uint64_t FirstClusterOf(const std::string& image, uint64_t offset, uint32_t sectorSize, uint64_t inode,
                        const ClusterArea& area) {
    const std::string out = RunCommand("istat -b " + std::to_string(sectorSize) + " -o " + std::to_string(offset) +
                                       " " + ShellQuote(image) + " " + std::to_string(inode));
    const size_t sectors = out.find("Sectors:");
    if (sectors == std::string::npos) return 0;
    std::istringstream rest(out.substr(sectors + 8));
    uint64_t first = 0;
    if (!(rest >> first) || first < area.firstSector) return 0;
    return (first - area.firstSector) / area.sectorsPerCluster + 2;
}

void ExpectTreeMatchesFls(const FatNode* root, const std::string& image, uint64_t offset, uint32_t sectorSize,
                          bool fastScan) {
    const auto tree = TreeByLowerPath(root);
    const ClusterArea area = ReadClusterArea(image, offset, sectorSize);
    ASSERT_GT(area.firstSector, 0u);
    size_t compared = 0;
    for (const OracleEntry& entry : ListWithFls(image, offset, true, sectorSize)) {
        if (!entry.deleted || entry.path.rfind("$OrphanFiles", 0) == 0) continue;
        ++compared;
        const auto found = tree.find(Lower(entry.path));
        ASSERT_NE(found, tree.end()) << "not in the tree: " << entry.path;
        const FatNode* node = found->second.node;
        // A deleted short name lost its first character ("_") and shows its stored (upper) case.
        const std::string name = FatBaseName(entry.path);
        if (name[0] == '_') EXPECT_EQ(Lower(node->name), Lower(name)) << entry.path;
        else EXPECT_EQ(node->name, name) << entry.path;
        EXPECT_EQ(node->kind, entry.directory ? kNodeFolder : kNodeFile) << entry.path;
        EXPECT_EQ(node->deleted, 1) << entry.path;
        if (!entry.directory) { EXPECT_EQ(node->size, entry.size) << entry.path; }
        const uint64_t cluster = FirstClusterOf(image, offset, sectorSize, entry.record, area);
        if (cluster) { EXPECT_EQ(node->firstCluster, cluster) << entry.path; }
    }
    EXPECT_GT(compared, 0u) << "fls listed nothing to compare";
    if (!fastScan) return;
    for (const auto& [path, item] : tree)
        if (item.node->kind == kNodeFile) { EXPECT_EQ(item.node->deleted, 1) << "live file listed: " << item.path; }
}

class FatScanAgainstFls : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatScanAgainstFls, DeletedEntriesMatch) {
    const FatCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    const uint64_t startSector = *c.entry ? PartitionStartSector(c.fixture, c.entry) : 0;
    if (*c.entry) { ASSERT_GT(startSector, 0u) << "no " << c.entry << " in " << c.fixture << ".info"; }
    ScopedDisks disks(c.sectorSize == 512 ? image : image + "@" + std::to_string(c.sectorSize));
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    if (c.road == FatRoad::kVolumeByLetter) {
        char letter = 0;
        const std::string path = LetterDevicePath(startSector * c.sectorSize, &letter);
        ASSERT_FALSE(path.empty()) << "no drive letter for the partition";
        ASSERT_EQ(RunFastFatScan(engine, path, c.fat16), 0);
        char label[261] = {};
        const char rootPath[] = {letter, ':', '\\', 0};
        ASSERT_TRUE(GetVolumeInformationA(rootPath, label, 260, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(engine.m_pFatRoot->firstChild->name, std::string(1, static_cast<char>(letter | 0x20)) + ": " +
                                                            label + (c.fat16 ? " (FAT16)" : " (FAT32)"));
    } else if (c.road == FatRoad::kVolumeAsDevice) {
        ASSERT_EQ(RunFastFatScan(engine, "\\\\.\\PHYSICALDRIVE0", c.fat16), 0);
    } else {
        ASSERT_EQ(RunFullFatScan(engine, "\\\\.\\PHYSICALDRIVE0", startSector * c.sectorSize, c.fat16), 0);
        EXPECT_EQ(engine.m_pFatRoot->firstChild->name, c.fat16 ? "Partition 1 (FAT16)" : "Partition 1 (FAT32)");
    }
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    ExpectTreeMatchesFls(engine.m_pFatRoot, image, startSector, c.sectorSize, c.road != FatRoad::kPartitionInDisk);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatScanAgainstFls,
    ::testing::Values(FatCase{"fat32_basic_as_device", "fat32_basic", FatRoad::kVolumeAsDevice, "", false},
                      FatCase{"fat16_basic_as_device", "fat16_basic", FatRoad::kVolumeAsDevice, "", true},
                      FatCase{"fat32_basic_found_at_0", "fat32_basic", FatRoad::kPartitionInDisk, "", false},
                      FatCase{"fat16_basic_found_at_0", "fat16_basic", FatRoad::kPartitionInDisk, "", true},
                      FatCase{"disk_mbr_fat32_by_letter", "disk_mbr", FatRoad::kVolumeByLetter, "part.2", false},
                      FatCase{"disk_mbr_logical_fat32_by_letter", "disk_mbr", FatRoad::kVolumeByLetter, "part.4", false},
                      FatCase{"disk_mbr_fat16_by_letter", "disk_mbr", FatRoad::kVolumeByLetter, "part.5", true},
                      FatCase{"disk_mbr_fat32_found", "disk_mbr", FatRoad::kPartitionInDisk, "part.2", false},
                      FatCase{"disk_mbr_fat16_found", "disk_mbr", FatRoad::kPartitionInDisk, "part.5", true},
                      FatCase{"disk_gpt_fat32_by_letter", "disk_gpt", FatRoad::kVolumeByLetter, "part.2", false},
                      FatCase{"disk_gpt4k_fat32_by_letter", "disk_gpt4k", FatRoad::kVolumeByLetter, "part.2", false, 4096},
                      FatCase{"disk_gpt4k_fat32_found", "disk_gpt4k", FatRoad::kPartitionInDisk, "part.2", false, 4096},
                      FatCase{"disk_wiped_lost_fat32", "disk_wiped", FatRoad::kPartitionInDisk, "lost.1", false}),
    [](const ::testing::TestParamInfo<FatCase>& info) { return std::string(info.param.title); });

// Writes the live files of a Full Scan's tree and compares those of the fixture's manifest whose
// path `shown` accepts with the bytes written, none counted as not recovered completely; how many
// it compared.
size_t WriteLiveFilesAndCompare(CRecoveryEngine& engine, const char* fixture, bool fat16,
                                const std::function<bool(const std::string& path)>& shown) {
    const std::string top = engine.m_pFatRoot->firstChild->name;
    const uint64_t total = writerharness::TickFiles(engine.m_pFatRoot, [](const FatNode& node) { return !node.deleted; });
    TempDir out;
    writerharness::RunWriter(engine, total, [&] {
        const std::string d = out.path();
        if (fat16) engine.StartRecoverLostFat16(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else engine.StartRecoverLostFat32(d.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    size_t compared = 0;
    for (const auto& entry : writerharness::ReadManifest(fixture, "-")) {
        if (entry.state != "live" || !shown(entry.path)) continue;
        EXPECT_EQ(Sha256OfFile(writerharness::ExpectedOutput(out.path(), top, entry.path)), entry.sha256) << entry.path;
        ++compared;
    }
    return compared;
}

// ---- Folders moved and renamed by mtools: a new entry and a deleted old one name each ----

struct MovedCase {
    const char* title;
    const char* fixture;
    bool fat16;
};

class FatMovedFolders : public ::testing::TestWithParam<MovedCase> {};

// Everything fls lists is in the Full Scan's tree as fls lists it; the tree also shows the content
// of the deleted old entries (fls lists them empty), all of it deleted. The files of the moved
// and the renamed folder are recovered byte-identical.
TEST_P(FatMovedFolders, FullScanShowsWhatFlsListsAndRecoversTheMovedFiles) {
    const MovedCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ASSERT_EQ(RunFullFatScan(engine, "\\\\.\\PHYSICALDRIVE0", 0, c.fat16), 0);
    const auto tree = TreeByLowerPath(engine.m_pFatRoot);
    const ClusterArea area = ReadClusterArea(image, 0, 512);

    std::map<std::string, bool> listedFolders;  // lower path -> deleted
    std::set<std::string> listed;
    for (const OracleEntry& entry : ListWithFls(image, 0, false)) {
        if (entry.path.rfind("$", 0) == 0 || entry.path.find("(Volume Label Entry)") != std::string::npos) continue;
        const std::string key = Lower(entry.path);
        listed.insert(key);
        if (entry.directory) listedFolders[key] = entry.deleted;
        const auto found = tree.find(key);
        ASSERT_NE(found, tree.end()) << "not in the tree: " << entry.path;
        const FatNode* node = found->second.node;
        EXPECT_EQ(found->second.path, entry.path);
        EXPECT_EQ(node->kind, entry.directory ? kNodeFolder : kNodeFile) << entry.path;
        EXPECT_EQ(node->deleted, entry.deleted ? 1 : 0) << entry.path;
        if (!entry.directory) { EXPECT_EQ(node->size, entry.size) << entry.path; }
        EXPECT_EQ(node->firstCluster, FirstClusterOf(image, 0, 512, entry.record, area)) << entry.path;
    }
    EXPECT_TRUE(listed.count("zeta/alpha2/f1.txt") && listed.count("beta renamed to a longer name/b.txt"));
    size_t copies = 0;
    for (const auto& [key, item] : tree) {
        if (listed.count(key)) continue;
        const std::string folder = key.substr(0, key.find('/'));
        EXPECT_TRUE(listedFolders.count(folder) && listedFolders.at(folder)) << "not listed by fls: " << item.path;
        EXPECT_EQ(item.node->deleted, 1) << item.path;
        ++copies;
    }
    EXPECT_EQ(copies, 3u) << "Alpha/f1.txt, Alpha/f2.txt and Beta/b.txt";

    EXPECT_EQ(WriteLiveFilesAndCompare(engine, c.fixture, c.fat16, [](const std::string&) { return true; }), 4u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

INSTANTIATE_TEST_SUITE_P(Images, FatMovedFolders,
                         ::testing::Values(MovedCase{"fat32", "fat32_moved", false},
                                           MovedCase{"fat16", "fat16_moved", true}),
                         [](const ::testing::TestParamInfo<MovedCase>& info) { return std::string(info.param.title); });

// mtools moved A/Big, 10,100 .DAT files that the range dialog's type list refuses and KEEP.JPG, to
// Z/Moved; the deleted old entry in A comes first. The live place shows the folder's content as
// fls lists it, KEEP.JPG live and none of the refused files; the deleted place shows it too,
// deleted.
TEST(FatFullScan, AMovedFolderOfTenThousandEntriesShowsItsKeptFileLive) {
    const std::string image = FixturePath("fat32_moved_big.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture fat32_moved_big is not built";
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ASSERT_EQ(RunFullFatScan(engine, "\\\\.\\PHYSICALDRIVE0", 0, false, true), 0);
    const auto tree = TreeByLowerPath(engine.m_pFatRoot);
    const ClusterArea area = ReadClusterArea(image, 0, 512);

    size_t refused = 0;
    std::set<std::string> compared;
    for (const OracleEntry& entry : ListWithFls(image, 0, false)) {
        if (entry.path.rfind("$", 0) == 0 || entry.path.find("(Volume Label Entry)") != std::string::npos) continue;
        const std::string key = Lower(entry.path);
        const auto found = tree.find(key);
        if (!entry.directory && key.substr(key.size() - 4) == ".dat") {
            EXPECT_EQ(found, tree.end()) << "refused by the type list: " << entry.path;
            ++refused;
            continue;
        }
        ASSERT_NE(found, tree.end()) << "not in the tree: " << entry.path;
        EXPECT_EQ(found->second.node->deleted, entry.deleted ? 1 : 0) << entry.path;
        EXPECT_EQ(found->second.node->firstCluster, FirstClusterOf(image, 0, 512, entry.record, area)) << entry.path;
        compared.insert(key);
    }
    EXPECT_EQ(refused, 10100u);
    EXPECT_EQ(compared, (std::set<std::string>{"a", "a/big", "z", "z/moved", "z/moved/keep.jpg"}));
    const auto old = tree.find("a/big/keep.jpg");
    ASSERT_NE(old, tree.end()) << "the deleted place is empty";
    EXPECT_EQ(old->second.node->deleted, 1);
    EXPECT_EQ(old->second.node->firstCluster, tree.at("z/moved/keep.jpg").node->firstCluster);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

// ---- A second FAT not kept in step with the first ----

enum class StaleCopy {
    kAsBuilt,           // FAT32's flags keep FAT 0 only; FAT 1 still holds a deleted folder's chain
    kMirroringOn,       // the same with the flags cleared: both FATs are read
    kLinkFreeIntoBeta,  // ALPHA's link free in the first FAT, the second's leads to BETA's first cluster
    kBadMarkIntoBeta,   // the same with the bad-cluster mark in the first FAT
    kRootLinkIntoBeta,  // the root's link free in the first FAT, the second's leads to BETA's first cluster
    kRootBadIntoBeta,   // the same with the bad-cluster mark in the first FAT
};

struct StaleCopyCase {
    const char* title;
    const char* fixture;
    bool fat16;
    StaleCopy stale;
};

void MakeStale(const std::string& image, const StaleCopyCase& c, StaleCopy stale) {
    if (stale == StaleCopy::kMirroringOn) damagedvolume::WriteAt(image, 40, {0, 0});
    if (stale == StaleCopy::kAsBuilt || stale == StaleCopy::kMirroringOn) return;
    const uint64_t alpha = PartitionStartSector(c.fixture, "alpha"), beta = PartitionStartSector(c.fixture, "beta");
    ASSERT_TRUE(alpha && beta) << "no alpha= or beta= in " << c.fixture << ".info";
    const bool root = stale == StaleCopy::kRootLinkIntoBeta || stale == StaleCopy::kRootBadIntoBeta;
    const bool badMark = stale == StaleCopy::kBadMarkIntoBeta || stale == StaleCopy::kRootBadIntoBeta;
    // FAT32's root folder begins at the cluster its boot sector names.
    const uint64_t from = root ? le::U32(damagedvolume::ReadAt(image, 44, 4).data()) : alpha;
    damageddisks::FatEntrySet(0, from, badMark ? (c.fat16 ? 0xFFF7 : 0x0FFFFFF7) : 0)(image, 0);
    damageddisks::FatEntrySet(1, from, static_cast<uint32_t>(beta))(image, 0);
}

// The names the explorer lists in the root of the volume image at 0, lowered.
std::set<std::string> ExplorerRootNames(bool fat16) {
    CRecoveryEngine engine;
    engine.Init();
    const int built = fat16 ? engine.DirViewBuildFat16Root(0, 0, "volume", nullptr)
                            : engine.DirViewBuildFat32Root(0, 0, "volume", nullptr);
    EXPECT_EQ(built, 2);
    std::set<std::string> names;
    for (const FatNode* node = engine.m_pFatRoot->firstChild->firstChild; node; node = node->next)
        names.insert(Lower(node->name));
    return names;
}

class FatStaleCopies : public ::testing::TestWithParam<StaleCopyCase> {};

// A FAT copy not kept in step brings no other file's clusters: the Full Scan lists what fls lists
// (no entry read from the clusters of other files or of another folder, no size past the volume),
// a Fast Scan ticking the volume lists no more and counts no more bytes than the volume holds, and
// the live files the Full Scan lists are written byte for byte.
TEST_P(FatStaleCopies, ListWhatFlsListsAndNoOtherFilesClusters) {
    const StaleCopyCase& c = GetParam();
    if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
    TempDir dir;
    const std::string image = dir.CopyFixture(std::string(c.fixture) + ".img");
    MakeStale(image, c, c.stale);
    // fls reads a folder whose first link is the bad-cluster mark as empty: it is given the link free.
    // It reads no folder below a root whose link is free: the root of one cluster, that link whole
    // (an end mark), lists what it lists then.
    const std::string oracle = dir.CopyFixture(std::string(c.fixture) + ".img", "oracle.img");
    const bool rootLink = c.stale == StaleCopy::kRootLinkIntoBeta || c.stale == StaleCopy::kRootBadIntoBeta;
    MakeStale(oracle, c,
              c.stale == StaleCopy::kBadMarkIntoBeta ? StaleCopy::kLinkFreeIntoBeta
              : rootLink                             ? StaleCopy::kAsBuilt
                                                     : c.stale);
    std::map<std::string, uint64_t> listed;  // lower path -> size (folders 0)
    std::set<std::string> listedInRoot;
    for (const OracleEntry& entry : ListWithFls(oracle, 0, false)) {
        if (entry.path.rfind("$", 0) == 0 || entry.path.find("(Volume Label Entry)") != std::string::npos) continue;
        listed[Lower(entry.path)] = entry.directory ? 0 : entry.size;
        if (entry.path.find('/') == std::string::npos) listedInRoot.insert(Lower(entry.path));
    }
    ASSERT_FALSE(listed.empty());
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;

    CRecoveryEngine full;
    full.Init();
    ASSERT_EQ(RunFullFatScan(full, "\\\\.\\PHYSICALDRIVE0", 0, c.fat16), 0);
    std::map<std::string, uint64_t> shown;
    for (const auto& [key, item] : TreeByLowerPath(full.m_pFatRoot))
        shown[key] = item.node->kind == kNodeFolder ? 0 : item.node->size;
    EXPECT_EQ(shown, listed);

    CRecoveryEngine fast;
    fast.Init();
    fast.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    fast.SetFileSystemName(c.fat16 ? "FAT16" : "FAT32");
    ASSERT_EQ(c.fat16 ? fast.ReadFat16BootSector() : fast.ReadFat32BootSector(), 0);
    ASSERT_EQ(c.fat16 ? fast.BuildFat16Tree() : fast.BuildFat32Tree(), 2);
    FatNode* volume = fast.m_pFatRoot->firstChild;
    uint64_t files = 0, bytes = 0;
    WalkResultTree(volume, [&](FatNode* node) {
        node->checkState = 1;
        if (node->kind == kNodeFile) ++files, bytes += node->size;
        return true;
    });
    fast.LoadTickedFastFatFolders(volume, &files, &bytes);
    EXPECT_LE(bytes, std::filesystem::file_size(image));
    for (const auto& [key, item] : TreeByLowerPath(fast.m_pFatRoot))
        EXPECT_TRUE(listed.count(key)) << "not listed by fls: " << item.path;
    EXPECT_EQ(ExplorerRootNames(c.fat16), listedInRoot);

    EXPECT_GE(WriteLiveFilesAndCompare(full, c.fixture, c.fat16,
                                       [&](const std::string& path) { return shown.count(Lower(path)) != 0; }),
              7u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatStaleCopies,
    ::testing::Values(StaleCopyCase{"fat32_mirroring_off", "fat32_mirror_off", false, StaleCopy::kAsBuilt},
                      StaleCopyCase{"fat32_mirroring_on", "fat32_mirror_off", false, StaleCopy::kMirroringOn},
                      StaleCopyCase{"fat32_link_free", "fat32_stale_link", false, StaleCopy::kLinkFreeIntoBeta},
                      StaleCopyCase{"fat16_link_free", "fat16_stale_link", true, StaleCopy::kLinkFreeIntoBeta},
                      StaleCopyCase{"fat32_bad_mark", "fat32_stale_link", false, StaleCopy::kBadMarkIntoBeta},
                      StaleCopyCase{"fat16_bad_mark", "fat16_stale_link", true, StaleCopy::kBadMarkIntoBeta},
                      StaleCopyCase{"fat32_root_link_free", "fat32_stale_link", false, StaleCopy::kRootLinkIntoBeta},
                      StaleCopyCase{"fat32_root_bad_mark", "fat32_stale_link", false, StaleCopy::kRootBadIntoBeta}),
    [](const ::testing::TestParamInfo<StaleCopyCase>& info) { return std::string(info.param.title); });

// ---- FAT32 with mirroring off: a deleted folder's chain in the FAT not kept ----

// The fixtures' "Gone folder", deleted after mirroring stopped: its chain is in the stale FAT only.
constexpr const char* kGone = "Gone folder";

struct UnmirroredCase {
    const char* title;
    const char* fixture;
};

class FatUnmirroredDeletedFolder : public ::testing::TestWithParam<UnmirroredCase> {};

// The files of GONE whose entries lie in the directory clusters the kept FAT still marks free are
// listed (the .info counts them, the chain followed through the stale FAT up to the first cluster
// the kept FAT marks in use), and those whose clusters are free too are written byte for byte; no
// entry is listed that the manifest does not hold, in the Full Scan, the Fast Scan and the
// explorer; every live file is written byte for byte.
TEST_P(FatUnmirroredDeletedFolder, ListsItThroughTheStaleFatAndNothingInvented) {
    const UnmirroredCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
    const uint64_t wantListed = PartitionStartSector(c.fixture, "gone_listed");
    const uint64_t wantWhole = PartitionStartSector(c.fixture, "gone_whole");
    ASSERT_GT(wantListed, 0u) << "no gone_listed= in " << c.fixture << ".info";
    std::map<std::string, writerharness::ManifestEntry> manifest;
    for (const auto& entry : writerharness::ReadManifest(c.fixture, "-")) manifest[Lower(entry.path)] = entry;
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    const auto countGone = [&](const FatNode* root) {
        size_t gone = 0;
        for (const auto& [key, item] : TreeByLowerPath(root)) {
            EXPECT_TRUE(manifest.count(key)) << "invented: " << item.path;
            gone += item.node->kind == kNodeFile && key.rfind(Lower(kGone) + "/", 0) == 0;
        }
        return gone;
    };

    CRecoveryEngine full;
    full.Init();
    ASSERT_EQ(RunFullFatScan(full, "\\\\.\\PHYSICALDRIVE0", 0, false), 0);
    EXPECT_EQ(countGone(full.m_pFatRoot), wantListed);
    const std::string top = full.m_pFatRoot->firstChild->name;
    const uint64_t total = writerharness::TickFiles(full.m_pFatRoot, [](const FatNode&) { return true; });
    TempDir out;
    writerharness::RunWriter(full, total, [&] {
        full.StartRecoverLostFat32(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    size_t whole = 0, live = 0;
    for (const auto& [key, entry] : manifest) {
        if (entry.state == "live") {
            ++live;
            EXPECT_EQ(Sha256OfFile(writerharness::ExpectedOutput(out.path(), top, entry.path)), entry.sha256) << entry.path;
        } else if (entry.state == "deleted") {
            const std::string written = writerharness::ExpectedOutput(out.path(), top, entry.path);
            whole += FileExists(written) && Sha256OfFile(written) == entry.sha256;
        }
    }
    EXPECT_GE(live, 4u);
    EXPECT_EQ(whole, wantWhole);

    CRecoveryEngine fast;
    fast.Init();
    ASSERT_EQ(RunFastFatScan(fast, "\\\\.\\PHYSICALDRIVE0", false), 0);
    EXPECT_EQ(countGone(fast.m_pFatRoot), wantListed);

    CRecoveryEngine explorer;
    explorer.Init();
    ASSERT_EQ(explorer.DirViewBuildFat32Root(0, 0, "volume", nullptr), 2);
    FatNode* gone = nullptr;
    for (FatNode* node = explorer.m_pFatRoot->firstChild->firstChild; node; node = node->next)
        if (node->name == kGone) gone = node;
    ASSERT_NE(gone, nullptr);
    explorer.m_pFatCurrent = gone;
    ASSERT_EQ(explorer.DirViewLoadCurrentFolder(0), 2);
    size_t shown = 0;
    for (const FatNode* node = gone->firstChild; node; node = node->next) {
        EXPECT_TRUE(manifest.count(Lower(kGone) + "/" + Lower(node->name))) << "invented: " << node->name;
        shown += node->kind == kNodeFile;
    }
    EXPECT_EQ(shown, wantListed);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatUnmirroredDeletedFolder,
    ::testing::Values(UnmirroredCase{"clusters_512_fat0_kept_partly_overwritten", "fat32_unmirrored_a0_over"},
                      UnmirroredCase{"clusters_512_fat0_kept", "fat32_unmirrored_a0"},
                      UnmirroredCase{"clusters_512_fat1_kept_partly_overwritten", "fat32_unmirrored_a1_over"},
                      UnmirroredCase{"clusters_4k_fat1_kept_partly_overwritten", "fat32_unmirrored_4k_a1"},
                      UnmirroredCase{"clusters_32k_fat0_kept", "fat32_unmirrored_32k_a0"}),
    [](const ::testing::TestParamInfo<UnmirroredCase>& info) { return std::string(info.param.title); });

// ---- Volumes whose other FAT copy leads chains where they do not belong ----

struct StaleChainImageCase {
    const char* title;
    const char* fixture;
    bool fat16;
    const char* folderKey;     // .info key of the folder's first cluster ("": the root)
    const char* folder;        // its path in the manifest
    const char* listedKey;     // .info key: its files the scans list ("": every one of the manifest;
                               // null: the files are not counted, the row is about `staleFile`)
    const char* wholeKey;      // .info key: those of them written byte for byte ("": every one)
    const char* shortOnlyKey;  // .info key: those listed by their short name, a long name cut ("": none)
    const char* staleFile;     // a live file read through a stale copy ("": none)
};

// Named by its title, so that a test's name is the same in every build.
void PrintTo(const StaleChainImageCase& c, std::ostream* out) { *out << c.title; }

class FatStaleChainImages : public ::testing::TestWithParam<StaleChainImageCase> {};

// The folder's node (found by its first cluster, or the volume's top) and its path in the
// manifest; every node of the tree must be a manifest entry where the tree's path is mapped so.
struct CheckedFolder {
    const FatNode* node = nullptr;
    std::string manifestPath;  // lower, with a trailing '/' unless empty
};

// What the tree lists that the disk never held: a node whose path (the folder's part mapped to the
// manifest's name of it) the manifest lacks. Deleted entries at the top are real entries the
// manifest may leave out (files deleted to make the shape); `shortOnly` deleted files in the folder
// show a short name where their long name was cut. *files counts the folder's own files the
// manifest holds.
std::vector<std::string> Invented(const FatNode* top, const CheckedFolder& folder,
                                  const std::set<std::string>& manifest, uint64_t shortOnly, size_t* files) {
    std::vector<std::string> invented;
    struct Item {
        const FatNode* node;
        std::string path;
    };
    std::vector<Item> stack;
    const auto pathOf = [&](const FatNode* node, const std::string& above) {
        const std::string name = Lower(node->name);
        return node->parent == folder.node ? folder.manifestPath + name : above.empty() ? name : above + "/" + name;
    };
    // A deleted short name lost its first character ("_"); the manifest keeps the name it had.
    const auto held = [&](const FatNode* node, const std::string& path) {
        if (manifest.count(path)) return true;
        const size_t name = path.rfind('/') + 1;
        return node->deleted && path[name] == '_' && manifest.count(path.substr(0, name) + "?" + path.substr(name + 1));
    };
    for (const FatNode* child = top->firstChild; child; child = child->next) stack.push_back({child, pathOf(child, "")});
    *files = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const FatNode* node = item.node;
        const bool own = node->parent == folder.node && node->kind == kNodeFile;
        if (held(node, item.path)) {
            *files += own;
        } else if (own && node->deleted && shortOnly > 0) {
            --shortOnly;
        } else if (!(node->parent == top && node->deleted) && node != folder.node) {
            invented.push_back(item.path);
        }
        for (const FatNode* child = node->firstChild; child; child = child->next)
            stack.push_back({child, pathOf(child, item.path)});
    }
    return invented;
}

// The folder's node: its parents found by name from the top (each opened first by `open`, when
// given, as the explorer reads a folder when it is clicked), the folder itself by its first cluster.
CheckedFolder FolderOf(const FatNode* top, const StaleChainImageCase& c,
                       const std::function<void(FatNode*)>& open = {}) {
    CheckedFolder folder;
    folder.node = top;
    if (!*c.folderKey) return folder;
    const uint64_t cluster = PartitionStartSector(c.fixture, c.folderKey);
    const std::string path = c.folder;
    const FatNode* parent = top;
    for (size_t at = 0, slash; parent && (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
        const FatNode* above = parent;
        parent = nullptr;
        for (const FatNode* node = above->firstChild; node; node = node->next)
            if (node->kind == kNodeFolder && Lower(node->name) == Lower(path.substr(at, slash - at))) parent = node;
        if (parent && open) open(const_cast<FatNode*>(parent));
    }
    for (const FatNode* node = parent ? parent->firstChild : nullptr; node; node = node->next)
        if (node->kind == kNodeFolder && node->firstCluster == cluster) folder.node = node;
    if (folder.node != top && open) open(const_cast<FatNode*>(folder.node));
    folder.manifestPath = Lower(c.folder) + "/";
    return folder;
}

// The files of the folder whose entries the disk still holds are listed, by the Full Scan, the Fast
// Scan (its deleted files) and the explorer, and nothing the disk never held: no entry read from
// file data, from a live file's clusters or from another folder's. Written, the live files come
// out byte for byte, and so do as many of the folder's files as their clusters still hold; a live
// file whose chain a stale copy completed is written and said to be so.
TEST_P(FatStaleChainImages, ListWhatTheFolderHoldsAndNothingElse) {
    const StaleChainImageCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
    std::set<std::string> manifest;
    std::map<std::string, writerharness::ManifestEntry> inFolder;  // the folder's own files, by name
    const std::string prefix = *c.folder ? Lower(c.folder) + "/" : "";
    for (const auto& entry : writerharness::ReadManifest(c.fixture, "-")) {
        const std::string lower = Lower(entry.path);
        const size_t name = lower.rfind('/') + 1;
        manifest.insert(lower);
        if (entry.state.rfind("deleted", 0) == 0) manifest.insert(lower.substr(0, name) + "?" + lower.substr(name + 1));
        if (lower.rfind(prefix, 0) == 0 && lower.find('/', prefix.size()) == std::string::npos &&
            entry.state.find("dir") == std::string::npos)
            inFolder[lower] = entry;
    }
    ASSERT_FALSE(inFolder.empty());
    const bool counted = c.listedKey != nullptr;
    const auto info = [&](const char* key) -> uint64_t {
        if (!*key) return inFolder.size();
        const uint64_t value = PartitionStartSector(c.fixture, key);
        EXPECT_GT(value, 0u) << "no " << key << "= in " << c.fixture << ".info";
        return value;
    };
    const uint64_t wantListed = counted ? info(c.listedKey) : 0;
    const uint64_t wantWhole = *c.wholeKey ? info(c.wholeKey) : wantListed;
    const uint64_t shortOnly = *c.shortOnlyKey ? PartitionStartSector(c.fixture, c.shortOnlyKey) : 0;
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;

    CRecoveryEngine full;
    full.Init();
    ASSERT_EQ(RunFullFatScan(full, "\\\\.\\PHYSICALDRIVE0", 0, c.fat16), 0);
    const FatNode* top = full.m_pFatRoot->firstChild;
    const CheckedFolder folder = FolderOf(top, c);
    ASSERT_TRUE(!*c.folderKey || folder.node != top) << "the folder is not listed";
    size_t listed = 0;
    EXPECT_EQ(Invented(top, folder, manifest, shortOnly, &listed), std::vector<std::string>{});
    if (counted) { EXPECT_EQ(listed, wantListed); }
    const uint64_t total = writerharness::TickFiles(full.m_pFatRoot, [](const FatNode&) { return true; });
    TempDir out;
    writerharness::RunWriter(full, total, [&] {
        if (c.fat16) full.StartRecoverLostFat16(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else full.StartRecoverLostFat32(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    // The written copy of a manifest entry: under the folder's name as the tree shows it.
    const auto written = [&](const writerharness::ManifestEntry& entry) {
        std::string path = entry.path;
        const std::string under = std::string(c.folder) + "/";
        if (folder.node != top && path.rfind(under, 0) == 0) {
            const std::string above = under.substr(0, under.rfind('/', under.size() - 2) + 1);
            path = above + folder.node->name + path.substr(under.size() - 1);
        }
        return writerharness::ExpectedOutput(out.path(), top->name, path);
    };
    size_t whole = 0;
    for (const auto& [lower, entry] : inFolder) whole += FileExists(written(entry)) && Sha256OfFile(written(entry)) == entry.sha256;
    if (counted) { EXPECT_EQ(whole, wantWhole); }
    std::string staleOutput;
    for (const auto& entry : writerharness::ReadManifest(c.fixture, "-")) {
        if (entry.state != "live") continue;
        if (*c.staleFile && entry.path == c.staleFile) {
            staleOutput = written(entry);
            ASSERT_TRUE(FileExists(staleOutput));
            EXPECT_EQ(std::filesystem::file_size(staleOutput), entry.size);
        } else if (!counted) {
            EXPECT_EQ(Sha256OfFile(written(entry)), entry.sha256) << entry.path;
        } else if (manifest.count(Lower(entry.path)) && FileExists(written(entry))) {
            EXPECT_EQ(Sha256OfFile(written(entry)), entry.sha256) << entry.path;
        }
    }
    if (*c.staleFile) {
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "1 file may not be recovered completely: its data was read through an older "
                                         "copy of the FAT and may hold other data, for example \"" + staleOutput + "\".");
    } else {
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    }

    CRecoveryEngine fast;
    fast.Init();
    ASSERT_EQ(RunFastFatScan(fast, "\\\\.\\PHYSICALDRIVE0", c.fat16), 0);
    const FatNode* fastTop = fast.m_pFatRoot->firstChild;
    const CheckedFolder fastFolder = FolderOf(fastTop, c);
    size_t fastListed = 0;
    EXPECT_EQ(Invented(fastTop, fastFolder, manifest, shortOnly, &fastListed), std::vector<std::string>{});
    if (fastFolder.node != fastTop && fastFolder.node->deleted) { EXPECT_EQ(fastListed, wantListed); }

    CRecoveryEngine explorer;
    explorer.Init();
    ASSERT_EQ(c.fat16 ? explorer.DirViewBuildFat16Root(0, 0, "volume", nullptr)
                      : explorer.DirViewBuildFat32Root(0, 0, "volume", nullptr), 2);
    FatNode* explorerTop = explorer.m_pFatRoot->firstChild;
    const CheckedFolder explorerFolder = FolderOf(explorerTop, c, [&](FatNode* node) {
        explorer.m_pFatCurrent = node;
        ASSERT_EQ(explorer.DirViewLoadCurrentFolder(0), 2);
    });
    size_t explorerListed = 0;
    EXPECT_EQ(Invented(explorerTop, explorerFolder, manifest, shortOnly, &explorerListed), std::vector<std::string>{});
    if (counted) { EXPECT_EQ(explorerListed, wantListed); }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatStaleChainImages,
    ::testing::Values(
        StaleChainImageCase{"reused_512", "fat32_stalechain_reused_512", false, "d1", "D1", "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"reused_4k", "fat32_stalechain_reused_4k", false, "d1", "D1", "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"reused_32k", "fat32_stalechain_reused_32k", false, "d1", "D1", "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"overwritten_512", "fat32_stalechain_over_512", false, "gone", "Gone folder", "gone_listed",
                            "gone_whole", "gone_short_only", ""},
        StaleChainImageCase{"overwritten_4k", "fat32_stalechain_over_4k", false, "gone", "Gone folder", "gone_listed",
                            "gone_whole", "gone_short_only", ""},
        StaleChainImageCase{"overwritten_32k", "fat32_stalechain_over_32k", false, "gone", "Gone folder", "gone_listed",
                            "gone_whole", "gone_short_only", ""},
        StaleChainImageCase{"middle_cluster_reused", "fat32_stalechain_middle", false, "gone", "Gone folder",
                            "gone_listed", "gone_whole", "gone_short_only", ""},
        StaleChainImageCase{"floppy_image_in_root", "fat32_stalechain_floppy", false, "", "", "root_listed", "", "", ""},
        StaleChainImageCase{"floppy_image_in_root_mirroring_off", "fat32_stalechain_floppy_off", false, "", "",
                            "root_listed", "", "", ""},
        StaleChainImageCase{"live_root_kept_fat_lost", "fat32_stalechain_liveroot", false, "", "", "root_listed",
                            "root_whole", "", ""},
        StaleChainImageCase{"live_folder_of_3_kept_fat_lost", "fat32_stalechain_livedirs", false, "dir3", "DIR3",
                            "dir3_files", "", "", ""},
        StaleChainImageCase{"live_folder_of_5_kept_fat_lost", "fat32_stalechain_livedirs", false, "dir5", "DIR5",
                            "dir5_files", "", "", ""},
        StaleChainImageCase{"fat32_file_completed_by_stale_copy", "fat32_stalechain_completed", false, "", "", nullptr, "", "",
                            "fragmented file.bin"},
        StaleChainImageCase{"fat16_file_completed_by_stale_copy", "fat16_stalechain_completed", true, "", "", nullptr, "", "",
                            "fragmented file.bin"},
        StaleChainImageCase{"fat32_file_through_copy_in_step", "fat32_stalechain_lostsector", false, "", "", nullptr, "", "", ""},
        StaleChainImageCase{"fat16_file_through_copy_in_step", "fat16_stalechain_lostsector", true, "", "", nullptr, "", "", ""},
        // A deleted folder's chain through the copy not kept ends after its end slot (records read as
        // entries lie past it), at another folder's first cluster, or for a live folder before a
        // cluster of deleted entries.
        StaleChainImageCase{"end_slot_before_records_512", "fat32_stalechain_records_512", false, "d1", "D1", "d1_files",
                            "d1_whole", "", ""},
        StaleChainImageCase{"end_slot_before_records_4k", "fat32_stalechain_records_4k", false, "d1", "D1", "d1_files",
                            "d1_whole", "", ""},
        StaleChainImageCase{"fat16_end_slot_before_records_512", "fat16_stalechain_records_512", true, "d1", "D1",
                            "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"full_folder_ends_at_the_next_512", "fat32_stalechain_twodirs_512", false, "d1",
                            "Folder D1", "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"next_folder_keeps_its_files_512", "fat32_stalechain_twodirs_512", false, "d2",
                            "Folder D2", "d2_files", "d2_whole", "", ""},
        StaleChainImageCase{"full_folder_ends_at_the_next_4k", "fat32_stalechain_twodirs_4k", false, "d1", "Folder D1",
                            "d1_files", "d1_whole", "", ""},
        StaleChainImageCase{"next_folder_keeps_its_files_4k", "fat32_stalechain_twodirs_4k", false, "d2", "Folder D2",
                            "d2_files", "d2_whole", "", ""},
        StaleChainImageCase{"live_folder_over_deleted_one_kept_fat_lost", "fat32_stalechain_newl", false, "newl",
                            "NEWL", "newl_files", "", "", ""},
        StaleChainImageCase{"deleted_folder_under_live_one_kept_fat_lost", "fat32_stalechain_newl", false, "d1",
                            "PARENT/Old D1", "d1_listed", "d1_whole", "", ""},
        StaleChainImageCase{"live_folder_over_deleted_one", "fat32_stalechain_newl_kept", false, "newl", "NEWL",
                            "newl_files", "", "", ""},
        StaleChainImageCase{"deleted_folder_under_live_one", "fat32_stalechain_newl_kept", false, "d1",
                            "PARENT/Old D1", "d1_listed", "d1_whole", "", ""},
        // With mirroring off the kept FAT's bad mark ends the root, wherever the other copy leads.
        StaleChainImageCase{"bad_mark_kept_not_into_subfolder_records", "fat32_stalechain_bad_subf", false, "", "",
                            "root_listed", "root_listed", "", ""},
        StaleChainImageCase{"bad_mark_kept_not_into_root_file_records", "fat32_stalechain_bad_rootfile", false, "", "",
                            "root_listed", "root_listed", "", ""},
        StaleChainImageCase{"bad_mark_kept_not_into_deleted_floppy", "fat32_stalechain_bad_floppy", false, "", "",
                            "root_listed", "root_listed", "", ""},
        // A live file whose kept FAT holds the bad mark in its run, mirroring on: read on through the
        // other copy, said so where that led into clusters the kept FAT gave up.
        StaleChainImageCase{"file_through_free_run_of_copy", "fat32_stalechain_run", false, "", "", nullptr, "", "",
                            "FRAG.BIN"},
        StaleChainImageCase{"file_back_into_its_run_past_one", "fat32_stalechain_back1", false, "", "", nullptr, "", "",
                            "FRAG.BIN"},
        StaleChainImageCase{"file_back_into_its_run_past_two", "fat32_stalechain_back2", false, "", "", nullptr, "", "",
                            "FRAG.BIN"},
        StaleChainImageCase{"file_through_copy_where_run_sector_lost", "fat32_stalechain_run_lost", false, "", "",
                            nullptr, "", "", ""},
        // Guards: mirroring on with deleted folders and no damage; a deleted folder whose chain only
        // the copy not kept holds, nothing over it.
        StaleChainImageCase{"guard_mirroring_on", "fat32_basic", false, "", "", "", "", "", ""},
        StaleChainImageCase{"guard_deleted_folders_in_turns_first", "fat32_stalechain_guard", false, "one", "Gone one",
                            "one_files", "", "", ""},
        StaleChainImageCase{"guard_deleted_folders_in_turns_last", "fat32_stalechain_guard", false, "three",
                            "Gone three", "three_files", "", "", ""},
        StaleChainImageCase{"guard_unmirrored_deleted_folder", "fat32_unmirrored_a0", false, "gone", "Gone folder",
                            "gone_listed", "gone_whole", "", ""}),
    [](const ::testing::TestParamInfo<StaleChainImageCase>& info) { return std::string(info.param.title); });

// ---- A found partition equals the same volume opened by letter ----

using EntryKey = std::tuple<std::string, int32_t, uint32_t, uint64_t, uint8_t>;

// Folders and deleted files: what both scans show.
std::set<EntryKey> DeletedFilesAndFolders(const FatNode* root) {
    std::set<EntryKey> keys;
    for (const auto& [lower, item] : TreeByLowerPath(root)) {
        const FatNode* n = item.node;
        if (n->kind == kNodeFolder || n->deleted) keys.emplace(item.path, n->kind, n->firstCluster, n->size, n->deleted);
    }
    return keys;
}

TEST(FatFoundPartition, WipedEntryTreeEqualsTheVolumeByLetter) {
    const std::string wiped = FixturePath("disk_wiped.img");
    if (!FileExists(wiped)) GTEST_SKIP() << "fixture disk_wiped is not built";
    TempDir dir;
    const std::string restored = dir.CopyFixture("disk_wiped.img", "restored.img");
    int status = -1;
    RunCommand("echo 'start=2048, size=81920, type=c' | sfdisk -q " + ShellQuote(restored) + " >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    ScopedDisks disks(restored + ":" + wiped);
    ScopedMessageBoxes boxes;

    CRecoveryEngine byLetter;
    byLetter.Init();
    char letter = 0;
    const std::string path = LetterDevicePath(2048 * 512, &letter);
    ASSERT_FALSE(path.empty()) << "no drive letter for the restored partition";
    ASSERT_EQ(RunFastFatScan(byLetter, path, false), 0);

    CRecoveryEngine found;
    found.Init();
    ASSERT_EQ(RunFullFatScan(found, "\\\\.\\PHYSICALDRIVE1", 2048 * 512, false), 0);
    CRecoveryEngine foundInRestored;
    foundInRestored.Init();
    ASSERT_EQ(RunFullFatScan(foundInRestored, "\\\\.\\PHYSICALDRIVE0", 2048 * 512, false), 0);

    const auto fast = DeletedFilesAndFolders(byLetter.m_pFatRoot);
    EXPECT_FALSE(fast.empty());
    EXPECT_EQ(DeletedFilesAndFolders(found.m_pFatRoot), fast);
    std::map<std::string, uint64_t> all, allRestored;
    for (const auto& [lower, item] : TreeByLowerPath(found.m_pFatRoot)) all[lower] = item.node->size;
    for (const auto& [lower, item] : TreeByLowerPath(foundInRestored.m_pFatRoot)) allRestored[lower] = item.node->size;
    EXPECT_EQ(all, allRestored);
    EXPECT_TRUE(all.count("hello.txt") && all.count("folder/data file.bin")) << "live files of the found partition";
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

}  // namespace
