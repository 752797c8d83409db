// GPT entries created and deleted through the EX drive layout, checked with sgdisk; refusals and
// failed writes leave the image byte-identical.
#include "table_fixture.h"

#include "disk/scan_support.h"

using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// The tests build a disk image, present it through ScopedDisks, run the GPT create and delete
// calls on it, and judge the result with outside readers (sgdisk, mmls, sfdisk) or the start-up
// scan. A copy of the image taken just before a call and compared sector by sector afterwards
// shows what the call wrote. The disk scope has to exist before a handle is opened, so Prepare
// comes before Create and Delete. Both return 1 for success and 0 for a refusal, with the reason
// in g_strErrorDescription or a message box.
constexpr uint64_t kGptDiskSectors = 204800;

class GptTableTest : public TableTest {
protected:
    // Options follow '@' in the disk entry, for example "failwrite=1". The file name stays gpt.img
    // on repeated calls, so a copy meant for comparison must be taken after this call.
    std::string Prepare(const std::string& arguments, const std::string& options = "", uint64_t sectors = kGptDiskSectors) {
        path_ = MakeGptImage(dir_, "gpt.img", sectors, arguments);
        disks_.reset();  // the previous scope restores the environment first
        disks_ = std::make_unique<ScopedDisks>(path_ + (options.empty() ? "" : "@" + options));
        return path_;
    }
    // Opens its own handle for the one call. The handle check is an EXPECT because gtest's ASSERT
    // macros return no value and would not compile in a function returning int.
    int Create(uint64_t start, uint64_t length, uint8_t reserved = 0, uint32_t bps = 512) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return CreateGptPartition(disk.get(), 0, "", start, length, bps, reserved, kGptDiskSectors);
    }
    // The entry is found by its first sector alone, so no length is passed.
    int Delete(uint64_t start, uint32_t bps = 512) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return DeleteGptPartition(disk.get(), 0, start, bps, "", kGptDiskSectors);
    }
    // Sectors a GPT write may change: the protective MBR, both headers and both entry arrays.
    static bool IsGptArea(uint64_t sector, uint64_t sectors) { return sector < 34 || sector >= sectors - 33; }
    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

// Three entries exist already, so the two new ones must come out as numbers 4 and 5 with the first
// three unchanged.
TEST_F(GptTableTest, EntriesAreAppendedWithTypeNameAndNoAttributes) {
    Prepare("-n 1:2048:4095 -n 2:4096:8191 -n 3:8192:12287");
    std::string before = CopyOf(path_);
    ASSERT_EQ(Create(20480, 4096), 1);
    // The reserved argument of 1 switches the entry to the Microsoft reserved type, which sgdisk
    // shows as 0C01 instead of 0700.
    ASSERT_EQ(Create(32768, 256, 1), 1);
    // sgdisk prints the last sector, not the length: 20480 + 4096 - 1 = 24575 and 32768 + 256 - 1
    // = 33023.
    EXPECT_EQ(SgdiskEntries(path_), (std::vector<std::string>{
                                        "1 2048 4095 8300", "2 4096 8191 8300", "3 8192 12287 8300", "4 20480 24575 0700 Basic Data Partition",
                                        "5 32768 33023 0C01 Microsoft Reserved ..."}));  // sgdisk -p shortens long names
    EXPECT_NE(RunCommand("sgdisk -i 5 " + ShellQuote(path_)).find("Partition name: 'Microsoft Reserved Partition'"),
              std::string::npos);
    EXPECT_TRUE(SgdiskAccepts(path_));
    std::string info = RunCommand("sgdisk -i 4 " + ShellQuote(path_) + " 2>/dev/null");
    EXPECT_NE(info.find("Attribute flags: 0000000000000000"), std::string::npos) << info;
    // With 204,800 sectors the permitted ones are 0 to 33 (MBR, header, 32 array sectors) and
    // 204,767 to 204,799 (32 array sectors, header). A change anywhere else would be damage to
    // partition data.
    for (uint64_t sector : ChangedSectors(before, path_, 512)) EXPECT_TRUE(IsGptArea(sector, kGptDiskSectors)) << sector;
    // The disk's own id is kept.
    EXPECT_NE(RunCommand("sgdisk -p " + ShellQuote(path_)).find("4B564B50-0000-4000-8000-000000000001"), std::string::npos);
}

