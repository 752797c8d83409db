// Previews of one file of an NTFS result tree: read again from its MFT record, read-only.
#include "recovery/Preview.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/ntfs/NtfsFileData.h"

// Reads the file's MFT record afresh, then copies the data it describes into the preview file;
// both entry points share this path and differ only in volume start and range. The result is 2 on
// every path, so it does not tell whether anything was copied.
int CRecoveryEngine::PreviewNtfsAt(const std::string& targetPath, uint64_t recordNumber, uint64_t size,
                                   uint64_t volumeStart, uint64_t rangeBytes) {
    RawDeviceReader device;
    const bool deviceOpen = device.Open(m_szDevicePath);
    device.SetSectorSize(m_NtfsBoot.bytesPerSector);
    PreviewFile target(targetPath, size);
    if (!deviceOpen || !target.IsOpen() || size == 0) return 2;
    NtfsFileData data;
    if (ReadNtfsFileData(device, volumeStart, m_NtfsBoot, m_pMftExtents, recordNumber, &data, rangeBytes) !=
        NtfsDataStatus::kRead)
        return 2;
    CopyNtfsFileData(device, volumeStart, m_NtfsBoot, data, target.Sink(), nullptr, nullptr, rangeBytes);
    return 2;
}

int CRecoveryEngine::PreviewNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size) {
    // The volume starts at offset 0 of the opened device, and UINT64_MAX leaves the range
    // unbounded.
    return PreviewNtfsAt(targetPath, recordNumber, size, 0, UINT64_MAX);
}

int CRecoveryEngine::PreviewLostNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size) {
    // Record and data are both located relative to the source's start, not the device's.
    return PreviewNtfsAt(targetPath, recordNumber, size, m_u64SourceStart, SourceRangeBytes());
}
