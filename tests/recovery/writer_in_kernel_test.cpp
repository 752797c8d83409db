// The writers copy a file's stored pieces from an image file into the output inside the kernel: a
// fragmented NTFS file (with a sparse file and resident ones beside it) and a fragmented FAT file
// come out byte for byte whether the kernel copies, refuses at once, or fails part-way (the read
// path then takes over); a stop between two pieces of one file ends the run there, and a disk with
// failing sectors keeps the read path and its damage reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "base/ProcessServices.h"
#include "recovery/fat/FatFileData.h"
#include "recovery/InKernelCopy.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace writerharness;

namespace {

// ---- Stand-ins for the system call ---------------------------------------------------------------

int g_calls = 0;

ssize_t Counted(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count, unsigned flags) {
    ++g_calls;
    return ::copy_file_range(fdIn, offIn, fdOut, offOut, count, flags);
}

ssize_t RefusedAcrossFileSystems(int, off_t*, int, off_t*, size_t, unsigned) {
    ++g_calls;
    errno = EXDEV;
    return -1;
}

// Moves 1,000 bytes, then fails as a medium error would: the copier's read path takes the rest.
ssize_t FailsAfterAFewBytes(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count, unsigned flags) {
    if (g_calls++ % 2 == 0) return ::copy_file_range(fdIn, offIn, fdOut, offOut, std::min<size_t>(count, 1000), flags);
    errno = EIO;
    return -1;
}

// Copies one piece, then asks the writer to stop.
ssize_t StopsAfterOnePiece(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count, unsigned flags) {
    ++g_calls;
    g_bStopRequested = 1;
    return ::copy_file_range(fdIn, offIn, fdOut, offOut, count, flags);
}

class ScopedCopyRange {
public:
    explicit ScopedCopyRange(InKernelCopy::CopyRangeCall call) {
        g_calls = 0;
        InKernelCopy::SetCopyRangeCall(call);
    }
    ~ScopedCopyRange() { InKernelCopy::SetCopyRangeCall(nullptr); }
};

struct KernelCase {
    const char* title;
    InKernelCopy::CopyRangeCall call;
    bool copiesInKernel;  // some bytes moved inside the kernel
    int maxCalls;         // system calls the whole run may make (0: no limit)
};

// A refusal is asked once per run: the files after it go the read path without asking again.
const KernelCase kKernelCases[] = {
    {"in_kernel", Counted, true, 0},
    {"refused_with_exdev", RefusedAcrossFileSystems, false, 1},
    {"failing_part_way", FailsAfterAFewBytes, true, 0},
};

// ---- NTFS -----------------------------------------------------------------------------------------

// ntfs_write in a disk at sector 2048, Full Scan, so its live files are listed: fragmented.bin
// (three fragments), sparse.bin (a hole between two written ranges), plain and resident files.
class NtfsWriteScanned {
public:
    bool Scan() {
        const std::string image = FixturePath("ntfs_write.img");
        if (!FileExists(image) || !scanharness::WrapInDisk(image, disk_, 2048)) return false;
        disks_ = std::make_unique<ScopedDisks>(disk_ + "@ro");
        engine_.Init();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        return scanharness::RunFullScan(engine_, "\\\\.\\PHYSICALDRIVE0", 2048 * 512, "Partition 1").bootResult == 0 &&
               engine_.m_pVfsRoot->firstChild;
    }
    // Runs the writer on the ticked files with the system call replaced.
    void Recover(uint64_t total, InKernelCopy::CopyRangeCall call) {
        ScopedCopyRange seam(call);
        RunWriter(engine_, total, [&] {
            engine_.StartRecoverLostNtfs(out_.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
    }
    std::string Output(const std::string& path) const {
        return ExpectedOutput(out_.path(), engine_.m_pVfsRoot->firstChild->name, path);
    }

    TempDir work_;
    const std::string disk_ = work_ / "disk.img";
    std::unique_ptr<ScopedDisks> disks_;
    CRecoveryEngine engine_;
    TempDir out_;
};

class NtfsInKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(NtfsInKernel, EveryFileComesOutAsTheManifestSays) {
    const KernelCase& c = GetParam();
    NtfsWriteScanned volume;
    if (!volume.Scan()) GTEST_SKIP() << "fixture ntfs_write is not built";
    const std::string before = ImageDigest(volume.disk_);
    ScopedMessageBoxes boxes;
    const uint64_t total = TickFiles(volume.engine_.m_pVfsRoot, [](const VfsNode&) { return true; });
    const uint64_t kernelBefore = InKernelCopy::BytesCopied();
    volume.Recover(total, c.call);
    const uint64_t inKernel = InKernelCopy::BytesCopied() - kernelBefore;
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    EXPECT_EQ(g_u64ScanDone.load(), total);
    size_t compared = 0;
    for (const ManifestEntry& entry : ReadManifest("ntfs_write", "-")) {
        if (entry.state != "live" || entry.size == 0 || entry.path.find('/') != std::string::npos) continue;
        EXPECT_EQ(Sha256OfFile(volume.Output(entry.path)), entry.sha256) << entry.path;
        ++compared;
    }
    EXPECT_GE(compared, 8u);
    EXPECT_EQ(inKernel > 0, c.copiesInKernel) << inKernel;
    if (c.call == Counted) {
        EXPECT_GE(inKernel, 80000u) << "plain.bin and fragmented.bin at least";
    }
    if (c.maxCalls) {
        EXPECT_LE(g_calls, c.maxCalls);
    }
    EXPECT_EQ(ImageDigest(volume.disk_), before) << "the source image changed";
}

INSTANTIATE_TEST_SUITE_P(Calls, NtfsInKernel, ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.title); });

// A stop asked for while the first fragment of fragmented.bin is copied ends the run before the
// second: the output holds the first fragment only and nothing is reported.
TEST(NtfsInKernelStop, AStopBetweenTwoPiecesEndsTheFile) {
    NtfsWriteScanned volume;
    if (!volume.Scan()) GTEST_SKIP() << "fixture ntfs_write is not built";
    ScopedMessageBoxes boxes;
    const uint64_t total =
        TickFiles(volume.engine_.m_pVfsRoot, [](const VfsNode& node) { return node.name == "fragmented.bin"; });
    ASSERT_EQ(total, 40000u);
    volume.Recover(total, StopsAfterOnePiece);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_bStopRequested.load(), 0) << "the writer saw the request";
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_TRUE(boxes.calls().empty());
    const std::vector<uint8_t> written = ReadWholeFile(volume.Output("fragmented.bin"));
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), 40000u);
    EXPECT_EQ(g_u64ScanDone.load(), written.size());
    g_bStopRequested = 0;
}

