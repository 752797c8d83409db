// ntfs_resize on fixture volumes placed inside disk images: grows, shrinks (down to the smallest size
// it reports), the refusals, stops, and failing reads and writes. After each success ntfsresize and
// ntfsfix accept the volume, the boot sector holds the new size and every file keeps its SHA-256.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "fragmented_mft_volume.h"
#include "fs/ntfs/NtfsResize.h"
#include "ntfs_resize_support.h"
#include "support/progress_pauses.h"

using namespace resizetest;

namespace {

constexpr int64_t kResizeLead = 1 << 20;

// The checks after a successful resize to newSectors.
void ExpectResized(VolumeOnDisk& disk, int64_t newSectors, uint32_t sectorsPerCluster) {
    const uint64_t total = static_cast<uint64_t>((newSectors / sectorsPerCluster - 1) * sectorsPerCluster);
    EXPECT_EQ(disk.BootTotalSectors(disk.offset()), total);
    const std::string volume = disk.Extract(disk.offset(), newSectors * disk.bytesPerSector());
    EXPECT_TRUE(VolumeIsConsistent(volume));
    EXPECT_EQ(FileHashes(volume), disk.hashes());
    // The backup boot sector is the partition's last sector.
    EXPECT_EQ(Le64In(volume, newSectors * disk.bytesPerSector() - disk.bytesPerSector() + 0x28), total);
}

class NtfsResizeSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(NtfsResizeSizes, ResizesAndKeepsEveryFile) {
    const SizeCase& c = GetParam();
    VolumeOnDisk disk(c.fixture, c.bytesPerSector, kResizeLead, 16 << 20);
    const int64_t newSectors = c.newBytes / c.bytesPerSector;
    const ResizeResult r = Resize(disk, newSectors, c.sectorsPerCluster);
    ASSERT_EQ(r.status, 1) << r.log;
    EXPECT_EQ(r.ret, 0);
    disk.Close();
    ExpectResized(disk, newSectors, c.sectorsPerCluster);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsResizeSizes,
    ::testing::Values(SizeCase{"Grow4k", "ntfs_resize4k", 512, 8, 40 << 20},
                      // 13 sectors more: one cluster more for the volume, whose last sector was the
                      // partition's spare one.
                      SizeCase{"GrowByLessThanTwoClusters", "ntfs_resize4k", 512, 8, (32 << 20) + 13 * 512},
                      SizeCase{"Shrink4kMovesTheTail", "ntfs_resize4k", 512, 8, 18 << 20},
                      SizeCase{"Shrink64kClusters", "ntfs_resize64k", 512, 128, 24 << 20},
                      SizeCase{"Grow64kClusters", "ntfs_resize64k", 512, 128, 72 << 20},
                      SizeCase{"Shrink4kSectors", "ntfs_resize_s4k", 4096, 1, 18 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// The smallest size: what a one-cluster shrink reports is accepted on a fresh copy, with all checks;
// a cluster less is refused without a write. ntfsresize's own smallest size lies at or above ours
// (ours counts the clusters in use and $MFT's end, as it does; the margin is printed).
TEST(NtfsResize, ShrinksToTheMinimumItReportsAndNoFurther) {
    const testsupport::ProgressPausesSkipped skipped;
    int64_t minimum = 0;
    {
        VolumeOnDisk probe("ntfs_resize4k", 512, kResizeLead, 0);
        const ResizeResult r = Resize(probe, probe.volumeSectors() - 8, 8);
        ASSERT_EQ(r.status, 1) << r.log;
        minimum = r.minimum;
    }
    ASSERT_GT(minimum, 0);
    const std::string theirs = RunCommand("ntfsresize --info -f " + ShellQuote(FixturePath("ntfs_resize4k.img")));
    const size_t at = theirs.find("resize at ");
    ASSERT_NE(at, std::string::npos) << theirs;
    const int64_t theirMinimum = std::stoll(theirs.substr(at + 10));
    std::printf("minimum: ours %lld bytes, ntfsresize %lld bytes, margin %lld bytes\n",
                static_cast<long long>(minimum * 512), static_cast<long long>(theirMinimum),
                static_cast<long long>(theirMinimum - minimum * 512));
    EXPECT_LE(minimum * 512, theirMinimum + 8 * 4096);

    VolumeOnDisk below("ntfs_resize4k", 512, kResizeLead, 0);
    const std::string before = below.Snapshot();
    const ResizeResult refused = Resize(below, minimum - 8, 8);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.ret, -1);
    EXPECT_NE(refused.log.find("New size can't be less than the space already occupied by data."), std::string::npos)
        << refused.log;
    below.Close();
    EXPECT_TRUE(below.Unchanged(before));

    VolumeOnDisk at_minimum("ntfs_resize4k", 512, kResizeLead, 0);
    const ResizeResult r = Resize(at_minimum, minimum, 8);
    ASSERT_EQ(r.status, 1) << r.log;
    at_minimum.Close();
    ExpectResized(at_minimum, minimum, 8);
}

// Sizes ntfsresize -n accepts we accept; a size it refuses as below the data we refuse; a shrink it
// carries out on a copy gives the same files as ours.
TEST(NtfsResize, AgreesWithNtfsresizeOnSizes) {
    TempDir dir;
    const std::string copy = CopyOf(dir, "ntfs_resize4k.img");
    const int64_t accepted = 20 << 20, refused = 8 << 20;
    int status = 0;
    RunCommand("ntfsresize -n -f -s " + std::to_string(accepted) + " " + ShellQuote(copy) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    RunCommand("ntfsresize -n -f -s " + std::to_string(refused) + " " + ShellQuote(copy) + " 2>&1", &status);
    EXPECT_NE(status, 0);
    {
        VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
        const std::string before = disk.Snapshot();
        EXPECT_EQ(Resize(disk, refused / 512, 8).status, 2);
        disk.Close();
        EXPECT_TRUE(disk.Unchanged(before));
    }
    VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
    ASSERT_EQ(Resize(disk, accepted / 512, 8).status, 1);
    disk.Close();
    ExpectResized(disk, accepted / 512, 8);
    RunCommand("ntfsresize -f -f -s " + std::to_string(accepted) + " " + ShellQuote(copy) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::filesystem::resize_file(copy, accepted);
    EXPECT_TRUE(VolumeIsConsistent(copy));
    EXPECT_EQ(FileHashes(copy), disk.hashes());
}

// Requests that change nothing and requests that are refused: status, log, and not a byte written.
struct RefusalCase {
    const char* name;
    const char* fixture;
    int64_t newSectorsDelta;  // added to the volume's partition length
    int expectedStatus;
    const char* message;
};

class NtfsResizeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NtfsResizeRefusals, WriteNothing) {
    const RefusalCase& c = GetParam();
    VolumeOnDisk disk(c.fixture, 512, kResizeLead, 1 << 20);
    const std::string before = disk.Snapshot();
    const ResizeResult r = Resize(disk, disk.volumeSectors() + c.newSectorsDelta, 8);
    EXPECT_EQ(r.status, c.expectedStatus) << r.log;
    EXPECT_EQ(r.ret, c.expectedStatus == 1 ? 0 : -1);
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    disk.Close();
    EXPECT_TRUE(disk.Unchanged(before));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsResizeRefusals,
    ::testing::Values(
        // 7 sectors more give the volume (one cluster short of the partition, for the backup boot
        // sector) no further whole cluster; 8 would give it one.
        RefusalCase{"LessThanAClusterLarger", "ntfs_resize4k", 7, 1, "Nothing to do: NTFS volume size is already OK."},
        RefusalCase{"SameSize", "ntfs_resize4k", 0, 1, "Nothing to do: NTFS volume size is already OK."},
        RefusalCase{"FullVolume", "ntfs_full", -800, 2, "To shrink it, delete unused files."},
        RefusalCase{"BelowTheData", "ntfs_resize4k", -50000, 2, "check resize constraints error."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsResize, ConstraintsTable) {
    NtfsVolumeRecord vol{};
    vol.clusterCount = 1000;
    struct Row {
        int64_t newSize, inUse, lastUnsupported;
        int shrink;
        int result;
        const char* message;
    } rows[] = {
        {900, 1000, 0, 1, -1, "Volume is full.  To shrink it, delete unused files."},
        {400, 500, 0, 1, -1,
         "New size can't be less than the space already occupied by data. \nYou need to delete unused files."},
        {600, 500, 600, 1, -1,
         "The fragmentation type you have isn't supported yet.  \nThe requested size is less than the smallest "
         "shrunken volume size supported."},
        {601, 500, 600, 1, 0, ""},
        {100, 500, 600, 0, 0, ""},
    };
    for (const Row& row : rows) {
        ResetJobState();
        NtfsResizeContext ctx{};
        ctx.volume = &vol;
        ctx.newSize = row.newSize;
        ctx.inUse = row.inUse;
        ctx.lastUnsupported = row.lastUnsupported;
        ctx.shrink = row.shrink;
        EXPECT_EQ(ntfs_resize_check_constraints(&ctx), row.result) << row.newSize;
        EXPECT_EQ(g_strEngineLog.Get(), row.message[0] ? std::string(row.message) + "\r\n" : "") << row.newSize;
    }
    // 10,000,000 sectors of 512 bytes read as 4.77 GB; 2^40 bytes still as GB, a little more as TB.
    char text[256];
    ntfs_format_size_text(10000000.0 * 512, text);
    EXPECT_STREQ(text, "4.77 GB");
    ntfs_format_size_text(1099511627776.0, text);
    EXPECT_STREQ(text, "1024.00 GB");
    ntfs_format_size_text(1100000000000.0, text);
    EXPECT_STREQ(text, "1.00 TB");
    ntfs_format_size_text(1125899906842624.0, text);
    EXPECT_STREQ(text, "1.00 PB");
    ntfs_format_size_text(100, text);
    EXPECT_STREQ(text, "100.00 bite");
}

TEST(NtfsResize, StopBeforeTheFirstWriteLeavesTheDiskAlone) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
    const std::string before = disk.Snapshot();
    ResetJobState();
    g_bStopRequested = 1;
    int status = -1;
    uint32_t minimum = 0;
    int64_t outSize = 0;
    const int ret = ntfs_resize(disk.handle(), 0, disk.offset(), static_cast<int64_t>(disk.DiskSectors()),
                                disk.volumeSectors(), disk.volumeSectors(), 18 << 11, 8, 512, 1, &minimum, &outSize,
                                nullptr, &g_u64StepDone, &g_u64OverallDone, &status);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(g_bJobRunning, 0);
    disk.Close();
    EXPECT_TRUE(disk.Unchanged(before));
}

// Sectors that refuse reads or writes in a failure row, named by what lies there and found on the
// volume before the resize.
struct Place {
    enum Kind { kSectors, kMftRecord, kMirrorRecord, kBitmapData, kBitmapDataSector } kind;
    int64_t first = 0, last = 0;  // sectors from the volume's start, the record's number or the sector's
    const char* option = nullptr;  // the disk option for this place, when not the row's
};
Place Sectors(int64_t first, int64_t last) { return {Place::kSectors, first, last}; }
Place MftRecord(int64_t n) { return {Place::kMftRecord, n, n}; }
Place MirrorRecord(int64_t n) { return {Place::kMirrorRecord, n, n}; }
// Every cluster of $Bitmap's data as the volume has it before the resize.
const Place kBitmapData{Place::kBitmapData};
// The n-th 512-byte sector of $Bitmap's data as the volume has it before the resize.
Place BitmapDataSector(int64_t n) { return {Place::kBitmapDataSector, n, n}; }
// A place whose sectors take one write each and refuse every later one.
Place TakingOneWrite(Place place) {
    place.option = "failrewrite";
    return place;
}

// The volume made by fragmented_mft_volume.h, in place of a fixture.
constexpr const char* kFragmentedMft = "fragmented $MFT";

// The sector ranges (from the disk's start) of the places, through the engine's mount of the volume.
std::vector<std::pair<int64_t, int64_t>> FailingSectors(const VolumeOnDisk& disk, const std::vector<Place>& places) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), disk.offset());
    EXPECT_NE(vol, nullptr);
    if (!vol) return ranges;
    const int64_t sector = disk.bytesPerSector(), lead = disk.offset() / sector;
    // The sectors of bytes [at, at + count) of an attribute's data lying in one run.
    auto within = [&](NtfsAttr* na, int64_t at, int64_t count) {
        EXPECT_EQ(ntfs_attr_map_whole_runlist(na, disk.offset()), 0);
        for (const RunlistElement* run = na->runlist; run && run->length != 0; ++run) {
            const int64_t vcn = at / vol->clusterSize;
            if (run->lcn < 0 || vcn < run->vcn || vcn >= run->vcn + run->length) continue;
            const int64_t first = ((run->lcn + vcn - run->vcn) * vol->clusterSize + at % vol->clusterSize) / sector;
            ranges.emplace_back(lead + first, lead + first + count / sector - 1);
            return;
        }
        ADD_FAILURE() << "no run holds byte " << at;
    };
    for (const Place& place : places) {
        switch (place.kind) {
        case Place::kSectors:
            ranges.emplace_back(lead + place.first, lead + place.last);
            break;
        case Place::kMftRecord:
            within(vol->mftData, place.first * vol->mftRecordSize, vol->mftRecordSize);
            break;
        case Place::kMirrorRecord:
            within(vol->mirrorData, place.first * vol->mftRecordSize, vol->mftRecordSize);
            break;
        case Place::kBitmapDataSector:
            within(vol->bitmapData, place.first * sector, sector);
            break;
        case Place::kBitmapData:
            EXPECT_EQ(ntfs_attr_map_whole_runlist(vol->bitmapData, disk.offset()), 0);
            for (const RunlistElement* run = vol->bitmapData->runlist; run && run->length != 0; ++run)
                if (run->lcn >= 0)
                    ranges.emplace_back(lead + run->lcn * vol->clusterSize / sector,
                                        lead + (run->lcn + run->length) * vol->clusterSize / sector - 1);
            break;
        }
    }
    ntfs_unmount_volume(vol, disk.offset());
    return ranges;
}

// Failing reads and writes before, inside and after the relocation: never a success; the volume at
// its old size stays readable with every file's bytes, and no cluster its files use is marked free.
struct FailureCase {
    const char* name;
    const char* option;  // failread / failwrite
    std::vector<Place> places;
    const char* message;
    bool unchanged;     // nothing at all was written
    bool whole = true;  // $Bitmap holds what the records use afterwards
    // The record whose $MFTMirr copy the disk refused, else -1: the tools refuse the volume until
    // ntfsfix has copied $MFT's record over it (on the extracted copy), and judge it after that.
    int mirrorBehind = -1;
    const char* fixture = "ntfs_resize4k";  // or kFragmentedMft
    uint32_t sectorsPerCluster = 8;
    int64_t newBytes = 18 << 20;
};

class NtfsResizeFailures : public ::testing::TestWithParam<FailureCase> {};

// mirrorBehind for a run where any one record's $MFTMirr copy may have refused the write.
constexpr int kAnyMirrorBehind = -2;

// What a failed resize leaves: nothing written outside the volume, the old size in the boot sector,
// every file's bytes, no cluster in use marked free, and (when whole) a volume the tools accept.
// mirrorBehind: the record whose $MFTMirr copy the disk refused, else -1: the tools refuse the volume
// until ntfsfix has copied $MFT's record over it (on the extracted copy), and judge it after that.
void ExpectWholeAtOldSize(VolumeOnDisk& disk, const std::string& before, uint64_t oldTotal, int mirrorBehind,
                          bool whole = true) {
    EXPECT_TRUE(disk.Unchanged(before, disk.offset(), disk.offset() + disk.volumeSectors() * 512));
    EXPECT_EQ(disk.BootTotalSectors(disk.offset()), oldTotal);
    const std::string volume = disk.Extract(disk.offset(), disk.volumeSectors() * 512);
    if (mirrorBehind != -1) {
        int status = 0;
        const std::string check = RunCommand("ntfsfix -n " + ShellQuote(volume) + " 2>&1", &status);
        const std::string behind = "$MFTMirr does not match $MFT (record ";
        if (mirrorBehind >= 0) {
            EXPECT_NE(status, 0);
            EXPECT_NE(check.find(behind + std::to_string(mirrorBehind) + ")."), std::string::npos) << check;
        }
        if (check.find(behind) != std::string::npos) {
            const std::string fix = RunCommand("ntfsfix " + ShellQuote(volume) + " 2>&1", &status);
            ASSERT_EQ(status, 0) << fix;
        }
    }
    if (whole) {
        EXPECT_TRUE(VolumeIsConsistent(volume));
    }
    EXPECT_EQ(InUseMarkedFree(volume), 0);
    EXPECT_EQ(FileHashes(volume), disk.hashes());
}

TEST_P(NtfsResizeFailures, NeverReportSuccess) {
    const FailureCase& c = GetParam();
    const std::string image =
        std::string_view(c.fixture) == kFragmentedMft ? fragmentedmft::FragmentedMftImage() : c.fixture;
    ASSERT_FALSE(image.empty());
    VolumeOnDisk disk(image, 512, kResizeLead, 0);
    std::string options;
    for (const Place& place : c.places)
        for (const auto& [first, last] : FailingSectors(disk, {place}))
            options += std::string(",") + (place.option ? place.option : c.option) + "=" + std::to_string(first) +
                       "-" + std::to_string(last);
    disk.Open(options);
    const std::string before = disk.Snapshot();
    const uint64_t oldTotal = disk.BootTotalSectors(disk.offset());
    const ResizeResult r = Resize(disk, c.newBytes / 512, c.sectorsPerCluster);
    EXPECT_EQ(r.status, 2) << r.log;
    EXPECT_EQ(r.ret, -1);
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    EXPECT_EQ(GiveBackClosingProblem(r.log, c.message, c.whole), "") << r.log;
    disk.Close();
    if (c.unchanged) {
        EXPECT_TRUE(disk.Unchanged(before));
        return;
    }
    ExpectWholeAtOldSize(disk, before, oldTotal, c.mirrorBehind, c.whole);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsResizeFailures,
    ::testing::Values(
        // $Bitmap's cluster (1031) cannot be read: the scan fails before any write.
        FailureCase{"BitmapUnreadable", "failread", {Sectors(1031 * 8, 1031 * 8)}, "Check cluster allocation error.",
                    true},
        // $Volume's record (cluster 4) cannot be written: the first write fails.
        FailureCase{"VolumeRecordUnwritable", "failwrite", {Sectors(4 * 8 + 6, 4 * 8 + 7)},
                    "Prepare volume fix up error.", true},
        // Its copy in $MFTMirr refuses the check flag after $MFT's copy took it: nothing has moved, and
        // $MFT's copy is put back as it was.
        FailureCase{"VolumeRecordMirrorUnwritable", "failwrite", {MirrorRecord(3)}, "Prepare volume fix up error.",
                    true},
        // Every free cluster below the new end refuses writes: the first relocated run cannot be copied
        // (the one cluster at the new end went below 25 before). $Bitmap's own cluster refuses them
        // too, so that run goes back to its old place, which the bitmap on disk marks.
        FailureCase{"RelocationCopyUnwritable", "failwrite", {Sectors(25 * 8, 4000 * 8)}, "Relocating inodes error.",
                    false},
        // The same below $Bitmap's cluster (1031) alone: the clusters taken for the run that could not
        // be copied are free again, and the bits are given back.
        FailureCase{"RelocationCopyUnwritableBelowBitmap", "failwrite", {Sectors(25 * 8, 1031 * 8 - 1)},
                    "Relocating inodes error.", false},
        // tail.bin's record (78) cannot be written once its data was copied below the new end: the
        // record keeps naming the old clusters, which stay in use.
        FailureCase{"RelocatedRecordUnwritable", "failwrite", {Sectors(32 + 2 * 78, 32 + 2 * 78 + 1)},
                    "Relocating inodes error.", false},
        // The same with $Bitmap's cluster refusing writes: the records written before go back to the
        // old runs the bitmap on disk still marks.
        FailureCase{"RelocatedRecordAndBitmapUnwritable", "failwrite", {MftRecord(78), kBitmapData},
                    "Relocating inodes error.", false},
        // A cluster of a file past the new end cannot be read: found before the first write.
        FailureCase{"RelocationSourceUnreadable", "failread", {Sectors(6420 * 8, 6420 * 8)},
                    "Relocating inodes error.", true},
        // $BadClus's record (8) and $Bitmap's (6) refuse writes once the data has moved: the record
        // keeps its old bytes, and the bits of the moved data's new clusters are still given back.
        FailureCase{"BadClusRecordUnwritable", "failwrite", {Sectors(32 + 2 * 8, 32 + 2 * 8 + 1)},
                    "Modify $Bad file error.", false},
        FailureCase{"BitmapRecordUnwritable", "failwrite", {Sectors(32 + 2 * 6, 32 + 2 * 6 + 1)},
                    "Modify $Bitmap file error.", false},
        // $Bitmap's data refuses writes at its old place and at the one the shrink takes for it (3391):
        // the bits cannot be written, so the moved runs go back to their old places.
        FailureCase{"BitmapDataUnwritable", "failwrite", {kBitmapData, Sectors(3391 * 8, 3391 * 8 + 7)},
                    "Modify $Bitmap file error.", false},
        // The same once $BadClus's record refused its write.
        FailureCase{"BitmapDataAndBadClusRecordUnwritable", "failwrite",
                    {kBitmapData, Sectors(3391 * 8, 3391 * 8 + 7), MftRecord(8)}, "Modify $Bad file error.", false},
        // $MFT's data past the new end copied below it, record 0 refusing to name the copy, and the
        // bits refused: records written to $MFT's old place go back to their old runs there.
        FailureCase{.name = "MftExtentRecordAndBitmapUnwritable",
                    .option = "failwrite",
                    .places = {MftRecord(0), kBitmapData},
                    .message = "Relocating inodes error.",
                    .unchanged = false,
                    .fixture = kFragmentedMft,
                    .newBytes = 8 << 20},
        // $LogFile's record (2) names the moved cluster in $MFT, but its copy in $MFTMirr (cluster 4095)
        // refuses the write: $Bitmap follows $MFT's copy.
        FailureCase{"MirrorCopyUnwritable", "failwrite", {Sectors(4095 * 8 + 2 * 2, 4095 * 8 + 2 * 2 + 1)},
                    "Relocating inodes error.", false, true, 2},
        // With 8 KiB clusters $MFTMirr holds $Bitmap's record (6), with 16 KiB $BadClus's (8): the copy
        // there refuses the step's write after $MFT's copy took it, and $MFT's copy goes back.
        FailureCase{.name = "BitmapRecordMirrorUnwritable8k",
                    .option = "failwrite",
                    .places = {MirrorRecord(6)},
                    .message = "Modify $Bitmap file error.",
                    .unchanged = false,
                    .fixture = "ntfs_resize8k",
                    .sectorsPerCluster = 16},
        FailureCase{.name = "BadClusRecordMirrorUnwritable16k",
                    .option = "failwrite",
                    .places = {MirrorRecord(8)},
                    .message = "Modify $Bad file error.",
                    .unchanged = false,
                    .fixture = "ntfs_resize16k",
                    .sectorsPerCluster = 32},
        // The boot sector refuses the new size.
        FailureCase{"BootSectorUnwritable", "failwrite", {Sectors(0, 0)}, "Update boot sector error.", false},
        // The same one cluster further out, with $Bitmap's data refusing the bits: the moved runs go
        // back, filler 01's to clusters from 4608 on, whose first cluster's last sector took the new
        // backup boot sector and got back what it held.
        FailureCase{.name = "BootSectorAndBitmapDataUnwritable",
                    .option = "failwrite",
                    .places = {Sectors(0, 0), kBitmapData},
                    .message = "Update boot sector error.",
                    .unchanged = false,
                    .newBytes = 4609 * 4096},
        // At 14 MiB $MFTMirr moves too (4095 -> 1791); the boot sector refuses the new size and then
        // the mirror's new place: the mirror goes back to 4095, where it was written meanwhile.
        FailureCase{.name = "BootSectorUnwritableMirrorMoved",
                    .option = "failwrite",
                    .places = {Sectors(0, 0)},
                    .message = "Update boot sector error.",
                    .unchanged = false,
                    .newBytes = 14 << 20},
        // $Bitmap's data going bad under the give-back: its first sector takes one write, its second
        // none. The bits at the old size land in the first sector only; the moved runs go back, and
        // the first sector then refuses the bits without the places they had been moved to. No
        // cluster in use is marked free, but those places stay marked: the volume is not whole, and
        // the failure says so.
        FailureCase{.name = "BootSectorUnwritableBitmapGoingBad",
                    .option = "failwrite",
                    .places = {TakingOneWrite(BitmapDataSector(0)), BitmapDataSector(1), Sectors(0, 0)},
                    .message = "Update boot sector error.",
                    .unchanged = false,
                    .whole = false},
        FailureCase{.name = "BitmapRecordUnwritableBitmapGoingBad",
                    .option = "failwrite",
                    .places = {TakingOneWrite(BitmapDataSector(0)), BitmapDataSector(1), MftRecord(6)},
                    .message = "Modify $Bitmap file error.",
                    .unchanged = false,
                    .whole = false},
        // With 16 KiB clusters the whole bitmap (2,048 clusters) lies in its first sector, which takes
        // the bits at the old size once: given back whole, and said so by saying nothing more.
        FailureCase{.name = "BootSectorUnwritableBitmapGoingBad16k",
                    .option = "failwrite",
                    .places = {TakingOneWrite(BitmapDataSector(0)), BitmapDataSector(1), Sectors(0, 0)},
                    .message = "Update boot sector error.",
                    .unchanged = false,
                    .fixture = "ntfs_resize16k",
                    .sectorsPerCluster = 32},
        FailureCase{.name = "BitmapRecordUnwritableBitmapGoingBad16k",
                    .option = "failwrite",
                    .places = {TakingOneWrite(BitmapDataSector(0)), BitmapDataSector(1), MftRecord(6)},
                    .message = "Modify $Bitmap file error.",
                    .unchanged = false,
                    .fixture = "ntfs_resize16k",
                    .sectorsPerCluster = 32}),
    [](const auto& info) { return std::string(info.param.name); });

// $Volume's copy in $MFTMirr refuses the check flag in its second sector after the first took it,
// and the first then refuses its old bytes back: the resize says that it could not give everything
// back, and $MFT's copy is as it was.
TEST(NtfsResize, AGiveBackTheDiskRefusesIsReported) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
    const auto ranges = FailingSectors(disk, {MirrorRecord(3), MftRecord(3)});
    ASSERT_EQ(ranges.size(), 2u);
    disk.Open(",failrewrite=" + std::to_string(ranges[0].first) + ",failwrite=" + std::to_string(ranges[0].second));
    const int64_t mftAt = ranges[1].first * 512;
    const std::vector<uint8_t> mftBefore = disk.ReadDisk(mftAt, 1024);
    const ResizeResult r = Resize(disk, (18 << 20) / 512, 8);
    EXPECT_EQ(r.status, 2) << r.log;
    EXPECT_EQ(GiveBackClosingProblem(r.log, "Prepare volume fix up error.", false), "") << r.log;
    disk.Close();
    EXPECT_EQ(disk.ReadDisk(mftAt, 1024), mftBefore);
    // ntfs-3g's tools refuse the torn $MFTMirr copy; The Sleuth Kit reads $MFT and every file's data
    // but $MFTMirr's own.
    auto md5s = [](const std::string& image) {
        auto byAddress = tskoracle::ReadDataStreamMd5s(image).byAddress;
        byAddress.erase("1-128-1");
        return byAddress;
    };
    EXPECT_EQ(md5s(disk.Extract(disk.offset(), disk.volumeSectors() * 512)), md5s(FixturePath("ntfs_resize4k.img")));
}

// A record is written in one call of two sectors; a disk that refuses the second has taken the
// first. Each operation runs once cleanly to list the sectors it changes in $MFT's first 16 records,
// in their $MFTMirr copies and in the first other record it writes (a moved file's), then once per
// listed sector with that sector refusing writes: every run fails with the volume whole at its old
// size (its $MFTMirr copy behind $MFT's at most), or ends resized.
struct TornRecordCase {
    const char* name;
    const char* fixture;
    uint32_t sectorsPerCluster;
    int64_t newBytes;
};

class NtfsResizeTornRecords : public ::testing::TestWithParam<TornRecordCase> {};

// The disk sectors a clean run of the case changes in the records it names.
std::vector<int64_t> RecordSectorsChanged(const TornRecordCase& c, int64_t tail) {
    VolumeOnDisk disk(c.fixture, 512, kResizeLead, tail);
    std::vector<std::pair<int64_t, int64_t>> mft, mirror;
    {
        NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), disk.offset());
        EXPECT_NE(vol, nullptr);
        if (!vol) return {};
        const int64_t records = vol->mftData->initializedSize / vol->mftRecordSize;
        const int64_t mirrored = vol->mirrorRecordCount;
        ntfs_unmount_volume(vol, disk.offset());
        std::vector<Place> places;
        for (int64_t n = 0; n < records; ++n) places.push_back(MftRecord(n));
        mft = FailingSectors(disk, places);
        places.clear();
        for (int64_t n = 0; n < mirrored; ++n) places.push_back(MirrorRecord(n));
        mirror = FailingSectors(disk, places);
    }
    const std::string before = disk.Snapshot();
    const ResizeResult r = Resize(disk, c.newBytes / 512, c.sectorsPerCluster);
    EXPECT_EQ(r.status, 1) << r.log;
    disk.Close();
    std::vector<int64_t> changed;
    auto collect = [&](const std::pair<int64_t, int64_t>& range) {
        bool any = false;
        for (int64_t sector = range.first; sector <= range.second; ++sector) {
            if (ReadAt(disk.disk(), sector * 512, 512) == ReadAt(before, sector * 512, 512)) continue;
            changed.push_back(sector);
            any = true;
        }
        return any;
    };
    for (size_t n = 0; n < mft.size(); ++n)
        if (collect(mft[n]) && n >= 16) break;
    for (const auto& range : mirror) collect(range);
    return changed;
}

