// The lost-partition search on disks this program's own operations wrote: a volume resized, moved or
// formatted here, with free space after its partition, shows no lost volume, wherever the operation
// left the boot sector's copy.
#include <atomic>
#include <chrono>
#include <thread>

#include "executor_fixture.h"

#include "disk/PartitionSearch.h"

using namespace exectest;

namespace {

class SearchAfterOperationsTest : public ExecutorTest {
protected:
    // Every row of a search of the whole disk 0 (Full Scan, or Quick Scan), as "first+length state".
    std::vector<std::string> SearchRows(bool full) {
        g_DiskGeometry[0] = {};
        EXPECT_EQ(scantest::RunScan(), 1u);
        FoundPartitionList list;
        std::atomic<uint8_t> finished{0}, active{0}, searching{0};
        std::atomic<uint64_t> done{0}, current{0};
        auto start = full ? &CMyPartition::StartLostPartitionSearch2 : &CMyPartition::StartLostPartitionSearch;
        (g_MyPartition.*start)(&list, &finished, 0, &done, &current, 0, g_MyPartition.GetDiskTotalSectors(0), &active,
                               &searching);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(finished);
        g_MyPartition.JoinSearchThread();
        g_MyPartition.FreeModel();
        std::vector<std::string> rows;
        for (const FoundPartitionRow& row : list.Rows())
            rows.push_back(std::to_string(row.first) + "+" + std::to_string(row.length) + " " + row.state);
        return rows;
    }
};

}  // namespace

TEST_F(SearchAfterOperationsTest, AVolumeResizedMovedOrFormattedHereShowsNoLostVolume) {
    struct Case {
        const char* what;
        Op op;
        Extent from, to;
        const char* fileSystem;
        int kind;
        int32_t sectorsPerCluster;
    };
    // disk_mbr's NTFS primary (4 KiB clusters) and FAT32 logical partition, with free space after
    // the primary.
    const Extent primary{2048, 49152}, logical{169984, 81920};
    const Case cases[] = {
        {"ntfs shrunk", Op::Resize, primary, {2048, 40960}, "NTFS", kKindPrimary, 8},
        {"ntfs shrunk to a length that does not end on a cluster", Op::Resize, primary, {2048, 40965}, "NTFS",
         kKindPrimary, 8},
        {"ntfs grown by less than a cluster", Op::Resize, primary, {2048, 49157}, "NTFS", kKindPrimary, 8},
        {"ntfs grown", Op::Resize, primary, {2048, 65536}, "NTFS", kKindPrimary, 8},
        {"ntfs moved up", Op::Move, primary, {8192, 49152}, "NTFS", kKindPrimary, 8},
        {"ntfs shrunk and moved", Op::ResizeMove, primary, {4096, 40963}, "NTFS", kKindPrimary, 8},
        {"ntfs formatted", Op::Format, primary, primary, "NTFS", kKindPrimary, 8},
        {"fat32 shrunk", Op::Resize, logical, {169984, 73728}, "FAT32", kKindLogical, 1},
        {"fat32 formatted", Op::Format, logical, logical, "FAT32", kKindLogical, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        // The FAT32 volume whose entry SpaciousMbrDisk took out would be a lost volume of its own.
        const std::vector<uint8_t> zeros(512, 0);
        scantest::PatchBytes(path_, 51200 * 512, zeros);
        scantest::PatchBytes(path_, 51206 * 512, zeros);
        const std::string name = std::string(1, LetterAt(c.from.start, 512)) + ": label";
        Partition(c.from.start, c.from.length, c.fileSystem, name.c_str(), c.kind, c.sectorsPerCluster);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        ASSERT_EQ(Run(ExecutorOf(c.op)), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        std::vector<std::string> wanted;
        for (const Extent& e : Table())
            wanted.push_back(std::to_string(e.start) + "+" + std::to_string(e.length) + " " + kStateExisting);
        EXPECT_EQ(SearchRows(true), wanted) << "Full Scan";
        EXPECT_EQ(SearchRows(false), wanted) << "Quick Scan";
    }
}

// A FAT volume moved up by less than its length leaves its old boot sector (and FAT32's copy) in
// the sectors it moved off: the volume as it was, with the same volume ID, overlapping the one the
// partition holds now. The FAT16 volume comes out of the move as FAT32 (the type question's answer)
// and keeps its volume ID.
TEST_F(SearchAfterOperationsTest, AFatVolumeMovedUpHereShowsNoLostVolume) {
    struct Case {
        const char* fileSystem;
        Extent from;
        uint64_t to;
        int32_t sectorsPerCluster;
    };
    const Case cases[] = {{"FAT16", {2048, 163840}, 32768, 4}, {"FAT32", {2048, 81920}, 10240, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        std::string image;
        if (std::string(c.fileSystem) == "FAT16") {
            image = dir_.CopyFixture("fatrs16.img", "disk.img");
            RunCommand("printf 'label: dos\\nstart=2048, size=163840, type=6\\n' | sfdisk --quiet --no-reread "
                       "--no-tell-kernel " + ShellQuote(image) + " >/dev/null 2>&1");
        } else {
            image = MakeMbrImage(dir_, "fat32.img", 131072, "2048,81920,c\n");
            RunCommand("mkfs.fat -F 32 -s 1 --offset 2048 " + ShellQuote(image) + " 40960 >/dev/null 2>&1");
        }
        UseDisk(image, 512, kStyleBasicMbr);
        const std::string name = std::string(1, LetterAt(c.from.start, 512)) + ": label";
        Partition(c.from.start, c.from.length, c.fileSystem, name.c_str(), kKindPrimary, c.sectorsPerCluster);
        record_->u64NewStart = c.to;
        ASSERT_EQ(Run(ExecuteMovePartition), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        const std::vector<std::string> wanted{std::to_string(c.to) + "+" + std::to_string(c.from.length) + " " +
                                              kStateExisting};
        EXPECT_EQ(SearchRows(true), wanted) << "Full Scan";
        EXPECT_EQ(SearchRows(false), wanted) << "Quick Scan";
    }
}
