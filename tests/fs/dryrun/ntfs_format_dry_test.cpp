// The write-free format over an existing file system, beside the engine's format of an identical copy:
// the same result, engine log and progress, while the image keeps every byte and no write reaches a
// disk. The format reads nothing, so the two runs cannot drift apart on what a write left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/ByteOrder.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/dryrun/DryRun.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsFormat.h"
#include "fs/ntfs/image_file_support.h"
#include "support/progress_pauses.h"
#include "support/support.h"

using namespace imagefile;
using namespace testsupport;

namespace {

struct FormatCase {
    const char* name;
    uint64_t sectors;
    uint32_t sectorSize;
    uint32_t clusterSize;  // 0: automatic
    const char* label;
    uint64_t startSector = 0;
    int expected = 1;
    const char* message = "";
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Refused geometries are tried on an image of a fixed small size: the format refuses them before it
// builds anything.
constexpr uint64_t kRefusedImageBytes = 16ull << 20;

// What a format run leaves to be seen from outside.
struct FormatOutcome {
    int result = -1;
    std::string log;
    int errorOccurred = -1;
    uint64_t overallTicks = 0, stepTicks = 0;
    int stopRequested = -1, jobRunning = -1;
    bool operator==(const FormatOutcome&) const = default;
};

void PrintTo(const FormatOutcome& o, std::ostream* os) {
    *os << "result " << o.result << ", ticks " << o.overallTicks << "/" << o.stepTicks << ", error flag "
        << o.errorOccurred << ", stop " << o.stopRequested << ", job " << o.jobRunning << ", log:\n" << o.log;
}

// An image holding a file system made by mkntfs, as the volume a format goes over.
std::string ImageWithFileSystem(const TempDir& dir, const FormatCase& c) {
    const std::string image = dir / "disk.img";
    const uint64_t volume = (c.startSector + c.sectors) * c.sectorSize;
    const uint64_t bytes = c.expected ? volume : kRefusedImageBytes;
    WriteWholeFile(image, {});
    std::filesystem::resize_file(image, bytes);
    int status = 0;
    const std::string out = RunCommand("mkntfs -f -F -q -p 0 -H 255 -S 63 -s " + std::to_string(c.sectorSize) + " " +
                                           ShellQuote(image) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return image;
}

// A copy of the image as it is now, to compare it with later.
std::string Snapshot(const TempDir& dir, const std::string& image) {
    const std::string copy = dir / "before.img";
    CopyImage(image, copy);
    return copy;
}

template <class Tool>
FormatOutcome RunFormat(const std::string& image, const FormatCase& c, const std::string& diskOptions = "") {
    ScopedDisks disks(image + "@" + std::to_string(c.sectorSize) + diskOptions);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, c.sectorSize, c.startSector + c.sectors};
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    g_strEngineLog.Empty();
    g_bErrorOccurred = 0;
    g_bJobRunning = 1;
    const uint64_t overall = g_u64OverallDone, step = g_u64StepDone;
    Tool tool;
    FormatOutcome o;
    o.result = tool.FormatVolume(disk, 0, c.label, c.sectors, c.startSector, c.sectorSize, c.clusterSize,
                                 c.startSector * c.sectorSize, nullptr, nullptr);
    o.log = g_strEngineLog.Get();
    o.errorOccurred = g_bErrorOccurred;
    o.overallTicks = g_u64OverallDone - overall;
    o.stepTicks = g_u64StepDone - step;
    o.stopRequested = g_bStopRequested;
    o.jobRunning = g_bJobRunning;
    CloseHandle(disk);
    return o;
}

class NtfsFormatDry : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NtfsFormatDry, AnswersAsTheFormatOfACopyAndWritesNothing) {
    const testsupport::ProgressPausesSkipped skipped;
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string image = ImageWithFileSystem(dir, c);
    const std::string copy = dir / "copy.img";
    CopyImage(image, copy);
    const std::string before = Snapshot(dir, image);

