/*
 * Runs the NTFS engine's resize on a volume inside a disk image file and turns the outcome into a
 * text, empty on success. The volume's boot sector is read straight from the file first, and the
 * image is lengthened if needed, before it is opened as disk 0. The engine takes part of its input
 * from program-wide variables, so these are set before the call. ResizedHere wraps the same run as
 * a function of the image's path.
 */
#include "support/own_ntfs_resize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "support/support.h"
#include "util/ByteOrder.h"

namespace testsupport {

std::string ResizeNtfsHere(const std::string& image, uint64_t start, uint64_t partitionSectors,
                           uint32_t sectorBytes) {
    std::vector<uint8_t> boot(512);
    {
        std::FILE* file = std::fopen(image.c_str(), "rb");
        if (!file) return "cannot open " + image;
        const bool read = std::fseek(file, static_cast<long>(start * sectorBytes), SEEK_SET) == 0 &&
                          std::fread(boot.data(), 1, boot.size(), file) == boot.size();
        std::fclose(file);
        if (!read) return "cannot read the boot sector of " + image;
    }
    const uint32_t sectorsPerCluster = boot[13];
    // The count at 0x28 leaves out the sector of the boot sector's copy, so a stored 204799 means
    // a partition of 204800 sectors.
    const int64_t current = static_cast<int64_t>(le::U64(boot.data() + 0x28)) + 1;
    const int64_t wanted = static_cast<int64_t>(partitionSectors);
    const uint64_t end = (start + partitionSectors) * sectorBytes;
    // Must precede the opening and the sector count below, which is taken from the file's size. A
    // shrink leaves the file's length alone.
    if (std::filesystem::file_size(image) < end) std::filesystem::resize_file(image, end);

    // Disk 0's entry is overwritten for the call and put back once the disk is closed.
    const DiskGeometryEntry geometry = g_DiskGeometry[0];
    std::string report;
    {
        ScopedDisks disks(image + "@" + std::to_string(sectorBytes));
        HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const uint64_t diskSectors = std::filesystem::file_size(image) / sectorBytes;
        g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, sectorBytes, diskSectors};
        g_strEngineLog = std::string();
        g_bErrorOccurred = 0;
        g_bStopRequested = 0;
        g_bJobRunning = 1;
        // The executors' way: a grow sees the new length as the device, a shrink the current one.
        const bool grow = wanted > current;
        uint32_t minimum = 0;
        int64_t size = 0;
        int status = -1;
        const int ret = ntfs_resize(disk, 0, static_cast<int64_t>(start * sectorBytes), static_cast<int64_t>(diskSectors),
                                    grow ? wanted : current, current, wanted, sectorsPerCluster, sectorBytes,
                                    grow ? 0 : 1, &minimum, &size, nullptr, &g_u64StepDone, &g_u64OverallDone, &status);
        // The status starts at -1, so a run that returns 0 without setting it to 1 still counts as
        // failed.
        if (ret != 0 || status != 1)
            report = "the resize ended with " + std::to_string(ret) + ", status " + std::to_string(status) + ": " +
                     g_strEngineLog.Get();
        g_bJobRunning = 0;
        CloseHandle(disk);
    }
    g_DiskGeometry[0] = geometry;
    return report;
}

std::function<void(const std::string&)> ResizedHere(uint64_t start, uint64_t partitionSectors, uint32_t sectorBytes) {
    return [=](const std::string& image) {
        const std::string report = ResizeNtfsHere(image, start, partitionSectors, sectorBytes);
        EXPECT_EQ(report, "") << "resizing the volume at " << start << " of " << image;
    };
}

}  // namespace testsupport
