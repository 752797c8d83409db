// The NTFS data copier on a small made device: holes, the initialised size, compression units that
// are compressed, stored whole or holes, runs outside the volume, and the previews.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "recovery/ntfs/NtfsFileData.h"
#include "recovery/Preview.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/scan_harness.h"
#include "support/support.h"
#include "recovery/writer_harness.h"

using namespace testsupport;

namespace {

// With 512-byte sectors and one sector per cluster (see SetUp), cluster and sector numbers are the
// same here and the device is 32 KiB. The fill byte k + 1 runs from 1 to 64, so it fits a byte and
// is never 0: zeros in a copy can't come from a filled cluster.
constexpr uint32_t kCluster = 512;
constexpr uint32_t kClusters = 64;

// Cluster k of the made device holds the byte k + 1, except cluster 10, which holds one LZNT1
// chunk of 16 literal bytes "ABCDEFGHIJKLMNOP".
class MadeDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes(kCluster * kClusters);
        for (uint32_t k = 0; k < kClusters; ++k) std::memset(bytes.data() + k * kCluster, k + 1, kCluster);
        uint8_t* chunk = bytes.data() + 10 * kCluster;
        // The fill of cluster 10 has to go: the two zero bytes after the 20-byte chunk read as an
        // empty chunk header, which ends LZNT1 data. Left at 0x0B they would look like the header
        // of another chunk.
        std::memset(chunk, 0, kCluster);
        // The two header bytes form the little-endian word 0xB011. Its low 12 bits are 0x011 = 17,
        // the chunk size of 20 less 3: 2 header bytes, 2 flag bytes and 16 literals. Bit 15 marks
        // the chunk as compressed.
        chunk[0] = 0x11;  // 20 bytes - 3
        chunk[1] = 0xB0;  // compressed
        chunk[2] = 0;
        for (int i = 0; i < 8; ++i) chunk[3 + i] = static_cast<uint8_t>('A' + i);
        chunk[11] = 0;
        for (int i = 0; i < 8; ++i) chunk[12 + i] = static_cast<uint8_t>('I' + i);
        WriteWholeFile(dir_ / "device.img", bytes);
        disks_ = std::make_unique<ScopedDisks>(dir_ / "device.img");
        ASSERT_TRUE(device_.Open("\\\\.\\PHYSICALDRIVE0"));
        boot_.bytesPerSector = kCluster;
        boot_.sectorsPerCluster = 1;
        boot_.totalSectors = kClusters;
    }
    // Gathers what the sink receives, in order, into one vector. The sink accepts each block, so a
    // copy made through here is not stopped by it.
    std::vector<uint8_t> Copy(const NtfsFileData& data, NtfsCopyResult* result = nullptr) {
        std::vector<uint8_t> out;
        const NtfsCopyResult r = CopyNtfsFileData(device_, 0, boot_, data, [&out](const uint8_t* b, uint32_t n) {
            out.insert(out.end(), b, b + n);
            return true;
        });
        if (result) *result = r;
        return out;
    }
    static std::vector<uint8_t> Filled(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

    // Members go in reverse order, so the reader is destroyed before the disks and the disks
    // before the folder that holds their image. Keep this order when adding members.
    TempDir dir_;
    std::unique_ptr<ScopedDisks> disks_;
    RawDeviceReader device_;
    NtfsBootFields boot_;
};

TEST_F(MadeDevice, HolesAndBytesPastTheInitialisedSizeAreZeros) {
    NtfsFileData data;
    // Each run is first file cluster, cluster count, device cluster, with -1 for a hole. File
    // cluster 0 comes from device cluster 2 (bytes of 3), clusters 1 and 2 are a hole, and cluster
    // 3 comes from device cluster 5 (bytes of 6).
    data.runs = {{0, 1, 2}, {1, 2, -1}, {3, 1, 5}};
    data.dataSize = 3 * kCluster + 256;
    data.initializedSize = 3 * kCluster + 64;
    NtfsCopyResult result;
    const auto out = Copy(data, &result);
    std::vector<uint8_t> expected = Filled(kCluster, 3);
    const auto zeros = Filled(2 * kCluster, 0);
    expected.insert(expected.end(), zeros.begin(), zeros.end());
    const auto tail = Filled(64, 6);
    expected.insert(expected.end(), tail.begin(), tail.end());
    // The size is 1536 + 256 = 1792 bytes and the initialised part ends at 1600. The last 192
    // bytes must be zeros although device cluster 5 holds 6 there.
    expected.resize(data.dataSize, 0);
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(result.damaged);
}

