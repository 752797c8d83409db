// The disk-style builders: MBR/GPT conversions on models built in memory (node kinds, found entries
// with their letters and file-system codes, the 128-entry limit), the dynamic-to-basic builder's
// checks and gap nodes, and the same builder on the start-up scan of the LDM fixtures, whose found
// entries must be the volume pieces the fixtures were made with.
#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/LdmReader.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "ldm_oracle.h"
#include "model_fixture.h"
#include "scan_support.h"
#include "support/support.h"

namespace {

struct NodeView {
    uint64_t start, end, length;
    int kind;
    std::string name, fileSystem;
    bool operator==(const NodeView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NodeView& n) {
    return out << "{" << n.start << ".." << n.end << " #" << n.length << " kind " << n.kind << " [" << n.name << "] ["
               << n.fileSystem << "]}";
}

std::vector<NodeView> StyleNodesOf(const LayoutSnapshot* snapshot, int slot) {
    std::vector<NodeView> nodes;
    const PartitionNode* head = snapshot->disks[slot].listHead;
    for (const PartitionNode* n = head ? head->next : nullptr; n; n = n->next)
        nodes.push_back({n->start, n->end, n->length, n->kind, n->name, n->fileSystem});
    return nodes;
}

std::vector<int> KindsOf(const LayoutSnapshot* snapshot, int slot) {
    std::vector<int> kinds;
    for (const NodeView& node : StyleNodesOf(snapshot, slot)) kinds.push_back(node.kind);
    return kinds;
}

int UsedFound(const OperationRecord& record) {
    int used = 0;
    while (used < kFoundPartitionSlots && (record.found[used].u64FoundStart || record.found[used].u64FoundLength))
        ++used;
    return used;
}

class StyleOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        g_bGptSupported = 1;
        g_bDynamicConversionQueued = 0;
        // Disk 0 MBR: a lettered NTFS primary, a FAT32 primary without letter, an extended partition
        // with a FAT12 logical, lost space and free space, an ext2 primary.
        DiskEntry& mbr = AddDisk(model().HeadSnapshot(), 0, 1'000'000);
        AddNode(mbr.listHead, 0, 2048, 40960, kKindPrimary, "C: SYSTEM", "NTFS");
        AddNode(mbr.listHead, 0, 43008, 40960, kKindPrimary, "(*)DATA", "fat32");
        AddNode(mbr.listHead, 0, 83968, 40960, kKindExtended, "(*)", "Extended");
        AddNode(mbr.listHead, 0, 84031, 40897, kKindLogical, "(*)SMALL", "FAT12");
        AddNode(mbr.listHead, 0, 124928, 10000, kKindLost, "(*)", "Unallocated");
        AddNode(mbr.listHead, 0, 134928, 100000, kKindMbrFree, "(*)", "Unallocated");
        AddNode(mbr.listHead, 0, 234928, 50000, kKindPrimary, "(*)LINUX", "ext2");
        g_DiskGeometry[0].bytesPerSector = 512;
        g_DiskGeometry[0].totalSectors = 1'000'000;
        SetSelectedRowName("Disk 0");
    }
    const OperationRecord& Record() { return *model().NewestSnapshot()->record; }
    uint8_t queued_ = 0;
    testsupport::ScopedMessageBoxes boxes_;
};

