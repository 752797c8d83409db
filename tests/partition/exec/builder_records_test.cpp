// Records made by the disk-style builders on the start-up scan of copied fixtures, run by the
// executors that carry them out: the builder and the executor agree on every field they share,
// and the partitions come out at the sectors the builder listed.
#include "copy_fixture.h"

#include "disk/LdmReader.h"
#include "disk/MyPartition.h"
#include "disk/ldm_oracle.h"
#include "disk/scan_support.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DiskStyleOperations.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// "start size" of every partition sfdisk lists on an MBR image, extended containers left out.
std::string SfdiskStartsAndSizes(const std::string& image) {
    // Header lines of the dump carry no start= and so print nothing. The grep drops only lines
    // that end in type=5; a container of another type would stay in the list.
    return RunCommand("sfdisk -d " + ShellQuote(image) +
                      " 2>/dev/null | grep -v 'type=5$' | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\).*/\\1 \\2/p'");
}

// Scan puts copies of fixtures in place as disks and fills g_MyPartition, a builder queues a
// record there, and the executor receives it through NewestSnapshot. The image is then read back
// with outside tools.
class BuilderRecordsTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bGptSupported = 1;
        g_bStopRequested = 0;
        g_nOsMajor = 6;
    }
    void TearDown() override {
        g_MyPartition.FreeModel();
        TableTest::TearDown();
    }
    void Scan(const std::vector<std::string>& fixtures) {
        std::string list;
        paths_.clear();
        for (const auto& fixture : fixtures) {
            paths_.push_back(dir_.CopyFixture(fixture + ".img", fixture + ".img"));
            // A disk's place in the colon-separated list is its number, so fixtures[1] is disk 1
            // and paths_, g_DiskStyle and the slots share one index.
            list += (list.empty() ? "" : ":") + paths_.back();
        }
        disks_.reset();  // the previous scope restores the environment first
        // Without the reset, the new scope would be built before the old one is destroyed, and the
        // old one's restore would then undo the new list.
        disks_ = std::make_unique<ScopedDisks>(list);
        ASSERT_EQ(scantest::RunScan(), 1u);
    }
    std::vector<std::string> paths_;
    std::unique_ptr<ScopedDisks> disks_;
};

TEST_F(BuilderRecordsTest, DynamicToBasicRecordIsCarriedOut) {
    struct Case {
        std::vector<std::string> fixtures;
        int slot;
    } cases[] = {{{"ldm_mbr"}, 0}, {{"ldm_gpt"}, 0}, {{"ldm_pair_a", "ldm_pair_b"}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtures[c.slot]);
        Scan(c.fixtures);
        const int style = g_DiskStyle[c.slot];
        uint8_t queued = 0;
        ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(c.slot, 30, style, "", &queued), 1);

        auto params = std::make_unique<ApplyThreadParams>();
        for (auto& entry : params->lockedDisks) entry = {-1, nullptr};
        // Every disk of the set is opened, not just the converted one. Places left at -1 and null
        // are unused, and the closing loop skips them.
        for (size_t i = 0; i < c.fixtures.size(); ++i)
            params->lockedDisks[i] = {static_cast<int32_t>(i), OpenPhysicalDrive(static_cast<int>(i))};
        const int converted = g_MyPartition.ConvertDynamicToBasic(params.get(), g_MyPartition.NewestSnapshot());
        // Closing comes before the assertion on the result, because a failed ASSERT returns at
        // once and would leave the handles open.
        for (auto& entry : params->lockedDisks)
            if (entry.handle) CloseHandle(entry.handle);
        ASSERT_EQ(converted, 1) << g_strErrorDescription.Get();

        std::string want;
        const auto info = ldmtest::ReadInfo(c.fixtures[c.slot]);
        // Pieces are numbered from 1, and the first missing number ends the list. The wanted
        // sectors come from the fixture's info, not from the scanned model.
        for (int n = 1; info.count("piece." + std::to_string(n)); ++n) {
            const auto fields = ldmtest::Fields(info.at("piece." + std::to_string(n)));
            want += style == kStyleDynamicGpt
                        ? fields[0] + " " + fields[1] + " Basic Data Partition\n"
                        : fields[0] + " " + fields[1] + "\n";
        }
        EXPECT_EQ(style == kStyleDynamicGpt ? GptPartitions(paths_[c.slot], 512) : SfdiskStartsAndSizes(paths_[c.slot]),
                  want);
        g_MyPartition.FreeModel();
    }
}

TEST_F(BuilderRecordsTest, StyleConversionRecordsAreCarriedOut) {
    struct Case {
        const char* fixture;
        int kind;
    } cases[] = {{"disk_mbr", 19}, {"disk_gpt", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Scan({c.fixture});
        // Taken from the model before the conversion: only the table style may change, so each
        // start and length must come back the same.
        std::string want;
        for (const PartitionNode* node : scantest::Partitions(0))
            want += std::to_string(node->start) + " " + std::to_string(node->length) +
                    (c.kind == 19 ? " Basic Data Partition\n" : "\n");
        uint8_t queued = 0;
        // Success is 0 here, while AddConvertDynamicToBasicOperation returns 1; queued shows that
        // a record was really made.
        ASSERT_EQ(g_MyPartition.AddConvertDiskStyleOperation(0, c.kind, "", &queued), 0);
        ASSERT_EQ(queued, 1);
        OpenDisk disk;
        ASSERT_TRUE(disk.ok());
        LayoutSnapshot* snapshot = g_MyPartition.NewestSnapshot();
        ASSERT_EQ(c.kind == 19 ? ConvertDiskMbrToGpt(disk.get(), 0, snapshot) : ConvertDiskGptToMbr(disk.get(), 0, snapshot),
                  1)
            << g_strErrorDescription.Get();
        EXPECT_EQ(c.kind == 19 ? GptPartitions(paths_[0], 512) : SfdiskStartsAndSizes(paths_[0]), want);
        g_MyPartition.FreeModel();
    }
}

}  // namespace