// ---- FAT ------------------------------------------------------------------------------------------

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A FAT16 volume of 8 MiB, 1 KiB clusters, whose file "split.bin" lies in two fragments: four
// files and a filler take every cluster, the second and fourth are deleted, and split.bin takes
// exactly their clusters.
class FatInKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        image_ = *dir_ / "fat16.img";
        for (const auto& [name, size] : {std::pair<const char*, size_t>{"a.bin", 8192}, {"b.bin", 16384},
                                         {"c.bin", 8192}, {"d.bin", 16384}})
            WriteWholeFile(*dir_ / name, Pattern(size, static_cast<uint32_t>(size + name[0])));
        split_ = Pattern(32768, 7);
        WriteWholeFile(*dir_ / "split.bin", split_);
        const std::string q = ShellQuote(image_);
        int status = -1;
        RunCommand("set -e; mkfs.fat -C -F 16 -s 2 -S 512 -n KVKERNEL " + q + " 8192 >/dev/null; cd " +
                       ShellQuote(dir_->path()) + "; for n in a b c d; do mcopy -i " + q + " $n.bin ::; done; " +
                       "free=$(mdir -i " + q + " :: | grep 'bytes free' | tr -dc 0-9); head -c \"$free\" /dev/zero " +
                       "> filler.bin; mcopy -i " + q + " filler.bin ::; mdel -i " + q + " ::b.bin ::d.bin; mcopy -i " +
                       q + " split.bin ::",
                   &status);
        const std::vector<uint8_t> volume = ReadWholeFile(image_);
        if (status != 0 || volume.size() < 512) return;
        ParseFatBootSector(&boot_, volume.data());
        // The first cluster is where the file's first bytes lie.
        const auto at = std::search(volume.begin(), volume.end(), split_.begin(), split_.begin() + 1024);
        made_ = MakeFatGeometry(boot_, true, 0, &geometry_) && at != volume.end();
        if (made_) firstByte_ = static_cast<uint64_t>(at - volume.begin());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    uint64_t FirstCluster() const { return (firstByte_ - geometry_.dataStart) / geometry_.clusterBytes + 2; }

    struct Recovery {
        std::vector<uint8_t> bytes;  // the output file
        uint64_t inKernel = 0;       // bytes the kernel copied
        uint64_t failedFiles = 0;
        std::vector<std::string> messages;
    };
    // split.bin recovered by the FAT16 writer, the disk entry given `options`, the system call `call`.
    Recovery RecoverSplit(const std::string& options, InKernelCopy::CopyRangeCall call) const {
        ScopedDisks disks(image_ + "@" + options);
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
        engine.m_FatBoot = boot_;
        FatNode folder, file;
        folder.kind = kNodeFolder;
        folder.name = "Volume";
        folder.parent = engine.m_pFatRoot;
        folder.firstChild = &file;
        file.kind = kNodeFile;
        file.name = "split.bin";
        file.firstCluster = static_cast<uint32_t>(FirstCluster());
        file.size = split_.size();
        file.checkState = 1;
        file.parent = &folder;
        engine.m_pFatRoot->firstChild = &folder;
        TempDir out;
        const uint64_t kernelBefore = InKernelCopy::BytesCopied();
        {
            ScopedCopyRange seam(call);
            RunWriter(engine, file.size, [&] {
                engine.StartRecoverFat16(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            });
        }
        engine.m_pFatRoot->firstChild = nullptr;
        Recovery recovery;
        recovery.bytes = ReadWholeFile(ExpectedOutput(out.path(), "Volume", "split.bin"));
        recovery.inKernel = InKernelCopy::BytesCopied() - kernelBefore;
        recovery.failedFiles = g_u64RecoverFailedFiles.load();
        for (const auto& call : boxes.calls()) recovery.messages.push_back(call.text);
        EXPECT_EQ(g_u64ScanDone.load(), file.size);
        return recovery;
    }

    static TempDir* dir_;
    static std::string image_;
    static std::vector<uint8_t> split_;
    static FatBootFields boot_;
    static FatGeometry geometry_;
    static uint64_t firstByte_;
    static bool made_;
};
TempDir* FatInKernel::dir_ = nullptr;
std::string FatInKernel::image_;
std::vector<uint8_t> FatInKernel::split_;
FatBootFields FatInKernel::boot_;
FatGeometry FatInKernel::geometry_;
uint64_t FatInKernel::firstByte_ = 0;
bool FatInKernel::made_ = false;

