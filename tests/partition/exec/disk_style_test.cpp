// Whole-disk table operations and sector-0 edits on image disks: empty MBR and GPT tables (512 and
// 4,096-byte sectors), every partition deleted, raw disks, boot flags and hidden partitions, read
// back with sfdisk, sgdisk and mmls.
#include "copy_fixture.h"

#include "partition/exec/DiskStyleOperations.h"
#include "partition/exec/MasterBootCode.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// Each test places an image with UseDisk, runs one operation through OnDisk, and then reads path_
// directly or with outside tools, so the result is not judged by the code that wrote it.
class DiskStyleTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bGptSupported = 1;
    }
    // The options are appended to the path, for example "@4096" for the sector size. The old scope
    // is dropped first so that its clean-up cannot undo the setting of the new one.
    void UseDisk(const std::string& path, const std::string& options = "") {
        path_ = path;
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(path + options);
    }
    // The OpenDisk lives only as long as the call. A disk that fails to open is reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    template <typename Fn>
    int OnDisk(Fn fn) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return fn(disk.get());
    }
    // The four table entries start at byte 446 and take 16 bytes each, the boot flag first: entry
    // 1 is read at 446 + 16 = 462. 0x80 means active and 0 inactive.
    uint8_t BootFlag(int entry) { return BytesAt(path_, 446 + 16 * entry, 1)[0]; }

    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST_F(DiskStyleTest, NewEmptyTablesOfEitherStyle) {
    for (uint32_t bps : {512u, 4096u}) {
        const std::string what = std::to_string(bps) + "-byte sectors";
        // The copy starts with a filled MBR, so an empty result proves that the old partitions
        // were removed.
        UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"), "@" + std::to_string(bps));
        EXPECT_EQ(OnDisk([](HANDLE d) { return InitializeDiskGpt(d, 0); }), 1) << what;
        const std::string gpt = RunCommand("mmls -b " + std::to_string(bps) + " " + ShellQuote(path_) + " 2>&1");
        EXPECT_NE(gpt.find("GUID Partition Table"), std::string::npos) << what << gpt;
        EXPECT_EQ(GptPartitions(path_, bps), "") << what;
        // sgdisk takes a plain image file to have 512-byte sectors, so it can judge only that
        // size; mmls is told the size and checks both.
        if (bps == 512) {
            EXPECT_TRUE(SgdiskAccepts(path_));
            EXPECT_NE(RunCommand("sgdisk -p " + ShellQuote(path_)).find("holds up to 128 entries"), std::string::npos);
        }
        // Runs on the GPT disk made just above, so this also covers going back from GPT to MBR.
        EXPECT_EQ(OnDisk([](HANDLE d) { return InitializeDiskMbr(d, 0); }), 1) << what;
        const std::vector<uint8_t> sector = BytesAt(path_, 0, 512);
        EXPECT_EQ(sector[510], 0x55);
        EXPECT_EQ(sector[511], 0xAA);
        // Bytes 440 to 443 are the disk signature, which a new MBR must have. The 64 bytes from
        // 446 to 509 are the four entries of 16 bytes, all empty.
        EXPECT_FALSE(AllAre(std::vector<uint8_t>(sector.begin() + 440, sector.begin() + 444), 0)) << what;
        EXPECT_TRUE(AllAre(std::vector<uint8_t>(sector.begin() + 446, sector.begin() + 510), 0)) << what;
        disks_.reset();
    }
    // Refusals name the operation; a missing handle also keeps the system's error.
    g_strErrorDescription.Empty();
    // Both arguments are bad, yet the message names the disk ID: the ID is checked before the
    // handle. The description is emptied first because the whole text is compared.
    EXPECT_EQ(InitializeDiskMbr(nullptr, -1), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid disk ID.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Initialize disk to MBR error!");
    g_strErrorDescription.Empty();
    EXPECT_EQ(InitializeDiskGpt(INVALID_HANDLE_VALUE, 0), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Initialize disk to GPT error!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid disk handle.\r\n");
}

TEST_F(DiskStyleTest, DeletingAllPartitionsLeavesAnEmptyTableAndTheData) {
    struct Case {
        const char* fixture;
        int style;
    };
    for (const Case& c : {Case{"disk_mbr.img", 0}, Case{"disk_gpt.img", 1}}) {
        UseDisk(dir_.CopyFixture(c.fixture, "disk.img"));
        // Listed by sector offset and not through the table, so the same command still works once
        // the table is empty.
        const std::string listing = FlsListing(path_, 2048, 512);
        const int style = c.style;
        EXPECT_EQ(OnDisk([style](HANDLE d) { return DeleteAllPartitions(d, 0, style); }), 1) << c.fixture;
        EXPECT_TRUE(SfdiskEntries(path_).empty() && GptPartitions(path_, 512).empty()) << c.fixture;
        if (c.style == 1) EXPECT_TRUE(SgdiskAccepts(path_));
        else EXPECT_TRUE(SfdiskAccepts(path_));
        EXPECT_EQ(FlsListing(path_, 2048, 512), listing) << c.fixture;  // the file systems are untouched
        disks_.reset();
    }
    UseDisk(dir_.CopyFixture("disk_gpt.img", "disk.img"));
    const std::string before = CopyOf(path_);
    g_bGptSupported = 0;
    // Older text is put in on purpose: the exact comparison below shows that this refusal replaces
    // it and does not add to it.
    g_strErrorDescription = std::string("earlier\r\n");
    EXPECT_EQ(OnDisk([](HANDLE d) { return DeleteAllPartitions(d, 0, 1); }), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "This windows operating system DOES NOT support GPT partition style.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Delete partition error!");
    EXPECT_EQ(OnDisk([](HANDLE d) { return DeleteAllPartitions(d, -1, 0); }), 0);
    EXPECT_EQ(g_strErrorCaption.Get(), "Delete all partition error!");
    // Covers both refusals above, the unsupported GPT style and the bad disk ID: neither may write
    // a sector.
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
}

TEST_F(DiskStyleTest, ARawDiskHasAZeroFirstSector) {
    for (const char* options : {"", "@4096"}) {
        UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"), options);
        EXPECT_EQ(OnDisk([](HANDLE d) { return MakeRawDisk(d, 0); }), 1) << options;
        // With 4,096-byte sectors the whole first sector must be zero, not just its first 512
        // bytes.
        EXPECT_TRUE(AllAre(BytesAt(path_, 0, options[0] ? 4096 : 512), 0)) << options;
        EXPECT_TRUE(SfdiskEntries(path_).empty()) << options;
        disks_.reset();
    }
    EXPECT_EQ(MakeRawDisk(nullptr, -1), 0);
    EXPECT_EQ(g_strErrorCaption.Get(), "Delete make a raw disk error!");
}

TEST_F(DiskStyleTest, BootFlagsOfSectorZero) {
    UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"));
    struct Step {
        const char* what;
        bool active;
        uint64_t start;
        std::vector<uint8_t> flags;
    };
    // The steps run in order on one disk, and each starts from the flags the last one left. Making
    // 2048 active must clear the flag at 51200, while a start that belongs to the container or to
    // no entry in sector 0 leaves the flags as they were.
    const Step steps[] = {
        {"second primary active", true, 51200, {0, 0x80, 0, 0}},
        {"first primary active clears the second", true, 2048, {0x80, 0, 0, 0}},
        {"the container stays as it is", true, 133120, {0x80, 0, 0, 0}},
        {"a logical partition is not in sector 0", true, 135168, {0x80, 0, 0, 0}},
        {"inactive", false, 2048, {0, 0, 0, 0}},
    };
    for (const Step& s : steps) {
        const uint64_t start = s.start;
        const int written = OnDisk([&](HANDLE d) { return s.active ? SetPartitionActive(d, start) : SetPartitionInactive(d, start); });
        // The functions return the number of bytes written, not 1, and do so even when no flag
        // changes.
        EXPECT_EQ(written, 512) << s.what;
        EXPECT_EQ((std::vector<uint8_t>{BootFlag(0), BootFlag(1), BootFlag(2), BootFlag(3)}), s.flags) << s.what;
    }
    EXPECT_TRUE(SfdiskAccepts(path_));
    // Starts of 2^31 and more are unsigned.
    UseDisk(MakeMbrImage(dir_, "huge.img", (1ull << 31) + 8192, "2048,2048,7\n2147483648,4096,7\n"));
    EXPECT_EQ(OnDisk([](HANDLE d) { return SetPartitionActive(d, 2147483648ull); }), 512);
    EXPECT_EQ(BootFlag(1), 0x80);
    EXPECT_EQ(BootFlag(0), 0);
}

TEST_F(DiskStyleTest, HiddenTypesAndTheHiddenAttribute) {
    UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"));
    for (uint64_t start : {2048ull, 51200ull, 135168ull, 253952ull})
        EXPECT_EQ(OnDisk([start](HANDLE d) { return HidePartition(d, 0, start, 0, 0, 512); }), 1) << start;
    // Hiding adds 0x10 to the type: 0x17 is 0x07 and 0x1c is 0x0c with that bit. The partition at
    // 253952 keeps type e although its call returned 1, and the one at 169984 was never asked for.
    // The container at 133120 must stay type 5.
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"2048 49152 17", "51200 81920 1c", "133120 153600 5",
                                                               "135168 32768 17", "169984 81920 c", "253952 32768 e"}));
    UseDisk(MakeMbrImage(dir_, "linux.img", 20480, "2048,4096,83\n"));
    // Type 83 is left as it is, and the call still counts as a success.
    EXPECT_EQ(OnDisk([](HANDLE d) { return HidePartition(d, 0, 2048, 0, 0, 512); }), 1);
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"2048 4096 83"}));

    UseDisk(dir_.CopyFixture("disk_gpt.img", "disk.img"));
    // Bits 0 and 60 are set beforehand to see what becomes of attributes already there. The
    // expected value 4000000000000000 is bit 62 alone, so hiding replaces the attributes and does
    // not add to them. Partition 2 must keep its zero.
    RunCommand("sgdisk -A 1:set:0 -A 1:set:60 " + ShellQuote(path_) + " >/dev/null 2>&1");
    EXPECT_EQ(OnDisk([](HANDLE d) { return HidePartition(d, 0, 2048, 0, 1, 512); }), 1);
    EXPECT_NE(RunCommand("sgdisk -i 1 " + ShellQuote(path_)).find("Attribute flags: 4000000000000000"), std::string::npos);
    EXPECT_NE(RunCommand("sgdisk -i 2 " + ShellQuote(path_)).find("Attribute flags: 0000000000000000"), std::string::npos);
    EXPECT_TRUE(SgdiskAccepts(path_));

    g_strErrorDescription.Empty();
    // The null handle is bad too, but the sector size of 1000 is what gets reported, so it is
    // checked first.
    EXPECT_EQ(HidePartition(nullptr, 0, 2048, 0, 0, 1000), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid bytes per sector.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Hide partition error.");
}

