// Helpers of the resize, move, delete, create, format and label executor tests: an image disk as
// slot 0 with its record and snapshot, the executors run with the disk locked, the peer checkers of
// a file system at its sectors, and the start-up scan's view of the disk.
#pragma once

#include <map>
#include <sstream>

#include "copy_fixture.h"

#include "disk/scan_support.h"
#include "fs/ntfs/NtfsEngine.h"
#include "partition/exec/PartitionExecutors.h"

namespace exectest {

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

struct Extent {
    uint64_t start;
    uint64_t length;
    bool operator==(const Extent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Extent& e) { return out << e.start << "+" << e.length; }

// The file system at [start, start + length) copied out to a file of its own, where the peer
// checkers can read it.
inline std::string ExtractVolume(const std::string& image, uint64_t start, uint64_t length, uint32_t bps,
                                 const std::string& out) {
    EXPECT_TRUE(testsupport::CopyImageRange(image, start * bps, length * bps, out)) << image;
    return out;
}

// ntfsresize --info -f and ntfsfix -n accept the NTFS volume (empty), else their output.
inline std::string NtfsProblems(const std::string& volume) {
    int info = 0, fix = 0;
    std::string a = RunCommand("ntfsresize --info -f " + ShellQuote(volume) + " 2>&1", &info);
    std::string b = RunCommand("ntfsfix -n " + ShellQuote(volume) + " 2>&1", &fix);
    return info == 0 && fix == 0 ? std::string() : a + b;
}

// fsck.fat -n finds nothing (empty), else its output.
inline std::string FatProblems(const std::string& volume) {
    int status = 0;
    std::string out = RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1", &status);
    return status == 0 ? std::string() : out;
}

// `fls -r` names with the SHA-256 of each live file's bytes as The Sleuth Kit reads them, one line
// each, sorted: what a reader of the volume gets. An image read before with the same bytes is
// answered from memory (the cases of a table start from the same disk).
inline std::string FileHashes(const std::string& image, uint64_t start, uint32_t bps) {
    static std::map<std::string, std::string> answered;
    const std::string digest = testsupport::ImageDigest(image);
    const std::string key = digest + " " + std::to_string(start) + " " + std::to_string(bps);
    if (const auto found = answered.find(key); !digest.empty() && found != answered.end()) return found->second;
    const std::string o = "-b " + std::to_string(bps) + " -o " + std::to_string(start) + " " + ShellQuote(image);
    std::string text;
    for (const auto& [name, sha256] : testsupport::TskLiveFileHashes(o)) text += name + " " + sha256.substr(0, 16) + "\n";
    return answered[key] = text;
}

// The drive letter of the volume starting at `start` of disk 0, or 0.
inline char LetterAt(uint64_t start, uint32_t bps) {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        HANDLE volume = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (!volume || volume == INVALID_HANDLE_VALUE) continue;
        PARTITION_INFORMATION_EX info{};
        DWORD returned = 0;
        const bool ok = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info,
                                        &returned, nullptr) != 0;
        CloseHandle(volume);
        if (ok && static_cast<uint64_t>(info.StartingOffset.QuadPart) / bps == start) return letter;
    }
    return 0;
}

class ExecutorTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bStopRequested = 0;
        g_bJobRunning = 0;
        g_u64StepDone = 0;
        g_u64OverallDone = 0;
        g_u64StepTotal = 0;
        if (g_pszEngineMessage) g_pszEngineMessage[0] = 0;
        g_strEngineLog.Empty();
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        snapshot_ = std::make_unique<LayoutSnapshot>();
        record_ = std::make_unique<OperationRecord>();
        snapshot_->record = record_.get();
        // The NTFS check's progress pauses pace a progress bar nobody watches here.
        ntfs_set_progress_pause([](uint32_t) {});
    }
    void TearDown() override {
        ntfs_set_progress_pause(nullptr);
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        g_MyPartition.FreeModel();
        disks_.reset();
        TableTest::TearDown();
    }
    // The image as disk 0 (options after '@', e.g. "failwrite=70000-70010").
    void UseDisk(const std::string& path, uint32_t bps, int style, const std::string& options = "") {
        path_ = path;
        bps_ = bps;
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(path + "@" + std::to_string(bps) + (options.empty() ? "" : "," + options));
        const uint64_t sectors = FileSize(path) / bps;
        g_DiskGeometry[0] = {0, 255, 63, bps, sectors};
        snapshot_->disks[0].bytesPerSector = bps;
        snapshot_->disks[0].totalSectors = sectors;
        record_->nSourceDisk = 0;
        record_->nSourceStyle = style;
        record_->nBytesPerSector = static_cast<int32_t>(bps);
    }
    // The partition the record operates on.
    void Partition(uint64_t start, uint64_t length, const char* fileSystem, const char* name, int kind,
                   int32_t sectorsPerCluster) {
        record_->u64Start = start;
        record_->u64NewStart = start;
        record_->u64Length = length;
        record_->u64NewLength = length;
        std::snprintf(record_->szFileSystem, sizeof record_->szFileSystem, "%s", fileSystem);
        std::snprintf(record_->szSourceName, sizeof record_->szSourceName, "%s", name);
        record_->nPartitionKind = kind;
        record_->bPrimary = kind == kKindLogical ? 0 : 1;
        record_->nSectorsPerCluster = sectorsPerCluster;
    }
    int Run(ExecutorFn executor, bool lock = true) {
        ApplyThreadParams params{};
        uint8_t running = 1;
        int32_t result = 0;
        params.running = &running;
        params.result = &result;
        for (auto& locked : params.lockedDisks) locked = {-1, nullptr};
        HANDLE disk = OpenPhysicalDrive(0);
        if (lock) params.lockedDisks[0] = {0, disk};
        const int done = executor(&params, snapshot_.get());
        CloseHandle(disk);
        lastResult_ = result;
        return done;
    }
    // The table's partitions as sfdisk (MBR) or mmls (GPT) read them, data partitions only.
    std::vector<Extent> Table() const {
        std::vector<Extent> extents;
        if (record_->nSourceStyle == kStyleBasicMbr) {
            for (const std::string& line : SfdiskEntries(path_)) {
                uint64_t start = 0, size = 0;
                char type[8] = {};
                if (std::sscanf(line.c_str(), "%lu %lu %7s", &start, &size, type) == 3 && std::string(type) != "5")
                    extents.push_back({start, size});
            }
        } else {
            std::istringstream in(GptPartitions(path_, bps_));
            uint64_t start = 0, size = 0;
            std::string rest;
            while (in >> start >> size && std::getline(in, rest)) extents.push_back({start, size});
        }
        std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
        return extents;
    }
    // The partitions a fresh start-up scan reads.
    std::vector<Extent> Scanned() {
        std::vector<Extent> extents;
        g_DiskGeometry[0] = {};
        EXPECT_EQ(scantest::RunScan(), 1u);
        for (const PartitionNode* node : scantest::Partitions(0)) extents.push_back({node->start, node->length});
        g_MyPartition.FreeModel();
        return extents;
    }
    bool TableAccepted() const {
        return record_->nSourceStyle == kStyleBasicMbr ? SfdiskAccepts(path_) : SgdiskAccepts(path_);
    }
    std::string Problems(uint64_t start, uint64_t length, bool ntfs) const {
        const std::string volume = ExtractVolume(path_, start, length, bps_, dir_ / "volume.img");
        return ntfs ? NtfsProblems(volume) : FatProblems(volume);
    }

    std::string path_;
    uint32_t bps_ = 512;
    int32_t lastResult_ = 0;
    std::unique_ptr<ScopedDisks> disks_;
    std::unique_ptr<LayoutSnapshot> snapshot_;
    std::unique_ptr<OperationRecord> record_;
};

// The executors of the operations that move or reshape a volume in place of its old one.
enum class Op { Resize, Move, ResizeMove, Format };

inline ExecutorFn ExecutorOf(Op op) {
    switch (op) {
        case Op::Resize: return ExecuteResizePartition;
        case Op::Move: return ExecuteMovePartition;
        case Op::ResizeMove: return ExecuteResizeMovePartition;
        case Op::Format: return ExecuteFormatPartition;
    }
    return nullptr;
}

// disk_mbr with its FAT32 primary (51200, 81920 sectors) taken out of the table and 65,536 free
// sectors added at the end: room after the NTFS primary and after the last logical partition.
inline std::string SpaciousMbrDisk(const testsupport::TempDir& dir) {
    // Made once per build tree and copied: sfdisk flushes every file system of the machine when it
    // writes, and many cases start from this disk.
    const std::string fixture = testsupport::FixturePath("disk_mbr.img");
    const uint64_t bytes = (288768ull + 65536) * 512;
    const std::string made = testsupport::ImageMadeOnce(
        "disk_mbr.img " + testsupport::ImageDigest(fixture) + " without entry 2, " + std::to_string(bytes) + " bytes",
        [&](const std::string& out) {
            int status = 0;
            RunCommand("cp --sparse=always " + ShellQuote(fixture) + " " + ShellQuote(out) +
                           " && sfdisk --quiet --no-reread --no-tell-kernel --delete " + ShellQuote(out) +
                           " 2 >/dev/null 2>&1 && truncate -s " + std::to_string(bytes) + " " + ShellQuote(out),
                       &status);
            return status == 0;
        });
    const std::string path = dir / "disk.img";
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(!made.empty() && testsupport::CopyImageRange(made, 0, bytes, path));
    return path;
}

}  // namespace exectest
