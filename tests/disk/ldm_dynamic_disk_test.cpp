// Node lists of dynamic disks built from the fixtures' LDM databases, compared with ldmtool's
// view of the same images, and the builder's fallbacks and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "disk/DynamicDisk.h"
#include "disk/LdmReader.h"
#include "base/ProcessServices.h"
#include "ldm_oracle.h"
#include "model_fixture.h"

using namespace ldmtest;
using namespace testsupport;

namespace {

// Runs the dynamic-disk list builder on LDM fixture images and compares the nodes it links with
// ldmtool's answer or with fixed sector numbers. UseDisks has to come first: it fills the per-slot
// geometry and style globals, adds a disk entry to the head snapshot and publishes the image
// paths. Build then passes those globals to the builder, which hangs its nodes behind the slot's
// list head, and NodesOf reads them back. Tests that loop over cases renew the whole fixture
// between cases, because globals, model and disk environment are shared.
class DynamicDiskTest : public ModelTest {
protected:
    // Puts fixture images (or given paths) on disk slots 0, 1, ... as the start-up scan would
    // have found them.
    void UseDisks(const std::vector<std::string>& images, const std::vector<std::string>& paths = {}) {
        disks_.reset();  // the previous scope restores the environment first
        std::string list;
        for (size_t i = 0; i < images.size(); ++i) {
            // A replacement path changes only which file is opened. Size and scheme still come
            // from the .info of the named image, so a patched copy has to keep the fixture's size.
            std::string path = i < paths.size() && !paths[i].empty() ? paths[i] : FixturePath(images[i] + ".img");
            list += (i ? ":" : "") + path;
            auto info = ldmtest::ReadInfo(images[i]);
            uint64_t total = InfoNumber(info, "total_sectors");
            // A missing scheme key reads as an empty string and so counts as MBR.
            int style = info["scheme"] == "ldm-gpt" ? kStyleDynamicGpt : kStyleDynamicMbr;
            g_DiskGeometry[i] = {0, 255, 63, 512, total};
            g_DiskStyle[i] = style;
            AddDisk(model().HeadSnapshot(), static_cast<int>(i), total, style);
        }
        // Created after the loop because the whole colon-separated list has to be known: two
        // images give "a:b", slot 0 first.
        disks_ = std::make_unique<ScopedDisks>(list);
    }
    // Reads the globals at call time, so a test may change them between UseDisks and Build, as the
    // gap test does with totalSectors.
    int Build(int slot) {
        return BuildDynamicDiskPartitionList(slot, g_DiskStyle[slot], g_DiskGeometry[slot].bytesPerSector,
                                             g_DiskGeometry[slot].totalSectors, Head(slot), model().HeadSnapshot());
    }
    // The head itself stands for no partition; the first node is its next.
    PartitionNode* Head(int slot) { return model().HeadSnapshot()->disks[slot].listHead; }

