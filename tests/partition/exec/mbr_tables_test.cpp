// MBR creation and deletion through the drive layout, checked against sfdisk's reading of the
// image after each write, with every sector outside the MBR and the EBRs unchanged.
#include "table_fixture.h"

#include "disk/scan_support.h"

using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// Passed on as a sector count whatever the sector size, also by the test with 4096-byte sectors.
constexpr uint64_t kMbrDiskSectors = 204800;
// The fixed label-id keeps sfdisk from choosing a random one, so the empty image has the same MBR
// on each run.
constexpr char kEmptyDos[] = "label: dos\nlabel-id: 0x4b565054\n";

// Prepare must run before Create or Delete, since it builds the image and configures it as disk 0.
// Create and Delete open a handle of their own for each call, so a test can swap the image or the
// layer options between two calls.
class MbrTableTest : public TableTest {
protected:
    // An empty MBR disk configured as disk 0 (with extra layer options such as "failwrite=0").
    std::string Prepare(const std::string& script = kEmptyDos, const std::string& options = "",
                        uint32_t sectorSize = 512) {
        // The image is built before the layer options take effect, so a "failwrite=0" meant for
        // the code under test does not disturb the setup.
        path_ = MakeMbrImage(dir_, "mbr.img", kMbrDiskSectors, script, sectorSize);
        std::string entry = path_;
        // The sector size comes first, then the options: 4096 with "failwrite=0" gives
        // "@4096,failwrite=0". With 512 and no options the entry is the bare path.
        std::string opts = sectorSize != 512 ? std::to_string(sectorSize) : "";
        if (!options.empty()) opts += (opts.empty() ? "" : ",") + options;
        if (!opts.empty()) entry += "@" + opts;
        disks_.reset();  // the previous scope restores the environment first
        // Assigning without the reset above would construct the new scope first and destroy the
        // old one afterwards, which would undo the new settings.
        disks_ = std::make_unique<ScopedDisks>(entry);
        return path_;
    }
    // For a logical, start is the first sector of the partition itself. Its EBR goes 63 sectors in
    // front, so callers must leave that gap free. The handle is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    int Create(bool primary, uint64_t start, uint64_t length, const char* fs = "NTFS", uint32_t bps = 512,
               const char* letter = "") {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return CreateMbrPartition(disk.get(), 0, letter, primary ? 1 : 0, 0, fs, start, length, bps, kMbrDiskSectors);
    }
    int Delete(uint64_t start, uint32_t bps = 512) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return DeleteMbrPartition(disk.get(), 0, start, bps, "", kMbrDiskSectors);
    }
    // Two primaries, then three logicals L1..L3 in a container at 20480.
    void BuildFiveParts() {
        // The logicals are packed without spare sectors. L1 is 20543..24638, the next EBR is at
        // 24639 and L2 starts 63 sectors later at 24702; the third EBR is at 28798 and L3 starts
        // at 28861. L3 ends before 32957, so the container is 32957 - 20480 = 12477 sectors long.
        // The deletion tests rely on these numbers.
        ASSERT_EQ(Create(true, 2048, 8192), 1);
        ASSERT_EQ(Create(true, 10240, 4096, "FAT32"), 1);
        ASSERT_EQ(Create(false, 20543, 4096, "FAT16"), 1);
        ASSERT_EQ(Create(false, 24702, 4096, "FAT16"), 1);
        ASSERT_EQ(Create(false, 28861, 4096, "FAT16"), 1);
    }
    std::string path_;
    // Held by pointer so that a test can end the scope and start another on the same image.
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST_F(MbrTableTest, PrimariesAndLogicalsAreWrittenAsSfdiskReadsThem) {
    Prepare();
    struct Step {
        bool primary;
        uint64_t start, length;
        const char* fs;
        std::vector<std::string> entries;  // sfdisk -d after the step
        std::set<uint64_t> tableSectors;   // the only sectors the step may change
    };
    // The steps build on each other, so their order matters. The container grows from 63 + 4096 =
    // 4159 sectors to 2 * 4159 = 8318. The expected lists follow the table entries, so the primary
    // at 100000 comes before the logicals although it lies behind them on the disk.
    const Step steps[] = {
        {true, 2048, 8192, "NTFS", {"2048 8192 7"}, {0}},
        // The first logical: a container 63 sectors in front of it and 63 sectors longer.
        {false, 20543, 4096, "fat32", {"2048 8192 7", "20480 4159 5", "20543 4096 b"}, {0, 20480}},
        // The second: linked from the first EBR; the container reaches its end.
        {false, 24702, 4096, "FAT16", {"2048 8192 7", "20480 8318 5", "20543 4096 b", "24702 4096 6"}, {0, 20480, 24639}},
        // A primary on a disk with logicals keeps them.
        {true, 100000, 2048, "ext2", {"2048 8192 7", "20480 8318 5", "100000 2048 7", "20543 4096 b", "24702 4096 6"}, {0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.start);
        // Copied anew for each step, so the comparison below shows what this step alone changed.
        std::string before = CopyOf(path_);
        EXPECT_EQ(Create(step.primary, step.start, step.length, step.fs), 1);
        EXPECT_EQ(SfdiskEntries(path_), step.entries);
        EXPECT_TRUE(SfdiskAccepts(path_));
        // This proves that no sector outside the set changed. It does not demand that each listed
        // sector did.
        for (uint64_t sector : ChangedSectors(before, path_, 512)) EXPECT_TRUE(step.tableSectors.count(sector)) << sector;
    }
    EXPECT_FALSE(g_bErrorOccurred);
    EXPECT_TRUE(g_strUpdateNote.IsEmpty());
    // mmls walks the same chain.
    std::string mmls = RunCommand("mmls " + ShellQuote(path_) + " 2>&1");
    // mmls prints the last sector, not the length: 20543 + 4096 - 1 = 24638.
    EXPECT_NE(mmls.find("0000020543   0000024638"), std::string::npos) << mmls;
    EXPECT_NE(mmls.find("0000024702   0000028797"), std::string::npos) << mmls;
}

TEST_F(MbrTableTest, TwentyFourLogicalsFillTheExaminedEntries) {
    Prepare();
    const uint64_t length = 1000;
    // Each logical takes 1063 sectors with its EBR, so the EBR of number i + 1 sits directly
    // behind partition i. The 24th starts at 20543 + 23 * 1063 = 44992.
    auto startOf = [&](int i) { return 20543 + static_cast<uint64_t>(i) * (length + 63); };
    for (int i = 0; i < 24; ++i) ASSERT_EQ(Create(false, startOf(i), length), 1) << i;
    std::vector<std::string> entries = SfdiskEntries(path_);
    ASSERT_EQ(entries.size(), 25u);  // the container and 24 logical partitions
    // Entry 0 is the container, so index 24 is the last logical. Finding it there shows that
    // sfdisk can follow the whole chain.
    EXPECT_EQ(entries[24], std::to_string(startOf(23)) + " 1000 7");
    EXPECT_TRUE(SfdiskAccepts(path_));
    // A 25th has no entry left: refused, nothing written.
    std::string before = CopyOf(path_);
    // The 25th would end before sector 47055 of 204800, so the refusal is about table entries and
    // not about disk space.
    EXPECT_EQ(Create(false, startOf(24), length), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "There is no space for partition table.\r\n");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
}

TEST_F(MbrTableTest, RefusalsLeaveTheImageByteIdentical) {
    struct Case {
        const char* what;
        std::string script;
        bool primary;
        uint64_t start, length;
        int result;
        std::string description;
        std::string message;
    };
    const std::string four = std::string(kEmptyDos) +
                             "start=2048,size=2048,type=7\nstart=4096,size=2048,type=7\nstart=6144,size=2048,type=7\n"
                             "start=8192,size=2048,type=7\n";
    // Occupies 4096..6143. In the cases below, 2048 + 2049 - 1 = 4096 touches its first sector and
    // a start of 6143 touches its last.
    const std::string one = std::string(kEmptyDos) + "start=4096,size=2048,type=7\n";
    // A full table is reported through the description, an overlap through a message box, and a
    // range past the disk by the result alone. Asking for a partition that already exists with the
    // same start and length succeeds without a write.
    const Case cases[] = {
        {"no free entry", four, true, 20480, 2048, 0, "There is no space for partition table.\r\n", ""},
        {"no free entry for a container", four, false, 20543, 2048, 0, "There is no space for partition table.\r\n", ""},
        {"encloses", one, true, 2048, 8192, 0, "", "Partition overlapped."},
        {"shares the first sector", one, true, 2048, 2049, 0, "", "Partition overlapped."},
        {"shares the last sector", one, true, 6143, 100, 0, "", "Partition overlapped."},
        {"starts inside", one, true, 5000, 4096, 0, "", "Partition overlapped."},
        {"same start, longer", one, true, 4096, 4096, 0, "", "Partition overlapped."},
        {"identical: already there", one, true, 4096, 2048, 1, "", ""},
        {"past the disk", one, true, kMbrDiskSectors - 100, 200, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(c.script);
        // The description is a global that outlives a case, so it is cleared before each one to
        // keep the exact comparison below meaningful.
        g_strErrorDescription.Empty();
        testsupport::ScopedMessageBoxes boxes;
        std::string before = CopyOf(path_);
        EXPECT_EQ(Create(c.primary, c.start, c.length), c.result);
        EXPECT_EQ(g_strErrorDescription.Get(), c.description);
        std::vector<std::string> texts;
        for (const auto& call : boxes.calls()) texts.push_back(call.text);
        // Comparing whole lists also catches a second box, or a box in a case that should show
        // none.
        EXPECT_EQ(texts, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        // This holds for the identical partition too, where the result is 1.
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    }
}

TEST_F(MbrTableTest, EmptyLinkAsksBeforeTheChainIsRepaired) {
    for (int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer);
        Prepare();
        ASSERT_EQ(Create(false, 20543, 4096), 1);
        ASSERT_EQ(Create(false, 24702, 4096), 1);
        // The second EBR loses its partition: the first EBR's link now leads to an empty EBR.
        std::vector<uint8_t> zero(16, 0);
        {
            std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path_.c_str(), "r+b"), &std::fclose);
            // The partition table starts at byte 446 of the sector and an entry is 16 bytes long,
            // so this clears the first entry of the EBR at 24639 and leaves the rest of that
            // sector alone.
            std::fseek(file.get(), 24639 * 512 + 446, SEEK_SET);
            std::fwrite(zero.data(), 1, zero.size(), file.get());
        }
        // The image was changed through the file and not through the disk layer, so the layer is
        // reset before the disk is opened again.
        win32::ResetLayer();
        g_strErrorDescription.Empty();
        testsupport::ScopedMessageBoxes boxes;
        // The answer has to be set beforehand, because the question is asked inside Create.
        boxes.Answer(answer);
        std::string before = CopyOf(path_);
        int result = Create(false, 30000, 2048);
        // The next lines read the first call, so the test must stop if there is none. Exactly one
        // also means the question is not repeated.
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Detected one problem in the partition table,would you like to fix the problem now?");
        // The mask leaves the button set and drops icon and default-button flags.
        EXPECT_EQ(boxes.calls()[0].type & MB_TYPEMASK, MB_OKCANCEL);
        if (answer == IDOK) {
            EXPECT_EQ(result, 1);
            // The repair and the new logical come from the same call. The emptied EBR is out of
            // the chain, and the container now reaches the end of the new logical: 30000 + 2048 -
            // 20480 = 11568.
            EXPECT_EQ(SfdiskEntries(path_),
                      (std::vector<std::string>{"20480 11568 5", "20543 4096 7", "30000 2048 7"}));
            EXPECT_TRUE(SfdiskAccepts(path_));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(g_strErrorDescription.Get(), "There is some problem in the partition table.\r\n");
            EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
        }
    }
}