TEST_F(StyleOperationsTest, MbrToGptAndBackChangeTheKindsAndListThePartitions) {
    AddUndoneOperation();
    ASSERT_EQ(model().AddConvertDiskStyleOperation(0, 19, "488.28 MB", &queued_), 0);
    EXPECT_EQ(queued_, 1);
    EXPECT_FALSE(g_bCanRedo);
    EXPECT_EQ(model().UndoneChain()->next, nullptr);
    const OperationRecord& toGpt = Record();
    EXPECT_EQ(toGpt.nKind, 19);
    EXPECT_STREQ(toGpt.szListText, "1 . Convert disk 0 from MBR to GPT.");
    EXPECT_EQ(toGpt.nSourceDisk, 0);
    EXPECT_EQ(toGpt.nTargetDisk, -1);
    EXPECT_EQ(toGpt.bDiskLevel, 1);
    EXPECT_EQ(toGpt.nBytesPerSector, 512);
    EXPECT_EQ(toGpt.nSourceStyle, kStyleBasicMbr);
    EXPECT_STREQ(toGpt.szSelectedName, "Disk 0");
    EXPECT_STREQ(toGpt.szSizeText, "488.28 MB");
    EXPECT_STREQ(toGpt.szNewSizeText, "488.28 MB");
    EXPECT_EQ(model().NewestSnapshot()->disks[0].style, kStyleBasicGpt);
    EXPECT_EQ(KindsOf(model().NewestSnapshot(), 0),
              (std::vector<int>{kKindGptData, kKindGptData, kKindExtended, kKindGptData, kKindGptFree, kKindGptFree,
                                kKindGptData}));
    // Positions and names stay; the head snapshot keeps the MBR kinds.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(StyleNodesOf(model().NewestSnapshot(), 0)[i].start, StyleNodesOf(model().HeadSnapshot(), 0)[i].start);
        EXPECT_EQ(StyleNodesOf(model().NewestSnapshot(), 0)[i].name, StyleNodesOf(model().HeadSnapshot(), 0)[i].name);
    }
    EXPECT_EQ(model().HeadSnapshot()->disks[0].style, kStyleBasicMbr);
    EXPECT_EQ(KindsOf(model().HeadSnapshot(), 0)[0], kKindPrimary);

    // Found: the four partitions in list order; NTFS 3, fat32 in lower case 2, FAT12 1, ext2 0.
    ASSERT_EQ(UsedFound(toGpt), 4);
    const uint64_t starts[] = {2048, 43008, 84031, 234928};
    const uint64_t lengths[] = {40960, 40960, 40897, 50000};
    const int codes[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(toGpt.found[i].u64FoundStart, starts[i]) << i;
        EXPECT_EQ(toGpt.found[i].u64FoundLength, lengths[i]) << i;
        EXPECT_EQ(toGpt.found[i].nFsCode, codes[i]) << i;
    }
    // The lettered partition keeps its letter; each other one gets its own free letter.
    EXPECT_EQ(toGpt.found[0].chWantedLetter, 'C');
    std::set<uint8_t> letters;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(toGpt.found[i].chWantedLetter >= 'C' && toGpt.found[i].chWantedLetter <= 'Z') << i;
        letters.insert(toGpt.found[i].chWantedLetter);
    }
    EXPECT_EQ(letters.size(), 4u) << "no letter is promised to two partitions";

    ASSERT_EQ(model().AddConvertDiskStyleOperation(0, 20, "488.28 MB", &queued_), 0);
    const OperationRecord& toMbr = Record();
    EXPECT_STREQ(toMbr.szListText, "2 . Convert disk 0 from GPT to MBR.");
    EXPECT_EQ(toMbr.nSourceStyle, kStyleBasicGpt);
    EXPECT_EQ(model().NewestSnapshot()->disks[0].style, kStyleBasicMbr);
    // The logical partition comes back as a primary one, the lost space as free space.
    EXPECT_EQ(KindsOf(model().NewestSnapshot(), 0),
              (std::vector<int>{kKindPrimary, kKindPrimary, kKindExtended, kKindPrimary, kKindMbrFree, kKindMbrFree,
                                kKindPrimary}));
    EXPECT_EQ(UsedFound(toMbr), 4);
    EXPECT_EQ(model().GetPendingOperationCount(), 2);
}

