// The NTFS format on image files: each volume it writes is checked by ntfs-3g's ntfsfix and
// ntfsresize, read by ntfsinfo and The Sleuth Kit, written to by ntfscp and read back by ntfscat,
// and mounted by our own engine. Its geometry and allocation steps are checked on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/ByteOrder.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "fs/ntfs/image_file_support.h"
#include "support/progress_pauses.h"
#include "support/support.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// A sparse image of `bytes` opened as disk 0 with `sectorSize`-byte sectors and further disk options.
class ImageDisk {
public:
    ImageDisk(uint64_t bytes, uint32_t sectorSize, const std::string& options = "", uint32_t heads = 255)
        : path_(dir_ / "disk.img") {
        WriteWholeFile(path_, {});
        std::filesystem::resize_file(path_, bytes);
        disks_ = std::make_unique<ScopedDisks>(path_ + "@" + std::to_string(sectorSize) +
                                               (options.empty() ? "" : "," + options));
        g_DiskGeometry[0] = DiskGeometryEntry{0, heads, 63, sectorSize, bytes / sectorSize};
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~ImageDisk() { Close(); }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    HANDLE handle() const { return handle_; }
    const std::string& path() const { return path_; }
    std::string Sibling(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

int Format(ImageDisk& disk, uint64_t sectors, uint32_t sectorSize, uint32_t clusterSize, const char* label,
           uint64_t start = 0) {
    CNtfsTool tool;
    g_strEngineLog.Empty();
    return tool.FormatVolume(disk.handle(), 0, label, sectors, start, sectorSize, clusterSize, start * sectorSize,
                             nullptr, nullptr);
}

std::string Tool(const std::string& command, const std::string& image, int* status = nullptr) {
    return RunCommand(command + " " + ShellQuote(image) + " 2>&1", status);
}

// ntfsfix's read-only check (the boot sector backup and $MFTMirr among it) and ntfsresize's
// consistency and cluster accounting.
::testing::AssertionResult PassesChecks(const std::string& image) {
    int fix = 0, resize = 0;
    const std::string fixOut = Tool("ntfsfix -n", image, &fix);
    const std::string resizeOut = Tool("ntfsresize --info -f", image, &resize);
    if (fix == 0 && resize == 0 && fixOut.find("Checking the alternate boot sector... OK") != std::string::npos &&
        fixOut.find("Processing of $MFT and $MFTMirr completed successfully.") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ntfsfix " << fix << ":\n" << fixOut << "\nntfsresize " << resize
                                         << ":\n" << resizeOut;
}

bool Mounts(const std::string& image, uint32_t sectorSize, uint64_t partitionOffset = 0) {
    ScopedDisks disks(image + "@" + std::to_string(sectorSize) + ",ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    CNtfsTool tool;
    int status = 0;
    const bool ok = tool.TestMount(h, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &status,
                                   static_cast<int64_t>(partitionOffset));
    CloseHandle(h);
    return ok && status == 1;
}

std::string Line(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t end = text.find('\n', at);
    std::string value = text.substr(at + key.size(), end - at - key.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    return value;
}

// The names `fls` lists in the root directory, without the orphan-file folder it adds itself.
std::vector<std::string> RootNames(const std::string& image) {
    std::vector<std::string> names;
    std::istringstream lines(Tool("fls", image));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string name = line.substr(tab + 1);
        if (name != "$OrphanFiles") names.push_back(name);
    }
    return names;
}

Bytes ReadImageAt(const std::string& path, uint64_t offset, size_t count) {
    Bytes bytes(count, 0);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, count, f));
        std::fclose(f);
    }
    return bytes;
}

Bytes FormatPattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 509);
    return bytes;
}

const std::vector<std::string> kRootAfterFormat = {"$AttrDef", "$BadClus", "$BadClus:$Bad", "$Bitmap",
                                                   "$Boot",    "$Extend",  "$LogFile",      "$MFT",
                                                   "$MFTMirr", "$Secure:$SDS", "$Secure:$SDH", "$Secure:$SII",
                                                   "$UpCase",  "$Volume"};

