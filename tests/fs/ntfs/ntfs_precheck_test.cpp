// The minimum check's pre-read of $MFT's own record, on byte-built volumes, and the sector-by-sector
// read and write forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ntfs_records.h"
#include "support/support.h"

using namespace testsupport;

namespace {

HANDLE OpenPrecheckDrive() {
    return CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

namespace {

// A 64 KiB disk: a boot sector with 512-byte clusters, $MFT's record 0 at cluster 16.
std::vector<uint8_t> PrecheckDisk(std::vector<uint8_t> record0, uint8_t recordByte = 0xF6) {
    std::vector<uint8_t> disk(65536, 0);
    std::memcpy(disk.data() + 3, "NTFS    ", 8);
    ntfstest::Put16(disk, 11, 512);
    disk[13] = 1;
    ntfstest::Put64(disk, 40, 127);
    ntfstest::Put64(disk, 48, 16);
    disk[64] = recordByte;
    std::copy(record0.begin(), record0.end(), disk.begin() + 16 * 512);
    return disk;
}

int64_t Precheck(const std::vector<uint8_t>& image, int64_t diskSectors = 128) {
    TempDir dir;
    WriteWholeFile(dir / "disk.img", image);
    ScopedDisks disks(dir / "disk.img@ro");
    HANDLE h = OpenPrecheckDrive();
    int64_t result = ntfs_precheck_boot_sector(h, 0, diskSectors, 512, 1);
    CloseHandle(h);
    return result;
}

}  // namespace

TEST(NtfsPrecheck, LastMftClusterTable) {
    using ntfstest::RecordBuilder;
    auto withData = [](std::vector<uint8_t> pairs) {
        RecordBuilder rb;
        rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
        rb.NonResident(AT_DATA, 0, 0x13F, pairs, 0x140 * 512, 0x140 * 512, 0x140 * 512);
        return rb.bytes();
    };
    // (0x100 clusters at 0x10000) then (0x40 at -0x8000): the first run ends higher.
    auto twoRuns = withData({0x32, 0x00, 0x01, 0x00, 0x00, 0x01, 0x21, 0x40, 0x00, 0x80, 0x00});
    EXPECT_EQ(Precheck(PrecheckDisk(twoRuns)), 0x100FF);
    // A run at cluster 2^32 + 0x10 of a large volume: its end is read in 64 bits, not wrapped low.
    auto highRun = withData({0x51, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(Precheck(PrecheckDisk(highRun)), 0x100000010LL + 0x20 - 1);
    RecordBuilder noData;
    noData.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
    EXPECT_EQ(Precheck(PrecheckDisk(noData.bytes())), -1);
    // An attribute of length 0 would never move the walk on: it ends, refused.
    auto zeroLength = noData.bytes();
    ntfstest::Put32(zeroLength, le::U16(zeroLength.data() + 20) + 4, 0);
    EXPECT_LE(Precheck(PrecheckDisk(zeroLength)), 0);
    // Record-size bytes that would read past the work buffer, or are no size at all.
    EXPECT_EQ(Precheck(PrecheckDisk(twoRuns, 0x7F)), 0);
    EXPECT_EQ(Precheck(PrecheckDisk(twoRuns, 0xE1)), 0);
    // Mapping pairs without a terminator before the record's end.
    auto endless = twoRuns;
    for (size_t i = 0x38 + 0x60; i < 1024; ++i) endless[i] = 0x11;
    EXPECT_LE(Precheck(PrecheckDisk(endless)), 0);
    // A partition that starts past the disk is not read at all.
    TempDir dir;
    WriteWholeFile(dir / "disk.img", PrecheckDisk(twoRuns));
    ScopedDisks disks(dir / "disk.img@ro");
    HANDLE h = OpenPrecheckDrive();
    EXPECT_EQ(ntfs_precheck_boot_sector(h, 1 << 20, 128, 512, 1), 0);
    // The sector-by-sector form reads whole 512-byte sectors.
    std::vector<uint8_t> buffer(1024, 0);
    uint32_t error = 99;
    EXPECT_EQ(ntfs_read_raw_by_sectors(h, 0, buffer.data(), 513, &error), 1024u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(std::memcmp(buffer.data() + 3, "NTFS", 4), 0);
    // A negative count reads nothing: no sector rounded up from it lands in the buffer.
    for (int64_t count : {int64_t{-1}, int64_t{-511}, int64_t{-512}}) {
        std::vector<uint8_t> untouched(512, 0xEE);
        error = 99;
        EXPECT_EQ(ntfs_read_raw_by_sectors(h, 0, untouched.data(), count, &error), 0u) << count;
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(untouched, std::vector<uint8_t>(512, 0xEE)) << count;
    }
    CloseHandle(h);
}

// A refusal for an unreadable boot sector or MFT record leaves the error report to the callers.
TEST(NtfsPrecheck, UnreadableSectorsReportNothing) {
    using ntfstest::RecordBuilder;
    RecordBuilder rb;
    rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
    std::vector<uint8_t> image = PrecheckDisk(rb.bytes());
    struct Case {
        const char* what;
        size_t imageBytes;
        int64_t partitionOffset;
    } cases[] = {
        {"MFT record past the end of a cut image", 16 * 512, 0},
        {"boot sector past the end of the image", image.size(), int64_t(image.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteWholeFile(dir / "disk.img", std::vector<uint8_t>(image.begin(), image.begin() + c.imageBytes));
        ScopedDisks disks(dir / "disk.img@ro");
        g_strEngineLog.Empty();
        g_bErrorOccurred = 0;
        HANDLE h = OpenPrecheckDrive();
        EXPECT_EQ(ntfs_precheck_boot_sector(h, c.partitionOffset, 1024, 512, 1), 0);
        CloseHandle(h);
        EXPECT_EQ(g_strEngineLog.Get(), "");
        EXPECT_EQ(g_bErrorOccurred, 0);
    }
}

// The sector-by-sector write form answers the whole sectors it wrote: a count that ends inside a
// sector writes that sector whole (the disk's own bytes past the data kept) and counts it whole, as
// its read form does; a count of 0 writes nothing.
TEST(NtfsPrecheck, SectorWritesAnswerWholeSectors) {
    TempDir dir;
    std::vector<uint8_t> image(4096, 0xEE);
    WriteWholeFile(dir / "disk.img", image);
    ScopedDisks disks(dir / "disk.img");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    const std::vector<uint8_t> data(1024, 0x5A);
    EXPECT_EQ(ntfs_write_raw_by_sectors(h, 512, data.data(), 513), 1024u);
    EXPECT_EQ(ntfs_write_raw_by_sectors(h, 0, data.data(), 0), 0u);
    CloseHandle(h);
    std::vector<uint8_t> expected = image;
    std::fill_n(expected.begin() + 512, 513, 0x5A);
    EXPECT_EQ(ReadWholeFile(dir / "disk.img"), expected);
}