TEST_F(MbrTableTest, LogicalThatTheContainerCannotReachIsRefused) {
    // A primary right behind the container keeps it from growing.
    Prepare(std::string(kEmptyDos) + "start=40000,size=2048,type=7\n");
    ASSERT_EQ(Create(false, 20543, 4096), 1);
    std::string before = CopyOf(path_);
    g_strErrorDescription.Empty();
    // The primary ends at 42047, so the EBR would go directly behind it at 42048 and the logical
    // 63 sectors later at 42111. The range itself is free, but a container from 20480 to there
    // would swallow the primary at 40000..42047.
    EXPECT_EQ(Create(false, 42111, 4096), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "The extended partition can not hold the new logical partition.\r\n");
    EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
    EXPECT_TRUE(SfdiskAccepts(path_));
}

TEST_F(MbrTableTest, DeletionsKeepTheChainLinked) {
    struct Case {
        const char* what;
        uint64_t start;
        std::vector<std::string> entries;
    };
    // Deleting the first logical moves the container to 24639, and its length becomes 32957 -
    // 24639 = 8318. Deleting the middle or last one leaves the container at 12477 sectors, so it
    // does not shrink when its tail becomes free.
    const Case cases[] = {
        {"first primary", 2048,
         {"10240 4096 b", "20480 12477 5", "20543 4096 6", "24702 4096 6", "28861 4096 6"}},
        {"second primary", 10240,
         {"2048 8192 7", "20480 12477 5", "20543 4096 6", "24702 4096 6", "28861 4096 6"}},
        // The container starts at the second EBR and keeps its end.
        {"first logical", 20543, {"2048 8192 7", "10240 4096 b", "24639 8318 5", "24702 4096 6", "28861 4096 6"}},
        {"middle logical", 24702, {"2048 8192 7", "10240 4096 b", "20480 12477 5", "20543 4096 6", "28861 4096 6"}},
        {"last logical", 28861, {"2048 8192 7", "10240 4096 b", "20480 12477 5", "20543 4096 6", "24702 4096 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // Each case starts from a fresh set of five, so the cases do not depend on their order.
        BuildFiveParts();
        std::string before = CopyOf(path_);
        EXPECT_EQ(Delete(c.start), 1);
        EXPECT_EQ(SfdiskEntries(path_), c.entries);
        // The text after << is evaluated when the check fails, so the second sfdisk run costs
        // nothing otherwise.
        EXPECT_TRUE(SfdiskAccepts(path_)) << RunCommand("sfdisk -V " + ShellQuote(path_) + " 2>&1");
        // Sector 0 and the three EBRs are the places a deletion may touch. A change elsewhere
        // would mean that partition contents were overwritten.
        for (uint64_t sector : ChangedSectors(before, path_, 512))
            EXPECT_TRUE(sector == 0 || sector == 20480 || sector == 24639 || sector == 28798) << sector;
    }
}

TEST_F(MbrTableTest, OnlyLogicalAndOnlyPartitionLeaveAnEmptyTable) {
    Prepare();
    ASSERT_EQ(Create(true, 2048, 8192), 1);
    ASSERT_EQ(Create(false, 20543, 4096), 1);
    EXPECT_EQ(Delete(20543), 1);  // the container goes with it
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"2048 8192 7"}));
    EXPECT_EQ(Delete(2048), 1);
    // The entries are gone but the table itself must remain valid, which the next check confirms.
    EXPECT_TRUE(SfdiskEntries(path_).empty());
    EXPECT_TRUE(SfdiskAccepts(path_));
}