// Everything a freshly formatted volume must show to the tools, then a file written into it.
void ExpectSoundVolume(const std::string& image, uint32_t sectorSize, uint32_t clusterSize, uint32_t recordSize,
                       const std::string& label) {
    EXPECT_TRUE(PassesChecks(image));
    const std::string info = Tool("ntfsinfo -m", image);
    EXPECT_EQ(Line(info, "Volume Version:"), "3.1") << info;
    EXPECT_EQ(Line(info, "Cluster Size:"), std::to_string(clusterSize));
    EXPECT_EQ(Line(info, "Sector Size:"), std::to_string(sectorSize));
    EXPECT_EQ(Line(info, "MFT Record Size:"), std::to_string(recordSize));
    EXPECT_EQ(Line(info, "Volume Name:"), label);
    EXPECT_EQ(RootNames(image), kRootAfterFormat);
    EXPECT_TRUE(Mounts(image, sectorSize));

    TempDir dir;
    const Bytes data = FormatPattern(60000, 3);
    WriteWholeFile(dir / "data.bin", data);
    int status = 0;
    const std::string cp = RunCommand("ntfscp -f " + ShellQuote(image) + " " + ShellQuote(dir / "data.bin") +
                                      " data.bin 2>&1", &status);
    ASSERT_EQ(status, 0) << cp;
    const std::string back = RunCommand("ntfscat " + ShellQuote(image) + " data.bin");
    EXPECT_TRUE(Bytes(back.begin(), back.end()) == data) << "ntfscat gave " << back.size() << " bytes";
    EXPECT_TRUE(PassesChecks(image));
    EXPECT_TRUE(Mounts(image, sectorSize));
}

}  // namespace

// Volumes from the smallest the format accepts to several GiB, both sector sizes, the automatic and
// every given cluster size, with and without a label.
TEST(NtfsFormat, VolumesPassTheToolsChecksAndTakeAFile) {
    const ProgressPausesSkipped skipped;
    const struct {
        uint64_t sectors;
        uint32_t sectorSize;
        uint32_t clusterSize;  // 0: automatic
        uint32_t expectedCluster;
        const char* label;
    } cases[] = {
        {2049, 512, 0, 4096, ""},
        {204800, 512, 0, 4096, "KVFMT"},
        {131072, 512, 512, 512, "Small clusters"},
        {131072, 512, 1024, 1024, ""},
        {131072, 512, 2048, 2048, "K2"},
        {131072, 512, 8192, 8192, "K8"},
        {131072, 512, 16384, 16384, ""},
        {131072, 512, 32768, 32768, "K32"},
        {262144, 512, 65536, 65536, "K64"},
        {16384, 4096, 0, 4096, "Big sectors"},
        {16384, 4096, 65536, 65536, ""},
        {6291456, 512, 0, 4096, "Données ü€"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectors) + " sectors of " + std::to_string(c.sectorSize) + ", cluster " +
                     std::to_string(c.clusterSize));
        ImageDisk disk(c.sectors * c.sectorSize, c.sectorSize);
        const uint64_t before = g_u64OverallDone, stepBefore = g_u64StepDone;
        ASSERT_EQ(Format(disk, c.sectors, c.sectorSize, c.clusterSize, c.label), 1) << g_strEngineLog.Get();
        EXPECT_EQ(g_u64OverallDone - before, 100u);
        EXPECT_EQ(g_u64StepDone - stepBefore, 100u);
        disk.Close();
        ExpectSoundVolume(disk.path(), c.sectorSize, c.expectedCluster, std::max<uint32_t>(1024, c.sectorSize),
                          c.label);
    }
}

