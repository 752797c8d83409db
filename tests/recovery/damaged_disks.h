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
#include "support/own_ntfs_resize.h"
#include "support/support.h"
#include "util/ByteOrder.h"

namespace damageddisks {

struct Volume {
    uint64_t first, last;        // as listed, in the disk's sectors
    const char* fileSystem;      // "NTFS", "FAT32" or "FAT16"
    const char* label;           // as listed, after "(*)"
    const char* manifestVolume;  // the volume's number in the fixture's manifest
    bool throughCopy;            // read through its boot sector's copy
    bool mftUnreadable;          // NTFS whose master file table cannot be read: no files come back
    // Manifest paths of the files counted as not recovered completely because their data could not
    // be read (a lost FAT link whose guess ends where another file begins): written cut short.
    std::vector<const char*> notWhole = {};
    // Those counted so because a lost FAT link was guessed, the rest taken from the clusters after
    // it: written whole, and, as these files lie in one piece, byte for byte.
    std::vector<const char*> guessed = {};
    // An older volume that a volume made again over the same sectors left readable: not in the
    // fixture's manifest; the volume it is checked against is the disk's sectors of its row with
    // the copy in the row's last sector put back at the row's start (OlderVolumeImage).
    bool older = false;
    // Those counted so because their data lies past the end of the volume as its boot sector counts
    // it and past the row (a count a tool lowered): written cut short, at their length.
    std::vector<const char*> pastCount = {};
    // NTFS whose root folder's record is gone, the rest whole: the Full Scan reads every file under
    // "Lost Files", in the group folder of the root's record number ($Dir0000001), at its path below
    // the root; the explorer, which reads folders from the root's index on, says so and names the
    // Full Scan.
    bool rootFolderLost = false;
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

// The sectors of an older volume's row, `first` to `last` of `image`, into a volume image of their own
// whose boot sector is the copy in the row's last sector, as the volume had it: what the tools read
// of it is what the row must read.
inline std::string OlderVolumeImage(const std::string& image, uint64_t first, uint64_t last,
                                    testsupport::TempDir& dir) {
    const std::string volume = dir.path() + "/older-" + std::to_string(first) + "-" + std::to_string(last) + ".img";
    testsupport::RunCommand("dd if=" + testsupport::ShellQuote(image) + " of=" + testsupport::ShellQuote(volume) +
                            " bs=512 skip=" + std::to_string(first) + " count=" + std::to_string(last - first + 1) +
                            " conv=sparse status=none");
    damagedvolume::WriteAt(volume, 0, damagedvolume::ReadAt(volume, (last - first) * 512, 512));
    return volume;
}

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

// The $MFTMirr cluster of the NTFS volume at `start` (of 512-byte sectors) that the boot sector's
// copy at `copy` names, zeroed: what is left of a volume made again over it with other clusters.
inline std::function<void(const std::string&)> OldMirrorZeroed(uint64_t start, uint64_t copy) {
    return [=](const std::string& image) {
        const ntfs::BootSector old = ntfs::ReadBootSector(damagedvolume::ReadAt(image, copy * 512, 512).data());
        damagedvolume::Zero(image, start * 512 + old.mftMirrLcn * old.BytesPerCluster(), old.BytesPerCluster());
    };
}

// Sector `sector` of the FAT of the FAT volume at byte `start` zeroed, in the first FAT or in each.
// FAT16 counts its FAT's sectors in the 16-bit field, FAT32 in the 32-bit one.
inline damagedvolume::Damage FatSectorZeroed(uint64_t sector, bool everyFat) {
    return [=](const std::string& image, uint64_t start) {
        const std::vector<uint8_t> boot = damagedvolume::ReadAt(image, start, 512);
        const uint64_t bytesPerSector = le::U16(boot.data() + 11), reserved = le::U16(boot.data() + 14);
        const uint64_t fatSectors = le::U16(boot.data() + 22) ? le::U16(boot.data() + 22) : le::U32(boot.data() + 36);
        for (uint64_t fat = 0; fat < (everyFat ? boot[16] : 1u); ++fat)
            damagedvolume::Zero(image, start + (reserved + fat * fatSectors + sector) * bytesPerSector, bytesPerSector);
    };
}

// The entry of `cluster` in FAT `copy` (0 the first) of the FAT volume at byte `start` set to
// `value`, the other FATs left whole.
inline damagedvolume::Damage FatEntrySet(uint32_t copy, uint64_t cluster, uint32_t value) {
    return [=](const std::string& image, uint64_t start) {
        const std::vector<uint8_t> boot = damagedvolume::ReadAt(image, start, 512);
        const uint64_t bytesPerSector = le::U16(boot.data() + 11), reserved = le::U16(boot.data() + 14);
        const bool fat16 = le::U16(boot.data() + 22) != 0;
        const uint64_t fatSectors = fat16 ? le::U16(boot.data() + 22) : le::U32(boot.data() + 36);
        std::vector<uint8_t> entry(fat16 ? 2 : 4);
        if (fat16) le::Put16(entry.data(), static_cast<uint16_t>(value));
        else le::Put32(entry.data(), value);
        const uint64_t fat = start + (reserved + copy * fatSectors) * bytesPerSector;
        damagedvolume::WriteAt(image, int64_t(fat + cluster * entry.size()), entry);
    };
}

// One whole sector zeroed at byte `start`: a copy of a boot sector gone.
inline void SectorZeroed(const std::string& image, uint64_t start) { damagedvolume::Zero(image, start, 512); }
inline void SectorZeroed4096(const std::string& image, uint64_t start) { damagedvolume::Zero(image, start, 4096); }
// Record 5, the root folder's, of the NTFS volume at byte `start` zeroed at $MFT's place.
inline void RootFolderRecordZeroed(const std::string& image, uint64_t start) {
    const damagedvolume::NtfsPlaces places = damagedvolume::NtfsPlacesAt(image, start);
    damagedvolume::Zero(image, places.mftRecord + 5 * places.recordBytes, places.recordBytes);
}

inline const std::vector<Disk>& Disks() {
    using namespace damagedvolume;
    const Volume wipedFat{2048, 83967, "FAT32", "KVLOSTFAT", "1", false, false};
    const Volume wipedNtfs{86016, 135167, "NTFS", "KVLOSTNTFS", "2", false, false};
    const auto copied = [](Volume volume) {
        volume.throughCopy = true;
        return volume;
    };
    const auto older = [](Volume volume) {
        volume.older = true;
        return volume;
    };
    const auto notWhole = [](Volume volume, std::vector<const char*> files) {
        volume.notWhole = std::move(files);
        return volume;
    };
    const auto guessed = [](Volume volume, std::vector<const char*> files) {
        volume.guessed = std::move(files);
        return volume;
    };
    const auto rootLost = [](Volume volume) {
        volume.rootFolderLost = true;
        return volume;
    };
    // FRAG.BIN's link out of its first fragment lies in the FAT's sector 2; a live file begins after it.
    const Volume fragmented{2048, 83967, "FAT32", "KVFRAG", "1", false, false};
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
         // The FATs' first sectors held the links of the FAT32 volume's two files of several clusters.
         {guessed(wipedFat, {"hello.txt", "Folder/data file.bin"}),
          {86016, 135167, "NTFS", "KVLOSTNTFS", "2", false, true}}},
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
        // $MFT at the same byte for both cluster sizes: the old copy inside names it in its units.
        {"NTFS made again with 8 KiB clusters over one of 4 KiB, its boot sector zeroed, the old $MFTMirr zeroed",
         "disk_ntfs_remade", 512, Both(At(2048, BootZeroed), OldMirrorZeroed(2048, 2048 + 119999)),
         {{2048, 302047, "NTFS", "KVREMADE", "1", true, false}}, false},
        {"NTFS made again with 8 KiB clusters over one of 4 KiB, its boot sector zeroed, the old $MFTMirr whole",
         "disk_ntfs_remade", 512, At(2048, BootZeroed), {{2048, 302047, "NTFS", "KVREMADE", "1", true, false}}, false},
        {"one FAT16 volume and 200 copies of its boot sector alone after it", "disk_fat16_spray", 512,
         At(2048, Intact), {{2048, 67583, "FAT16", "KVSPRAY16", "1", false, false}}},
        {"FAT16 whose first FAT's first sector is zeroed", "disk_fat16_spray", 512,
         [](const std::string& image) { Zero(image, (2048 + 4) * 512, 512); },
         {{2048, 67583, "FAT16", "KVSPRAY16", "1", false, false}}},
        {"FAT32 whose copy is 64 KiB in, boot sector zeroed", "disk_fat32_copy64k", 512, At(2048, BootZeroed),
         {{2048, 591871, "FAT32", "KVCOPY64K", "1", true, false}}, false},
        {"FAT32 whose FAT sector holding a fragmented file's link is zeroed in both FATs", "disk_fat_fragmented", 512,
         At(2048, FatSectorZeroed(2, true)), {notWhole(fragmented, {"FRAG.BIN"})}},
        {"FAT32 whose FAT sector holding a fragmented file's link is zeroed in the first FAT only",
         "disk_fat_fragmented", 512, At(2048, FatSectorZeroed(2, false)), {fragmented}},
        // SUB's link out of its first cluster is all the FAT's second sector holds; SUB has 20 files.
        {"FAT32 whose folder's link between its two clusters is zeroed in the first FAT only",
         "disk_fat32_split_folder", 512, At(2048, FatSectorZeroed(1, false)),
         {{2048, 83967, "FAT32", "KVSPLIT32", "1", false, false}}},
        {"FAT16 whose folder's link between its two clusters is zeroed in the first FAT only",
         "disk_fat16_split_folder", 512, At(2048, FatSectorZeroed(1, false)),
         {{2048, 34815, "FAT16", "KVSPLIT16", "1", false, false}}},
        // The same link in the first FAT holding what no link can be: the bad-cluster mark, 1, a
        // cluster past the volume. The second FAT's link reads SUB whole.
        {"FAT32 whose folder's link is the bad-cluster mark in the first FAT only", "disk_fat32_split_folder", 512,
         At(2048, FatEntrySet(0, 128, 0x0FFFFFF7)), {{2048, 83967, "FAT32", "KVSPLIT32", "1", false, false}}},
        {"FAT32 whose folder's link names a cluster past the volume in the first FAT only", "disk_fat32_split_folder",
         512, At(2048, FatEntrySet(0, 128, 0x00200000)), {{2048, 83967, "FAT32", "KVSPLIT32", "1", false, false}}},
        {"FAT16 whose folder's link is the bad-cluster mark in the first FAT only", "disk_fat16_split_folder", 512,
         At(2048, FatEntrySet(0, 256, 0xFFF7)), {{2048, 34815, "FAT16", "KVSPLIT16", "1", false, false}}},
        {"FAT16 whose folder's link is 1 in the first FAT only", "disk_fat16_split_folder", 512,
         At(2048, FatEntrySet(0, 256, 1)), {{2048, 34815, "FAT16", "KVSPLIT16", "1", false, false}}},
        // NTFS made again over an older volume at the same start, the new boot sector zeroed: the
        // volume the sectors hold now is listed with its own size wherever its copy lies, the older
        // one beside it only where its MFT still holds records. TestDisk's Quick Search lists none.
        {"NTFS of 64 KiB clusters made again larger with 4 KiB, both $MFTs whole", "disk_ntfs_remade_64k_4k", 512,
         At(2048, BootZeroed),
         {older({2048, 122047, "NTFS", "KVOLDNTFS", "", true, false}),
          {2048, 302047, "NTFS", "KVREMADE64K4K", "1", true, false}},
         false},
        {"NTFS of 4 KiB clusters made again larger with 64 KiB, the old $MFT gone, its $MFTMirr whole",
         "disk_ntfs_remade_4k_64k", 512, At(2048, BootZeroed),
         {{2048, 302047, "NTFS", "KVREMADE4K64K", "1", true, false}},
         false},
        {"NTFS made again larger with the same clusters, $MFT at the same cluster", "disk_ntfs_remade_4k_4k", 512,
         At(2048, BootZeroed), {{2048, 302047, "NTFS", "KVREMADE4K4K", "1", true, false}},
         false},
        {"NTFS made again smaller with the same clusters, the old copy past the new end", "disk_ntfs_remade_smaller",
         512, At(2048, BootZeroed), {{2048, 122047, "NTFS", "KVREMADESMALL", "1", true, false}},
         false},
        {"NTFS of 64 KiB clusters made again smaller with 4 KiB, both $MFTs whole",
         "disk_ntfs_remade_smaller_64k_4k", 512, At(2048, BootZeroed),
         {{2048, 122047, "NTFS", "KVREMADESM64K", "1", true, false},
          older({2048, 302047, "NTFS", "KVOLDNTFS", "", true, false})},
         false},
        {"NTFS of 4 KiB clusters made again smaller with 64 KiB, the old $MFTMirr and copy past the new end",
         "disk_ntfs_remade_smaller_4k_64k", 512, At(2048, BootZeroed),
         {{2048, 122047, "NTFS", "KVREMADESM4K", "1", true, false}},
         false},
        {"NTFS made again larger with $MFT and $MFTMirr at the same clusters: only $Bitmap tells them apart",
         "disk_ntfs_remade_fixed", 512, At(2048, BootZeroed),
         {{2048, 302047, "NTFS", "KVREMADEFIXED", "1", true, false}},
         false},
        // A whole NTFS boot sector whose count a tool changed, writing its copy at the new end, the
        // files inside: listed at that count and read through itself, though $Bitmap is sized for the
        // count mkntfs gave it, whether mkntfs's copy at the old end survives or not.
        {"NTFS boot sector's count lowered, its copy at the new end, mkntfs's copy kept", "disk_wiped", 512,
         At(86016, NtfsCountSet(40000, false)), {wipedFat, {86016, 126016, "NTFS", "KVLOSTNTFS", "2", false, false}}},
        {"NTFS boot sector's count lowered, its copy at the new end, mkntfs's copy zeroed", "disk_wiped", 512,
         At(86016, NtfsCountSet(40000, true)), {wipedFat, {86016, 126016, "NTFS", "KVLOSTNTFS", "2", false, false}}},
        {"NTFS boot sector's count raised, its copy at the new end, mkntfs's copy kept", "disk_wiped", 512,
         At(86016, NtfsCountSet(51151, false)), {wipedFat, {86016, 137167, "NTFS", "KVLOSTNTFS", "2", false, false}}},
        {"NTFS boot sector's count raised, its copy at the new end, mkntfs's copy zeroed", "disk_wiped", 512,
         At(86016, NtfsCountSet(51151, true)), {wipedFat, {86016, 137167, "NTFS", "KVLOSTNTFS", "2", false, false}}},
        // Resized volumes: the copy in the partition's last sector, up to a cluster past the count
        // (ntfsresize) or two (our own resize), the row taking it in; with the boot sector zeroed, the
        // volume is read through it, and of the copies of its two sizes, the one $BadClus agrees with
        // gives the size. TestDisk's Quick Search lists none of these with the boot sector zeroed.
        {"NTFS shrunk by ntfsresize, the former copy whole", "disk_ntfs_shrunk_4k", 512, At(2048, Intact),
         {{2048, 162050, "NTFS", "KVSHRUNK4K", "1", false, false}}, false},
        {"NTFS shrunk by ntfsresize, boot sector zeroed, the former copy whole", "disk_ntfs_shrunk_4k",
         512, At(2048, BootZeroed), {{2048, 162050, "NTFS", "KVSHRUNK4K", "1", true, false}}, false},
        {"NTFS shrunk by ntfsresize to whole clusters, boot sector zeroed", "disk_ntfs_shrunk_4k_even",
         512, At(2048, BootZeroed), {{2048, 162047, "NTFS", "KVSHRUNK4KEV", "1", true, false}}, false},
        {"NTFS of 64 KiB clusters shrunk by ntfsresize, boot sector zeroed", "disk_ntfs_shrunk_64k", 512,
         At(2048, BootZeroed), {{2048, 162084, "NTFS", "KVSHRUNK64K", "1", true, false}}, false},
        {"NTFS of 64 KiB clusters shrunk by ntfsresize to whole clusters, boot sector zeroed, the former copy whole",
         "disk_ntfs_shrunk_64k_even", 512, At(2048, BootZeroed),
         {{2048, 162047, "NTFS", "KVSHRUNK64KEV", "1", true, false}}, false},
        {"NTFS of 4,096-byte sectors shrunk by ntfsresize, boot sector zeroed", "disk_ntfs_shrunk_s4096",
         4096, At(256, BootZeroed, 4096), {{256, 20260, "NTFS", "KVSHRUNKS4K", "1", true, false}}, false},
        {"NTFS grown by ntfsresize, boot sector zeroed, the former copy whole", "disk_ntfs_grown_4k", 512,
         At(2048, BootZeroed), {{2048, 302050, "NTFS", "KVGROWN4K", "1", true, false}}, false},
        {"NTFS of 64 KiB clusters grown by ntfsresize, boot sector zeroed", "disk_ntfs_grown_64k", 512,
         At(2048, BootZeroed), {{2048, 301951, "NTFS", "KVGROWN64K", "1", true, false}}, false},
        {"NTFS grown by ntfsresize by fewer clusters than $Bitmap's rounding, boot sector zeroed",
         "disk_ntfs_grown_bitmap", 512, At(2048, BootZeroed),
         {{2048, 302048, "NTFS", "KVGROWNBITMAP", "1", true, false}}, false},
        {"NTFS shrunk by our own resize, boot sector zeroed", "disk_wiped", 512,
         Both(testsupport::ResizedHere(86016, 40003), At(86016, BootZeroed)),
         {wipedFat, {86016, 126018, "NTFS", "KVLOSTNTFS", "2", true, false}}, false},
        {"NTFS grown by our own resize, boot sector zeroed, the former copy whole", "disk_wiped", 512,
         Both(testsupport::ResizedHere(86016, 50003), At(86016, BootZeroed)),
         {wipedFat, {86016, 136018, "NTFS", "KVLOSTNTFS", "2", true, false}}, false},
        // A count a tool changed, mkntfs's copy of the first size kept or zeroed: the whole boot
        // sector's count.
        {"NTFS of 300,000 sectors whose count was lowered to 250,000", "disk_ntfs_count_lowered", 512,
         At(2048, Intact), {{2048, 252048, "NTFS", "KVCOUNTLOW", "1", false, false}}},
        {"NTFS of 300,000 sectors whose count was raised to 350,000, mkntfs's copy zeroed",
         "disk_ntfs_count_raised_alone", 512, At(2048, Intact),
         {{2048, 352048, "NTFS", "KVCOUNTHIGHAL", "1", false, false}}},
        // The volume made again over an older one, its boot sector whole: its own, alone.
        {"NTFS made again larger with the same clusters, its boot sector whole", "disk_ntfs_remade_4k_4k", 512,
         At(2048, Intact), {{2048, 302047, "NTFS", "KVREMADE4K4K", "1", false, false}}, false},
        // Its $MFTMirr one cluster before $MFT: a start a cluster early finds a copy of $MFT's first
        // records at its $MFT place, and the older volume's copy a count and a cluster past it.
        {"NTFS made again larger with $MFT and $MFTMirr at the same clusters, its boot sector whole",
         "disk_ntfs_remade_fixed", 512, At(2048, Intact), {{2048, 302047, "NTFS", "KVREMADEFIXED", "1", false, false}},
         false},
        {"NTFS of 64 KiB clusters made again smaller with 4 KiB, its boot sector whole",
         "disk_ntfs_remade_smaller_64k_4k", 512, At(2048, Intact),
         {{2048, 122047, "NTFS", "KVREMADESM64K", "1", false, false}}, false},
        // NTFS of 16 KiB clusters formatted again with smaller ones, the boot sector whole: the
        // older MFT's records, under the same names, lie in the new one's clusters numbered 64 to
        // 75 at places 80 to 91 (fewer at places of 4 KiB records): no files of this volume.
        {"NTFS of 16 KiB clusters formatted again with 512-byte ones, the old records in its $MFT",
         "disk_ntfs_old_records_16k_512", 512, At(2048, Intact),
         {{2048, 122047, "NTFS", "KVREF16K512", "1", false, false}}},
        {"NTFS of 16 KiB clusters formatted again with 2 KiB ones, the old records in its $MFT",
         "disk_ntfs_old_records_16k_2k", 512, At(2048, Intact),
         {{2048, 122047, "NTFS", "KVREF16K2K", "1", false, false}}},
        {"NTFS of 16 KiB clusters formatted again with 4 KiB ones, the old records in its $MFT",
         "disk_ntfs_old_records_16k_4k", 512, At(2048, Intact),
         {{2048, 122047, "NTFS", "KVREF16K4K", "1", false, false}}},
        {"NTFS on 4,096-byte sectors of 16 KiB clusters formatted again with 4 KiB ones, the old records in its $MFT",
         "disk_ntfs_old_records_4kn_16k_4k", 4096, At(256, Intact, 4096),
         {{256, 16255, "NTFS", "KVREF4KN", "1", false, false}}},
        // FAT32 copies past the first 64 KiB, read whatever the information sector or the sectors before them hold.
        {"FAT32 whose copy is 64 KiB in, boot and information sectors zeroed", "disk_fat32_copy64k", 512,
         [](const std::string& image) { Zero(image, 2048 * 512, 2 * 4096); },
         {{2048, 591871, "FAT32", "KVCOPY64K", "1", true, false}}, false},
        {"FAT32 whose copy is 128 KiB in, boot and information sectors zeroed", "disk_fat32_copy128k", 512,
         [](const std::string& image) { Zero(image, 2048 * 512, 2 * 4096); },
         {{2048, 591871, "FAT32", "KVCOPY128K", "1", true, false}}, false},
        {"FAT32 whose copy is in sector 200, boot and information sectors zeroed", "disk_fat32_copy200", 512,
         [](const std::string& image) { Zero(image, 2048 * 512, 2 * 512); },
         {{2048, 83967, "FAT32", "KVCOPY200", "1", true, false}}, false},
        {"FAT32 whose copy is 128 KiB in, boot sector zeroed, a reserved sector at 80 KiB of random bytes",
         "disk_fat32_copy128k", 512,
         Both(At(2048, BootZeroed), [](const std::string& image) { Scramble(image, 2048 * 512 + 20 * 4096, 4096); }),
         {{2048, 591871, "FAT32", "KVCOPY128K", "1", true, false}}, false},
        {"FAT32 whose copy is in sector 200, boot sector zeroed, reserved sector 150 of random bytes",
         "disk_fat32_copy200", 512,
         Both(At(2048, BootZeroed), [](const std::string& image) { Scramble(image, 2048 * 512 + 150 * 512, 512); }),
         {{2048, 83967, "FAT32", "KVCOPY200", "1", true, false}}, false},
        // Shrunk by ntfsresize, the boot sector and the copy of the new size both gone: the copy the
        // former size left where the former partition ended lists the volume to it and reads it.
        {"NTFS of 64 KiB clusters shrunk by ntfsresize from 400,000 sectors to 230,050, boot sector and new copy "
         "zeroed, the former copy whole",
         "disk_ntfs_shrunk_64k_large", 512, Both(At(2048, BootZeroed), At(232097, SectorZeroed)),
         {{2048, 402047, "NTFS", "KVSHRUNK64KL", "1", true, false}}, false},
        {"NTFS shrunk by ntfsresize, boot sector and new copy zeroed, the former copy whole", "disk_ntfs_shrunk_4k",
         512, Both(At(2048, BootZeroed), At(162050, SectorZeroed)),
         {{2048, 302047, "NTFS", "KVSHRUNK4K", "1", true, false}}, false},
        {"NTFS of 64 KiB clusters shrunk by ntfsresize, boot sector and new copy zeroed, the former copy whole",
         "disk_ntfs_shrunk_64k_even", 512, Both(At(2048, BootZeroed), At(162047, SectorZeroed)),
         {{2048, 302047, "NTFS", "KVSHRUNK64KEV", "1", true, false}}, false},
        {"NTFS of 4,096-byte sectors shrunk by ntfsresize, boot sector and new copy zeroed, the former copy whole",
         "disk_ntfs_shrunk_s4096", 4096, Both(At(256, BootZeroed, 4096), At(20260, SectorZeroed4096, 4096)),
         {{256, 40255, "NTFS", "KVSHRUNKS4K", "1", true, false}}, false},
        // A whole NTFS boot sector whose count a tool lowered below clusters that files use (a
        // filler written before them, then deleted), its copy at the new end: the row holds the
        // counted sectors, and the files past them say that a longer Full Scan reads them; the
        // deleted filler lies across the count.
        {"NTFS whose count was lowered below files, mkntfs's copy kept", "disk_ntfs_past_count", 512,
         At(2048, Intact),
         {{2048, 252047, "NTFS", "KVPASTCOUNT", "1", false, false, {}, {}, false,
           {"b.bin", "Folder/c.bin", "filler 1.bin"}}}},
        {"NTFS of 8 KiB clusters whose count was lowered below files, mkntfs's copy zeroed",
         "disk_ntfs_past_count_8k", 512, At(2048, Intact),
         {{2048, 252048, "NTFS", "KVPASTCOUNT8K", "1", false, false, {}, {}, false,
           {"b.bin", "e.bin", "filler 1.bin"}}}},
        {"NTFS on 4,096-byte sectors whose count was lowered below files, mkntfs's copy zeroed",
         "disk_ntfs_past_count_s4096", 4096, At(256, Intact, 4096),
         {{256, 33256, "NTFS", "KVPASTS4K", "1", false, false, {}, {}, false,
           {"b.bin", "Folder/c.bin", "filler 1.bin"}}}},
        // NTFS whose root folder's record is gone, every other record and all data whole: the files
        // of the root, of its folders and of a deleted folder tree, live and deleted, are read
        // under "Lost Files".
        {"NTFS of 4 KiB clusters whose root folder's record is zeroed", "disk_ntfs_lost_folders_4k", 512,
         At(2048, RootFolderRecordZeroed), {rootLost({2048, 302047, "NTFS", "KVLOST4K", "1", false, false})}},
        {"NTFS of 512-byte clusters whose root folder's record is zeroed", "disk_ntfs_lost_folders_512", 512,
         At(2048, RootFolderRecordZeroed), {rootLost({2048, 42047, "NTFS", "KVLOST512", "1", false, false})}},
        {"NTFS of 64 KiB clusters whose root folder's record is zeroed", "disk_ntfs_lost_folders_64k", 512,
         At(2048, RootFolderRecordZeroed), {rootLost({2048, 202047, "NTFS", "KVLOST64K", "1", false, false})}},
        {"NTFS on 4,096-byte sectors whose root folder's record is zeroed", "disk_ntfs_lost_folders_s4096", 4096,
         At(256, RootFolderRecordZeroed, 4096), {rootLost({256, 16255, "NTFS", "KVLOSTS4K", "1", false, false})}},
        // FAT32 with mirroring off: a deleted folder's chain is read through the FAT not kept.
        {"FAT32 with mirroring off whose deleted folder's chain only the FAT not kept holds",
         "disk_fat32_unmirrored", 512, At(2048, Intact), {{2048, 83967, "FAT32", "KVUNMIRDSK", "1", false, false}}},
    };
    return disks;
}

}  // namespace damageddisks