TEST_F(MadeDevice, CompressionUnitsAreDecompressedStoredOrHoles) {
    NtfsFileData data;
    data.compressionUnit = 16;
    // Units of 16 clusters: the first has one data cluster and 15 of hole, so it is compressed;
    // the second has all 16 on the device, so it is stored as is; the third is a hole throughout.
    data.runs = {{0, 1, 10}, {1, 15, -1}, {16, 16, 30}, {32, 16, -1}};
    data.dataSize = 48 * kCluster - 100;
    data.initializedSize = data.dataSize;
    NtfsCopyResult result;
    const auto out = Copy(data, &result);
    ASSERT_EQ(out.size(), data.dataSize);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 16 * kCluster), Filled(16 * kCluster - 16, 0));
    // Device cluster 30 + k holds the byte 31 + k, so the first byte of each cluster shows that
    // the stored unit was copied in order and not decompressed.
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(out[(16 + k) * kCluster], 31 + k) << "stored unit, cluster " << k;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32 * kCluster, out.end()), Filled(16 * kCluster - 100, 0));
    EXPECT_FALSE(result.damaged);
}

// A run that starts at cluster 0 is data like any other (the boot sector's cluster); a run past the
// volume gives zeros and marks the copy damaged instead of ending or truncating the file.
TEST_F(MadeDevice, RunsAtClusterZeroAndPastTheVolume) {
    NtfsFileData data;
    // The device has clusters 0 to 63, so cluster 69 lies outside it. The good run after it shows
    // that the copy goes on.
    data.runs = {{0, 1, 0}, {1, 1, kClusters + 5}, {2, 1, 7}};
    data.dataSize = 3 * kCluster;
    data.initializedSize = data.dataSize;
    NtfsCopyResult result;
    const auto out = Copy(data, &result);
    ASSERT_EQ(out.size(), data.dataSize);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[kCluster], 0);
    EXPECT_EQ(out[2 * kCluster], 8);
    EXPECT_TRUE(result.damaged);
}

TEST_F(MadeDevice, ASinkThatRefusesStopsTheCopy) {
    NtfsFileData data;
    data.runs = {{0, 40, 1}};
    data.dataSize = 40 * kCluster;
    data.initializedSize = data.dataSize;
    int calls = 0;
    const NtfsCopyResult result = CopyNtfsFileData(device_, 0, boot_, data, [&calls](const uint8_t*, uint32_t) {
        ++calls;
        return false;
    });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(calls, 1);
    // A block that the sink refuses does not count as copied.
    EXPECT_EQ(result.bytes, 0u);
}

TEST(Preview, GoesIntoAPrivateFolderAndHoldsTheFileBytes) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    int previewed = 0;
    std::string previous;
    for (const auto& entry : writerharness::ReadManifest("ntfs_basic", "-")) {
        if (entry.state != "deleted" || entry.size == 0 || !tree.count(entry.path)) continue;
        const VfsNode* node = tree.at(entry.path).node;
        // The climbing prefix must not lead the target out of the preview folder, which the check
        // for "/../" below covers.
        const std::string target = PreviewTargetPath("../" + node->name);
        ASSERT_FALSE(target.empty());
        const std::string folder = target.substr(0, target.rfind('/'));
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(target.find("/../"), std::string::npos) << target;
        EXPECT_EQ(engine.PreviewNtfsFile(target, node->recordNumber, node->size), 2);
        EXPECT_EQ(Sha256OfFile(target), entry.sha256) << entry.path;
        if (!previous.empty()) {
            EXPECT_FALSE(FileExists(previous)) << "the previous preview was left behind";
        }
        previous = target;
        ++previewed;
    }
    // With fewer than two previews, the check that a new preview replaces the previous one would
    // not have run.
    EXPECT_GE(previewed, 2);
    RemovePreviewFolder();
    EXPECT_FALSE(FileExists(previous));
}

}  // namespace
