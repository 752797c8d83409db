// The boot sector of a volume a Full Scan reads at the start of a disk range, where the partition
// table may no longer list it: the range's first sector or, where that holds no boot sector the
// scans know, the copy the volume keeps of it. A copy is taken only where the structure it names
// lies where it says from the range's start, so that neither a copy read from a range that does
// not start where its volume does nor another volume's boot sector passes for the volume's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/VolumeStructure.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

namespace {

using LostFileSystem = CRecoveryEngine::LostFileSystem;

// Where FAT32 formatters put the copy, and what the copy must name as its place.
constexpr uint64_t kFat32CopySector = 6;
// Formatters write two FATs; a few more are read, never a crafted count's worth.
constexpr uint32_t kMaxFurtherFats = 3;
// MFT records are whole fix-up strides, 64 KiB at most.
constexpr uint64_t kMaxMftRecordBytes = 65536;

LostFileSystem KindOfBootSector(const uint8_t* sector) {
    if (std::memcmp(sector + 3, "NTFS", 4) == 0) return CRecoveryEngine::kLostNtfs;
    if (std::memcmp(sector + 82, "FAT32", 5) == 0) return CRecoveryEngine::kLostFat32;
    if (std::memcmp(sector + 54, "FAT16", 5) == 0) return CRecoveryEngine::kLostFat16;
    return CRecoveryEngine::kLostUnknown;
}

// The range the volume is looked for in: its first byte, its length in sectors (0: not known) and
// the bytes of one of them.
struct Range {
    RawDeviceReader& device;
    uint64_t start;
    uint64_t sectors;
    uint32_t sectorBytes;