TEST_F(GptTableTest, DeletingTheFirstOfThreeKeepsTheOthers) {
    Prepare("-n 1:2048:4095 -n 2:4096:8191 -n 3:8192:12287 -c 3:third");
    EXPECT_EQ(Delete(2048), 1);
    // The remaining entries move up, so old numbers 2 and 3 become 1 and 2, and the name "third"
    // travels with its entry.
    EXPECT_EQ(SgdiskEntries(path_), (std::vector<std::string>{"1 4096 8191 8300", "2 8192 12287 8300 third"}));
    EXPECT_TRUE(SgdiskAccepts(path_));
    // Emptied so that the exact comparison below sees only the text of the second delete.
    g_strErrorDescription.Empty();
    std::string before = CopyOf(path_);
    EXPECT_EQ(Delete(2048), 0);  // nothing there any more
    EXPECT_EQ(g_strErrorDescription.Get(), "Can not find the partition in the partition table.\r\n");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
}

TEST_F(GptTableTest, RefusalsLeaveTheImageByteIdentical) {
    struct Case {
        const char* what;
        uint64_t start, length;
        int result;
        const char* message;
    };
    // The disk already holds 2048 to 4095. "Encloses" covers 1024 to 5119, and "shares the last
    // sector" covers 4095 to 4194. The exact duplicate counts as success without a write. The
    // backup case ends at 204,798, inside the backup array and header area that starts at 204,767.
    // Only the overlaps raise a message box.
    const Case cases[] = {
        {"encloses", 1024, 4096, 0, "Partition overlapped."},
        {"shares the first sector", 2048, 100, 0, "Partition overlapped."},
        {"shares the last sector", 4095, 100, 0, "Partition overlapped."},
        {"identical: already there", 2048, 2048, 1, nullptr},
        {"before the usable area", 1, 100, 0, nullptr},
        {"into the backup area", kGptDiskSectors - 40, 39, 0, nullptr},
        {"past the disk", kGptDiskSectors - 10, 100, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("-n 1:2048:4095");
        testsupport::ScopedMessageBoxes boxes;
        std::string before = CopyOf(path_);
        EXPECT_EQ(Create(c.start, c.length), c.result);
        if (c.message) {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.message);
        } else {
            EXPECT_TRUE(boxes.calls().empty());
        }
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
        EXPECT_TRUE(SgdiskAccepts(path_));
    }
}

TEST_F(GptTableTest, FailedWritesLeaveTheOldTable) {
    // These sectors are the primary header, the first sector of the primary entry array and the
    // backup header, so a failure is tried in both copies of the table.
    for (const char* options : {"failwrite=1", "failwrite=2", "failwrite=204799"}) {
        SCOPED_TRACE(options);
        Prepare("-n 1:2048:4095", options);
        // One copy serves both calls: the failed create must leave the table whole for the delete,
        // and the delete must leave it whole too.
        std::string before = CopyOf(path_);
        EXPECT_EQ(Create(8192, 2048), 0);
        EXPECT_EQ(Delete(2048), 0);
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
        EXPECT_TRUE(SgdiskAccepts(path_));
    }
}

TEST_F(GptTableTest, OtherStylesAreRefused) {
    // Made directly because Prepare can only build GPT images.
    path_ = MakeMbrImage(dir_, "mbr.img", kGptDiskSectors, "label: dos\nstart=2048,size=2048,type=7\n");
    disks_ = std::make_unique<ScopedDisks>(path_);
    std::string before = CopyOf(path_);
    EXPECT_EQ(Create(8192, 2048), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "The disk is not a GPT disk.\r\n");
    g_strErrorDescription.Empty();
    EXPECT_EQ(Delete(2048), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "The disk is not a GPT disk.\r\n");
    // And the MBR writers refuse a GPT disk.
    Prepare("-n 1:2048:4095");
    std::string gptBefore = CopyOf(path_);
    OpenDisk disk;
    g_strErrorDescription.Empty();
    EXPECT_EQ(CreateMbrPartition(disk.get(), 0, "", 1, 0, "NTFS", 8192, 2048, 512, kGptDiskSectors), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "The disk is not an MBR disk.\r\n");
    // The first image is named outright because Prepare has since pointed path_ at the GPT image.
    EXPECT_TRUE(ChangedSectors(before, dir_ / "mbr.img", 512).empty());
    EXPECT_TRUE(ChangedSectors(gptBefore, path_, 512).empty());
}

