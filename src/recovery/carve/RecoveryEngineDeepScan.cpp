// The deep scan: the engine's entry points and the worker thread that reads the range, files the
// finds into the carved-file tree and reports through the job state.
#include "recovery/carve/DeepScan.h"

#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanBlocks.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/TimeTexts.h"

std::atomic<uint64_t> g_u64FilesFound{0};
std::atomic<uint8_t> g_bDeepScanFailed{0};
SharedText g_strElapsedCaption;
std::atomic<uint64_t> g_u64NowSeconds{0};

namespace {

void RefreshElapsedDuringWalk() {
    g_u64NowSeconds = JobClockSeconds();
    FormatElapsedTime(static_cast<int64_t>(g_u64ScanStartSeconds.load()), static_cast<int64_t>(g_u64NowSeconds.load()));
}

void ShowCalculatingTexts() {
    g_strElapsedCaption = std::string("Elapsed Time: Calculating...");
    g_strRemainingCaption = std::string("Time Remaining: Calculating...");
    g_strElapsed = std::string("Calculating...");
    g_strRemaining = std::string("Calculating...");
}

// Makes "Recovered Files" the root's first child, with one empty folder per selected type.
CarveNode* MakeRecoveredFiles(const DeepScanParams& params) {
    CarveNode* recovered = NewCarveFolder(0);
    recovered->name = "Recovered Files";
    recovered->parent = params.treeRoot;
    params.treeRoot->firstChild = recovered;
    CarveNode* last = nullptr;
    for (int code = 0; code < kCarveFlagCount; ++code) {
        if (params.typeFlags[code] != 1) continue;
        CarveNode* folder = NewCarveFolder(code);
        folder->parent = recovered;
        folder->previous = last;
        (last ? last->next : recovered->firstChild) = folder;
        last = folder;
    }
    return recovered;
}

// The ways a scan ends besides a stop request: without a device, or at the end of the range.
void EndWithoutDevice(const DeepScanParams& params) {
    params.busyFlag->store(0);
    params.failedFlag->store(1);
    ShowOpenDeviceFailedBox(UiTextOrEmpty(kUiTextErrorCaption));
}

// Runs the block loop, filing each find; false when stopped.
bool ScanRange(const DeepScanParams& params, HANDLE device, CarveNode* recovered) {
    uint32_t counters[kCarveTypeCount + 1] = {};
    int64_t rate = 0;
    DeepScanHooks hooks;
    hooks.stopRequested = [] { return g_bStopRequested.load() != 0; };
    hooks.onBlock = [&](uint64_t block) {
        RefreshScanTimeTexts(&rate);
        params.doneCounter->store(block);
        g_u64StepDone = block;
    };
    hooks.onFind = [&](const CarveFind& find) {
        const CarveTypeInfo* type = CarveTypeFor(find.code);
        const uint32_t number = counters[find.code]++;
        const std::string name = type->prefix + std::to_string(static_cast<int32_t>(number)) + type->suffix;
        ++g_u64FilesFound;
        AddCarvedFile(recovered, find.code, find.offset, find.size, number, type->word, name);
    };
    carve::SetCarveWalkTicker(RefreshElapsedDuringWalk);
    const bool finished =
        DeepScanBlocks(device, params.startSector, params.sectorCount, params.typeFlags, hooks);
    carve::SetCarveWalkTicker(nullptr);
    return finished;
}

}  // namespace

unsigned __stdcall DeepScanThread(void* argument) {
    const DeepScanParams& params = *static_cast<DeepScanParams*>(argument);
    g_u64StepDone = 0;
    g_u64StepTotal = g_u64ScanTotal.load();
    g_strScanStatus = std::string(" \t  Scanning");
    g_u64FilesFound = 0;
    g_bScanAborted = 0;
    g_u64ScanStartSeconds = JobClockSeconds();
    if (g_bStopRequested) return EndStoppedWorker(params.busyFlag);
    CarveNode* recovered = MakeRecoveredFiles(params);
    ShowCalculatingTexts();
    // The source is only read: recovery never writes to what it scans.
    HANDLE device = CreateFileA(params.devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        EndWithoutDevice(params);
        return 0;
    }
    const bool finished = ScanRange(params, device, recovered);
    CloseHandle(device);
    if (!finished || !NameCarveFolderRanges(recovered)) return EndStoppedWorker(params.busyFlag);
    params.doneCounter->store(params.sectorCount);
    g_u64StepDone = params.sectorCount;
    params.busyFlag->store(0);
    params.failedFlag->store(0);
    return 0;
}

int CRecoveryEngine::SetTypeSelection(const int32_t* flags45) {
    std::memcpy(m_DeepTypeFlags, flags45, sizeof m_DeepTypeFlags);
    return 2;
}

int CRecoveryEngine::StartDeepScan(uint64_t startSector, uint64_t sectorCount, std::atomic<uint64_t>* doneCounter,
                                   std::atomic<uint8_t>* busyFlag, std::atomic<uint8_t>* failedFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    DeepScanParams& params = m_DeepScanParams;
    std::memcpy(params.devicePath, m_szDevicePath, sizeof params.devicePath);
    params.devicePath[sizeof params.devicePath - 1] = 0;
    std::memcpy(params.typeFlags, m_DeepTypeFlags, sizeof params.typeFlags);
    params.startSector = startSector;
    params.sectorCount = sectorCount;
    params.doneCounter = doneCounter;
    params.busyFlag = busyFlag;
    params.failedFlag = failedFlag;
    params.treeRoot = m_pCarveRoot;
    StartWorker(DeepScanThread, &params, busyFlag);
    return 2;
}

uint64_t CRecoveryEngine::CountCarveRootChildren() const {
    uint64_t count = 0;
    if (!m_pCarveRoot) return 0;
    for (const CarveNode* node = m_pCarveRoot->firstChild; node; node = node->next) ++count;
    return count;
}

int CRecoveryEngine::GetCurrentPartitionName(char* out256) const {
    out256[0] = 0;
    if (m_nTableDisk < 0 || m_nTableDisk >= 26 || m_nTablePartition < 0 || m_nTablePartition >= 26) return 2;
    const TablePartitionEntry& entry = m_DiskTable[m_nTableDisk].partitions[m_nTablePartition];
    const char* name = entry.label[0] != 0 ? entry.label : entry.name;
    std::strncpy(out256, name, 255);
    out256[255] = 0;
    return 2;
}
