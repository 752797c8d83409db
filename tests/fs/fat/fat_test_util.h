// Helpers of the FAT engine tests: byte-built volumes, an image opened as a raw disk, and the
// numbers the black-box tools report for an image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"
#include "support/support.h"

namespace fattest {

// Geometry of a volume built byte by byte. Only the reserved area, the FATs and the root
// directory are written; the rest of the image stays sparse.
struct VolumeSpec {
    bool fat32 = false;
    uint16_t bytesPerSector = 512;
    uint8_t sectorsPerCluster = 1;
    uint16_t reserved = 1;
    uint8_t fatCount = 2;
    uint16_t rootEntries = 512;
    uint16_t total16 = 0;
    uint32_t total32 = 0;
    uint32_t fatSectors = 0;
    uint8_t media = 0xF8;
    uint32_t infoFreeCount = 0xFFFFFFFF;
    int64_t imageSectors = 0;  // defaults to the sector total
};

VolumeSpec Fat16Spec(uint32_t totalSectors);
VolumeSpec Fat32Spec(uint32_t totalSectors);
// A FAT32 of 512-byte sectors whose clusters and data area lie on 4,096-byte boundaries, so it also
// reads on a disk of 4,096-byte sectors, where its boot sector and backup share one disk sector.
VolumeSpec Fat32SpecFor4kDisk(uint32_t totalSectors);

// The metadata sectors of the volume (boot sector, FSInfo and backup, FATs, root directory).
std::vector<uint8_t> BuildVolumeHead(const VolumeSpec& spec);
// Writes the volume to a sparse image file; returns its path.
std::string WriteVolume(const testsupport::TempDir& dir, const VolumeSpec& spec, const std::string& name = "vol.img");
// Bytes of an image file; empty when they cannot all be read.
std::vector<uint8_t> ReadBytes(const std::string& image, int64_t offset, size_t length);
// Patches bytes of an image file in place.
void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);

// An image configured as disk 0 and opened as \\.\PHYSICALDRIVE0, with a FatDevice for it.
class RawDisk {
public:
    // options: further disk options of the entry ("failwrite=S-E", "failread=S-E"), comma-separated.
    explicit RawDisk(const std::string& image, int sectorSize = 512, const std::string& options = "");
    ~RawDisk();
    HANDLE handle() const { return handle_; }
    FatDevice* device() { return &device_; }
    int64_t sectors() const { return device_.length; }
    // A region of the whole disk (or start/length) on the device.
    FatRegion Region(int64_t start = 0, int64_t length = -1);

private:
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    FatDevice device_{};
};

// A fixture volume inside its disk image, as its .info file describes it.
struct Volume {
    std::string fixture;
    int sectorSize = 512;
    int64_t start = 0, length = 0;
};
Volume LoadVolume(const std::string& fixture);

// Clears the error report before a step.
void ClearEngineLog();
std::string EngineLog();

// Numbers from `fsck.fat -n -v` of an image.
struct FsckFacts {
    int status = -1;
    int64_t bytesPerSector = 0, clusterBytes = 0, reserved = 0, fatCount = 0, fatSectors = 0, totalSectors = 0;
    int64_t dataClusters = 0, usedClusters = 0, totalClusters = 0;
    std::string output;
};
FsckFacts RunFsck(const std::string& image);
// `fatresize --info`'s minimum size in bytes, -1 when it reports none.
int64_t FatresizeMinBytes(const std::string& image);

// Path -> sha256 of every live file of a fixture's manifest; folders with an empty hash.
std::map<std::string, std::string> ManifestFiles(const std::string& fixture);
// The image argument of an mtools command for the volume at the byte offset.
std::string MtoolsImage(const std::string& image, int64_t byteOffset);
// Every file and folder mtools finds in the volume at the byte offset, with the hash of each file.
std::map<std::string, std::string> VolumeFiles(const std::string& image, int64_t byteOffset);
// fsck.fat -n of the volume at start..start+length-1, copied out of the disk image; *quiet gets
// the output of the run without -v.
FsckFacts FsckAt(const std::string& image, int sectorSize, int64_t start, int64_t length,
                 std::string* quiet = nullptr);

// The smallest length the engine's resize accepts for the volume at start/length; -1 when it does
// not open.
int64_t ResizeMinimumAt(const std::string& image, int sectorSize, int64_t start, int64_t length);

}  // namespace fattest
