// Free nodes of the MBR and GPT lists on disks built by sfdisk: the 4,000-sector gap threshold,
// the leading free sector (2048 on MBR, 34 on GPT) and the trailing space against the cylinder
// capacity. The 40,960-sector disks have two cylinders of 255 x 63 sectors: capacity 32,130.
#include "scan_support.h"

using namespace scantest;
using testsupport::ScopedDisks;

namespace {

constexpr uint64_t kThresholdDiskSectors = 40960;

std::string Compact(int slot) {
    std::string text;
    for (PartitionNode* node : Nodes(slot)) {
        if (!text.empty()) text += ",";
        text += std::to_string(node->kind) + ":" + std::to_string(node->start) + "-" + std::to_string(node->end);
    }
    return text;
}

struct Case {
    const char* what;
    const char* table;  // sfdisk script lines after the label
    const char* expected;
};

class ThresholdTest : public ScanTest {
protected:
    void Check(const char* label, const Case& c) {
        SCOPED_TRACE(c.what);
        std::string script = std::string("label: ") + label + "\n" + c.table;
        std::string image = MakeDisk(dir_, "disk.img", kThresholdDiskSectors, script);
        ScopedDisks disks(image);
        ASSERT_EQ(RunScan(), 1u);
        EXPECT_EQ(Compact(0), c.expected);
    }
};

const Case kMbrCases[] = {
    {"lead at 2048, end one short of capacity - 64: nothing free", "start=2048, size=30018, type=7\n", "1:2048-32065"},
    {"end two short of capacity - 64: trailing node", "start=2048, size=30017, type=7\n",
     "1:2048-32064,5:32065-40959"},
    {"lead at 2049: a leading node of one sector", "start=2049, size=1000, type=7\n",
     "5:2048-2048,1:2049-3048,5:3049-40959"},
    {"lead at 4096", "start=4096, size=1000, type=7\n", "5:2048-4095,1:4096-5095,5:5096-40959"},
    {"lead at 63: before the first free sector", "start=63, size=1000, type=7\n", "1:63-1062,5:1063-40959"},
    {"4,000 free sectors between: a gap node", "start=2048, size=1000, type=7\nstart=7048, size=1000, type=7\n",
     "1:2048-3047,5:3048-7047,1:7048-8047,5:8048-40959"},
    {"3,999 free sectors between: none", "start=2048, size=1000, type=7\nstart=7047, size=1000, type=7\n",
     "1:2048-3047,1:7047-8046,5:8047-40959"},
};

const Case kGptCases[] = {
    {"first partition at 2048: 2,014 free sectors, no leading node", "start=2048, size=1000\n",
     "11:2048-3047,15:3048-40959"},
    {"first partition at 4035: leading node of 4,001", "start=4035, size=1000\n", "15:34-4034,11:4035-5034,15:5035-40959"},
    {"first partition at 4034: none", "start=4034, size=1000\n", "11:4034-5033,15:5034-40959"},
    {"4,000 free sectors between", "start=2048, size=1000\nstart=7048, size=1000\n",
     "11:2048-3047,15:3048-7047,11:7048-8047,15:8048-40959"},
    {"3,999 free sectors between", "start=2048, size=1000\nstart=7047, size=1000\n",
     "11:2048-3047,11:7047-8046,15:8047-40959"},
    {"reserved partition listed second still comes first, no leading node",
     "start=2048, size=1000\nstart=34, size=2000, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\n",
     "10:34-2033,11:2048-3047,15:3048-40959"},
};

}  // namespace

TEST_F(ThresholdTest, MbrFreeNodes) {
    for (const Case& c : kMbrCases) Check("dos", c);
}

TEST_F(ThresholdTest, GptFreeNodes) {
    for (const Case& c : kGptCases) {
        std::string table = std::string("first-lba: 34\n") + c.table;
        Check("gpt", {c.what, table.c_str(), c.expected});
    }
}

// Below one cylinder the capacity is 0: no trailing node, and no wrap-around of capacity - 64.
TEST_F(ThresholdTest, DiskSmallerThanACylinderGetsNoTrailingNode) {
    for (const char* label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        std::string script = std::string("label: ") + label + "\nstart=2048, size=1000\n";
        ScopedDisks disks(MakeDisk(dir_, "small.img", 10000, script));
        ASSERT_EQ(RunScan(), 1u);
        EXPECT_EQ(Compact(0), std::string(label) == "dos" ? "1:2048-3047" : "11:2048-3047");
    }
}

TEST_F(ThresholdTest, LeadingNodeOfOneSectorReadsLengthZeroAndGapCountsBothSides) {
    ScopedDisks disks(MakeDisk(dir_, "lead.img", kThresholdDiskSectors,
                               "label: dos\nstart=2049, size=1000, type=7\nstart=7049, size=1000, type=7\n"));
    ASSERT_EQ(RunScan(), 1u);
    std::vector<PartitionNode*> nodes = Nodes(0);
    ASSERT_EQ(nodes.size(), 5u) << Describe(0);
    EXPECT_EQ(nodes[0]->length, 0u);
    EXPECT_EQ(nodes[2]->length, 4000u);
    EXPECT_EQ(nodes[2]->totalBytes, 4000u * 512);
    // The neighbour pass gives a partition the lengths of the free nodes beside it.
    EXPECT_EQ(nodes[1]->freeBefore, 0u);
    EXPECT_EQ(nodes[1]->freeAfter, 4000u);
    EXPECT_EQ(nodes[3]->freeBefore, 4000u);
    EXPECT_EQ(nodes[3]->freeAfter, nodes[4]->length);
    // Unformatted partitions matched to the layout get the placeholder name.
    EXPECT_STREQ(nodes[1]->name, "(*)New Volume");
    EXPECT_STREQ(nodes[1]->fileSystem, "Unformatted");
    EXPECT_EQ(nodes[1]->partitionNumber, 1);
    EXPECT_EQ(nodes[3]->partitionNumber, 2);
}