TEST_F(MbrTableTest, DeleteFailuresWriteNothing) {
    struct Case {
        const char* what;
        std::string options;
        uint64_t start;
        std::string description;
    };
    // Deleting 24702 has to relink the EBR at 20480 to the one at 28798. A failed write gives
    // result 0 with no description, unlike a partition that is not found or a sector 0 that cannot
    // be read.
    const Case cases[] = {
        {"no such partition", "", 5000, "Can not find the partition in the partition table.\r\n"},
        {"an EBR link is no partition", "", 24639, "Can not find the partition in the partition table.\r\n"},
        {"unreadable sector 0", "failread=0", 2048, "Can not read the partition table in sector 0.\r\n"},
        {"the write fails", "failwrite=0", 24702, ""},
        {"the write of an EBR fails", "failwrite=20480", 24702, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        BuildFiveParts();
        std::string before = CopyOf(path_);
        disks_.reset();
        disks_.reset();  // the previous scope restores the environment first
        // The five partitions were built without the failure options, because building them writes
        // to the same sectors that are now made to fail.
        disks_ = std::make_unique<ScopedDisks>(path_ + (c.options.empty() ? "" : "@" + c.options));
        g_strErrorDescription.Empty();
        EXPECT_EQ(Delete(c.start), 0);
        EXPECT_EQ(g_strErrorDescription.Get(), c.description);
        // For the failing EBR this means sector 0 is unchanged as well, so a partly done deletion
        // does not stay on the disk.
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
        EXPECT_TRUE(SfdiskAccepts(path_));
    }
}

TEST_F(MbrTableTest, CreateWriteFailuresLeaveTheOldTable) {
    // The first logical needs two writes, the container entry in sector 0 and the EBR at 20480.
    // Whichever of them fails, neither sector may differ afterwards.
    for (const char* options : {"failwrite=0", "failwrite=20480"}) {
        SCOPED_TRACE(options);
        Prepare(kEmptyDos, options);
        std::string before = CopyOf(path_);
        EXPECT_EQ(Create(false, 20543, 4096), 0);
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty());
        EXPECT_TRUE(SfdiskAccepts(path_));
        EXPECT_TRUE(SfdiskEntries(path_).empty());
    }
}