    // The byte where the range's sector lies; false past what 64 bits hold.
    bool SectorAt(uint64_t sector, uint64_t* at) const {
        if (sector > (UINT64_MAX - start) / sectorBytes) return false;
        *at = start + sector * sectorBytes;
        return true;
    }
    // The byte `units` of `unitBytes` after the range's start.
    bool BytesIn(uint64_t units, uint64_t unitBytes, uint64_t* at) const {
        if (unitBytes != 0 && units > (UINT64_MAX - start) / unitBytes) return false;
        *at = start + units * unitBytes;
        return true;
    }
};

// One sector at `at` as a boot block (at least ReadBootBlock's 4,096 bytes, zeros past the sector);
// false when it cannot be read whole.
bool ReadSectorBlock(const Range& range, uint64_t at, std::vector<uint8_t>* block) {
    block->assign(std::max<uint32_t>(4096, range.sectorBytes), 0);
    return range.device.Read(at, range.sectorBytes, block->data()) == range.sectorBytes;
}

// Whether $MFT's first record, else $MFTMirr's copy of it, lies where the boot sector says.
bool NamesItsMft(const Range& range, const ntfs::BootSector& boot) {
    const uint64_t clusterBytes = boot.BytesPerCluster();
    const uint64_t recordBytes = ntfs::RecordBytes(boot.RecordSizeCode(), boot.clustersPerRecord, clusterBytes);
    if (clusterBytes == 0 || recordBytes == 0 || recordBytes % ntfs::kFixupStride != 0 ||
        recordBytes > kMaxMftRecordBytes)
        return false;
    std::vector<uint8_t> record(recordBytes);
    const auto bytes = static_cast<uint32_t>(recordBytes);
    for (const uint64_t lcn : {boot.mftLcn, boot.mftMirrLcn}) {
        uint64_t at = 0;
        if (lcn == 0 || !range.BytesIn(lcn, clusterBytes, &at)) continue;  // cluster 0 is the boot sector's
        if (range.device.Read(at, bytes, record.data()) == bytes &&
            ntfs::ApplyFixups(record.data(), bytes) == ntfs::FixupResult::kApplied &&
            ntfs::IsFirstMftRecord(record.data(), bytes, boot.mftLcn))
            return true;
    }
    return false;
}

// Whether an NTFS boot sector read at `at` is the copy of a volume starting at the range's start:
// most formats keep it just past the sectors the boot sector counts, one that counts its whole
// partition in the last of them.
bool IsCopyOfVolumeAtStart(const Range& range, uint64_t at, const ntfs::BootSector& boot) {
    const uint64_t bytesPerSector = boot.bytesPerSector, count = boot.totalSectors;
    if (bytesPerSector == 0 || count == 0 || count > UINT64_MAX / bytesPerSector || at < range.start) return false;
    const uint64_t distance = at - range.start;
    return distance == count * bytesPerSector || distance == (count - 1) * bytesPerSector;
}

// The NTFS copy: in the range's last sector (a range that takes it in, or a format counting its
// whole partition) or in the sector after it (a range of the counted sectors).
bool FindNtfsCopy(const Range& range, std::vector<uint8_t>* block) {
    if (range.sectors == 0) return false;
    for (const uint64_t sector : {range.sectors - 1, range.sectors}) {
        uint64_t at = 0;
        if (!range.SectorAt(sector, &at) || !ReadSectorBlock(range, at, block) ||
            KindOfBootSector(block->data()) != CRecoveryEngine::kLostNtfs)
            continue;
        const ntfs::BootSector boot = ntfs::ReadBootSector(block->data());
        if (IsCopyOfVolumeAtStart(range, at, boot) && NamesItsMft(range, boot)) return true;
    }
    return false;
}

// Whether the first entries of the first FAT, else of a further FAT a FAT's length apart, lie where
// the boot sector says.
bool NamesItsFat(const Range& range, const fat::BootSector& boot) {
    const uint64_t bytesPerSector = boot.bytesPerSector;
    const uint64_t fatBytes = uint64_t{boot.fat32FatSectors} * bytesPerSector;
    const uint32_t further =
        fatBytes != 0 && boot.fatCount > 1 ? std::min<uint32_t>(boot.fatCount - 1, kMaxFurtherFats) : 0;
    uint64_t first = 0;
    if (!range.BytesIn(boot.reservedSectors, bytesPerSector, &first)) return false;
    for (uint32_t copy = 0; copy <= further; ++copy) {
        uint8_t entries[8] = {};
        const uint64_t at = first + copy * fatBytes;
        if (at >= first && range.device.Read(at, sizeof entries, entries) == sizeof entries &&
            fat::IsFirstFatSector(entries, true, boot.media))
            return true;
    }
    return false;
}

// The FAT32 copy: the range's sector 6, a FAT32 boot sector naming that sector as its copy's place.
bool FindFat32Copy(const Range& range, std::vector<uint8_t>* block) {
    uint64_t at = 0;
    if ((range.sectors != 0 && range.sectors <= kFat32CopySector) || !range.SectorAt(kFat32CopySector, &at) ||
        !ReadSectorBlock(range, at, block) || KindOfBootSector(block->data()) != CRecoveryEngine::kLostFat32)
        return false;
    const fat::BootSector boot = fat::ParseBootSector(fat::SectorBytes(block->data(), fat::kBootSectorBytes));
    // The place it names, in its own sectors, must be where it was read.
    return boot.backupBootSector == kFat32CopySector && boot.bytesPerSector == range.sectorBytes &&
           NamesItsFat(range, boot);
}

}  // namespace

int CRecoveryEngine::ReadLostBootBlock(LostFileSystem wanted, std::vector<uint8_t>* block) {
    m_bLostBootFromCopy = false;
    const int read = ReadBootBlock(m_szDevicePath, m_u64SourceStart, block);
    if (read == kBootOpenFailed || (read == 0 && KindOfBootSector(block->data()) != kLostUnknown)) return read;
    const bool ntfs = wanted == kLostNtfs || wanted == kLostUnknown;
    const bool fat32 = wanted == kLostFat32 || wanted == kLostUnknown;
    if (!ntfs && !fat32) return read;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, m_szDevicePath)) return kBootOpenFailed;
    device.SetSectorSize(m_u32SourceSectorBytes);
    const Range range{device, m_u64SourceStart, m_u64SourceSectors, m_u32SourceSectorBytes};
    std::vector<uint8_t> copy;
    if ((ntfs && FindNtfsCopy(range, &copy)) || (fat32 && FindFat32Copy(range, &copy))) {
        block->swap(copy);
        m_bLostBootFromCopy = true;
        return 0;
    }
    return read;
}

CRecoveryEngine::LostFileSystem CRecoveryEngine::ProbeLostFileSystem() {
    std::vector<uint8_t> block;
    return ReadLostBootBlock(kLostUnknown, &block) == 0 ? KindOfBootSector(block.data()) : kLostUnknown;
}
