// The recovery engine's NTFS scans: boot sector, MFT reader (fast scan: deleted entries; full
// scan: every entry, lost boot sector search) and the tree builder. Target bit 0 chooses the full
// scan.
#include "base/ProcessServices.h"
#include "fuzz_image.h"
#include "recovery/RecoveryEngine.h"

namespace {

void RunPhases(CRecoveryEngine& engine, bool fullScan) {
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    if (fullScan) engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    if (g_bScanAborted) return;
    g_u64ScanDone = 0;
    const uint64_t total = fullScan ? engine.CountMftEntries() : engine.CountDeletedMftEntries();
    g_u64ScanTotal = total;
    g_u64StepTotal = total;
    g_u64StepDone = 0;
    g_bJobRunning = 1;
    if (fullScan) engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
}

}  // namespace

KORVALUNE_FUZZ_TARGET(recovery) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();

    const bool fullScan = image.targetBits & 1;
    CRecoveryEngine engine;
    engine.Init();
    engine.SetScanMode(0);
    engine.ClearSource();
    // The Full Scan's range is the whole disk, as a user types one not knowing where the volume ends:
    // its copy is also looked for where the volume's own MFT records put it.
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", fullScan ? "Disk 0" : "", 0, fullScan ? image.sizeBytes / 512 : 0);
    engine.SetFileSystemName("NTFS");
    engine.ClearBootFields();
    int boot = fullScan ? engine.ReadLostNtfsBootSector() : engine.ReadNtfsBootSector();
    if (boot == 0) RunPhases(engine, fullScan);
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return 0;
}
