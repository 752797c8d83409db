// The engine's device layer and region records: range refusals, short and failed reads, bounded
// messages, and the size text.
#include <gtest/gtest.h>

#include <cstring>

#include "fat_test_util.h"

using namespace testsupport;
using namespace fattest;

namespace {

// The tests call the device and region functions directly on a 64-sector image and check return
// values, exact log texts and the bytes on disk. Pattern supplies the content: 13 * i repeats
// every 256 bytes, so i / 512 is added to tell sectors apart, and sector n starts with byte n. The
// fixture writes this image, opens it and clears the log. Tests that make several calls clear the
// log again between them, because messages accumulate.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 512);
    return bytes;
}

// Members are destroyed in reverse order, so the disk is closed before the temporary directory
// goes.
class FatDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = dir_ / "disk.img";
        WriteWholeFile(image_, Pattern(64 * 512));
        disk_ = std::make_unique<RawDisk>(image_);
        ClearEngineLog();
    }
    TempDir dir_;
    std::string image_;
    std::unique_ptr<RawDisk> disk_;
};

TEST_F(FatDeviceTest, RegionTransfersStayInsideTheRegion) {
    FatRegion region = disk_->Region(10, 20);  // disk sectors 10..29
    std::vector<uint8_t> buffer(20 * 512);
    EXPECT_EQ(fat_read_sectors(&region, buffer.data(), 0, 20), 1);
    auto bytes = Pattern(64 * 512);
    EXPECT_EQ(0, std::memcmp(buffer.data(), bytes.data() + 10 * 512, buffer.size()));

    EXPECT_EQ(fat_read_sectors(&region, buffer.data(), 19, 2), 0);
    // The message counts sectors from the region's start: 19-20 here would be 29-30 on the disk.
    EXPECT_EQ(EngineLog(), "Attempt to read sectors 19-20 outside of partition on \\\\.\\PHYSICALDRIVE0\r\n");

    std::vector<uint8_t> ones(512, 1);
    // Success is the byte count for a write, but 1 for a region read.
    EXPECT_EQ(fat_write_sectors(&region, ones.data(), 19, 1), 512);  // the region's last sector
    ClearEngineLog();
    EXPECT_EQ(fat_write_sectors(&region, ones.data(), 20, 1), 0);
    EXPECT_EQ(EngineLog(), "Attempt to write sectors 20-20 outside of partition on \\\\.\\PHYSICALDRIVE0\r\n");
    // Region sector 19 is disk sector 10 + 19 = 29. Sector 30 behind it must keep its pattern.
    EXPECT_EQ(ReadWholeFile(image_)[29 * 512], 1);
    EXPECT_EQ(ReadWholeFile(image_)[30 * 512], bytes[30 * 512]);

    ClearEngineLog();
    // A negative start and a null region are refused without a message, unlike a range past the
    // end.
    EXPECT_EQ(fat_read_sectors(&region, buffer.data(), -1, 1), 0);
    EXPECT_EQ(fat_read_sectors(nullptr, buffer.data(), 0, 1), 0);
    EXPECT_EQ(EngineLog(), "");
}

TEST_F(FatDeviceTest, ShortReadsSucceedAndEmptyReadsReport) {
    std::vector<uint8_t> buffer(8 * 512);
    // The device claims more sectors than the image holds: a read across the end is short.
    disk_->device()->length = 128;
    // Sectors 60 to 63 exist and 64 to 67 do not, so 2048 of the 4096 bytes arrive and count as
    // success.
    EXPECT_EQ(fat_device_read(disk_->device(), buffer.data(), 60, 8, 512), 4 * 512);
    EXPECT_EQ(EngineLog(), "");
    // Sector 100 is inside the claimed 128 but past the image's end, so nothing arrives and the
    // error is logged.
    EXPECT_EQ(fat_device_read(disk_->device(), buffer.data(), 100, 8, 512), 0);
    EXPECT_EQ(EngineLog(), "Read sector error.\r\n");

    ClearEngineLog();
    EXPECT_EQ(fat_device_read(disk_->device(), buffer.data(), 0, 1, 1000), 0);
    EXPECT_EQ(fat_device_write(disk_->device(), buffer.data(), 0, 1, 1000), 0);
    EXPECT_EQ(EngineLog(), "");  // a bad sector size fails without a message

    // A recognisable value, to show that the refused chunk size leaves the caller's error code
    // untouched.
    DWORD error = 12345;
    EXPECT_EQ(fat_device_read_chunked(disk_->handle(), 0, buffer.data(), 512, &error, 40960 + 512), 0);
    EXPECT_EQ(error, 12345u);
    // The request is four times the chunk size, and the result is the total, not the size of one
    // chunk.
    EXPECT_EQ(fat_device_read_chunked(disk_->handle(), 0, buffer.data(), 4096, &error, 1024), 4096);
}

