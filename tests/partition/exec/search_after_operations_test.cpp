// The lost-partition search on disks this program's own operations wrote: a volume resized, moved or
// formatted here, with free space after its partition, shows no lost volume, wherever the operation
// left the boot sector's copy.
#include <atomic>
#include <chrono>
#include <thread>

#include "executor_fixture.h"

#include "disk/PartitionSearch.h"
#include "fs/ntfs/image_file_support.h"
#include "util/ByteOrder.h"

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
        lastRows_ = list.Rows();
        return rows;
    }

    // The rows of a search as "first-last file system".
    std::vector<std::string> SearchSectors(bool full) {
        SearchRows(full);
        std::vector<std::string> rows;
        for (const FoundPartitionRow& row : lastRows_)
            rows.push_back(std::to_string(row.first) + "-" + std::to_string(row.last) + " " + row.fileSystem);
        return rows;
    }

    std::vector<FoundPartitionRow> lastRows_;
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

// A volume whose size changed keeps its MFT's records, boot sectors and $Bitmap in step, whichever
// program changed it: once its table entry is gone it is listed at its new size, by its boot sector
// and, that one zeroed, by its copy, wherever the resize put it (just past the count, or in the
// partition's last sector up to two clusters past it), the row taking in the copy's sector. Resized
// here (grown and shrunk, $MFTMirr moved by the shrink; the copy of the volume's old size left behind
// is no second volume), formatted here, and resized by ntfsresize.
TEST_F(SearchAfterOperationsTest, AVolumeResizedHereOrElsewhereIsListedAtItsSizeOnceItsEntryIsGone) {
    struct Case {
        const char* what;
        Op op;
        Extent to;
    };
    const Extent primary{2048, 49152};
    const Case cases[] = {
        {"shrunk here", Op::Resize, {2048, 24576}},
        {"grown here", Op::Resize, {2048, 65536}},
        {"formatted here", Op::Format, primary},
    };
    // The volume's row: the sectors its boot sector counts and the copy's past them, the furthest one
    // up to the end of the second cluster after the counted clusters. The disk's other volumes (past
    // 135,168) are not looked at.
    const auto check = [this](const std::string& image, uint64_t start) {
        const std::vector<uint8_t> boot = imagefile::ReadAt(image, start * 512, 512);
        const uint64_t total = le::U64(boot.data() + 40), clusterSectors = boot[13];
        uint64_t copy = 0;
        for (uint64_t sector = start + total; sector < start + (total / clusterSectors + 2) * clusterSectors; ++sector)
            if (imagefile::ReadAt(image, sector * 512, 512) == boot) copy = sector;
        ASSERT_NE(copy, 0u) << "no copy past the count";
        const std::vector<std::string> want{std::to_string(start) + "-" + std::to_string(copy) + " NTFS"};
        RunCommand("printf 'label: dos\\nlabel-id: 0x4b565359\\n' | sfdisk --quiet --no-reread --no-tell-kernel " +
                   ShellQuote(image) + " >/dev/null 2>&1");
        const auto rows = [this](bool full) {
            std::vector<std::string> here;
            for (const std::string& row : SearchSectors(full))
                if (std::stoull(row) < 135168) here.push_back(row);
            return here;
        };
        for (const bool zeroed : {false, true}) {
            SCOPED_TRACE(zeroed ? "boot sector zeroed" : "boot sector whole");
            if (zeroed) imagefile::WriteAt(image, start * 512, std::vector<uint8_t>(512, 0));
            EXPECT_EQ(rows(true), want) << "Full Scan";
            EXPECT_EQ(rows(false), want) << "Quick Scan";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisk(SpaciousMbrDisk(dir_), 512, kStyleBasicMbr);
        // The FAT32 volume whose entry SpaciousMbrDisk took out would be a lost volume of its own.
        for (const uint64_t sector : {51200, 51206}) scantest::PatchBytes(path_, sector * 512, std::vector<uint8_t>(512, 0));
        const std::string name = std::string(1, LetterAt(primary.start, 512)) + ": label";
        Partition(primary.start, primary.length, "NTFS", name.c_str(), kKindPrimary, 8);
        record_->u64NewStart = c.to.start;
        record_->u64NewLength = c.to.length;
        ASSERT_EQ(Run(ExecutorOf(c.op)), 1) << g_strErrorDescription.Get() << g_strEngineLog.Get();
        check(path_, c.to.start);
    }
    if (RunCommand("command -v ntfsresize").empty()) GTEST_SKIP() << "ntfsresize is not installed";
    // Grown by 200 sectors, fewer clusters than $Bitmap's rounding: the copy of the old size still
    // passes for the volume's, and $BadClus's size tells the two apart.
    for (const uint64_t sectors : {40000ull, 60200ull, 90000ull}) {
        SCOPED_TRACE("resized by ntfsresize to " + std::to_string(sectors) + " sectors");
        const std::string volume = dir_.path() + "/volume.img";
        int status = 0;
        RunCommand("rm -f " + ShellQuote(volume) + " && truncate -s " + std::to_string(60000 * 512) + " " +
                       ShellQuote(volume) + " && mkntfs -F -Q -q -s 512 -c 4096 -p 2048 " + ShellQuote(volume) +
                       " >/dev/null 2>&1 && truncate -s " + std::to_string(std::max<uint64_t>(sectors, 60000) * 512) +
                       " " + ShellQuote(volume) + " && ntfsresize -f -f -s " + std::to_string(sectors * 512) + " " +
                       ShellQuote(volume) + " >/dev/null 2>&1 </dev/null && truncate -s " + std::to_string(sectors * 512) +
                       " " + ShellQuote(volume) + " && ntfsfix -n " + ShellQuote(volume) +
                       " >/dev/null 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        const std::string image = dir_.path() + "/resized.img";
        RunCommand("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string((2048 + 90000 + 4096) * 512) +
                   " " + ShellQuote(image) + " && dd if=" + ShellQuote(volume) + " of=" + ShellQuote(image) +
                   " bs=512 seek=2048 conv=notrunc,sparse status=none");
        UseDisk(image, 512, kStyleBasicMbr);
        check(image, 2048);
    }
}
