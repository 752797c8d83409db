// Extended partitions whose logical partitions were deleted: an EBR whose logical entry is empty
// but whose link leads on is a sound chain. The start-up scan asks nothing, leaves the disk as it
// is and lists every logical partition behind it, as mmls does; chains that really are broken
// still ask.
#include <set>

#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::Sha256OfFile;
using testsupport::ShellQuote;

namespace {

constexpr char kQuestion[] =
    "Detected a error in the partition table,Invalid extended partition,Fix the problem right now?";

constexpr uint64_t kExtendedStart = 8192;
constexpr uint64_t kDiskSectors = 40960;

// A primary and an extended partition of three logical partitions, whose EBRs sfdisk puts at
// 8192, 14336 and 20480.
std::string BuildThreeLogicals(const testsupport::TempDir& dir, const std::string& name) {
    return MakeDisk(dir, name, kDiskSectors,
                    "label: dos\nstart=2048, size=4096, type=7\nstart=8192, size=30000, type=5\n"
                    "start=10240, size=4096, type=7\nstart=16384, size=4096, type=7\n"
                    "start=22528, size=4096, type=7\n");
}

// The EBRs of the chain in link order.
std::vector<uint64_t> EbrSectors(const std::string& image) {
    std::vector<uint64_t> ebrs{kExtendedStart};
    for (;;) {
        uint32_t link = Le32At(ReadBytes(image, ebrs.back() * 512 + 462 + 8, 4), 0);
        if (link == 0 || ebrs.size() > 8) return ebrs;
        ebrs.push_back(kExtendedStart + link);
    }
}

// Empties an EBR's logical entry, as deleting its partition does; its link stays.
void DeleteLogicalOf(const std::string& image, uint64_t ebr) { PatchBytes(image, ebr * 512 + 446, std::vector<uint8_t>(16, 0)); }

// (start, length) of every partition mmls lists: the rows whose slot is a table:entry pair.
std::set<std::pair<uint64_t, uint64_t>> MmlsPartitions(const std::string& image) {
    std::set<std::pair<uint64_t, uint64_t>> parts;
    std::istringstream lines(RunCommand("mmls " + ShellQuote(image)));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string row, slot;
        uint64_t start = 0, end = 0, length = 0;
        if (!(words >> row >> slot >> start >> end >> length)) continue;
        if (slot.size() == 7 && slot[3] == ':') parts.insert({start, length});
    }
    return parts;
}

std::set<std::pair<uint64_t, uint64_t>> ModelPartitions(int slot) {
    std::set<std::pair<uint64_t, uint64_t>> parts;
    for (PartitionNode* node : Partitions(slot)) parts.insert({node->start, node->length});
    return parts;
}

class DeletedLogicalTest : public ScanTest {};

}  // namespace

TEST_F(DeletedLogicalTest, ChainWithAnEmptyLogicalEntryIsListedAsMmlsListsIt) {
    if (RunCommand("command -v mmls").empty()) GTEST_SKIP() << "mmls is not installed";
    struct Case {
        const char* name;
        std::vector<size_t> deleted;  // positions in the chain whose logical entry is emptied
        std::vector<uint64_t> logicals;
    };
    const Case cases[] = {
        {"first", {0}, {16384, 22528}},
        {"middle", {1}, {10240, 22528}},
        {"last", {2}, {10240, 16384}},
        {"first_and_middle", {0, 1}, {22528}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = BuildThreeLogicals(dir_, std::string(c.name) + ".img");
        const std::vector<uint64_t> ebrs = EbrSectors(image);
        ASSERT_EQ(ebrs.size(), 3u);
        for (size_t at : c.deleted) DeleteLogicalOf(image, ebrs[at]);
        const std::string before = Sha256OfFile(image);
        const std::set<std::pair<uint64_t, uint64_t>> oracle = MmlsPartitions(image);

        const size_t asked = boxes_.calls().size();
        boxes_.Answer(IDOK);  // an OK would remove the extended entry, were the question asked
        ScopedDisks disks(image);
        ASSERT_EQ(RunScan(), 1u);
        EXPECT_EQ(boxes_.calls().size(), asked) << boxes_.calls().back().text;
        EXPECT_EQ(Sha256OfFile(image), before);
        EXPECT_EQ(ModelPartitions(0), oracle) << Describe(0);
        // The logical partitions keep their numbers in chain order, the deleted ones not counted.
        std::vector<uint64_t> logicals;
        int number = 0;
        for (PartitionNode* node : Partitions(0)) {
            if (node->kind != kKindLogical) continue;
            logicals.push_back(node->start);
            EXPECT_EQ(node->entryIndex, ++number) << node->start;
        }
        EXPECT_EQ(logicals, c.logicals) << Describe(0);
        g_MyPartition.FreeModel();
    }
}

TEST_F(DeletedLogicalTest, EmptyFirstEntryWhoseLinkLeadsNowhereStillAsks) {
    struct Case {
        const char* why;
        std::function<void(const std::string&, const std::vector<uint64_t>&)> damage;
    };
    const Case cases[] = {
        {"link past the extended partition",
         [](const std::string& image, const std::vector<uint64_t>& ebrs) {
             // A sound-looking EBR inside the disk, just past the extended partition's 30,000 sectors.
             PutTableEntry(image, kExtendedStart + 30000, 0, 0x07, 1, 100);
             PutTableEntry(image, ebrs[0], 1, 0x05, 30000, 2048);
         }},
        {"link past the disk",
         [](const std::string& image, const std::vector<uint64_t>& ebrs) {
             PutTableEntry(image, ebrs[0], 1, 0x05, uint32_t(kDiskSectors), 2048);
         }},
        {"next EBR without its signature",
         [](const std::string& image, const std::vector<uint64_t>& ebrs) {
             PatchBytes(image, ebrs[1] * 512 + 510, {0, 0});
         }},
        {"empty EBRs linking back to an earlier one",
         [](const std::string& image, const std::vector<uint64_t>& ebrs) {
             DeleteLogicalOf(image, ebrs[1]);
             DeleteLogicalOf(image, ebrs[2]);
             PutTableEntry(image, ebrs[2], 1, 0x05, uint32_t(ebrs[1] - kExtendedStart), 2048);
         }},
        {"chain whose every logical entry is empty",
         [](const std::string& image, const std::vector<uint64_t>& ebrs) {
             for (uint64_t ebr : ebrs) DeleteLogicalOf(image, ebr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string image = BuildThreeLogicals(dir_, "broken.img");
        const std::vector<uint64_t> ebrs = EbrSectors(image);
        ASSERT_EQ(ebrs.size(), 3u);
        DeleteLogicalOf(image, ebrs[0]);
        c.damage(image, ebrs);
        const std::string before = Sha256OfFile(image);
        const size_t asked = boxes_.calls().size();
        boxes_.Answer(IDCANCEL);
        ScopedDisks disks(image);
        ASSERT_EQ(RunScan(), 1u);
        ASSERT_EQ(boxes_.calls().size(), asked + 1);
        EXPECT_EQ(boxes_.calls().back().text, kQuestion);
        EXPECT_EQ(Sha256OfFile(image), before) << "Cancel changes nothing";
        g_MyPartition.FreeModel();
    }
}
