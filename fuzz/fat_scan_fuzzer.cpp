// The recovery engine's FAT32 and FAT16 scans: boot sector, chain builders, directory walks and the
// tree builders. Target bits: bit 0 chooses FAT16 (else FAT32); bit 1 the Full Scan of a file
// system found at a chosen sector (the lost-partition tree builder, through its worker), else the
// Fast Scan of the volume (root level, then every folder opened as the folder tree would, and the
// chains of the files found); bits 2-6 the Full Scan's start sector in steps of 64 sectors.
#include <vector>

#include "base/ProcessServices.h"
#include "fuzz_image.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"

namespace {

// A folder tree may share clusters between folders (a DAG), which the Fast Scan reads again at
// each opening by design; the harness opens a bounded number of folders and chains per input.
constexpr int kFoldersOpened = 8;
constexpr int kChainsBuilt = 4;

void RunFastScan(CRecoveryEngine& engine, bool fat16) {
    if ((fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree()) != 2) return;
    std::vector<FatNode*> stack{engine.m_pFatRoot->firstChild};
    int opened = 0, chains = 0;
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (node->kind == kNodeFolder && !node->firstChild && node->parent != engine.m_pFatRoot &&
            opened++ < kFoldersOpened)
            engine.LoadFastFatChildren(node, 0);
        if (node->kind == kNodeFile && node->firstCluster && chains++ < kChainsBuilt) {
            ClusterLink head;
            if (fat16) engine.Fat16GetClusterChain(&head, node->firstCluster);
            else engine.Fat32GetClusterChain(&head, node->firstCluster);
            FreeCellsBehind(&head);
        }
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
}

void RunFullScan(CRecoveryEngine& engine, bool fat16, uint64_t sectors) {
    ResetSearchFilter();
    g_bSearchListedTypes = 0;  // every file, so deleted ones of any type are kept
    g_u64ScanTotal = sectors;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bStopRequested = 0;
    if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
}

}  // namespace

KORVALUNE_FUZZ_TARGET(fat_scan) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();

    const bool fat16 = image.targetBits & 1;
    const bool fullScan = image.targetBits & 2;
    const uint64_t diskSectors = image.sizeBytes / image.sectorSize;
    const uint64_t startSector = fullScan ? uint64_t{image.targetBits} >> 2 << 6 : 0;
    if (startSector >= diskSectors) return 0;

    CRecoveryEngine engine;
    engine.Init();
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", fullScan ? "Partition 1" : "", startSector * image.sectorSize,
                     fullScan ? diskSectors - startSector : 0);
    engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
    engine.ClearBootFields();
    int boot;
    if (fullScan) boot = fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector();
    else boot = fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector();
    if (boot == 0) {
        if (fullScan) RunFullScan(engine, fat16, diskSectors - startSector);
        else RunFastScan(engine, fat16);
    }
    ResetSearchFilter();
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return 0;
}
