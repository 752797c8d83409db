// Previews of one file of a FAT result tree: rebuilt from its clusters, read-only.
#include "recovery/Preview.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/fat/FatFileData.h"

int CRecoveryEngine::PreviewFatAt(const std::string& targetPath, uint64_t firstCluster, uint64_t size, bool deleted,
                                  bool fat16, uint64_t volumeStart) {
    RawDeviceReader device;
    const bool deviceOpen = device.Open(m_szDevicePath);
    FatGeometry geometry;
    const bool geometryValid = MakeFatGeometry(m_FatBoot, fat16, volumeStart, &geometry);
    PreviewFile target(targetPath, size);
    if (!deviceOpen || !geometryValid || !target.IsOpen() || size == 0) return 2;
    device.SetSectorSize(geometry.bytesPerSector);
    FatReader fat(device, geometry);
    // The runs the writer takes for the node: by its own deleted mark (a live file whose first
    // link is lost is no deleted file), a lost link stopping where the scan's tree shows another
    // file begin.
    FatFileStarts starts(m_pFatRoot, fat16 ? 0 : m_FatBoot.rootCluster);
    bool complete = false;
    const std::vector<FatRun> runs = FatFileRuns(fat, firstCluster, size, deleted, &complete, &starts);
    CopyFatRuns(device, geometry, runs, size, target.Sink());
    return 2;
}

int CRecoveryEngine::PreviewFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted) {
    m_u64SourceStart = 0;
    return PreviewFatAt(targetPath, firstCluster, size, deleted, false, 0);
}

int CRecoveryEngine::PreviewLostFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted) {
    return PreviewFatAt(targetPath, firstCluster, size, deleted, false, m_u64SourceStart);
}

int CRecoveryEngine::PreviewFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted) {
    m_u64SourceStart = 0;
    return PreviewFatAt(targetPath, firstCluster, size, deleted, true, 0);
}

int CRecoveryEngine::PreviewLostFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted) {
    return PreviewFatAt(targetPath, firstCluster, size, deleted, true, m_u64SourceStart);
}