TEST_F(StyleOperationsTest, OtherKindsMakeTheDiskRawAndGptReservedIsListed) {
    ASSERT_EQ(model().AddConvertDiskStyleOperation(0, 21, "", &queued_), 0);
    EXPECT_STREQ(Record().szListText, "1 . Convert disk 0 from GPT to MBR.");
    EXPECT_EQ(Record().nKind, 21);
    EXPECT_EQ(model().NewestSnapshot()->disks[0].style, kStyleRaw);
    EXPECT_EQ(KindsOf(model().NewestSnapshot(), 0), std::vector<int>(7, kKindRawFree));
    EXPECT_EQ(UsedFound(Record()), 0);
    model().DiscardAllOperations();

    // A GPT disk: the reserved partition is listed and keeps its kind in either direction.
    DiskEntry& gpt = AddDisk(model().HeadSnapshot(), 1, 500'000, kStyleBasicGpt);
    AddNode(gpt.listHead, 1, 34, 32734, kKindGptReserved, "(*)", "Other");
    AddNode(gpt.listHead, 1, 32768, 40960, kKindGptData, "E: ONE", "NTFS");
    g_DiskGeometry[1].bytesPerSector = 512;
    ASSERT_EQ(model().AddConvertDiskStyleOperation(1, 20, "", &queued_), 0);
    EXPECT_EQ(KindsOf(model().NewestSnapshot(), 1), (std::vector<int>{kKindGptReserved, kKindPrimary}));
    ASSERT_EQ(UsedFound(Record()), 2);
    EXPECT_EQ(Record().found[0].u64FoundStart, 34u);
    EXPECT_EQ(Record().found[1].chWantedLetter, 'E');
}

TEST_F(StyleOperationsTest, FoundListHoldsAtMost128Partitions) {
    DiskEntry& gpt = AddDisk(model().HeadSnapshot(), 1, 2'000'000, kStyleBasicGpt);
    for (int i = 0; i < 130; ++i) AddNode(gpt.listHead, 1, 2048 + 4096ull * i, 4096, kKindGptData, "(*)P", "NTFS");
    g_DiskGeometry[1].bytesPerSector = 512;
    ASSERT_EQ(model().AddConvertDiskStyleOperation(1, 20, "", &queued_), 0);
    ASSERT_EQ(UsedFound(Record()), 128);
    EXPECT_EQ(Record().found[127].u64FoundStart, 2048 + 4096ull * 127);
    EXPECT_EQ(KindsOf(model().NewestSnapshot(), 1), std::vector<int>(130, kKindPrimary));
}

TEST_F(StyleOperationsTest, BadSlotsAndRefusalsQueueNothing) {
    struct Case {
        const char* what;
        std::function<int()> build;
        int result;
        std::string message;
    } cases[] = {
        {"style conversion, negative slot", [&] { return model().AddConvertDiskStyleOperation(-1, 19, "", &queued_); },
         -1, "Invalid disk ID."},
        {"style conversion, slot 64", [&] { return model().AddConvertDiskStyleOperation(64, 20, "", &queued_); }, -1,
         "Invalid disk ID."},
        {"to basic, negative slot",
         [&] { return model().AddConvertDynamicToBasicOperation(-1, 30, kStyleDynamicMbr, "", &queued_); }, 0,
         "Invalid disk ID."},
        {"to basic, a basic style",
         [&] { return model().AddConvertDynamicToBasicOperation(0, 30, kStyleBasicMbr, "", &queued_); }, 0,
         "Failed to convert the specified dynamic disk."},
        {"to basic, a disk without nodes",
         [&] { return model().AddConvertDynamicToBasicOperation(5, 30, kStyleDynamicMbr, "", &queued_); }, 0,
         "Failed to convert the specified dynamic disk.Append new dynamic disk inode failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddUndoneOperation();
        const size_t before = boxes_.calls().size();
        queued_ = 7;
        EXPECT_EQ(c.build(), c.result);
        // A bad slot keeps the undone operations; every later refusal comes after they were cleared.
        EXPECT_EQ(model().UndoneChain()->next != nullptr, c.message == "Invalid disk ID.");
        // The queued flag is cleared once the checks before the node check have passed.
        EXPECT_EQ(queued_, c.message.find("inode") != std::string::npos ? 0 : 7);
        model().ClearUndoneOperations();
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
        EXPECT_FALSE(g_bCanUndo);
        EXPECT_EQ(g_bCanRedo, c.message == "Invalid disk ID.") << "the published state follows the undone chain";
        EXPECT_FALSE(g_bDynamicConversionQueued);
        ASSERT_EQ(boxes_.calls().size(), before + 1);
        EXPECT_EQ(boxes_.calls().back().text, c.message);
    }
    // A GPT dynamic disk anywhere on a system without GPT support refuses any conversion.
    g_DiskStyle[9] = kStyleDynamicGpt;
    g_bGptSupported = 0;
    EXPECT_EQ(model().AddConvertDynamicToBasicOperation(0, 30, kStyleDynamicMbr, "", &queued_), 0);
    EXPECT_EQ(boxes_.calls().back().text,
              "This dynamic disk is GPT style.This windows operating system DOES NOT support GPT partition style.");
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    // A dynamic disk whose database cannot be read: the reader's message, nothing queued.
    g_bGptSupported = 1;
    g_DiskStyle[9] = kStyleDynamicMbr;
    const size_t before = boxes_.calls().size();
    EXPECT_EQ(model().AddConvertDynamicToBasicOperation(0, 30, kStyleDynamicMbr, "", &queued_), 0);
    EXPECT_GT(boxes_.calls().size(), before);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
}

TEST_F(StyleOperationsTest, DynamicToBasicFillsOnlyWideGapsBetweenVolumes) {
    // A dynamic MBR disk as its list shows it: a free head node short of the first volume, volumes
    // 4,000 and 4,001 sectors apart, two overlapping volumes (a damaged database) and a free tail.
    DiskEntry& dynamic = AddDisk(model().HeadSnapshot(), 2, 200'000, kStyleDynamicMbr);
    AddNode(dynamic.listHead, 2, 63, 1985, kKindMbrFree, "(*)", "Unallocated");
    AddNode(dynamic.listHead, 2, 10000, 20000, kKindPrimary, "F: ONE", "FAT16");  // ends 29999
    AddNode(dynamic.listHead, 2, 33999, 10000, kKindPrimary, "(*)TWO", "NTFS");   // 4,000 after: ends 43998
    AddNode(dynamic.listHead, 2, 47999, 10000, kKindPrimary, "(*)THREE", "NTFS");  // 4,001 after: ends 57998
    AddNode(dynamic.listHead, 2, 57000, 10000, kKindPrimary, "(*)FOUR", "NTFS");   // overlaps: ends 66999
    AddNode(dynamic.listHead, 2, 67000, 133'000, kKindMbrFree, "(*)", "Unallocated");
    g_DiskGeometry[2].bytesPerSector = 512;
    AddUndoneOperation();
    ASSERT_EQ(model().AddConvertDynamicToBasicOperation(2, 30, kStyleDynamicMbr, "97.66 MB", &queued_), 1);
    EXPECT_EQ(model().UndoneChain()->next, nullptr);
    EXPECT_EQ(queued_, 1);
    EXPECT_TRUE(g_bDynamicConversionQueued);
    EXPECT_TRUE(model().HasConvertToBasicOperation());
    EXPECT_TRUE(boxes_.calls().empty());

    const OperationRecord& record = Record();
    EXPECT_EQ(record.nKind, 30);
    EXPECT_STREQ(record.szListText, "1 . Convert disk 2 from dynamic disk to basic disk.");
    EXPECT_EQ(record.nSourceDisk, 2);
    EXPECT_EQ(record.nTargetDisk, 2);
    EXPECT_EQ(record.bDiskLevel, 0);
    EXPECT_EQ(record.nSourceStyle, kStyleDynamicMbr);
    EXPECT_STREQ(record.szSizeText, "97.66 MB");
    EXPECT_EQ(model().NewestSnapshot()->disks[2].style, kStyleBasicMbr);
    ASSERT_EQ(UsedFound(record), 4);
    EXPECT_EQ(record.found[0].chWantedLetter, 'F');
    EXPECT_EQ(record.found[0].nFsCode, 1);
    EXPECT_EQ(record.found[3].u64FoundStart, 57000u);

    const std::vector<NodeView> want = {
        {63, 2047, 1985, kKindMbrFree, "(*)", "Unallocated"},
        {2048, 9999, 7952, kKindMbrFree, "(*)", "Unallocated"},
        {10000, 29999, 20000, kKindPrimary, "F: ONE", "FAT16"},
        {33999, 43998, 10000, kKindPrimary, "(*)TWO", "NTFS"},
        {43999, 47998, 4000, kKindMbrFree, "(*)", "Unallocated"},
        {47999, 57998, 10000, kKindPrimary, "(*)THREE", "NTFS"},
        {57000, 66999, 10000, kKindPrimary, "(*)FOUR", "NTFS"},
        {67000, 199'999, 133'000, kKindMbrFree, "(*)", "Unallocated"},
    };
    EXPECT_EQ(StyleNodesOf(model().NewestSnapshot(), 2), want);
    const PartitionNode* gap = model().NewestSnapshot()->disks[2].listHead->next->next->next->next->next;
    EXPECT_EQ(gap->uid, 0u);
    EXPECT_EQ(gap->tableSector, 43999u);
    EXPECT_EQ(gap->totalBytes, 4000u * 512);
    EXPECT_EQ(gap->isNewPartition, 1);
    EXPECT_EQ(gap->disk, 2);

    // The same disk shown as dynamic GPT gets GPT free nodes and becomes basic GPT.
    model().DiscardAllOperations();
    EXPECT_FALSE(g_bDynamicConversionQueued);
    ASSERT_EQ(model().AddConvertDynamicToBasicOperation(2, 30, kStyleDynamicGpt, "", &queued_), 1);
    EXPECT_EQ(model().NewestSnapshot()->disks[2].style, kStyleBasicGpt);
    EXPECT_EQ(StyleNodesOf(model().NewestSnapshot(), 2)[4].kind, kKindGptFree);
}

// The dynamic-to-basic builder on the LDM fixtures as the start-up scan reads them.
class DynamicScanTest : public scantest::ScanTest {
protected:
    void Scan(const std::vector<std::string>& fixtures) {
        std::string list;
        for (size_t i = 0; i < fixtures.size(); ++i)
            list += (i ? ":" : "") + dir_.CopyFixture(fixtures[i] + ".img");
        disks_.reset();  // the previous scope restores the environment first
        disks_ = std::make_unique<testsupport::ScopedDisks>(list);
        ASSERT_EQ(scantest::RunScan(), 1u);
    }
    std::unique_ptr<testsupport::ScopedDisks> disks_;
};

TEST_F(DynamicScanTest, FoundEntriesAreTheVolumePiecesOfTheDisk) {
    struct Case {
        std::vector<std::string> fixtures;
        int slot;
    } cases[] = {{{"ldm_mbr"}, 0}, {{"ldm_gpt"}, 0}, {{"ldm_pair_a", "ldm_pair_b"}, 0},
                 {{"ldm_pair_a", "ldm_pair_b"}, 1}, {{"ldm_span_a", "ldm_span_b"}, 1}};
    for (const Case& c : cases) {
        const std::string fixture = c.fixtures[c.slot];
        SCOPED_TRACE(fixture);
        Scan(c.fixtures);
        const int style = g_DiskStyle[c.slot];
        ASSERT_TRUE(style == kStyleDynamicMbr || style == kStyleDynamicGpt) << scantest::Describe(c.slot);
        uint8_t queued = 0;
        ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(c.slot, 30, style, "64.00 MB", &queued), 1)
            << (boxes_.calls().empty() ? "" : boxes_.calls().back().text);
        const OperationRecord& record = *g_MyPartition.NewestSnapshot()->record;
        EXPECT_EQ(record.nSourceStyle, style);
        EXPECT_EQ(g_MyPartition.NewestSnapshot()->disks[c.slot].style,
                  style == kStyleDynamicGpt ? kStyleBasicGpt : kStyleBasicMbr);
        // Every piece of the fixture's volumes on this disk, in start order, with its file system.
        auto info = ldmtest::ReadInfo(fixture);
        std::vector<std::vector<std::string>> pieces;
        for (int n = 1; info.count("piece." + std::to_string(n)); ++n)
            pieces.push_back(ldmtest::Fields(info["piece." + std::to_string(n)]));
        ASSERT_EQ(UsedFound(record), static_cast<int>(pieces.size())) << scantest::Describe(c.slot);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const FoundPartition& found = record.found[i];
            EXPECT_EQ(found.u64FoundStart, std::stoull(pieces[i][0])) << i;
            EXPECT_EQ(found.u64FoundLength, std::stoull(pieces[i][1])) << i;
            EXPECT_EQ(found.nFsCode, pieces[i][3] == "NTFS" ? 3 : pieces[i][3] == "FAT16" ? 1 : 0) << i;
            // A volume shown with a letter keeps it; the others get a letter of their own.
            const PartitionNode* node = g_MyPartition.HeadSnapshot()->disks[c.slot].listHead->next;
            while (node && node->start != found.u64FoundStart) node = node->next;
            ASSERT_NE(node, nullptr);
            if (node->name[1] == ':')
                EXPECT_EQ(std::toupper(found.chWantedLetter), std::toupper(node->name[0])) << i;
            else
                EXPECT_TRUE(found.chWantedLetter >= 'C' && found.chWantedLetter <= 'Z') << i;
        }
        // The database positions were read again for the conversion.
        EXPECT_EQ(g_LdmDatabaseStart[c.slot], ldmtest::InfoNumber(info, "db_start"));
        // The converted disk's list: the scanned one with every gap over 4,000 sectors between two
        // nodes filled, and nothing else changed.
        const std::vector<NodeView> scanned = StyleNodesOf(g_MyPartition.HeadSnapshot(), c.slot);
        std::vector<NodeView> want;
        for (size_t i = 0; i < scanned.size(); ++i) {
            want.push_back(scanned[i]);
            if (i + 1 < scanned.size() && scanned[i + 1].start > scanned[i].end + 4000) {
                const uint64_t start = scanned[i].end + 1, end = scanned[i + 1].start - 1;
                want.push_back({start, end, end - start + 1, style == kStyleDynamicGpt ? kKindGptFree : kKindMbrFree,
                                "(*)", "Unallocated"});
            }
        }
        EXPECT_EQ(StyleNodesOf(g_MyPartition.NewestSnapshot(), c.slot), want);
        g_MyPartition.FreeModel();
    }
}

// (start, length) of every entry sgdisk lists.
std::vector<std::pair<uint64_t, uint64_t>> SgdiskEntries(const std::string& image) {
    std::istringstream out(testsupport::RunCommand("sgdisk -p " + testsupport::ShellQuote(image) + " 2>/dev/null"));
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    std::string line;
    bool table = false;
    while (std::getline(out, line)) {
        if (line.rfind("Number", 0) == 0) {
            table = true;
            continue;
        }
        std::istringstream fields(line);
        uint64_t number = 0, start = 0, end = 0;
        if (table && fields >> number >> start >> end) entries.emplace_back(start, end - start + 1);
    }
    return entries;
}

TEST_F(DynamicScanTest, DynamicGptEntriesAreTheDisksTableEntries) {
    Scan({"ldm_mbr", "ldm_gpt"});
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(0, 30, kStyleDynamicMbr, "", &queued), 1);
    // Only the dynamic GPT disk has entries; they are its GPT entries as sgdisk reads them.
    EXPECT_EQ(g_DynamicGptEntries[0]->next, nullptr);
    std::vector<std::pair<uint64_t, uint64_t>> collected;
    std::vector<GUID> types;
    for (const GptEntryNode* node = g_DynamicGptEntries[1]->next; node; node = node->next) {
        EXPECT_EQ(node->disk, 1);
        collected.emplace_back(node->start, node->length);
        types.push_back(node->type);
    }
    const auto wanted = SgdiskEntries(testsupport::FixturePath("ldm_gpt.img"));
    ASSERT_EQ(wanted.size(), 2u);
    EXPECT_EQ(collected, wanted);
    const GUID metadata = {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
    const GUID data = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
    ASSERT_EQ(types.size(), 2u);
    EXPECT_TRUE(IsEqualGuidValue(types[0], metadata));
    EXPECT_TRUE(IsEqualGuidValue(types[1], data));
    // A second builder call collects them afresh instead of appending them twice.
    g_MyPartition.DropLastOperation();
    ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(1, 30, kStyleDynamicGpt, "", &queued), 1);
    int count = 0;
    for (const GptEntryNode* node = g_DynamicGptEntries[1]->next; node; node = node->next) ++count;
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(boxes_.calls().empty());
}

}  // namespace
