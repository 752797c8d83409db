// The layout reader against the partitioning tools' own view of the same images.
#include <gtest/gtest.h>

#include "layout_support.h"
#include "platform/win32/layer_internal.h"
#include "support/support.h"

using namespace testsupport;
using namespace layouttest;
using win32::layer::ListPartitions;

namespace {

// Windows counts every partition but extended containers, primaries first, then logicals in chain order.
std::vector<SfdiskRow> VolumesOf(const SfdiskTable& table) {
    // Dropping the containers keeps the order of the remaining rows, so index i here can be
    // compared with record i of the reader.
    std::vector<SfdiskRow> volumes;
    for (const auto& row : table.rows)
        if (row.type != "5" && row.type != "f") volumes.push_back(row);
    return volumes;
}

// Fields left empty are for sfdisk to fill in; a line without a size takes the space that is left.
const char* kMbrWithLogicals =
    "label: dos\nlabel-id: 0x12345678\n2048,4096,7,*\n,4096,c\n,,5\n,4096,83\n,4096,7\n,,b\n";

}  // namespace

TEST(ListPartitions, MatchesSfdiskOnMbrAndGpt) {
    TempDir dir;
    MakeSfdiskImage(dir / "mbr.img", 64, kMbrWithLogicals);
    MakeSgdiskImage(dir / "gpt.img", 64, "-n1:2048:+4M -t1:0700 -n2:0:+8M -t2:8300 -n3:0:0 -t3:0700");
    for (const char* name : {"mbr.img", "gpt.img"}) {
        SCOPED_TRACE(name);
        ScopedDisks disks(dir / name);
        auto volumes = VolumesOf(ReadSfdisk(dir / name));
        auto records = ListPartitions(0);
        // Fatal, because the loop below indexes volumes by the records' count.
        ASSERT_EQ(records.size(), volumes.size());
        for (size_t i = 0; i < records.size(); ++i) {
            // Numbers run on without a gap, while sfdisk counts the container and starts logical
            // partitions at 5.
            EXPECT_EQ(records[i].partitionNumber, static_cast<int>(i + 1));
            // sfdisk counts in 512-byte sectors, the reader in bytes: sector 2,048 is offset
            // 1,048,576.
            EXPECT_EQ(records[i].offset, volumes[i].start * 512);
            EXPECT_EQ(records[i].length, volumes[i].size * 512);
            EXPECT_FALSE(records[i].container);
        }
    }
}

TEST(ListPartitions, BlankAndMissingDisksListNothing) {
    TempDir dir;
    // An empty script writes no partition table at all, unlike the next image, which has a table
    // without entries.
    MakeSfdiskImage(dir / "raw.img", 8, "");
    MakeSfdiskImage(dir / "empty.img", 8, "label: dos\n");
    ScopedDisks disks(dir / "raw.img" + ":" + dir / "empty.img");
    EXPECT_TRUE(ListPartitions(0).empty());
    EXPECT_TRUE(ListPartitions(1).empty());
    // Two images make disks 0 and 1, so 2 and -1 fall on either side of the valid numbers.
    EXPECT_TRUE(ListPartitions(2).empty());
    EXPECT_TRUE(ListPartitions(-1).empty());
}