TEST_F(FatDeviceTest, MessagesStayInsideTheEngineBuffer) {
    ASSERT_EQ(InitSharedBuffers(), 1);
    // The name fills its whole field except for the terminator, which makes the message longer
    // than the engine's buffer.
    std::memset(disk_->device()->name, 'N', sizeof(disk_->device()->name) - 1);
    disk_->device()->name[sizeof(disk_->device()->name) - 1] = '\0';
    FatRegion region = disk_->Region(0, 4);
    std::vector<uint8_t> buffer(8 * 512);
    EXPECT_EQ(fat_read_sectors(&region, buffer.data(), 2, 8), 0);
    // A length of exactly one less than the buffer size shows that the text was cut and still
    // terminated.
    EXPECT_EQ(std::strlen(g_pszEngineMessage), kEngineMessageSize - 1);
    EXPECT_EQ(std::string(g_pszEngineMessage).rfind("Attempt to read sectors 2-9 outside of partition on NNN", 0), 0u);
    EXPECT_EQ(EngineLog(), std::string(g_pszEngineMessage) + "\r\n");
    FreeSharedBuffers();
    // The pointer is global, so it is reset to keep later tests from finding a stale address.
    g_pszEngineMessage = nullptr;
}

TEST_F(FatDeviceTest, RegionRecords) {
    FatDevice* device = disk_->device();
    FatRegion region{};
    // Length 0 puts the end at 5 + 0 - 1 = 4, before the start.
    EXPECT_EQ(fat_region_make(&region, device, 5, 0), 0);
    EXPECT_EQ(EngineLog(), "Can't have the end before the start!\r\n");
    ClearEngineLog();
    EXPECT_EQ(fat_region_make(&region, device, 4, 60), 1);  // ends on the disk's last sector
    EXPECT_EQ(region.end, 63);
    // 4 + 61 - 1 = 64 is one past the last disk sector, 63.
    EXPECT_EQ(fat_region_make(&region, device, 4, 61), 0);
    EXPECT_EQ(fat_region_make(&region, device, -1, 5), 0);
    EXPECT_EQ(EngineLog(), "Can't have a partition outside the disk!\r\nCan't have a partition outside the disk!\r\n");

    // On the disk a covers 10 to 19, b 19 to 23 and c 20 to 24, so a and b share one sector while
    // a and c only touch.
    FatRegion a = disk_->Region(10, 10), b = disk_->Region(19, 5), c = disk_->Region(20, 5);
    EXPECT_EQ(fat_region_overlaps(&a, &b), 1);
    EXPECT_EQ(fat_region_overlaps(&a, &c), 0);
    FatRegion outer = disk_->Region(0, 64);
    EXPECT_EQ(fat_region_contains(&outer, &a), 1);
    EXPECT_EQ(fat_region_contains(&a, &outer), 0);
    // Sector 0 of b is disk sector 19, which is sector 9 counted from a's start at 10.
    EXPECT_EQ(fat_region_map_sector(&a, &b, 0), 9);
    EXPECT_EQ(fat_region_map_sector(&a, &c, 0), -1);  // one past a's end
    EXPECT_EQ(fat_region_map_sector(&c, &a, 0), -1);
    // A null region gives 0 and not -1, so this result looks the same as a valid first sector.
    EXPECT_EQ(fat_region_map_sector(nullptr, &a, 0), 0);
    // The sector is a disk number, not an offset into the region.
    EXPECT_EQ(fat_region_has_sector(&a, 19), 1);
    EXPECT_EQ(fat_region_has_sector(&a, 20), 0);
}

TEST(FatSizeText, Ranges) {
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {1023, "1023.00 bite"},       {1024, "1.00 KB"},          {1048576 * 1.5, "1.50 MB"},
        {1099511627776.0, "1024.00 GB"}, {1099511627776.0 * 2, "2.00 TB"}, {1125899906842624.0, "1.00 EB"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(fat_format_size_text(c.bytes, &text), 1);
        EXPECT_EQ(text, c.text);
    }
    std::string kept = "kept";
    // At 2^60 bytes the text is left as it was, so a caller sees whatever the string held before.
    fat_format_size_text(1152921504606846976.0, &kept);
    EXPECT_EQ(kept, "kept");
}

}  // namespace