    const uint64_t writes = ntfs_disk_write_count();
    const FormatOutcome writeFree = RunFormat<CNtfsToolDry>(image, c);
    EXPECT_EQ(ntfs_disk_write_count(), writes);
    EXPECT_TRUE(SameContent(image, before));

    const FormatOutcome writing = RunFormat<CNtfsTool>(copy, c);
    EXPECT_EQ(writeFree, writing);
    EXPECT_EQ(writeFree.result, c.expected);
    if (c.expected) {
        EXPECT_EQ(writeFree.overallTicks, 100u);
        EXPECT_EQ(writeFree.log, "");
        EXPECT_FALSE(SameContent(copy, before));  // the writing run did write
    } else {
        EXPECT_NE(writeFree.log.find(c.message), std::string::npos) << writeFree.log;
        EXPECT_TRUE(SameContent(copy, before));
    }
}

// The volumes of the engine's format tests and the geometries it refuses.
INSTANTIATE_TEST_SUITE_P(
    Table, NtfsFormatDry,
    ::testing::Values(
        FormatCase{"Smallest", 2049, 512, 0, ""}, FormatCase{"Auto100MiB", 204800, 512, 0, "KVFMT"},
        FormatCase{"Clusters512", 131072, 512, 512, "Small clusters"}, FormatCase{"Clusters1K", 131072, 512, 1024, ""},
        FormatCase{"Clusters2K", 131072, 512, 2048, "K2"}, FormatCase{"Clusters8K", 131072, 512, 8192, "K8"},
        FormatCase{"Clusters16K", 131072, 512, 16384, ""}, FormatCase{"Clusters32K", 131072, 512, 32768, "K32"},
        FormatCase{"Clusters64K", 262144, 512, 65536, "K64"}, FormatCase{"BigSectors", 16384, 4096, 0, "Big sectors"},
        FormatCase{"BigSectors64K", 16384, 4096, 65536, ""},
        FormatCase{"ThreeGiBNonAscii", 6291456, 512, 0, "Données ü€"},
        FormatCase{"InsideADisk", 204800, 512, 0, "PART", 2048},
        FormatCase{"TooSmall", 2048, 512, 0, "X", 0, 0, "Device is too small.  Minimum NTFS volume size is 7MB.\n"},
        FormatCase{"ClusterNotAPowerOfTwo", 32768, 512, 3000, "X", 0, 0,
                   "The cluster size is invalid.  It must be a power of two, e.g. 1024, 4096.\n"},
        FormatCase{"TooLarge", 1ull << 39, 512, 0, "X", 0, 0,
                   "Device is too large to hold an NTFS volume (maximum size is 256TiB).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

FormatOutcome FormatWithStop(const std::string& image, uint64_t stopAtTick) {
    const FormatCase c{"", 131072, 512, 0, "STOP"};
    std::atomic<bool> done{false};
    const uint64_t start = g_u64OverallDone;
    g_bStopRequested = stopAtTick == 0;
    // ProgressTick pauses after counting, which leaves the watcher time to ask for the stop.
    std::thread watcher([&] {
        if (stopAtTick == 0) return;
        while (!done && g_u64OverallDone < start + stopAtTick) std::this_thread::sleep_for(std::chrono::microseconds(200));
        g_bStopRequested = 1;
    });
    const FormatOutcome o = RunFormat<CNtfsToolDry>(image, c);
    done = true;
    watcher.join();
    return o;
}

// A stop before the call ends the format at its first stop test, one while the system files are built
// at the next: 0, no message, the stop and job flags cleared, everything the format held released
// (the leak checker sees to that) and the image unchanged.
TEST(NtfsFormatDryStop, EndsTheFormatQuietly) {
    for (const uint64_t stopAt : {uint64_t{0}, uint64_t{20}}) {
        SCOPED_TRACE("stop after " + std::to_string(stopAt) + " units");
        TempDir dir;
        const std::string image = ImageWithFileSystem(dir, FormatCase{"", 131072, 512, 0, ""});
        const std::string before = Snapshot(dir, image);
        dry_run_finished = 1;
        const FormatOutcome o = FormatWithStop(image, stopAt);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.overallTicks, stopAt);
        EXPECT_EQ(o.log, "");
        EXPECT_EQ(o.stopRequested, 0);
        EXPECT_EQ(o.jobRunning, 0);
        EXPECT_EQ(dry_run_finished, 0);
        EXPECT_TRUE(SameContent(image, before));
    }
}

// A disk that refuses writes cannot be told from one that takes them without writing: the write-free
// format answers as the format on a sound disk would, where the writing format fails.
TEST(NtfsFormatDryKnown, AWriteFailureIsNotForeseen) {
    const testsupport::ProgressPausesSkipped skipped;
    TempDir dir;
    const FormatCase c{"", 204800, 512, 0, "FAIL"};
    const std::string image = ImageWithFileSystem(dir, c);
    const std::string failing = ",failwrite=120";  // the cluster bitmap's first sector
    const std::string copy = dir / "copy.img";
    CopyImage(image, copy);
    const FormatOutcome writeFree = RunFormat<CNtfsToolDry>(image, c, failing);
    const FormatOutcome writing = RunFormat<CNtfsTool>(copy, c, failing);
    EXPECT_EQ(writeFree.result, 1) << writeFree.log;
    EXPECT_EQ(writing.result, 0);
    EXPECT_NE(writing.log.find("Write sector error in creating NTFS file system."), std::string::npos);
}

// On a disk entry that refuses every write the write-free format still goes through: it never tries one.
TEST(NtfsFormatDry, GoesThroughOnAReadOnlyDiskEntry) {
    const testsupport::ProgressPausesSkipped skipped;
    TempDir dir;
    const FormatCase c{"", 204800, 512, 0, "RO"};
    const std::string image = ImageWithFileSystem(dir, c);
    const std::string before = Snapshot(dir, image);
    const FormatOutcome o = RunFormat<CNtfsToolDry>(image, c, ",ro");
    EXPECT_EQ(o.result, 1) << o.log;
    EXPECT_EQ(o.overallTicks, 100u);
    EXPECT_TRUE(SameContent(image, before));
}

// The format's name collation and update-sequence step under their write-free names: a missing name or
// table is an error the caller sees (with its message), never the end of the process.
TEST(NtfsFormatDryHelpers, CollationErrorsAndSequenceNumbers) {
    std::vector<uint16_t> upcase(65536);
    ntfs_generate_upcase(upcase.data(), 2 * 65536);
    const std::u16string a = u"$mft", b = u"$MFT";
    const auto* ua = reinterpret_cast<const uint16_t*>(a.data());
    const auto* ub = reinterpret_cast<const uint16_t*>(b.data());
    EXPECT_EQ(ntfs_names_collate_dry(ua, 4, ub, 4, 1, upcase.data(), 65536), 0);
    EXPECT_EQ(ntfs_names_collate_dry(ua, 4, ub, 4, 0, upcase.data(), 65536), 1);
    g_strEngineLog.Empty();
    EXPECT_EQ(ntfs_names_collate_dry(nullptr, 4, ub, 4, 0, upcase.data(), 65536), kNamesCollateError);
    EXPECT_EQ(ntfs_names_collate_dry(ua, 4, ub, 4, 1, nullptr, 0), kNamesCollateError);
    EXPECT_EQ(g_strEngineLog.Get(), std::string("ntfs_names_collate received NULL pointer!\n\r\n"
                                                "ntfs_names_collate received NULL pointer!\n\r\n"));

    const struct {
        uint16_t before, after;
    } numbers[] = {{5, 4}, {2, 1}, {1, 0xFFFE}, {0, 0xFFFE}, {0xFFFF, 0xFFFE}};
    for (const auto& n : numbers) {
        uint8_t record[1024] = {};
        le::Put16(record + 4, 48);
        le::Put16(record + 48, n.before);
        EXPECT_EQ(ntfs_mft_usn_dec_dry(record), 0);
        EXPECT_EQ(le::U16(record + 48), n.after) << n.before;
    }
    EXPECT_EQ(ntfs_mft_usn_dec_dry(nullptr), -1);
}

}  // namespace