TEST_F(DiskStyleTest, RebuiltBootCodeKeepsSignatureAndTable) {
    struct Case {
        int bootCode;
        std::vector<uint8_t> begins;
        std::vector<size_t> messages;
        std::vector<uint8_t> offsets;
    };
    const std::vector<uint8_t> first = {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0x50, 0x07, 0x50, 0x1F};
    const std::vector<uint8_t> second = {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xC0, 0x8E, 0xD8, 0xBE, 0x00, 0x7C};
    // Only 6 selects the second image here; 5, 0 and the unknown 99 all give the first. The last
    // two columns belong together: offsets holds the low byte of each message position, so 0x163,
    // 0x17B and 0x19A become 0x63, 0x7B and 0x9A.
    const Case cases[] = {
        {6, second, {0x163, 0x17B, 0x19A}, {0x63, 0x7B, 0x9A}},
        {5, first, {0x12C, 0x144, 0x163}, {0x2C, 0x44, 0x63}},
        {0, first, {0x12C, 0x144, 0x163}, {0x2C, 0x44, 0x63}},
        {99, first, {0x12C, 0x144, 0x163}, {0x2C, 0x44, 0x63}},
    };
    const char* texts[] = {"Invalid partition table", "Error loading operating system", "Missing operating system"};
    for (const Case& c : cases) {
        UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"));
        const std::vector<uint8_t> before = BytesAt(path_, 0, 512);
        const int code = c.bootCode;
        EXPECT_EQ(OnDisk([code](HANDLE d) { return RebuildMbr(d, 0, code); }), 512) << code;
        const std::vector<uint8_t> after = BytesAt(path_, 0, 512);
        EXPECT_TRUE(std::equal(c.begins.begin(), c.begins.end(), after.begin())) << code;
        // Each string is read up to its zero byte, so this checks the terminator as well as the
        // position. "Invalid partition table" takes 24 bytes with its zero, and 0x163 + 24 =
        // 0x17B, where the next message starts.
        for (size_t m = 0; m < 3; ++m)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + c.messages[m])), texts[m]) << code;
        EXPECT_EQ(std::vector<uint8_t>(after.begin() + 437, after.begin() + 440), c.offsets) << code;
        // From byte 440 on, the signature, the table and the closing 55 AA must be unchanged, so
        // new boot code may fill only the first 440 bytes.
        EXPECT_EQ(std::vector<uint8_t>(after.begin() + 440, after.end()), std::vector<uint8_t>(before.begin() + 440, before.end()))
            << code;
        if (code == 6) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 0xEF), 4), "TCPA");
        }
        disks_.reset();
    }
    // A disk without a signature gets one; sector 0 of a 4,096-byte disk keeps its other bytes.
    UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"), "@4096");
    const int fd = ::open(path_.c_str(), O_WRONLY);
    const uint8_t zero[4] = {}, mark[4] = {'K', 'V', 'B', 'C'};
    // Clears the signature and puts a mark at byte 3000, which is beyond the first 512 bytes but
    // still inside the 4,096-byte sector that has to be written back whole.
    ASSERT_EQ(::pwrite(fd, zero, 4, 440), 4);
    ASSERT_EQ(::pwrite(fd, mark, 4, 3000), 4);
    ::close(fd);
    // The result is 512 on this disk too, although its sectors are larger.
    EXPECT_EQ(OnDisk([](HANDLE d) { return RebuildMbr(d, 0, 5); }), 512);
    EXPECT_FALSE(AllAre(BytesAt(path_, 440, 4), 0));
    EXPECT_EQ(BytesAt(path_, 3000, 4), std::vector<uint8_t>(mark, mark + 4));
    EXPECT_EQ(RebuildMbr(nullptr, -1, 5), 0);
    EXPECT_EQ(g_strErrorCaption.Get(), "Rebuild MBR error!");
}

