// Disks a user brings with a volume damaged in one place, and every volume that starts on each, as
// both lost-partition searches list it: the Full Scan of each row and the partition explorer opened
// from it must read what the row shows. Each disk is a copy of a fixture disk, damaged at test time.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "recovery/damaged_volume.h"
#include "support/support.h"

namespace damageddisks {

struct Volume {
    uint64_t first, last;        // as listed, in the disk's sectors
    const char* fileSystem;      // "NTFS" or "FAT32"
    const char* label;           // as listed, after "(*)"
    const char* manifestVolume;  // the volume's number in the fixture's manifest
    bool throughCopy;            // read through its boot sector's copy
    bool mftUnreadable;          // NTFS whose master file table cannot be read: no files come back
};

struct Disk {
    const char* what;
    const char* fixture;
    uint32_t sectorBytes;  // the disk's: 4,096 opens the image with "@4096"
    std::function<void(const std::string& image)> damage;
    std::vector<Volume> volumes;
    bool testDiskFindsThem = true;  // TestDisk's search lists these volumes too (its Quick Search)

    std::string ImageSuffix() const { return sectorBytes == 512 ? "" : "@" + std::to_string(sectorBytes); }
    // Whether the fixture it is made from was built.
    bool Built() const { return testsupport::FileExists(testsupport::FixturePath(std::string(fixture) + ".img")); }
    // A copy of the fixture in `dir`, damaged: the image's path.
    std::string MakeIn(testsupport::TempDir& dir) const {
        const std::string image = dir.CopyFixture(std::string(fixture) + ".img", "damaged.img");
        damage(image);
        return image;
    }
};

// The damage of the volume starting at `sector` (of `sectorBytes`).
inline std::function<void(const std::string&)> At(uint64_t sector, damagedvolume::Damage damage,
                                                  uint64_t sectorBytes = 512) {
    return [=](const std::string& image) { damage(image, sector * sectorBytes); };
}
inline std::function<void(const std::string&)> Both(std::function<void(const std::string&)> a,
                                                    std::function<void(const std::string&)> b) {
    return [=](const std::string& image) {
        a(image);
        b(image);
    };
}

// Only `count` sectors of the fixture from `from`, put at `to` on a disk of `sectors` otherwise
// empty, and the sector `copy` (0: none) put `copyDistance` sectors after them: a boot region kept
// apart from its volume (a saved boot area, the first clusters of a volume image stored as a file).
inline std::function<void(const std::string&)> BootRegionAlone(uint64_t from, uint64_t count, uint64_t to,
                                                              uint64_t copy, uint64_t copyDistance,
                                                              uint64_t sectors) {
    return [=](const std::string& image) {
        using damagedvolume::ReadAt;
        const std::vector<uint8_t> region = ReadAt(image, int64_t(from * 512), count * 512);
        const std::vector<uint8_t> copied = copy ? ReadAt(image, int64_t(copy * 512), 512) : std::vector<uint8_t>{};
        testsupport::RunCommand("truncate -s 0 " + testsupport::ShellQuote(image) + " && truncate -s " +
                                std::to_string(sectors * 512) + " " + testsupport::ShellQuote(image));
        damagedvolume::WriteAt(image, int64_t(to * 512), region);
        if (copy) damagedvolume::WriteAt(image, int64_t((to + copyDistance) * 512), copied);
    };
}

inline std::function<void(const std::string&)> CutTo(uint64_t sectors) {
    return [=](const std::string& image) {
        testsupport::RunCommand("truncate -s " + std::to_string(sectors * 512) + " " + testsupport::ShellQuote(image));
    };
}

inline const std::vector<Disk>& Disks() {
    using namespace damagedvolume;
    const Volume wipedFat{2048, 83967, "FAT32", "KVLOSTFAT", "1", false, false};
    const Volume wipedNtfs{86016, 135167, "NTFS", "KVLOSTNTFS", "2", false, false};
    const auto copied = [](Volume volume) {
        volume.throughCopy = true;
        return volume;
    };
    static const std::vector<Disk> disks = {
        {"NTFS boot sector's parameter block zeroed, its signature kept", "disk_wiped", 512, At(86016, BpbZeroed),
         {wipedFat, copied(wipedNtfs)}},
        {"NTFS boot sector's cluster size zeroed", "disk_wiped", 512, At(86016, SectorsPerClusterZeroed),
         {wipedFat, copied(wipedNtfs)}},
        {"FAT32 boot sector's parameter block zeroed, its signature kept", "disk_wiped", 512, At(2048, BpbZeroed),
         {copied(wipedFat), wipedNtfs}},
        {"FAT32 boot sector's cluster size zeroed", "disk_wiped", 512, At(2048, SectorsPerClusterZeroed),
         {copied(wipedFat), wipedNtfs}},
        {"NTFS and FAT32 boot sectors zeroed", "disk_wiped", 512, Both(At(2048, BootZeroed), At(86016, BootZeroed)),
         {copied(wipedFat), copied(wipedNtfs)}},
        {"NTFS boot sector and $MFT's first record zeroed", "disk_wiped", 512,
         At(86016, AndBootZeroed(MftRecordZeroed)), {wipedFat, copied(wipedNtfs)}},
        {"FAT32 whose copy is in sector 3, boot sector zeroed", "disk_fat32_copy3", 512, At(2048, BootZeroed),
         {{2048, 83967, "FAT32", "KVCOPY3", "1", true, false}}, false},
        {"FAT32 of 4,096-byte sectors on a 512-byte disk, boot sector zeroed", "disk_fat32_s4096", 512,
         At(2048, BootZeroed), {{2048, 591871, "FAT32", "KVS4096", "1", true, false}}, false},
        {"NTFS at 63, boot sector zeroed", "disk_ntfs63", 512, At(63, BootZeroed),
         {{63, 81982, "NTFS", "KVNTFS63", "1", true, false}}, false},
        {"NTFS at 256 on a 4,096-byte-sector disk, boot sector zeroed", "disk_ntfs_4k256", 4096,
         At(256, BootZeroed, 4096), {{256, 16639, "NTFS", "KV4K256", "1", true, false}}},
        // Boot sectors whole: what tells where each volume starts is past the first places.
        {"both volumes' structure damaged at its first place and the copies zeroed", "disk_wiped", 512,
         Both(At(2048, Fat32CopyAndFatHeadsZeroed), At(86016, [](const std::string& image, uint64_t start) {
                  BothMftRecordsZeroed(image, start);
                  NtfsCopyZeroed(image, start);
              })),
         {wipedFat, {86016, 135167, "NTFS", "KVLOSTNTFS", "2", false, true}}},
        // The copy's sector lies past the disk's end.
        {"a disk ending at the NTFS volume's last counted sector", "disk_wiped", 512, CutTo(135167),
         {wipedFat, {86016, 135166, "NTFS", "KVLOSTNTFS", "2", false, false}}},
        // Nothing damaged but the table: volumes of clusters above 64 KiB, whose boot sectors give
        // the cluster as a power of two (0xF8 and 0xF4), are read by that size. TestDisk's search
        // lists neither.
        {"NTFS of 128 KiB and of 2 MiB clusters, the table's entries gone", "disk_ntfs_big_clusters", 512,
         [](const std::string&) {},
         {{2048, 34815, "NTFS", "KVBIG128K", "1", false, false},
          {34816, 165887, "NTFS", "KVBIG2M", "2", false, false}},
         false},
        {"a FAT32 boot sector, its information sector and its copy alone", "disk_wiped", 512,
         BootRegionAlone(2048, 8, 5000, 0, 0, 139264), {}},
        {"an NTFS volume's first 8 sectors and its copy a count later", "disk_wiped", 512,
         BootRegionAlone(86016, 8, 5000, 135167, 49151, 139264), {}},
    };
    return disks;
}

}  // namespace damageddisks