TEST_P(NtfsResizeTornRecords, EachRecordSectorRefusedLeavesTheVolumeWhole) {
    const TornRecordCase& c = GetParam();
    const int64_t tail = std::max<int64_t>(c.newBytes - FileSize(FixturePath(std::string(c.fixture) + ".img")), 0);
    const std::vector<int64_t> sectors = RecordSectorsChanged(c, tail);
    // $Volume's, $Bitmap's and $BadClus's records at least, each in two sectors.
    EXPECT_GE(sectors.size(), 6u);
    for (int64_t sector : sectors) {
        SCOPED_TRACE("sector " + std::to_string(sector) + " refuses writes");
        VolumeOnDisk disk(c.fixture, 512, kResizeLead, tail, ",failwrite=" + std::to_string(sector));
        const std::string before = disk.Snapshot();
        const uint64_t oldTotal = disk.BootTotalSectors(disk.offset());
        const ResizeResult r = Resize(disk, c.newBytes / 512, c.sectorsPerCluster);
        disk.Close();
        if (r.status == 1) {
            ExpectResized(disk, c.newBytes / 512, c.sectorsPerCluster);
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.log;
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(GiveBackClosingProblem(r.log, "", true), "") << r.log;
        ExpectWholeAtOldSize(disk, before, oldTotal, kAnyMirrorBehind);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, NtfsResizeTornRecords,
                         ::testing::Values(TornRecordCase{"Shrink4k", "ntfs_resize4k", 8, 18 << 20},
                                           // $MFTMirr moves too.
                                           TornRecordCase{"ShrinkMovingTheMirror4k", "ntfs_resize4k", 8, 14 << 20},
                                           TornRecordCase{"Grow4k", "ntfs_resize4k", 8, 40 << 20},
                                           TornRecordCase{"Shrink16k", "ntfs_resize16k", 32, 18 << 20},
                                           TornRecordCase{"Grow16k", "ntfs_resize16k", 32, 40 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsResize, EstimateCountsTheClustersToMove) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
    ResetJobState();
    uint64_t work = 0, total = 7;
    int status = -1;
    EXPECT_EQ(ntfs_estimate_resize_work(disk.handle(), disk.offset(), disk.volumeSectors(), disk.volumeSectors(),
                                        18 << 11, static_cast<int64_t>(disk.DiskSectors()), 8, 512, 1, nullptr,
                                        nullptr, &work, &total, &status),
              0);
    EXPECT_EQ(status, 1) << g_strEngineLog.Get();
    // tail.bin, filler 11 and 12 and sparse.bin's data lie past 18 MiB.
    EXPECT_GT(work, 600u);
    EXPECT_EQ(total, work + 7);
    uint64_t growWork = 0;
    EXPECT_EQ(ntfs_estimate_resize_work(disk.handle(), disk.offset(), 40 << 11, disk.volumeSectors(), 40 << 11,
                                        static_cast<int64_t>(disk.DiskSectors()), 8, 512, 0, nullptr, nullptr,
                                        &growWork, &total, &status),
              0);
    EXPECT_EQ(growWork, 100u);
}

// The accounting walk over every record's runs gives the same map as $Bitmap on a clean volume, and
// finds the cluster a damaged $Bitmap leaves clear.
TEST(NtfsResize, AccountingWalkMatchesTheBitmap) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kResizeLead, 0);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), kResizeLead);
    ASSERT_NE(vol, nullptr);
    ResetJobState();
    NtfsAllocationCheck check;
    ASSERT_EQ(ntfs_check_cluster_allocation(vol, &check, kResizeLead), 0) << g_strEngineLog.Get();
    EXPECT_EQ(check.multipleReferences, 0);
    EXPECT_EQ(check.inUse, vol->clusterCount - ntfs_count_free_clusters(vol, kResizeLead));
    EXPECT_EQ(ntfs_compare_cluster_bitmap(vol, &check.bitmap, kResizeLead), 0) << g_strEngineLog.Get();
    // A cluster of filler 01 (4608) and one of tail.bin (6401) left clear in the walk's map.
    ntfs_bit_assign(check.bitmap.bytes, 4608, 0);
    ntfs_bit_assign(check.bitmap.bytes, 6401, 0);
    EXPECT_EQ(ntfs_compare_cluster_bitmap(vol, &check.bitmap, kResizeLead), -1);
    EXPECT_NE(g_strEngineLog.Get().find("Filesystem check failed!  Total of 2 cluster accounting mismatches."),
              std::string::npos);
    ntfs_bitmap_release(&check.bitmap);
    ntfs_unmount_volume(vol, kResizeLead);
}