TEST_F(GptTableTest, FourKilobyteSectors) {
    // The layer initialises the 4,096-byte disk itself (sgdisk reads images as 512-byte sectors).
    path_ = dir_ / "gpt4k.img";
    RunCommand("truncate -s " + std::to_string(uint64_t{32768} * 4096) + " " + ShellQuote(path_));
    disks_ = std::make_unique<ScopedDisks>(path_ + "@4096");
    {
        // This handle closes with the block, before Create opens the disk again.
        OpenDisk disk;
        CREATE_DISK create;
        std::memset(&create, 0, sizeof create);
        create.PartitionStyle = PARTITION_STYLE_GPT;
        create.Gpt.MaxPartitionCount = 128;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr));
    }
    ASSERT_EQ(Create(256, 1024, 0, 4096), 1);
    ASSERT_EQ(Create(2048, 512, 0, 4096), 1);
    EXPECT_EQ(Delete(256, 4096), 1);
    std::string mmls = RunCommand("mmls -b 4096 " + ShellQuote(path_) + " 2>&1");
    // mmls prints inclusive ranges in sectors of 4,096 bytes: 2048 + 512 - 1 = 2559. The deleted
    // partition would have shown as 256 to 1279.
    EXPECT_NE(mmls.find("0000002048   0000002559"), std::string::npos) << mmls;
    EXPECT_EQ(mmls.find("0000000256   0000001279"), std::string::npos) << mmls;
}

TEST_F(GptTableTest, SparseDiskBeyondThirtyTwoBitSectors) {
    const uint64_t sectors = (uint64_t{1} << 32) + 1'000'000;
    Prepare("-n 1:2048:4095", "", sectors);
    // Cut to 32 bits this start would become 4096, which is free space right behind the first
    // partition. A truncated value would therefore be accepted quietly, and the exact entry text
    // below is what exposes it.
    const uint64_t high = (uint64_t{1} << 32) + 4096;
    OpenDisk disk;
    // Called directly because Create passes kGptDiskSectors as the disk size, far below this
    // start.
    ASSERT_EQ(CreateGptPartition(disk.get(), 0, "", high, 8192, 512, 0, sectors), 1);
    std::vector<std::string> entries = SgdiskEntries(path_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], "2 " + std::to_string(high) + " " + std::to_string(high + 8191) + " 0700 Basic Data Partition");
    EXPECT_TRUE(SgdiskAccepts(path_));
    // An MBR entry cannot start there: the layout call refuses it.
    std::string mbrPath = MakeMbrImage(dir_, "bigmbr.img", sectors, "label: dos\n");
    ScopedDisks mbrDisks(mbrPath);
    // Opened after the second ScopedDisks, so this handle is on the MBR image while the earlier
    // one belongs to the GPT image.
    OpenDisk mbrDisk;
    // The image is too large to compare whole: its first mebibyte holds every table sector.
    auto head = [&] { return testsupport::RunCommand("head -c 1048576 " + ShellQuote(mbrPath) + " | sha256sum"); };
    const std::string before = head();
    EXPECT_EQ(CreateMbrPartition(mbrDisk.get(), 0, "", 1, 0, "NTFS", high, 8192, 512, sectors), 0);
    EXPECT_TRUE(SfdiskEntries(mbrPath).empty());
    EXPECT_EQ(head(), before);
}

TEST_F(GptTableTest, StartUpScanReadsTheWrittenTableBack) {
    Prepare("-n 1:2048:4095");
    ASSERT_EQ(Create(20480, 4096), 1);
    ASSERT_EQ(Create(32768, 256, 1), 1);
    ASSERT_EQ(Delete(2048), 1);
    testsupport::ScopedExitTrap exitTrap;
    scantest::RunScan();
    std::vector<std::string> found;
    for (const PartitionNode* node : scantest::Partitions(0))
        found.push_back(std::to_string(node->kind) + " " + std::to_string(node->start) + " " + std::to_string(node->length));
    // The ordinary partition is read back as kind 11 and the reserved one as kind 10. The deleted
    // first entry must not appear.
    EXPECT_EQ(found, (std::vector<std::string>{"11 20480 4096", "10 32768 256"}));
    // The nodes belong to the scanned model, so their values are copied into strings before it is
    // freed.
    g_MyPartition.FreeModel();
}
