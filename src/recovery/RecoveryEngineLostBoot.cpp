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

LostFileSystem LostKindOf(volumeboot::Kind kind) {
    switch (kind) {
    case volumeboot::Kind::kNtfs: return CRecoveryEngine::kLostNtfs;
    case volumeboot::Kind::kFat32: return CRecoveryEngine::kLostFat32;
    case volumeboot::Kind::kFat16: return CRecoveryEngine::kLostFat16;
    case volumeboot::Kind::kNone: break;
    }
    return CRecoveryEngine::kLostUnknown;
}

}  // namespace

int CRecoveryEngine::ReadLostBootBlock(LostFileSystem wanted, std::vector<uint8_t>* block) {
    m_bLostBootFromCopy = false;
    const int read = ReadBootBlock(m_szDevicePath, m_u64SourceStart, block);
    if (read == kBootOpenFailed) return read;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, m_szDevicePath)) return kBootOpenFailed;
    device.SetSectorSize(m_u32SourceSectorBytes);
    const DiskBytesReader reader = [&device](uint64_t at, uint8_t* out, size_t count) {
        return count <= UINT32_MAX && device.Read(at, static_cast<uint32_t>(count), out) == count;
    };
    const uint64_t rangeBytes =
        m_u64SourceSectors <= UINT64_MAX / m_u32SourceSectorBytes ? m_u64SourceSectors * m_u32SourceSectorBytes : 0;
    const volumeboot::Choice choice =
        volumeboot::ChooseBootSector(reader, m_u64SourceStart, rangeBytes, m_u32SourceSectorBytes);
    if (!choice.fromCopy || (wanted != kLostUnknown && LostKindOf(choice.kind) != wanted)) return read;
    // The copy as a boot block: at least the 4,096 bytes ReadBootBlock gives, zeros past the sector.
    std::vector<uint8_t> copy(std::max<uint32_t>(4096, m_u32SourceSectorBytes), 0);
    if (device.Read(choice.at, m_u32SourceSectorBytes, copy.data()) != m_u32SourceSectorBytes) return read;
    block->swap(copy);
    m_bLostBootFromCopy = true;
    return 0;
}

CRecoveryEngine::LostFileSystem CRecoveryEngine::ProbeLostFileSystem() {
    std::vector<uint8_t> block;
    if (ReadLostBootBlock(kLostUnknown, &block) != 0) return kLostUnknown;
    return LostKindOf(volumeboot::Recognise(block.data()));
}