    // Has to be reset before it is replaced: a plain assignment would construct the new scope
    // first and destroy the old one afterwards, and the old one's restore would then undo the new
    // setting.
    std::unique_ptr<ScopedDisks> disks_;
};

// The absolute extents ldmtool gives for the partitions of one disk of a group.
std::vector<std::pair<uint64_t, uint64_t>> LdmtoolPiecesOf(const std::vector<std::string>& images,
                                                           const std::string& group, const std::string& diskName) {
    auto disk = LdmtoolShow(images, "disk", group, diskName);
    // Partition starts from ldmtool count from the disk's data area, so this is added to each:
    // data-start 100 and start 50 would give sector 150.
    uint64_t dataStart = FieldNumber(disk, "data-start");
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    auto diskGroup = LdmtoolShow(images, "diskgroup", group, "");
    // When ldmtool fails, the lookup yields an empty list and the function returns no pieces,
    // which callers have to check for.
    for (const auto& volume : diskGroup.lists["volumes"]) {
        auto v = LdmtoolShow(images, "volume", group, volume);
        for (const auto& part : v.lists["partitions"]) {
            auto p = LdmtoolShow(images, "partition", group, part);
            // A volume can have partitions on several disks of the group; those on the other disks
            // are dropped here.
            if (p.fields["disk"] == diskName)
                pieces.push_back({dataStart + FieldNumber(p, "start"), FieldNumber(p, "size")});
        }
    }
    // The pieces arrive volume by volume, not by position, while the result is compared with a
    // node list in ascending order.
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

// Keeps the order of the list, so comparing the result with sorted pieces also checks that the
// builder linked its nodes by start sector. Free-space and fallback nodes are left out.
std::vector<std::pair<uint64_t, uint64_t>> VolumeExtents(const std::vector<NodeView>& nodes) {
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (const auto& n : nodes)
        if (n.kind == kKindPrimary || n.kind == kKindGptData) pieces.push_back({n.start, n.length});
    return pieces;
}

TEST_F(DynamicDiskTest, VolumePiecesAgreeWithLdmtool) {
    struct Case {
        std::vector<std::string> images;
        int slot;
        const char* diskName;
    };
    // The spanned group is built once per slot with both images present, since its volume has a
    // piece on each disk.
    const Case cases[] = {{{"ldm_mbr"}, 0, "Disk1"},
                          {{"ldm_gpt"}, 0, "Disk1"},
                          {{"ldm_span_a", "ldm_span_b"}, 0, "Disk1"},
                          {{"ldm_span_a", "ldm_span_b"}, 1, "Disk2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images[c.slot]);
        ScopedMessageBoxes boxes;
        UseDisks(c.images);
        ASSERT_EQ(Build(c.slot), 1);
        std::vector<std::string> paths;
        // ldmtool gets every image of the group, also when only one disk's pieces are wanted.
        for (const auto& image : c.images) paths.push_back(FixturePath(image + ".img"));
        auto expected = LdmtoolPiecesOf(paths, ldmtest::ReadInfo(c.images[0]).at("group_guid"), c.diskName);
        // Without this check an empty answer from ldmtool would equal an empty node list and the
        // case would pass without comparing anything.
        ASSERT_FALSE(expected.empty()) << "ldmtool does not read the fixture";
        EXPECT_EQ(VolumeExtents(NodesOf(Head(c.slot))), expected);
        EXPECT_TRUE(boxes.calls().empty());
        // GoogleTest calls SetUp and TearDown once around the whole test body, so the loop renews
        // the fixture by hand. Ending on SetUp leaves a live fixture for the framework's own last
        // TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(DynamicDiskTest, MbrDiskNodes) {
    UseDisks({"ldm_mbr"});
    ASSERT_EQ(Build(0), 1);
    auto nodes = NodesOf(Head(0));
    ASSERT_EQ(nodes.size(), 4u);
    // FAT volume with hint F:, an 8,192-sector gap, the NTFS volume without hint, the free tail.
    EXPECT_EQ(nodes[0].start, 2048u);
    // The end is the last sector inside the volume: 2048 + 32768 - 1 = 34815, so the gap starts at
    // 34816 and, with 8192 sectors, reaches 43008.
    EXPECT_EQ(nodes[0].end, 2048u + 32768 - 1);
    EXPECT_EQ(nodes[0].kind, kKindPrimary);
    EXPECT_EQ(nodes[0].fileSystem, "FAT16");
    // A FAT label field is 11 bytes padded with spaces, and the name keeps the padding: DYNFAT and
    // five blanks.
    EXPECT_EQ(nodes[0].name, "F: DYNFAT     ");
    EXPECT_EQ(nodes[0].freeAfter, 8192u);
    EXPECT_EQ(nodes[1].kind, kKindMbrFree);
    EXPECT_EQ(nodes[1].start, 34816u);
    EXPECT_EQ(nodes[1].length, 8192u);
    EXPECT_EQ(nodes[1].name, "(*)");
    EXPECT_EQ(nodes[1].fileSystem, "Unallocated");
    EXPECT_EQ(nodes[2].start, 43008u);
    EXPECT_EQ(nodes[2].kind, kKindPrimary);
    EXPECT_EQ(nodes[2].fileSystem, "NTFS");
    // The three characters "(*)" stand where a lettered name has its letter, colon and blank.
    EXPECT_EQ(nodes[2].name, "(*)DYNNTFS");
    EXPECT_EQ(nodes[2].freeBefore, 8192u);
    EXPECT_EQ(nodes[3].kind, kKindMbrFree);
    EXPECT_EQ(nodes[3].start, 43008u + 49152);
    // The tail starts at 43008 + 49152 = 92160 and runs to the last sector, across the LDM
    // database that starts at 129024 on this image.
    EXPECT_EQ(nodes[3].end, 131071u);
    EXPECT_EQ(nodes[2].freeAfter, nodes[3].length);
}

TEST_F(DynamicDiskTest, GptDiskNodes) {
    UseDisks({"ldm_gpt"});
    ASSERT_EQ(Build(0), 1);
    auto nodes = NodesOf(Head(0));
    ASSERT_EQ(nodes.size(), 3u);
    // A start gap from sector 34, the NTFS volume (hint in lower case) and the free tail.
    EXPECT_EQ(nodes[0].kind, kKindGptFree);
    EXPECT_EQ(nodes[0].start, 34u);
    // The gap ends right before the volume at 12288 and covers the LDM database, which occupies
    // sectors 34 to 2081 here.
    EXPECT_EQ(nodes[0].end, 12287u);
    EXPECT_EQ(nodes[1].kind, kKindGptData);
    EXPECT_EQ(nodes[1].start, 12288u);
    EXPECT_EQ(nodes[1].length, 65536u);
    EXPECT_EQ(nodes[1].name, "g: DYNGPT");
    EXPECT_EQ(nodes[1].freeBefore, 0u) << "a start gap sets no neighbour's count";
    EXPECT_EQ(nodes[2].kind, kKindGptFree);
    EXPECT_EQ(nodes[2].end, 131071u);
}

TEST_F(DynamicDiskTest, DiskIdsAreComparedWhole) {
    // Disk B's object id shares its low 32 bits with disk A's; each disk gets only its own piece.
    UseDisks({"ldm_wide_a", "ldm_wide_b"});
    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(Build(slot), 1);
        auto piece = Fields(ldmtest::ReadInfo(slot ? "ldm_wide_b" : "ldm_wide_a").at("piece.1"));
        auto extents = VolumeExtents(NodesOf(Head(slot)));
        // If only the low 32 bits of the ids were compared, a disk would also take the other
        // disk's piece and have two extents.
        ASSERT_EQ(extents.size(), 1u);
        EXPECT_EQ(extents[0].first, std::stoull(piece[0]));
        EXPECT_EQ(extents[0].second, std::stoull(piece[1]));
    }
    EXPECT_EQ(NodesOf(Head(0))[0].name, "S: DYNSPAN");
    EXPECT_EQ(NodesOf(Head(1))[1].name, "S: ") << "the second piece holds no boot sector of its own";
}

TEST_F(DynamicDiskTest, GapsAtTheirThresholds) {
    auto info = ldmtest::ReadInfo("ldm_gaps");
    auto oracle = LdmtoolPiecesOf({FixturePath("ldm_gaps.img")}, info.at("group_guid"), "Disk1");
    ASSERT_EQ(oracle.size(), 5u) << "ldmtool lists every record, the repeated start too";
    struct Case {
        uint64_t total;  // the model's sector count: 63 or 64 free sectors after the last piece
        bool endGap;
    };
    // The last piece ends before sector 65473, so 65536 sectors leave 63 free and 65537 leave 64,
    // the first count that gets a node.
    for (const Case& c : {Case{65536, false}, Case{65537, true}}) {
        SCOPED_TRACE(c.total);
        UseDisks({"ldm_gaps"});
        // Has to stand between UseDisks, which sets the total from the .info, and Build, which
        // reads it. The image file keeps its real size.
        g_DiskGeometry[0].totalSectors = c.total;
        ASSERT_EQ(Build(0), 1);
        auto nodes = NodesOf(Head(0));
        std::vector<std::pair<uint64_t, int>> layout;
        for (const auto& n : nodes) layout.push_back({n.start, n.kind});
        // No start gap before sector 63; 3,999 free sectors give no gap, 4,000 give one; the
        // second record at 12,254 adds no node.
        std::vector<std::pair<uint64_t, int>> expected = {
            {63, kKindPrimary},   {12254, kKindPrimary}, {20446, kKindMbrFree},
            {24446, kKindPrimary}, {32638, kKindMbrFree}, {57344, kKindPrimary}};
        if (c.endGap) expected.push_back({65473, kKindMbrFree});
        // The first piece covers 63 to 8254, so 12254 - 8255 = 3999 sectors follow it and no node
        // appears. The second ends before 12254 + 8192 = 20446, and 24446 - 20446 = 4000 gives
        // one.
        EXPECT_EQ(layout, expected);
        EXPECT_EQ(nodes[1].length, 8192u) << "the first record with a start wins";
        EXPECT_EQ(nodes[2].length, 4000u);
        EXPECT_EQ(nodes[1].freeAfter, 4000u);
        EXPECT_EQ(nodes[3].freeBefore, 4000u);
        // A gap too small for a node is not counted in its neighbour either: the 3999 sectors show
        // up nowhere.
        EXPECT_EQ(nodes[0].freeAfter, 0u);
        EXPECT_EQ(nodes[0].name, "(*)") << "an empty piece has no label";
        if (c.endGap) {
            EXPECT_EQ(nodes.back().length, 64u);
        }
        TearDown();
        SetUp();
    }
}

std::string PatchedDiskCopy(const TempDir& dir, const std::string& image, uint64_t offset, const std::string& bytes) {
    std::string path = dir.CopyFixture(image + ".img");
    // Opening with in and out together keeps the existing contents; out alone would truncate the
    // copy. The stream is flushed and closed on return, before the builder opens the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_F(DynamicDiskTest, LetteredVolumeTakesTheSizesOfItsDrive) {
    // Point the FAT volume's hint at a letter the mount manager serves.
    TempDir dir;
    std::string path = dir.CopyFixture("ldm_mbr.img");
    auto bytes = ReadWholeFile(path);
    // The hint is stored as a counted string: the byte 2, then the two characters.
    const std::string hint = std::string(1, '\x02') + "F:";
    // The search starts at the database's first sector, so the same three bytes in a volume's data
    // cannot match.
    auto at = std::search(bytes.begin() + 129024 * 512, bytes.end(), hint.begin(), hint.end());
    ASSERT_NE(at, bytes.end());
    UseDisks({"ldm_mbr"}, {path});
    // The LDM partition itself gets no letter; a basic disk beside it serves one.
    disks_.reset();
    disks_ = std::make_unique<ScopedDisks>(path + ":" + FixturePath("disk_mbr.img"));
    char letter = 0;
    // Bit 0 of the mask is A, so C is bit 2; the loop stops at the first letter in use.
    for (char c = 'C'; c <= 'Z' && !letter; ++c)
        if (GetLogicalDrives() & (1u << (c - 'A'))) letter = c;
    ASSERT_NE(letter, 0) << "the mount manager serves no drive";
    // at[0] is the count byte and stays 2; only the letter changes, so the record keeps its
    // length.
    at[1] = static_cast<uint8_t>(letter);
    WriteWholeFile(path, bytes);
    ULARGE_INTEGER available{}, total{}, free{};
    std::string root = std::string(1, letter) + ":\\";
    ASSERT_TRUE(GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free));

    ASSERT_EQ(Build(0), 1);
    const PartitionNode* fat = Head(0)->next;
    EXPECT_EQ(std::string(fat->name), std::string(1, letter) + ": DYNFAT     ");
    // The sizes are those of the drive behind the letter, here a volume of the other disk, not of
    // the LDM volume that carries the hint.
    EXPECT_EQ(fat->totalBytes, total.QuadPart);
    EXPECT_EQ(fat->freeBytes, free.QuadPart);
    EXPECT_EQ(fat->usedBytes, total.QuadPart - free.QuadPart);
    // The volume without a hint keeps its placeholder and no sizes.
    const PartitionNode* ntfs = fat->next->next;
    EXPECT_EQ(std::string(ntfs->name), "(*)DYNNTFS");
    EXPECT_EQ(ntfs->totalBytes, 0u);
}

// The result is a truth value, the reverse of strncmp: 1 means equal in the first n characters. A
// count of zero or less gives 0, even for identical strings.
TEST(LdmReader, CompareNoCaseN) {
    EXPECT_EQ(CompareNoCaseN("abc", "ABD", 2), 1);
    EXPECT_EQ(CompareNoCaseN("abc", "ABD", 3), 0);
    EXPECT_EQ(CompareNoCaseN("abc", "abc", 0), 0);
    EXPECT_EQ(CompareNoCaseN("abc", "abc", -1), 0);
}

TEST_F(DynamicDiskTest, UnreadableDatabaseGivesTheFallbackNode) {
    struct Case {
        const char* what;
        uint64_t offset;
        std::string bytes;
    };
    // Each patch overwrites bytes in place from its offset. The second starts at 3072 + 48 = 3120
    // and replaces the first eight characters of the id, leaving the rest.
    const Case cases[] = {
        {"damaged header magic", 3072, "X"},
        {"no disk record for the header's disk id", 3072 + 0x30, "ffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedMessageBoxes boxes;
        UseDisks({"ldm_mbr"}, {PatchedDiskCopy(dir, "ldm_mbr", c.offset, c.bytes)});
        // The return value reports failure, yet the list is not left empty: one fallback node
        // stands for the disk.
        EXPECT_EQ(Build(0), 0);
        auto nodes = NodesOf(Head(0));
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].kind, kKindDynamicUnreadable);
        EXPECT_EQ(nodes[0].name, "Dynamic disk,unsupported.");
        EXPECT_TRUE(boxes.calls().empty());
        // disks_ is a member and would outlive dir, so the environment is restored before the
        // temporary directory goes out of scope.
        disks_.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(DynamicDiskTest, RefusesBadArguments) {
    UseDisks({"ldm_mbr"});
    ScopedMessageBoxes boxes;
    EXPECT_EQ(BuildDynamicDiskPartitionList(0, kStyleDynamicMbr, 0, 131072, Head(0), model().HeadSnapshot()), 0);
    EXPECT_EQ(BuildDynamicDiskPartitionList(0, kStyleDynamicMbr, 512, 131072, nullptr, model().HeadSnapshot()), 0);
    EXPECT_EQ(BuildDynamicDiskPartitionList(5, kStyleDynamicMbr, 512, 131072, Head(0), model().HeadSnapshot()), 0);
    std::vector<std::string> texts;
    for (const auto& call : boxes.calls()) texts.push_back(call.text);
    // Comparing the whole list checks that each call gave exactly one message, in call order.
    EXPECT_EQ(texts, (std::vector<std::string>{"Byte per sector error.", "Invalid pointer.", "Open device failed."}));
    // Refused arguments return before the fallback, so not even that node is added.
    EXPECT_TRUE(NodesOf(Head(0)).empty());
    // A style that is not dynamic goes straight to the fallback.
    EXPECT_EQ(BuildDynamicDiskPartitionList(0, kStyleBasicMbr, 512, 131072, Head(0), model().HeadSnapshot()), 0);
    ASSERT_EQ(NodesOf(Head(0)).size(), 1u);
    EXPECT_EQ(NodesOf(Head(0))[0].kind, kKindDynamicUnreadable);
}

TEST_F(DynamicDiskTest, ReadAllLdmRecordsEveryDynamicDisk) {
    UseDisks({"ldm_mbr", "ldm_gpt"});
    ScopedMessageBoxes boxes;
    EXPECT_EQ(ReadAllLdmDatabases(), 1);
    // 129024 + 2048 = 131072: on the MBR disk the database ends with the disk, while on the GPT
    // disk it starts at sector 34.
    EXPECT_EQ(g_LdmDatabaseStart[0], 129024u);
    EXPECT_EQ(g_LdmDatabaseSize[0], 2048u);
    EXPECT_EQ(g_LdmDatabaseStart[1], 34u);
    EXPECT_EQ(g_LdmDatabaseSize[1], 2048u);
    EXPECT_TRUE(boxes.calls().empty());
    // A disk whose header fails stops the pass with its message after the reader's own.
    g_DiskGeometry[1].totalSectors = 1000;
    EXPECT_EQ(ReadAllLdmDatabases(), 0);
    ASSERT_FALSE(boxes.calls().empty());
    EXPECT_EQ(boxes.calls().back().text, "Get LDM struct of disk 1 error.");
    // A requested stop is taken before the first disk and clears the job flags.
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    EXPECT_EQ(ReadAllLdmDatabases(), 0);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(g_bJobRunning, 0);
    // The first pass left 129024 here, so a stopped pass does not leave old results standing.
    EXPECT_EQ(g_LdmDatabaseStart[0], 0u);
}

}  // namespace