TEST(MasterBootCode, TheImagesAreTheirAssembledSources) {
    if (RunCommand("command -v as; command -v ld").find("/ld") == std::string::npos)
        GTEST_SKIP() << "GNU as and ld (binutils) are needed to assemble the boot code";
    testsupport::TempDir dir;
    const std::string sources = std::string(KORVALUNE_SOURCE_DIR) + "/src/partition/exec/boot";
    // The order must match the numbers of the source files: images[0] is compared with
    // master_boot_1.S and images[1] with master_boot_2.S.
    const uint8_t* images[] = {kMasterBootCode1, kMasterBootCode2};
    for (int i = 1; i <= 2; ++i) {
        const std::string object = dir / ("image" + std::to_string(i) + ".o"), binary = dir / "image.bin";
        int status = 0;
        // The link address 0x600 is part of what is tested, since absolute addresses in the code
        // depend on it. The flat binary output has no headers, so it can be compared byte for
        // byte. The commands are joined with &&, so status reports a failure of either tool.
        RunCommand("cd " + ShellQuote(sources) + " && as --32 -o " + ShellQuote(object) + " master_boot_" +
                       std::to_string(i) + ".S && ld -m elf_i386 -Ttext=0x600 --oformat binary -e _start -o " +
                       ShellQuote(binary) + " " + ShellQuote(object),
                   &status);
        ASSERT_EQ(status, 0) << i;
        const std::vector<uint8_t> built = testsupport::ReadWholeFile(binary);
        // Must come before the comparison: std::equal takes its length from the built file and
        // would read past the image if that file were longer.
        ASSERT_EQ(built.size(), kMasterBootCodeSize) << i;
        EXPECT_TRUE(std::equal(built.begin(), built.end(), images[i - 1])) << "image " << i;
    }
}