// The 63-sector gap is counted in sectors, not bytes, so it stays 63 here: EBRs at 4159 - 63 =
// 4096 and at 4159 + 1024 = 5183. The container is 5246 + 1024 - 4096 = 2174 sectors long. Unlike
// the sfdisk lists, the mmls list also shows the link to the second EBR, 63 + 1024 = 1087 sectors.
TEST_F(MbrTableTest, FourKilobyteSectors) {
    Prepare(kEmptyDos, "", 4096);
    ASSERT_EQ(Create(true, 256, 2048, "FAT32", 4096), 1);
    ASSERT_EQ(Create(false, 4159, 1024, "NTFS", 4096), 1);
    ASSERT_EQ(Create(false, 5246, 1024, "NTFS", 4096), 1);
    EXPECT_EQ(MmlsEntries(path_, 4096),
              (std::vector<std::string>{"256 2048 Win95 FAT32 (0x0b)", "4096 2174 DOS Extended (0x05)",
                                        "4159 1024 NTFS / exFAT (0x07)", "5183 1087 DOS Extended (0x05)",
                                        "5246 1024 NTFS / exFAT (0x07)"}));
    EXPECT_EQ(Delete(4159, 4096), 1);
    // The container has moved to the second EBR, as with 512-byte sectors, and keeps its end at
    // 5183 + 1087 = 6270.
    EXPECT_EQ(MmlsEntries(path_, 4096),
              (std::vector<std::string>{"256 2048 Win95 FAT32 (0x0b)", "5183 1087 DOS Extended (0x05)",
                                        "5246 1024 NTFS / exFAT (0x07)"}));
}