// $MFT grown into a second place near the end of the volume: the smallest size counts only its
// first run, as ntfsresize's does, and a shrink below its old tail (to 8 MiB, and to that smallest
// size) moves its extents there and keeps every file.
TEST(NtfsResize, MovesMftExtentsPastTheNewEnd) {
    const std::string image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    constexpr uint32_t kSpc = fragmentedmft::kSectorsPerCluster;
    int64_t lastMftCluster = 0;
    uint32_t minimum = 0;
    {
        VolumeOnDisk probe(image, 512, kResizeLead, 0);
        lastMftCluster = ntfs_precheck_boot_sector(probe.handle(), kResizeLead, static_cast<int64_t>(probe.DiskSectors()),
                                                   512, kSpc);
        const ResizeResult r = Resize(probe, probe.volumeSectors() - kSpc, kSpc);
        ASSERT_EQ(r.status, 1) << r.log;
        minimum = r.minimum;
    }
    ASSERT_GT(lastMftCluster * kSpc, 8 << 11) << "$MFT's tail lies past 8 MiB";
    EXPECT_LT(int64_t{minimum}, (lastMftCluster + 2) * kSpc);
    const std::string theirs = RunCommand("ntfsresize --info -f " + ShellQuote(image));
    const size_t at = theirs.find("resize at ");
    ASSERT_NE(at, std::string::npos) << theirs;
    EXPECT_EQ(int64_t{minimum} * 512, std::stoll(theirs.substr(at + 10)));

    for (const int64_t newSectors : {int64_t{8 << 11}, int64_t{minimum}}) {
        SCOPED_TRACE(newSectors);
        VolumeOnDisk disk(image, 512, kResizeLead, 0);
        const ResizeResult r = Resize(disk, newSectors, kSpc);
        ASSERT_EQ(r.status, 1) << r.log;
        disk.Close();
        ExpectResized(disk, newSectors, kSpc);
        disk.Open();
        const int64_t newClusters = newSectors / kSpc - 1;
        EXPECT_LT(ntfs_precheck_boot_sector(disk.handle(), kResizeLead, static_cast<int64_t>(disk.DiskSectors()), 512, kSpc),
                  newClusters);
    }
}

}  // namespace