// A partition inside a disk: the format writes only inside it, records the start as hidden sectors
// and puts the backup boot sector in the partition's last sector, which the tools find one sector past
// the volume's own sectors.
TEST(NtfsFormat, PartitionInsideADiskKeepsToItsRange) {
    const ProgressPausesSkipped skipped;
    const uint64_t start = 2048, length = 2048000;
    ImageDisk disk((start + length + 4096) * 512, 512);
    // Neighbours of the partition hold bytes the format must not touch.
    {
        std::FILE* f = std::fopen(disk.path().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const Bytes fill(512, 0xA5);
        std::fseek(f, static_cast<long>((start - 1) * 512), SEEK_SET);
        std::fwrite(fill.data(), 1, fill.size(), f);
        std::fseek(f, static_cast<long>((start + length) * 512), SEEK_SET);
        std::fwrite(fill.data(), 1, fill.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(Format(disk, length, 512, 0, "PART", start), 1) << g_strEngineLog.Get();
    disk.Close();
    const Bytes boot = ReadImageAt(disk.path(), start * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    // 1,048,576 + 1,048,576,000 - 512: the partition's last sector.
    EXPECT_EQ(ReadImageAt(disk.path(), 1049624064, 512), boot);
    EXPECT_EQ(le::U32(boot.data() + 0x1C), start);
    EXPECT_EQ(le::U64(boot.data() + 0x28), length - 1);
    EXPECT_EQ(ReadImageAt(disk.path(), (start - 1) * 512, 512), Bytes(512, 0xA5));
    EXPECT_EQ(ReadImageAt(disk.path(), (start + length) * 512, 512), Bytes(512, 0xA5));
    EXPECT_TRUE(Mounts(disk.path(), 512, start * 512));

    // The tools read the partition as a volume of its own.
    const std::string part = disk.Sibling("part.img");
    imagefile::CutOut(disk.path(), 1 << 20, 1000 << 20, part);
    ExpectSoundVolume(part, 512, 4096, 1024, "PART");
}

namespace {

// A tool whose format state holds a volume record of its own, for the steps run one by one.
class FormatSteps {
public:
    explicit FormatSteps(uint32_t clusterSize = 0) {
        vol_.majorVersion = 3;
        vol_.minorVersion = 1;
        vol_.clusterSize = clusterSize;
        tool.m_format.volume = &vol_;
        g_strEngineLog.Empty();
    }
    ~FormatSteps() { tool.m_format.volume = nullptr; }
    NtfsVolumeRecord& vol() { return vol_; }
    CNtfsTool tool;

private:
    NtfsVolumeRecord vol_{};
};

std::vector<std::pair<int64_t, int64_t>> Extents(const CNtfsTool& tool) {
    std::vector<std::pair<int64_t, int64_t>> extents;
    for (const FormatExtent& e : tool.m_format.allocation) extents.emplace_back(e.first, e.count);
    return extents;
}

}  // namespace

// The 100 MiB layout: one sector reserved for the backup, 4 KiB clusters, the MFT bitmap behind
// $Boot, $MFT at 16 KiB, the mirror in the middle with a 2 MiB journal behind it.
TEST(NtfsFormatGeometry, OneHundredMebibyteLayout) {
    FormatSteps steps;
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, 512, 204800};
    ASSERT_EQ(steps.tool.CheckGeometry(&steps.vol(), 0, 0, 512, 204800), 1) << g_strEngineLog.Get();
    EXPECT_EQ(steps.vol().clusterSize, 4096u);
    EXPECT_EQ(steps.vol().clusterCount, 25599);
    EXPECT_EQ(steps.vol().mftRecordSize, 1024u);
    EXPECT_EQ(steps.vol().indexRecordSize, 4096u);
    ASSERT_EQ(steps.tool.InitBitmaps(), 1);
    EXPECT_EQ(steps.tool.m_format.clusterBitmapLength, 3584);
    EXPECT_EQ(steps.tool.m_format.mftSize, 27 * 1024);
    EXPECT_EQ(steps.tool.m_format.mftBitmapRunlist[0].lcn, 2);
    ASSERT_EQ(steps.tool.InitMftRunlists(204800), 1);
    EXPECT_EQ(steps.tool.m_format.mftLcn, 4);
    EXPECT_EQ(steps.tool.m_format.mftRunlist[0].length, 7);
    EXPECT_EQ(steps.tool.m_format.mirrorLcn, 12800);
    ASSERT_EQ(steps.tool.InitLogFileRunlist(), 1);
    EXPECT_EQ(steps.tool.m_format.logFileSize, 2 << 20);
    EXPECT_EQ(steps.tool.m_format.logFileRunlist[0].lcn, 12801);
    ASSERT_EQ(steps.tool.InitBootRunlist(), 1);
    // The bitmap's tail bits (25,599 to 28,671) are in use from the start; $Boot's extent is inserted
    // before the MFT bitmap's, not merged with it.
    EXPECT_EQ(Extents(steps.tool), (std::vector<std::pair<int64_t, int64_t>>{
                                       {0, 2}, {2, 1}, {4, 7}, {12800, 513}, {25599, 3584 * 8 - 25599}}));
}

// On 256-byte sectors two sectors are kept for the backup boot sector, and the mirror lies in the
// middle of the volume counted in those sectors (a 512-byte factor would put it past the end).
TEST(NtfsFormatGeometry, SmallSectorsKeepTheMirrorInside) {
    FormatSteps steps;
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, 256, 8192};
    ASSERT_EQ(steps.tool.CheckGeometry(&steps.vol(), 0, 0, 256, 8192), 1) << g_strEngineLog.Get();
    EXPECT_EQ(steps.tool.m_format.volumeSectors, 8190u);
    EXPECT_EQ(steps.vol().clusterCount, 8190 * 256 / 4096);
    ASSERT_EQ(steps.tool.InitBitmaps(), 1);
    ASSERT_EQ(steps.tool.InitMftRunlists(8192), 1);
    EXPECT_EQ(steps.tool.m_format.mirrorLcn, 256);
    ASSERT_EQ(steps.tool.InitLogFileRunlist(), 1);
    EXPECT_LT(steps.tool.m_format.logFileRunlist[0].lcn + steps.tool.m_format.logFileRunlist[0].length,
              steps.vol().clusterCount);
}

// What CheckGeometry accepts and refuses; a refusal only reports, it writes nothing.
TEST(NtfsFormatGeometry, SizesAndRefusals) {
    const struct {
        uint64_t sectors;
        uint32_t sectorSize;
        uint32_t clusterSize;
        uint64_t startSector;
        uint32_t expectedCluster;  // 0: refused
        const char* message;
    } cases[] = {
        {2048, 512, 0, 0, 0, "Device is too small.  Minimum NTFS volume size is 7MB.\n"},
        {2049, 512, 0, 0, 4096, ""},
        {1ull << 36, 512, 0, 0, 8192, ""},
        {1ull << 38, 512, 0, 0, 32768, ""},
        {1ull << 39, 512, 0, 0, 0, "Device is too large to hold an NTFS volume (maximum size is 256TiB).\n"},
        {1ull << 36, 512, 4096, 0, 0, "Number of clusters exceeds 32 bits."},
        {204800, 512, 3000, 0, 0, "The cluster size is invalid.  It must be a power of two, e.g. 1024, 4096.\n"},
        {204800, 4096, 2048, 0, 0,
         "The cluster size is invalid.  It must be equal to, or larger than, the sector size.\n"},
        {204800, 512, 131072, 0, 0, "It cannot be more that 128 times the size of the sector size.\n"},
        {204800, 4096, 131072, 0, 0, "The maximum cluster size is 65536 bytes (64kiB).\n"},
        {204800, 100, 0, 0, 0, "The sector size is invalid."},
        {204800, 512, 0, 1ull << 32, 0, "Invalid partition start sector.  Maximum is 4294967295 (2^32-1).\n"},
        {204800, 512, 0, 0xFFFFFFFFull, 4096, ""},
        {16384, 4096, 0, 0, 4096, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectors) + " x " + std::to_string(c.sectorSize) + ", cluster " +
                     std::to_string(c.clusterSize));
        FormatSteps steps(c.clusterSize);
        g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, c.sectorSize, c.sectors};
        const int ok = steps.tool.CheckGeometry(&steps.vol(), 0, c.startSector, c.sectorSize, c.sectors);
        if (c.expectedCluster) {
            EXPECT_EQ(ok, 1) << g_strEngineLog.Get();
            EXPECT_EQ(steps.vol().clusterSize, c.expectedCluster);
            EXPECT_EQ(g_strEngineLog.Get(), std::string());
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(g_strEngineLog.Get()).find(c.message), std::string::npos) << g_strEngineLog.Get();
        }
    }
    // The boot sector's 16 bits hold 65,535 heads at most; more are refused, never stored cut.
    for (const uint32_t heads : {65535u, 65536u}) {
        SCOPED_TRACE(heads);
        FormatSteps steps;
        g_strEngineLog.Empty();
        g_DiskGeometry[0] = DiskGeometryEntry{0, heads, 63, 512, 204800};
        const int ok = steps.tool.CheckGeometry(&steps.vol(), 0, 0, 512, 204800);
        EXPECT_EQ(ok, heads <= 65535 ? 1 : 0);
        if (ok) {
            EXPECT_EQ(steps.tool.m_format.heads, heads);
            EXPECT_EQ(steps.tool.m_format.sectorsPerTrack, 63u);
        } else {
            EXPECT_EQ(g_strEngineLog.Get(), std::string("Invalid number of heads.  Maximum is 65535.\n please click "
                                                        "MENU 'Partition - Check file system' to fix the problem "
                                                        "and try again.\r\n"));
        }
    }
    // A whole format on such a disk is refused before it writes a byte.
    ImageDisk disk(16 << 20, 512, "", 70000);
    EXPECT_EQ(Format(disk, 32768, 512, 4096, "HEADS"), 0);
    disk.Close();
    int differs = -1;
    RunCommand("cmp -s -n 16777216 " + ShellQuote(disk.path()) + " /dev/zero", &differs);
    EXPECT_EQ(differs, 0);
}

