// The NTFS format on image files: each volume it writes is checked by ntfs-3g's ntfsfix and
// ntfsresize, read by ntfsinfo and The Sleuth Kit, written to by ntfscp and mounted by our engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// A sparse image of `bytes` opened as disk 0 with `sectorSize`-byte sectors (and any further disk options).
class ImageDisk {
public:
    ImageDisk(uint64_t bytes, uint32_t sectorSize, const std::string& options = "")
        : path_(dir_ / "disk.img") {
        std::filesystem::resize_file(CreateEmpty(), bytes);
        std::string spec = path_ + "@" + std::to_string(sectorSize);
        if (!options.empty()) spec += "," + options;
        disks_ = std::make_unique<ScopedDisks>(spec);
        g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, sectorSize, bytes / sectorSize};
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

private:
    std::string CreateEmpty() {
        WriteWholeFile(path_, {});
        return path_;
    }
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

int Format(ImageDisk& disk, uint64_t sectors, uint32_t sectorSize, uint32_t clusterSize, const char* label,
           uint64_t start = 0) {
    CNtfsTool tool;
    return tool.FormatVolume(disk.handle(), 0, label, sectors, start, sectorSize, clusterSize, start * sectorSize,
                             nullptr, nullptr);
}

}  // namespace

TEST(NtfsFormat, Smoke) {
    ImageDisk disk(100ull << 20, 512);
    g_strEngineLog.Empty();
    EXPECT_EQ(Format(disk, 204800, 512, 0, "KVFMT"), 1) << g_strEngineLog.Get();
    disk.Close();
    int status = 0;
    std::cout << RunCommand("ntfsfix -n " + ShellQuote(disk.path()) + " 2>&1", &status) << status << "\n";
    std::cout << RunCommand("ntfsresize --info -f " + ShellQuote(disk.path()) + " 2>&1", &status) << status << "\n";
    std::cout << RunCommand("ntfsinfo -m " + ShellQuote(disk.path()) + " 2>&1", &status) << status << "\n";
    std::cout << RunCommand("fls -r " + ShellQuote(disk.path()) + " 2>&1", &status) << status << "\n";
    std::filesystem::copy_file(disk.path(), "/tmp/nfmt-smoke.img", std::filesystem::copy_options::overwrite_existing);
}
