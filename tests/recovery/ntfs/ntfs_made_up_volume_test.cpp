// NTFS scans of volumes made up byte by byte: a $MFT that claims more than the disk or the volume
// holds, and records whose fields are empty where a real volume's are not.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fs/ntfs/ntfs_records.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "support/support.h"

using namespace testsupport;
using ntfstest::Put16;
using ntfstest::Put32;
using ntfstest::Put64;

namespace {

constexpr uint64_t kClusterBytes = 4096;
constexpr uint64_t kMftCluster = 4;
constexpr uint32_t kRecordBytes = 1024;

// A volume of 4 KiB clusters and 1 KiB records whose $MFT (at cluster 4) has the given run list;
// the records listed are written where a $MFT starting at cluster 4 would hold them, those of the
// 3.1 header that carry no number of their own numbered by their place, as there.
struct MadeVolume {
    uint64_t diskBytes = 1 << 20;
    uint64_t volumeStart = 0;
    uint64_t totalSectors = 2047;
    std::vector<uint8_t> mftPairs;
    std::map<uint64_t, std::vector<uint8_t>> records;

    void WriteTo(const std::string& path) const {
        std::vector<uint8_t> disk(diskBytes, 0);
        const size_t boot = volumeStart;
        std::memcpy(disk.data() + boot + 3, "NTFS    ", 8);
        Put16(disk, boot + 11, 512);
        disk[boot + 13] = 8;
        Put64(disk, boot + 40, totalSectors);
        Put64(disk, boot + 48, kMftCluster);
        disk[boot + 64] = 0xF6;  // 1 KiB records
        Put16(disk, boot + 510, 0xAA55);
        ntfstest::RecordBuilder mft;
        mft.NonResident(0x80, 0, 0, mftPairs, 0, 0, 0);
        mft.Protect(1);
        Place(&disk, 0, mft.bytes());
        for (const auto& [number, bytes] : records) Place(&disk, number, bytes);
        WriteWholeFile(path, disk);
    }

private:
    void Place(std::vector<uint8_t>* disk, uint64_t number, const std::vector<uint8_t>& record) const {
        const uint64_t at = volumeStart + kMftCluster * kClusterBytes + number * kRecordBytes;
        ASSERT_LE(at + record.size(), disk->size());
        std::memcpy(disk->data() + at, record.data(), record.size());
        if (le::U16(record.data() + 4) >= 0x30 && le::U32(record.data() + 44) == 0)
            Put32(*disk, at + 44, static_cast<uint32_t>(number));
    }
};

scanharness::ScanOutcome Scan(const MadeVolume& volume, bool fullScan, CRecoveryEngine* engine) {
    TempDir dir;
    const std::string image = dir / "made.img";
    volume.WriteTo(image);
    ScopedDisks disks(image);
    engine->Init();
    return fullScan ? scanharness::RunFullScan(*engine, "\\\\.\\PHYSICALDRIVE0", volume.volumeStart, "Made")
                    : scanharness::RunFastScan(*engine, "\\\\.\\PHYSICALDRIVE0");
}

// ---- The $MFT's size ----------------------------------------------------------------------------

struct ExtentCase {
    const char* title;
    bool fullScan;
    uint64_t volumeStart;
    uint64_t totalSectors;
    std::vector<uint8_t> pairs;
    uint64_t records;  // the records the scan reads (its total)
};

class MftExtentBounds : public ::testing::TestWithParam<ExtentCase> {};

// The record count sizes the scan's index and its list of reads: a $MFT that claims more than the
// disk holds, or than the volume holds where the scan's range is no longer, is read as far as it
// lies on them, and the scan ends at once.
TEST_P(MftExtentBounds, RecordsAreThoseTheVolumeAndTheDiskHold) {
    const ExtentCase& c = GetParam();
    MadeVolume volume;
    volume.volumeStart = c.volumeStart;
    volume.totalSectors = c.totalSectors;
    volume.mftPairs = c.pairs;
    CRecoveryEngine engine;
    const auto outcome = Scan(volume, c.fullScan, &engine);
    ASSERT_EQ(outcome.bootResult, 0);
    EXPECT_EQ(outcome.readTotal, c.records);
    EXPECT_EQ(outcome.aborted, c.records == 0);
    EXPECT_LE(outcome.readTotal, (volume.diskBytes - c.volumeStart) / kRecordBytes);
    if (!outcome.aborted) {
        EXPECT_EQ(outcome.readDone, c.records);
    }
}

constexpr uint64_t kHugeVolume = uint64_t{1} << 40;  // sectors: far more than the 1 MiB disk

INSTANTIATE_TEST_SUITE_P(
    Cases, MftExtentBounds,
    ::testing::Values(
        ExtentCase{"within_the_volume", false, 0, 2047, {0x11, 16, 4, 0}, 64},
        // 4 GiB of clusters at cluster 4 of a 256-cluster disk.
        ExtentCase{"past_the_disk", false, 0, kHugeVolume, {0x14, 0, 0, 0x10, 0, 4, 0}, (256 - 4) * 4},
        // The boot sector gives 1,023 sectors: 127 clusters and the backup boot sector's. The Fast
        // Scan reads within its partition (here the disk); a Full Scan given no range reads within
        // the count, and counts the rest of the run in its notice.
        ExtentCase{"past_the_volume", false, 0, 1023, {0x11, 200, 4, 0}, 200 * 4},
        ExtentCase{"past_the_volume_full_scan", true, 0, 1023, {0x11, 200, 4, 0}, (128 - 4) * 4},
        // A second run without offset lies over the first: the $MFT ends once it would hold more
        // clusters than the disk has.
        ExtentCase{"a_run_over_another", false, 0, kHugeVolume, {0x11, 200, 4, 0x01, 200, 0}, 256 * 4},
        // Clusters 4-11, then 1,004 onwards (past the disk, as an image cut short leaves it), then
        // 40 again: the run past the disk keeps its records' numbers unread, the one after it is read.
        ExtentCase{"after_a_run_past_the_disk", false, 0, kHugeVolume,
                   {0x11, 8, 4, 0x21, 8, 0xE8, 0x03, 0x21, 8, 0x3C, 0xFC, 0}, 16 * 4},
        ExtentCase{"starting_past_the_disk", false, 0, kHugeVolume, {0x21, 16, 0xE8, 0x03, 0}, 0},
        // The second pair runs past the attribute's end: the first run's records are read, each
        // in its place.
        ExtentCase{"a_list_cut_short", false, 0, 2047, {0x11, 16, 4, 0x44}, 64},
        // A Full Scan's volume at 512 KiB: the disk holds 128 of its clusters.
        ExtentCase{"late_on_the_disk", true, 512 << 10, kHugeVolume, {0x14, 0, 0, 0x10, 0, 4, 0}, (128 - 4) * 4}),
    [](const ::testing::TestParamInfo<ExtentCase>& info) { return std::string(info.param.title); });

// ---- Records ------------------------------------------------------------------------------------

std::vector<uint8_t> FileNameValue(uint64_t parent, const std::u16string& name) {
    std::vector<uint8_t> value(66 + 2 * name.size(), 0);
    Put64(value, 0, parent | uint64_t{1} << 48);
    value[64] = static_cast<uint8_t>(name.size());
    value[65] = 1;  // the long name
    for (size_t i = 0; i < name.size(); ++i) Put16(value, 66 + 2 * i, name[i]);
    return value;
}

// A record with one $FILE_NAME under the root folder; flags 0 a deleted file, 3 a folder in use.
std::vector<uint8_t> NamedRecord(const std::u16string& name, uint16_t flags) {
    ntfstest::RecordBuilder record;
    record.Resident(0x30, FileNameValue(5, name));
    Put16(record.bytes(), 22, flags);
    record.Protect(1);
    return record.bytes();
}

// An empty name is kept as the entry's name; the first record with a name may hold it, before any
// text was stored. Among the root folder's entries it becomes a first-level node.
TEST(MadeVolumeScan, AnEmptyFileNameIsKeptAsItStands) {
    for (const bool fullScan : {false, true}) {
        SCOPED_TRACE(fullScan ? "Full Scan" : "Fast Scan");
        MadeVolume volume;
        volume.mftPairs = {0x11, 16, 4, 0};
        volume.records[5] = NamedRecord(u".", 3);
        volume.records[30] = NamedRecord(u"", 0);
        volume.records[31] = NamedRecord(u"kept.txt", 0);
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // the Full Scan files every entry
        CRecoveryEngine engine;
        const auto outcome = Scan(volume, fullScan, &engine);
        ResetSearchFilter();
        ASSERT_FALSE(outcome.aborted);
        const VfsNode* volumeNode = engine.m_pVfsRoot->firstChild;
        ASSERT_NE(volumeNode, nullptr);
        std::vector<std::pair<std::string, uint64_t>> firstLevel;
        for (const VfsNode* node = volumeNode->firstChild; node; node = node->next)
            firstLevel.emplace_back(node->name, node->recordNumber);
        EXPECT_EQ(firstLevel, (std::vector<std::pair<std::string, uint64_t>>{
                                  {"Lost Files", UINT64_MAX}, {"kept.txt", 31}, {"", 30}}));
    }
}

// A record of the 3.0 header: the update sequence array at 0x2A, where 3.1 keeps the record's number.
std::vector<uint8_t> WithOldHeader(std::vector<uint8_t> record) {
    const uint16_t count = le::U16(record.data() + 6);
    std::memmove(record.data() + 0x2A, record.data() + 0x30, 2u * count);
    Put16(record, 4, 0x2A);
    return record;
}

// A record of the 3.1 header whose own number is not its place is another MFT's left in this one's
// clusters (a volume formatted again over an older one): neither scan lists it, nor takes it as the
// folder its place would be. A 3.0 header holds no number and is read as before.
TEST(MadeVolumeScan, ARecordNumberedOtherThanItsPlaceIsNoFileOfTheVolume) {
    for (const bool fullScan : {false, true}) {
        SCOPED_TRACE(fullScan ? "Full Scan" : "Fast Scan");
        MadeVolume volume;
        volume.mftPairs = {0x11, 16, 4, 0};
        volume.records[5] = NamedRecord(u".", 3);
        volume.records[30] = NamedRecord(u"own.txt", 0);
        std::vector<uint8_t> foreign = NamedRecord(u"foreign.txt", 0);
        Put32(foreign, 44, 64);
        volume.records[31] = foreign;
        volume.records[32] = WithOldHeader(NamedRecord(u"old header.txt", 0));
        // A folder in use at 33 numbered 17, and a file under it: the file is a lost one.
        std::vector<uint8_t> folder = NamedRecord(u"Folder", 3);
        Put32(folder, 44, 17);
        volume.records[33] = folder;
        ntfstest::RecordBuilder child;
        child.Resident(0x30, FileNameValue(33, u"child.txt"));
        Put16(child.bytes(), 22, 0);
        child.Protect(1);
        volume.records[34] = child.bytes();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        CRecoveryEngine engine;
        const auto outcome = Scan(volume, fullScan, &engine);
        ResetSearchFilter();
        ASSERT_FALSE(outcome.aborted);
        ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);
        std::vector<std::pair<std::string, uint64_t>> files;
        for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot))
            if (item.node->kind == kNodeFile || item.node->kind == kNodeFolder)
                files.emplace_back(path, item.node->recordNumber);
        EXPECT_EQ(files, (std::vector<std::pair<std::string, uint64_t>>{
                             {"Lost Files/$Dir0000001", 33},
                             {"Lost Files/$Dir0000001/child.txt", 34},
                             {"old header.txt", 32},
                             {"own.txt", 30}}));
    }
}

}  // namespace