// Extents grow, split and report overlaps; the bitmap is built from them; scattered allocation
// searches below the MFT in halving passes and gives back what it took when it fails.
TEST(NtfsFormatGeometry, AllocationListAndBitmap) {
    FormatSteps steps(4096);
    CNtfsTool& tool = steps.tool;
    EXPECT_EQ(tool.AllocateExtent(0, 10), 1);
    EXPECT_EQ(tool.AllocateExtent(10, 10), 1);
    EXPECT_EQ(Extents(tool), (std::vector<std::pair<int64_t, int64_t>>{{0, 20}}));
    EXPECT_EQ(tool.AllocateExtent(5, 2), 0);
    tool.m_format.allocation = {{0, 20}};
    EXPECT_EQ(tool.FreeExtent(3, 4), 1);
    EXPECT_EQ(Extents(tool), (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {7, 13}}));
    EXPECT_EQ(tool.TestAndAllocateCluster(8, 1), 1);
    EXPECT_EQ(tool.TestAndAllocateCluster(4, 1), 0);
    EXPECT_EQ(Extents(tool), (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {4, 1}, {7, 13}}));

    tool.m_format.allocation = {{0, 17}, {32, 4}};
    uint8_t bitmap[8];
    tool.BuildBitmap(bitmap, 0, 64);
    EXPECT_EQ(Bytes(bitmap, bitmap + 8), (Bytes{0xFF, 0xFF, 0x01, 0x00, 0x0F, 0x00, 0x00, 0x00}));

    steps.vol().clusterCount = 100;
    tool.m_format.mftZoneEnd = 40;
    tool.m_format.allocation = {{40, 60}};
    const FormatRunlist taken = tool.AllocateScatteredClusters(25);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].vcn, 0);
    EXPECT_EQ(taken[0].lcn, 20);
    EXPECT_EQ(taken[0].length, 20);
    EXPECT_EQ(taken[1].vcn, 20);
    EXPECT_EQ(taken[1].lcn, 10);
    EXPECT_EQ(taken[1].length, 5);
    EXPECT_EQ(taken[2].vcn, 25);
    EXPECT_EQ(taken[2].length, 0);
    tool.m_format.allocation = {{40, 60}};
    EXPECT_TRUE(tool.AllocateScatteredClusters(41).empty());
    EXPECT_EQ(Extents(tool), (std::vector<std::pair<int64_t, int64_t>>{{40, 60}}));
}

