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
#include "ondisk/VolumeStructure.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

namespace {

using LostFileSystem = CRecoveryEngine::LostFileSystem;

// Where FAT32 formatters put the copy, and what the copy must name as its place.
constexpr uint64_t kFat32CopySector = 6;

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
};

// One sector at `at` as a boot block (at least ReadBootBlock's 4,096 bytes, zeros past the sector);
// false when it cannot be read whole.
bool ReadSectorBlock(const Range& range, uint64_t at, std::vector<uint8_t>* block) {
    block->assign(std::max<uint32_t>(4096, range.sectorBytes), 0);
    return range.device.Read(at, range.sectorBytes, block->data()) == range.sectorBytes;
}

// Whether the structure a copy names lies where it says from the range's start: $MFT's or $MFTMirr's
// first record, the first entries of the first or a further FAT.
bool StructureAtStart(const Range& range, const VolumeStructure& structure) {
    return StructureLiesAt(structure, range.start, [&range](uint64_t at, uint8_t* out, size_t count) {
        return range.device.Read(at, static_cast<uint32_t>(count), out) == count;
    });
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
        if (IsCopyOfVolumeAtStart(range, at, boot) && StructureAtStart(range, StructureOf(boot))) return true;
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
           StructureAtStart(range, StructureOf(boot, true));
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
