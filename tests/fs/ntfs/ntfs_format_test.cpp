// The NTFS format on image files: each volume it writes is checked by ntfs-3g's ntfsfix and
// ntfsresize, read by ntfsinfo and The Sleuth Kit, written to by ntfscp and read back by ntfscat,
// and mounted by our own engine. Its geometry and allocation steps are checked on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ByteOrder.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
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

Bytes ReadAt(const std::string& path, uint64_t offset, size_t count) {
    Bytes bytes(count, 0);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, count, f));
        std::fclose(f);
    }
    return bytes;
}

Bytes Pattern(size_t size, uint8_t seed) {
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
    const Bytes data = Pattern(60000, 3);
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
    const Bytes boot = ReadAt(disk.path(), start * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    // 1,048,576 + 1,048,576,000 - 512: the partition's last sector.
    EXPECT_EQ(ReadAt(disk.path(), 1049624064, 512), boot);
    EXPECT_EQ(le::U32(boot.data() + 0x1C), start);
    EXPECT_EQ(le::U64(boot.data() + 0x28), length - 1);
    EXPECT_EQ(ReadAt(disk.path(), (start - 1) * 512, 512), Bytes(512, 0xA5));
    EXPECT_EQ(ReadAt(disk.path(), (start + length) * 512, 512), Bytes(512, 0xA5));
    EXPECT_TRUE(Mounts(disk.path(), 512, start * 512));

    // The tools read the partition as a volume of its own.
    const std::string part = disk.Sibling("part.img");
    RunCommand("dd if=" + ShellQuote(disk.path()) + " of=" + ShellQuote(part) +
               " bs=1M skip=1 count=1000 conv=sparse status=none");
    ExpectSoundVolume(part, 512, 4096, 1024, "PART");
}
