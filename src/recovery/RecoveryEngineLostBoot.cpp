// The boot sector of a volume a Full Scan reads at the start of a disk range, where the partition
// table may no longer list it: the one the lost-partition search lists the volume by, its own where
// it is usable there or else the copy the volume keeps of it, chosen by the rule every reader of a
// found volume shares.
#include <algorithm>
#include <vector>

#include "ondisk/VolumeBoot.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

namespace {

using LostFileSystem = CRecoveryEngine::LostFileSystem;

// The boot sector's kind each LostFileSystem wants (unknown: any).
constexpr volumeboot::Kind kKindOf[] = {volumeboot::Kind::kNone, volumeboot::Kind::kNtfs, volumeboot::Kind::kFat32,
                                        volumeboot::Kind::kFat16};

LostFileSystem LostKindOf(volumeboot::Kind kind) {
    switch (kind) {
    case volumeboot::Kind::kNtfs: return CRecoveryEngine::kLostNtfs;
    case volumeboot::Kind::kFat32: return CRecoveryEngine::kLostFat32;
    case volumeboot::Kind::kFat16: return CRecoveryEngine::kLostFat16;
    case volumeboot::Kind::kNone: break;
    }
    return CRecoveryEngine::kLostUnknown;
}

DiskBytesReader DeviceReader(RawDeviceReader& device) {
    return [&device](uint64_t at, uint8_t* out, size_t count) {
        return count <= UINT32_MAX && device.Read(at, static_cast<uint32_t>(count), out) == count;
    };
}

}  // namespace

bool ReadBootCopy(RawDeviceReader& device, uint64_t start, uint64_t rangeBytes, uint32_t sectorBytes,
                  volumeboot::Kind kind, size_t minBytes, std::vector<uint8_t>* sector, volumeboot::Choice* chosen,
                  volumeboot::CopyLook look) {
    const volumeboot::Choice choice =
        volumeboot::ChooseBootSector(DeviceReader(device), start, rangeBytes, sectorBytes, kind, look);
    if (chosen) *chosen = choice;
    if (!choice.fromCopy || (kind != volumeboot::Kind::kNone && choice.kind != kind)) return false;
    std::vector<uint8_t> copy(std::max<size_t>(minBytes, sectorBytes), 0);
    if (device.Read(choice.at, sectorBytes, copy.data()) != sectorBytes) return false;
    sector->swap(copy);
    return true;
}

int CRecoveryEngine::ReadLostBootBlock(LostFileSystem wanted, std::vector<uint8_t>* block) {
    m_bLostBootFromCopy = false;
    m_bLostBootDamaged = false;
    m_bLostBootUnlisted = false;
    const int read = ReadBootBlock(m_szDevicePath, m_u64SourceStart, block);
    if (read == kBootOpenFailed) return read;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, m_szDevicePath)) return kBootOpenFailed;
    device.SetSectorSize(m_u32SourceSectorBytes);
    const uint64_t rangeBytes =
        m_u64SourceSectors <= UINT64_MAX / m_u32SourceSectorBytes ? m_u64SourceSectors * m_u32SourceSectorBytes : 0;
    // As a boot block: at least the 4,096 bytes ReadBootBlock gives. The range may run past the
    // volume's end: its copy is also looked for where the volume's own MFT records put it.
    volumeboot::Choice choice;
    if (!ReadBootCopy(device, m_u64SourceStart, rangeBytes, m_u32SourceSectorBytes, kKindOf[wanted], 4096, block,
                      &choice, volumeboot::CopyLook::kAlsoByMftRecords)) {
        // An NTFS boot sector whose fields are broken, a copy at the range's end whose volume is not
        // the one starting here, or MFT records of a volume starting here: the volume's boot sector
        // is damaged or gone and its copy is not in the range.
        const bool ownBroken =
            read == 0 && choice.kind == volumeboot::Kind::kNtfs && !volumeboot::FactsOf(block->data()).sane;
        // Said only where Partition Recovery lists the volume, by a copy on the disk past the range
        // that leads back to its start; where nothing lists it, the deep scans are what is left.
        if (ownBroken || choice.foreignCopyAtEnd || choice.ntfsWithoutCopy) {
            const bool listed = volumeboot::NtfsCopyOnDisk(DeviceReader(device), m_u64SourceStart, device.Length(),
                                                           m_u32SourceSectorBytes);
            m_bLostBootDamaged = listed;
            m_bLostBootUnlisted = !listed;
        }
        return read;
    }
    m_bLostBootFromCopy = true;
    return 0;
}

CRecoveryEngine::LostFileSystem CRecoveryEngine::ProbeLostFileSystem() {
    std::vector<uint8_t> block;
    if (ReadLostBootBlock(kLostUnknown, &block) != 0) return kLostUnknown;
    return LostKindOf(volumeboot::Recognise(block.data()));
}