// The file-name order, the view-key orders and the update sequence step of the mirror pass.
TEST(NtfsFormatIndex, CollationAndKeyOrders) {
    std::vector<uint16_t> upcase(65536);
    ntfs_generate_upcase(upcase.data(), 2 * 65536);
    auto collate = [&](const std::u16string& a, const std::u16string& b, int ignoreCase) {
        return ntfs_names_collate(reinterpret_cast<const uint16_t*>(a.data()), static_cast<uint32_t>(a.size()),
                                  reinterpret_cast<const uint16_t*>(b.data()), static_cast<uint32_t>(b.size()),
                                  ignoreCase, upcase.data(), 65536);
    };
    EXPECT_EQ(collate(u"$mft", u"$MFT", 1), 0);
    EXPECT_EQ(collate(u"$mft", u"$MFT", 0), 1);
    EXPECT_EQ(collate(u"$MFT", u"$MFTMirr", 1), -1);
    EXPECT_EQ(collate(u"$Volume", u".", 1), -1);
    EXPECT_EQ(collate(u"é", u"É", 1), 0);
    EXPECT_EQ(collate(u"", u"a", 0), -1);
    // A missing name is an error for the caller, not the end of the process.
    g_strEngineLog.Empty();
    EXPECT_EQ(ntfs_names_collate(nullptr, 1, upcase.data(), 1, 0, upcase.data(), 65536), kNamesCollateError);
    EXPECT_NE(std::string(g_strEngineLog.Get()).find("ntfs_names_collate received NULL pointer!"), std::string::npos);
    EXPECT_EQ(ntfs_names_collate(upcase.data(), 1, upcase.data(), 1, 1, nullptr, 0), kNamesCollateError);

    auto key = [](std::initializer_list<uint32_t> words) {
        Bytes bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return bytes;
    };
    const struct {
        Bytes a, b;
        uint32_t rule;
        int expected;
    } keys[] = {
        {key({1}), key({0x100}), 0x10, -1},
        {key({0x100}), key({1}), 0x10, 1},
        {key({0xF80312F0, 0x100}), key({0x00B32451, 0x101}), 0x12, 1},
        {key({5, 1}), key({5, 2}), 0x12, -1},
        {key({1, 2}), key({1, 2, 3}), 0x13, -1},
        {key({1, 3}), key({1, 2, 3}), 0x13, 1},
        {Bytes{1, 2}, Bytes{1, 2, 0}, 0x11, -1},
        {Bytes{2}, Bytes{1, 9}, 0x11, 1},
        {key({1}), key({2}), 0x01, 0},
    };
    for (const auto& k : keys)
        EXPECT_EQ(CNtfsTool::CompareIndexKeys(k.a.data(), static_cast<uint32_t>(k.a.size()), k.b.data(),
                                              static_cast<uint32_t>(k.b.size()), k.rule),
                  k.expected)
            << "rule " << k.rule;

    uint8_t record[1024] = {};
    le::Put16(record + 4, 0x30);
    le::Put16(record + 0x30, 1);
    EXPECT_EQ(CNtfsTool::DecrementRecordUsn(record), 0);
    EXPECT_EQ(le::U16(record + 0x30), 0xFFFE);
    le::Put16(record + 0x30, 7);
    CNtfsTool::DecrementRecordUsn(record);
    EXPECT_EQ(le::U16(record + 0x30), 6);
    EXPECT_EQ(CNtfsTool::DecrementRecordUsn(nullptr), -1);
}