TEST_F(MbrTableTest, ArgumentChecks) {
    Prepare();
    OpenDisk disk;
    EXPECT_EQ(CreateMbrPartition(disk.get(), -1, "", 1, 0, "NTFS", 2048, 100, 512, kMbrDiskSectors), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid disk ID.\r\n");
    g_strErrorDescription.Empty();
    // Neither zero nor 520 is accepted as a sector size. The other arguments are valid, so the
    // size alone causes the refusal.
    for (uint32_t bps : {0u, 520u}) EXPECT_EQ(CreateMbrPartition(disk.get(), 0, "", 1, 0, "NTFS", 2048, 100, bps, kMbrDiskSectors), 0);
    EXPECT_EQ(CreateMbrPartition(disk.get(), 0, "", 1, 0, "NTFS", 0, 100, 512, kMbrDiskSectors), 0);
    EXPECT_EQ(CreateMbrPartition(disk.get(), 0, "", 1, 0, "NTFS", 2048, 0, 512, kMbrDiskSectors), 0);
    EXPECT_EQ(DeleteMbrPartition(disk.get(), -1, 2048, 512, "", kMbrDiskSectors), 0);
    EXPECT_EQ(DeleteMbrPartition(INVALID_HANDLE_VALUE, 0, 2048, 512, "", kMbrDiskSectors), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Delete partition error!\r\n Description: \r\n");
    // A search and not a comparison, because the description was last cleared before several other
    // refused calls, whose texts may stand in it too.
    EXPECT_TRUE(g_strErrorDescription.Get().find("Delete partition error.\r\n") != std::string::npos);
    // After all the refused calls the table is still empty.
    EXPECT_TRUE(SfdiskEntries(path_).empty());
    struct TypeCase {
        const char* fs;
        uint8_t type;
    };
    // Case does not matter, and names without a type of their own, such as ext2, fall back to
    // 0x07. The first element spells out TypeCase because the element type of the list is deduced
    // from it; the bare braces after it could not supply one.
    for (TypeCase c : {TypeCase{"NTFS", 0x07}, {"fat32", 0x0B}, {"FAT16", 0x06}, {"Fat", 0x06}, {"ext2", 0x07}, {"", 0x07}})
        EXPECT_EQ(MbrTypeForFileSystem(c.fs), c.type) << c.fs;
}

TEST_F(MbrTableTest, StartUpScanReadsTheWrittenTableBack) {
    Prepare();
    BuildFiveParts();
    testsupport::ScopedExitTrap exitTrap;
    scantest::RunScan();
    std::vector<std::string> found;
    // The text starts with the node kind, 1 for the primaries and 3 for the logicals in the
    // expected list. The container does not appear among the nodes.
    for (const PartitionNode* node : scantest::Partitions(0))
        found.push_back(std::to_string(node->kind) + " " + std::to_string(node->start) + " " + std::to_string(node->length));
    EXPECT_EQ(found, (std::vector<std::string>{"1 2048 8192", "1 10240 4096", "3 20543 4096", "3 24702 4096",
                                               "3 28861 4096"}));
    // The strings in found are copies, so the nodes can be released here, after the last use of
    // them.
    g_MyPartition.FreeModel();
}
