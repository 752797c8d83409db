// The NTFS scans against an independent reader: every deleted entry that fls lists, whose record
// was not reused, appears in the tree at the same path with the same name and size; entries fls
// shows as orphans are under "Lost Files"; a Fast Scan lists no live file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/ProcessServices.h"
#include "platform/win32/layer_internal.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "support/support.h"
#include "recovery/writer_harness.h"

using namespace testsupport;
using namespace scanharness;

namespace {

// A road decides how DeletedEntriesMatch reaches the volume. By letter, the image is a partitioned
// disk and a Fast Scan opens the drive letter found for the partition; as a device, the bare
// volume itself is disk 0, again with a Fast Scan; in a disk, a Full Scan gets the partition's
// byte offset.
enum class Road { kVolumeByLetter, kVolumeAsDevice, kPartitionInDisk };

struct ScanCase {
    const char* title;
    const char* fixture;  // fixture image, or "" for the image this test makes
    Road road;
    // kVolumeByLetter uses this too, since both roads need a start sector; kVolumeAsDevice ignores
    // it.
    const char* entry;    // for kPartitionInDisk: the fixture's "part.N" or "lost.N" ("": the made disk)
    uint32_t sectorSize = 512;
};

// The start sector of "part.N=start,..." or "lost.N=start,..." in a fixture's .info file.
uint64_t NtfsPartitionStartSector(const std::string& fixture, const std::string& entry) {
    std::ifstream info(FixturePath(fixture + ".info"));
    // The "=" belongs to the key so that "part.1" does not match a "part.10=" line.
    const std::string key = entry + "=";
    std::string line;
    while (std::getline(info, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    // Zero means not found, also when the .info file cannot be opened; the caller rejects it.
    return 0;
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string ParentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A later sibling of a taken name is shown as "stem(n).ext".
bool SameOrUniquifiedName(const std::string& shown, const std::string& name) {
    if (shown == name) return true;
    const size_t dot = name.rfind('.');
    // A name without a dot, or with its only dot in front such as ".profile", is all stem and gets
    // the number at its end.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
    // For "a.txt" shown as "a(2).txt": it starts with "a(", its length 8 exceeds 1 + 4 + 2, so
    // something stands between the parentheses, and it ends in ").txt". The length test comes
    // before compare, so the subtraction there cannot wrap.
    return shown.rfind(stem + "(", 0) == 0 && shown.size() > stem.size() + extension.size() + 2 &&
           shown.compare(shown.size() - extension.size() - 1, std::string::npos, ")" + extension) == 0;
}

bool ComparableOracleEntry(const OracleEntry& entry) {
    if (!entry.deleted || entry.reallocated || entry.record <= 26) return false;
    return BaseName(entry.path).rfind("OrphanFile-", 0) != 0;  // records without a name
}

// Checks in one direction: each comparable fls entry must be in the tree, while additional deleted
// nodes in the tree are not reported.
void ExpectNtfsTreeMatchesFls(const VfsNode* root, const std::vector<OracleEntry>& oracle, bool fastScan) {
    const auto tree = TreeByPath(root);
    // Keyed by record number because paths may differ between the two sides. The values point into
    // the local tree, which must stay alive and unchanged while this map is used.
    std::multimap<uint64_t, const TreeItem*> byRecord;
    for (const auto& [path, item] : tree)
        if (item.node->kind == kNodeFile || item.node->kind == kNodeFolder) byRecord.emplace(item.node->recordNumber, &item);
    // Counts the entries really compared, so that an empty or fully filtered fls list fails
    // instead of passing unnoticed.
    size_t compared = 0;
    for (const OracleEntry& entry : oracle) {
        if (!ComparableOracleEntry(entry)) continue;
        ++compared;
        const int32_t kind = entry.directory ? kNodeFolder : kNodeFile;
        const TreeItem* match = nullptr;
        auto [first, last] = byRecord.equal_range(entry.record);
        for (auto it = first; it != last; ++it)
            if (it->second->node->kind == kind) match = it->second;
        // Returns from this function at the first missing entry, which also keeps the checks below
        // from using a null match.
        ASSERT_NE(match, nullptr) << "not in the tree: " << entry.path << " (record " << entry.record << ")";
        const bool orphan = entry.path.rfind("$OrphanFiles/", 0) == 0;
        if (orphan) {
            // For an orphan only the top folder is compared, as the two sides name it differently.
            EXPECT_EQ(match->path.rfind("Lost Files/", 0), 0u) << entry.path << " shown at " << match->path;
        } else {
            // The parent must match exactly; the "stem(n).ext" tolerance covers the last path
            // component only.
            EXPECT_EQ(ParentPath(match->path), ParentPath(entry.path)) << entry.path << " shown at " << match->path;
        }
        EXPECT_TRUE(SameOrUniquifiedName(match->node->name, BaseName(entry.path)))
            << entry.path << " shown as " << match->node->name;
        EXPECT_EQ(match->node->deleted, 1) << entry.path;
        if (!entry.directory) {
            EXPECT_EQ(match->node->size, entry.size) << entry.path;
        }
    }
    EXPECT_GT(compared, 0u) << "fls listed nothing to compare";
    if (!fastScan) return;
    // Folders are exempt from this check, so a live folder in the tree does not fail it.
    for (const auto& [path, item] : tree)
        if (item.node->kind == kNodeFile) {
            EXPECT_EQ(item.node->deleted, 1) << "live file listed: " << path;
        }
}

class NtfsScanAgainstFls : public ::testing::TestWithParam<ScanCase> {};

// A fixture or image that cannot be had skips the case, but a fixture whose .info lacks the entry
// fails it.
TEST_P(NtfsScanAgainstFls, DeletedEntriesMatch) {
    const ScanCase& c = GetParam();
    TempDir dir;
    std::string volume;
    if (*c.fixture) {
        volume = FixturePath(std::string(c.fixture) + ".img");
        if (!FileExists(volume)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    } else {
        volume = dir / "scan.img";
        if (!MakeScanImage(volume)) GTEST_SKIP() << "cannot build the scan image (no FUSE)";
    }
    std::string image = volume;
    uint64_t startSector = 0;
    // True for both roads that need a partitioned disk; otherwise startSector stays 0 and the
    // volume file is used as it is.
    const bool inDisk = c.road != Road::kVolumeAsDevice;
    // The made image is a bare volume, so it is wrapped into a disk first; a fixture with an entry
    // already is a whole disk.
    if (inDisk && !*c.entry) {
        image = dir / "disk.img";
        startSector = 2048;
        ASSERT_TRUE(WrapInDisk(volume, image, startSector));
    } else if (inDisk) {
        startSector = NtfsPartitionStartSector(c.fixture, c.entry);
        ASSERT_GT(startSector, 0u) << "no " << c.entry << " in " << c.fixture << ".info";
    }
    // A sector size other than 512 travels as a suffix, such as "disk.img@4096". The disks are
    // declared before the engine and so are destroyed after it.
    ScopedDisks disks(c.sectorSize == 512 ? image : image + "@" + std::to_string(c.sectorSize));
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ScanOutcome outcome;
    if (c.road == Road::kVolumeByLetter) {
        // The letter the mount manager gave the partition, found by its offset on the disk.
        char letter = 0;
        for (char candidate = 'C'; candidate <= 'Z' && !letter; ++candidate) {
            const auto volume = win32::layer::LookupVolume(candidate);
            // The offset is in bytes: sector 2048 with 512-byte sectors is 1,048,576. The first
            // matching letter ends the loop.
            if (volume && volume->offset == startSector * c.sectorSize) letter = candidate;
        }
        ASSERT_NE(letter, 0) << "no drive letter for the partition";
        // Setting bit 0x20 makes the letter lower case, so 'C' gives "\\.\c:"; the expected node
        // name below uses the same form.
        const std::string path = std::string("\\\\.\\") + static_cast<char>(letter | 0x20) + ":";
        outcome = RunFastScan(engine, path);
        char label[261] = {};
        // A char array built from a list gets no terminator by itself, hence the explicit 0.
        const char root[] = {letter, ':', '\\', 0};
        ASSERT_TRUE(GetVolumeInformationA(root, label, 260, nullptr, nullptr, nullptr, nullptr, 0));
        ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);
        // With letter C and label DATA, the first child must be named "c: DATA (NTFS)".
        EXPECT_EQ(engine.m_pVfsRoot->firstChild->name,
                  std::string(1, static_cast<char>(letter | 0x20)) + ": " + label + " (NTFS)");
    } else if (c.road == Road::kVolumeAsDevice) {
        outcome = RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    } else {
        // The filter is global, so it is reset before the scan to keep settings of earlier tests
        // out.
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // every entry, so the deleted ones can be compared whole
        outcome = RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", startSector * c.sectorSize, "Partition 1");
    }
    ASSERT_EQ(outcome.bootResult, 0);
    ASSERT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.readDone, outcome.readTotal);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    // fls reads the same image file and takes the start in sectors, whereas the Full Scan took it
    // in bytes.
    ExpectNtfsTreeMatchesFls(engine.m_pVfsRoot, ListWithFls(image, startSector, true, c.sectorSize),
                         c.road != Road::kPartitionInDisk);
}

INSTANTIATE_TEST_SUITE_P(
    Images, NtfsScanAgainstFls,
    ::testing::Values(ScanCase{"disk_mbr_primary_by_letter", "disk_mbr", Road::kVolumeByLetter, "part.1"},
                      ScanCase{"disk_mbr_logical_by_letter", "disk_mbr", Road::kVolumeByLetter, "part.3"},
                      ScanCase{"disk_gpt_4k_by_letter", "disk_gpt4k", Road::kVolumeByLetter, "part.1", 4096},
                      ScanCase{"ntfs_basic_as_device", "ntfs_basic", Road::kVolumeAsDevice, ""},
                      ScanCase{"ntfs_20k_as_device", "ntfs_20k", Road::kVolumeAsDevice, ""},
                      ScanCase{"disk_mbr_primary", "disk_mbr", Road::kPartitionInDisk, "part.1"},
                      ScanCase{"disk_mbr_logical", "disk_mbr", Road::kPartitionInDisk, "part.3"},
                      ScanCase{"disk_gpt", "disk_gpt", Road::kPartitionInDisk, "part.1"},
                      ScanCase{"disk_gpt_4k_sectors", "disk_gpt4k", Road::kPartitionInDisk, "part.1", 4096},
                      ScanCase{"disk_wiped_lost_ntfs", "disk_wiped", Road::kPartitionInDisk, "lost.2"},
                      ScanCase{"made_by_letter", "", Road::kVolumeByLetter, ""},
                      ScanCase{"made_as_device", "", Road::kVolumeAsDevice, ""},
                      ScanCase{"made_in_disk", "", Road::kPartitionInDisk, ""}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.title); });

}  // namespace

namespace {

// Files whose name and unnamed data live in extent records (fls shows the deleted ones only as
// orphans): each is listed once, under its base record, at its folder with its real size.
TEST(NtfsScanExtentRecords, FilesSpreadOverExtentRecordsKeepNameAndSize) {
    const std::string volume = FixturePath("ntfs_spread.img");
    if (!FileExists(volume)) GTEST_SKIP() << "fixture ntfs_spread is not built";
    TempDir dir;
    const std::string disk = dir / "disk.img";
    // Only the Full Scan pass uses this disk; the Fast Scan pass attaches the bare volume as disk
    // 0.
    ASSERT_TRUE(WrapInDisk(volume, disk, 2048));
    const auto manifest = writerharness::ReadManifest("ntfs_spread", "-");
    for (const bool fullScan : {false, true}) {
        SCOPED_TRACE(fullScan ? "full scan" : "fast scan");
        ScopedDisks disks(fullScan ? disk : volume);
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        // The offset 2048 * 512 must agree with the start sector given to WrapInDisk above.
        const ScanOutcome outcome = fullScan ? RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", 2048 * 512, "Partition 1")
                                             : RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
        ASSERT_EQ(outcome.bootResult, 0);
        const auto tree = TreeByPath(engine.m_pVfsRoot);
        size_t wanted = 0, files = 0;
        for (const auto& entry : manifest) {
            // Both conditions are needed: an empty file that has a hash is still expected in the
            // tree.
            if (entry.size == 0 && entry.sha256 == "-") continue;  // folders
            if (!fullScan && entry.state != "deleted") continue;
            ++wanted;
            // The lookup is by exact path, so a renamed file or one under "Lost Files" counts as
            // missing.
            const auto found = tree.find(entry.path);
            ASSERT_NE(found, tree.end()) << "not in the tree: " << entry.path;
            EXPECT_EQ(found->second.node->size, entry.size) << entry.path;
            EXPECT_EQ(found->second.node->deleted, entry.state == "deleted" ? 1 : 0) << entry.path;
        }
        // Counting over the whole tree catches extras the lookups cannot see: with 3 wanted files
        // and one extent record listed as a file, the count is 4.
        for (const auto& [path, item] : tree) files += item.node->kind == kNodeFile ? 1 : 0;
        EXPECT_EQ(files, wanted) << "extent records must not be listed as files of their own";
    }
}

}  // namespace