TEST_P(FatInKernel, AFragmentedFileComesOutWhole) {
    const KernelCase& c = GetParam();
    if (!made_) GTEST_SKIP() << "mkfs.fat or mtools could not make the volume";
    ASSERT_EQ(geometry_.clusterBytes, 1024u);
    const std::string before = ImageDigest(image_);
    {
        ScopedDisks disks(image_);
        RawDeviceReader device;
        ASSERT_TRUE(device.Open("\\\\.\\PHYSICALDRIVE0"));
        bool complete = false;
        FatReader fat(device, geometry_);
        EXPECT_EQ(FatFileRuns(fat, FirstCluster(), split_.size(), false, &complete).size(), 2u);
        EXPECT_TRUE(complete);
    }
    const Recovery recovery = RecoverSplit("ro", c.call);
    EXPECT_EQ(recovery.failedFiles, 0u);
    EXPECT_TRUE(recovery.messages.empty()) << recovery.messages.front();
    EXPECT_EQ(recovery.bytes, split_);
    EXPECT_EQ(recovery.inKernel > 0, c.copiesInKernel) << recovery.inKernel;
    if (c.call == Counted) {
        EXPECT_EQ(recovery.inKernel, split_.size());
    }
    if (c.maxCalls) {
        EXPECT_LE(g_calls, c.maxCalls);
    }
    EXPECT_EQ(ImageDigest(image_), before) << "the source image changed";
}

// A disk whose entry makes sectors fail keeps the read path, so a damaged sector is reported as
// before: the file is written with zeros there and counted as not read from the disk.
TEST_F(FatInKernel, FailingSectorsAreReadAndReported) {
    if (!made_) GTEST_SKIP() << "mkfs.fat or mtools could not make the volume";
    const uint64_t sector = firstByte_ / 512 + 3;
    const Recovery recovery = RecoverSplit("ro,failread=" + std::to_string(sector), Counted);
    EXPECT_EQ(recovery.inKernel, 0u);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(recovery.failedFiles, 1u);
    ASSERT_EQ(recovery.messages.size(), 1u);
    EXPECT_NE(recovery.messages[0].find("could not be read from the disk"), std::string::npos) << recovery.messages[0];
    ASSERT_EQ(recovery.bytes.size(), split_.size());
    EXPECT_EQ(std::vector<uint8_t>(recovery.bytes.begin() + 1536, recovery.bytes.begin() + 2048),
              std::vector<uint8_t>(512, 0));
    // The other fragment was read whole.
    EXPECT_TRUE(std::equal(recovery.bytes.end() - 1024, recovery.bytes.end(), split_.end() - 1024));
}

INSTANTIATE_TEST_SUITE_P(Calls, FatInKernel, ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.title); });

}  // namespace