// The system files as the tools read them: the root index in file-name order, $AttrDef as mkntfs
// writes it, the two descriptors of $Secure in both views, the empty label.
TEST(NtfsFormat, SystemFilesReadBack) {
    const ProgressPausesSkipped skipped;
    ImageDisk disk(100ull << 20, 512);
    ASSERT_EQ(Format(disk, 204800, 512, 0, ""), 1) << g_strEngineLog.Get();
    disk.Close();
    std::vector<std::string> rootEntries;
    std::istringstream lines(Tool("ntfsinfo -v -i 5", disk.path()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("\t\tFilename:", 0) == 0) rootEntries.push_back(line.substr(line.find('\'')));
    EXPECT_EQ(rootEntries, (std::vector<std::string>{"'$AttrDef'", "'$BadClus'", "'$Bitmap'", "'$Boot'", "'$Extend'",
                                                     "'$LogFile'", "'$MFT'", "'$MFTMirr'", "'$Secure'", "'$UpCase'",
                                                     "'$Volume'", "'.'"}));
    const std::string secure = Tool("ntfsinfo -v -i 9", disk.path());
    const size_t sdhFirst = secure.find("Key hash:\t\t 0x00b32451"), sdhSecond = secure.find("Key hash:\t\t 0xf80312f0");
    EXPECT_NE(sdhFirst, std::string::npos);
    EXPECT_LT(sdhFirst, sdhSecond);
    const std::string info = Tool("ntfsinfo -m", disk.path());
    EXPECT_EQ(Line(info, "Volume Name:"), "");

    TempDir dir;
    const std::string reference = dir / "mkntfs.img";
    WriteWholeFile(reference, {});
    std::filesystem::resize_file(reference, 20 << 20);
    int status = 0;
    RunCommand("mkntfs -F -q -Q " + ShellQuote(reference) + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(RunCommand("icat " + ShellQuote(reference) + " 4") == RunCommand("icat " + ShellQuote(disk.path()) + " 4"))
        << "$AttrDef differs";
    EXPECT_EQ(RunCommand("icat " + ShellQuote(disk.path()) + " 4").size(), 2560u);
    EXPECT_EQ(RunCommand("icat " + ShellQuote(disk.path()) + " 10").size(), 131072u);
}

// Refusals and stops before anything is built leave the disk as it was.
TEST(NtfsFormat, RefusalOrStopBeforeTheBuildWritesNothing) {
    {
        SCOPED_TRACE("cluster size 3000");
        ImageDisk disk(16 << 20, 512);
        EXPECT_EQ(Format(disk, 32768, 512, 3000, "X"), 0);
        EXPECT_NE(std::string(g_strEngineLog.Get()).find("It must be a power of two"), std::string::npos);
        disk.Close();
        EXPECT_TRUE(imagefile::AllZero(disk.path()));
    }
    {
        SCOPED_TRACE("stop before the call");
        ImageDisk disk(16 << 20, 512);
        g_bStopRequested = 1;
        g_bJobRunning = 1;
        const uint64_t before = g_u64OverallDone;
        EXPECT_EQ(Format(disk, 32768, 512, 0, "X"), 0);
        EXPECT_EQ(g_bStopRequested, 0);
        EXPECT_EQ(g_bJobRunning, 0);
        EXPECT_EQ(g_u64OverallDone, before);
        EXPECT_EQ(g_strEngineLog.Get(), std::string());
        disk.Close();
        EXPECT_TRUE(imagefile::AllZero(disk.path()));
    }
}

// A stop requested while the system files are built ends the format with 0 at the next builder;
// what was written is not a volume for either reader.
TEST(NtfsFormat, StopWhileSystemFilesAreBuiltFails) {
    ImageDisk disk(64 << 20, 512);
    const uint64_t start = g_u64OverallDone;
    g_bJobRunning = 1;
    std::atomic<bool> done{false};
    // The 20th unit is counted just before the system files; ProgressTick's pause after it leaves
    // the watcher time to ask for the stop.
    std::thread watcher([&] {
        while (!done && g_u64OverallDone < start + 20) std::this_thread::sleep_for(std::chrono::microseconds(200));
        g_bStopRequested = 1;
    });
    const int result = Format(disk, 131072, 512, 0, "STOP");
    done = true;
    watcher.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_u64OverallDone - start, 20u);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(g_bJobRunning, 0);
    disk.Close();
    EXPECT_FALSE(Mounts(disk.path(), 512));
}

// A write that fails in each writer fails the format with its message; the half-built volume is
// taken for a volume neither by our mount nor by ntfsfix.
TEST(NtfsFormat, WriteFailuresFailTheFormat) {
    const ProgressPausesSkipped skipped;
    // Sectors of the 100 MiB layout, each first written by the writer named.
    const struct {
        const char* what;
        uint64_t sector;
    } cases[] = {
        {"MFT bitmap (positioned data)", 16},
        {"$MFT data", 32},
        {"root descriptor (allocated data)", 88},
        {"root index block", 104},
        {"$AttrDef", 112},
        {"cluster bitmap", 120},
        {"$SDS", 128},
        {"$UpCase, after $Boot", 648},
        {"$MFTMirr", 102400},
        {"journal", 102408 + 100},
        {"$Boot", 0},
        {"backup boot sector", 204799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDisk disk(100ull << 20, 512, "failwrite=" + std::to_string(c.sector));
        EXPECT_EQ(Format(disk, 204800, 512, 0, "FAIL"), 0);
        EXPECT_NE(std::string(g_strEngineLog.Get()).find("Write sector error in creating NTFS file system."),
                  std::string::npos)
            << g_strEngineLog.Get();
        disk.Close();
        EXPECT_FALSE(Mounts(disk.path(), 512));
        int status = 0;
        const std::string out = Tool("ntfsfix -n", disk.path(), &status);
        EXPECT_NE(status, 0) << out;
    }
}

namespace {

// A format state of 1,000 clusters of 4 KiB and 1 KiB records whose writes go nowhere (write-free
// device mode), for the builders on their own.
class Builders : public FormatSteps {
public:
    Builders() : FormatSteps(4096), upcase_(65536) {
        ntfs_set_write_free(true);
        ntfs_generate_upcase(upcase_.data(), 2 * 65536);
        NtfsVolumeRecord& v = vol();
        v.upcase = upcase_.data();
        v.upcaseLength = 65536;
        v.mftRecordSize = 1024;
        v.indexRecordSize = 4096;
        v.sectorSize = 512;
        v.clusterCount = 1000;
        tool.m_format.mftSize = 27 * 1024;
        tool.m_format.mftBuffer.assign(27 * 1024, 0);
        tool.m_format.mftLcn = 4;
        tool.m_format.mftZoneEnd = 4;
        tool.m_format.allocation = {{0, 11}};
    }
    ~Builders() { ntfs_set_write_free(false); }
    uint8_t* Record(uint32_t n) {
        uint8_t* r = tool.m_format.mftBuffer.data() + n * 1024;
        if (std::memcmp(r, "FILE", 4) != 0) ntfs_layout_mft_record(&vol(), n, r);
        return r;
    }

private:
    std::vector<uint16_t> upcase_;
};

// The attribute records of a record in their order: type and instance.
std::vector<std::pair<uint32_t, uint16_t>> Attributes(const uint8_t* record) {
    std::vector<std::pair<uint32_t, uint16_t>> found;
    for (uint32_t at = le::U16(record + 0x14); at + 8 <= 1024 && le::U32(record + at) != AT_END;
         at += le::U32(record + at + 4))
        found.emplace_back(le::U32(record + at), le::U16(record + at + 14));
    return found;
}

}  // namespace

// Attributes go in type order with instances in insertion order; a duplicate is refused; a value
// too large for the record goes out of it.
TEST(NtfsFormatBuilders, AttributesInTypeOrder) {
    Builders b;
    uint8_t* r = b.Record(3);
    const Bytes big(2560, 0x5A);
    EXPECT_EQ(b.tool.AddData(r, nullptr, 0, 0, big.data(), 2560), 0);
    EXPECT_EQ(b.tool.AddStandardInfo(r, 0x06, 0), 0);
    EXPECT_EQ(b.tool.AddFileName(r, 5 | 5ull << 48, 0, 0, 0x06, 0, 0, "$Volume", 3), 0);
    EXPECT_NE(b.tool.AddStandardInfo(r, 0x06, 0), 0);
    EXPECT_NE(b.tool.AddFileName(r, 5, 0, 0, 0x06, 1, 1, "both extras", 3), 0);
    EXPECT_EQ(Attributes(r), (std::vector<std::pair<uint32_t, uint16_t>>{{0x10, 1}, {0x30, 2}, {0x80, 0}}));
    EXPECT_EQ(b.tool.IsDataNonResident(r), 1);
    // 2,560 bytes took one cluster right after the MFT zone start.
    EXPECT_EQ(b.tool.m_format.allocation.back().first + b.tool.m_format.allocation.back().count, 12);
    // The $SDS stream on 4 KiB clusters: 64 whole clusters and one last piece of 512 bytes.
    const FormatRunlist runlist = {{0, 100, 65}, {65, 0, 0}};
    const Bytes sds(262396, 1);
    EXPECT_EQ(b.tool.WriteRunlist(nullptr, runlist.data(), sds.data(), sds.size(), nullptr, 0, 0), 262656u);
    const FormatRunlist hole = {{0, LCN_SPARSE_HOLE, 1000}, {1000, 0, 0}};
    EXPECT_EQ(b.tool.WriteRunlist(nullptr, hole.data(), nullptr, 4096000, nullptr, 0, 0), 4096000u);
}

// The root index: upgraded at once to a block of its own, names linked in file-name order, a second
// link of the same Win32-and-DOS name refused.
TEST(NtfsFormatBuilders, RootIndexBlock) {
    Builders b;
    uint8_t* root = b.Record(5);
    ASSERT_EQ(b.tool.AddStandardInfo(root, 0x26, 0), 0);
    ASSERT_EQ(b.tool.AddIndexRoot(root, "$I30", 0, AT_FILE_NAME, 0x01, 4096, 512), 0);
    EXPECT_NE(b.tool.AddIndexRoot(root, "$X", 0, AT_FILE_NAME, 0x10, 4096, 512), 0);
    std::vector<uint8_t> block;
    ASSERT_EQ(b.tool.UpgradeToLargeIndex(root, "$I30", 0, &block), 0);
    ASSERT_EQ(block.size(), 4096u);
    EXPECT_EQ(le::U32(block.data() + 0x18 + 4), 40u + 16u);  // first entry at 40, then the end entry
    const uint8_t* rootValue = nullptr;
    for (uint32_t at = le::U16(root + 0x14); le::U32(root + at) != AT_END; at += le::U32(root + at + 4))
        if (le::U32(root + at) == AT_INDEX_ROOT) rootValue = root + at + le::U16(root + at + 0x14);
    ASSERT_NE(rootValue, nullptr);
    EXPECT_EQ(le::U32(rootValue + 16 + 4), 40u);
    EXPECT_EQ(le::U32(rootValue + 16 + 8), 40u);
    EXPECT_EQ(rootValue[16 + 12], 1);

    const char* names[] = {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".", "$Bitmap",
                           "$Boot", "$BadClus", "$Secure", "$UpCase", "$Extend"};
    uint32_t n = 6;
    for (const char* name : names) {
        uint8_t* r = b.Record(n++);
        ASSERT_EQ(b.tool.AddStandardInfo(r, 0x06, 0), 0);
        ASSERT_EQ(b.tool.CreateHardLink(block.data(), 5, r, n, 0, 0, 0x06, 0, 0, name, 3), 0) << name;
    }
    EXPECT_NE(b.tool.CreateHardLink(block.data(), 5, b.Record(20), 20, 0, 0, 0x06, 0, 0, "$MFT", 3), 0);
    std::vector<std::string> order;
    for (uint32_t at = 0x18 + le::U32(block.data() + 0x18); !(le::U16(block.data() + at + 12) & 2);
         at += le::U16(block.data() + at + 8)) {
        std::string name;
        for (uint8_t i = 0; i < block[at + 16 + 0x40]; ++i) name += static_cast<char>(block[at + 16 + 0x42 + 2 * i]);
        order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"$AttrDef", "$BadClus", "$Bitmap", "$Boot", "$Extend", "$LogFile",
                                               "$MFT", "$MFTMirr", "$Secure", "$UpCase", "$Volume", "."}));
}
