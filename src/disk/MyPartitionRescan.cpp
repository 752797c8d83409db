// The rescan (no command starts it): every disk's list in the first snapshot rebuilt with the
// start-up scan's builders, after drive letters whose volumes are gone were removed; and the small
// helpers of the scan that nothing calls; the copy-to-file starters, which no command reaches either.
#include <cctype>
#include <cstring>
#include <cstdio>
#include <string>

#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"

using namespace scan;

// The two memory errors get their own advice; any other code is shown as a number, for example
// "Error happened,error code :5". The code is passed in because a later system call could
// overwrite the last error.
void ShowThreadStartFailure(DWORD error) {
    if (error == ERROR_COMMITMENT_LIMIT)
        ShowMessage("The paging file is too small for this operation to complete.Please change the virtual memory size.'");
    else if (error == ERROR_NOT_ENOUGH_MEMORY)
        ShowMessage("Not enough storage is available to process this command.Please close some programs to get more memory and try again.'");
    else
        ShowMessage("Error happened,error code :" + std::to_string(error));
}

// Returns 1 even when the thread could not be started; a null g_hRescanThread together with
// g_bRescanFinished at 0 shows that case.
int CMyPartition::StartRescan() {
    g_bRescanFinished = 0;
    // The parameters live in a member because the thread goes on reading them after this method
    // has returned. They must be complete before _beginthreadex, since the thread may run at once.
    m_DiskScanParams.head = m_pPendingChain;
    m_DiskScanParams.result = &m_nScanResult;
    m_DiskScanParams.scanDisk = &g_nScanDisk;
    m_DiskScanParams.scanPartition = &g_nScanPartition;
    g_hRescanThread = nullptr;
    g_bStopRequested = 0;
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, RescanThread, &m_DiskScanParams, 0, &threadId);
    if (thread == 0) ShowThreadStartFailure(GetLastError());
    else g_hRescanThread = reinterpret_cast<HANDLE>(thread);
    return 1;
}

// Rebuilds the lists of the snapshot in place, so node cursors into it do not survive a rescan.
// Letters are removed before the disks are read.
unsigned __stdcall RescanThread(void* parameter) {
    auto* params = static_cast<DiskScanParams*>(parameter);
    ReadAllDiskLayouts();
    SetScanText("");
    g_nScanDisk = 0;
    g_nScanPartition = 0;
    g_nScanState = 1;
    SetScanText("Scaning disk,please wait ...");
    g_nScanState = 2;
    SetScanText("Loading disk 0 partition 1");
    g_bRescanFinished = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // Only "path not found" counts as a vanished volume. A letter that opens, or fails for
        // another reason such as denied access, is kept.
        if (VolumeOpenError(letter, GENERIC_READ | GENERIC_WRITE) != ERROR_PATH_NOT_FOUND) continue;
        RemoveDriveLetter(letter);
    }
    LayoutSnapshot* snapshot = params->head;
    for (int slot = 0; snapshot && slot < kDiskSlots; ++slot) {
        // Emptied and marked -1 before the disk is opened, so a disk that is gone keeps no old
        // partitions and is no longer found by its number.
        EmptyList(snapshot->disks[slot].listHead);
        snapshot->disks[slot].diskNumber = -1;
        DiskHandle disk(slot);
        if (!disk.ok()) continue;
        g_nScanDisk = slot;
        g_nScanPartition = 1;
        RescanDisks(slot, snapshot, &g_nScanPartition);
    }
    g_nScanState = 0;
    // Set last, after all lists are rebuilt, so a poller does not take a half-built model for a
    // finished one. It is also set when the head was null and no disk was read.
    g_bRescanFinished = 1;
    return 1;
}

void ReadDiskDescriptionsB(int slot, LayoutSnapshot* snapshot) {
    if (!model::IsValidSlot(slot) || !snapshot) return;
    // Happens before the buffers are checked, so running out of memory leaves the disk with an
    // empty list.
    EmptyList(snapshot->disks[slot].listHead);
    LayoutBuffer exBuffer, buffer;
    if (!exBuffer.bytes || !buffer.bytes) {
        ShowMessage("Run out of the memory.");
        return;
    }
    DescribeDisk(slot, snapshot, exBuffer.bytes, buffer.bytes, false);
}

// A negative slot shows a message and gives -1; a slot beyond the range or a null snapshot returns
// 0, the same as a completed scan. The unnamed counter parameter is not used.
int RescanDisks(int slot, LayoutSnapshot* snapshot, int32_t*) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    if (!model::IsValidSlot(slot) || !snapshot) return 0;
    // Must run before BuildNodeList, because it empties the list and would otherwise drop the
    // nodes just built.
    ReadDiskDescriptionsB(slot, snapshot);
    uint8_t sector0[512] = {};
    if (ReadSectorZero(slot, sector0))
        BuildNodeList(slot, snapshot, sector0, snapshot->disks[slot].accessible, GetDiskStyleIn(slot, snapshot));
    // The file system check is left out for a disk that is absent, inaccessible or has an unusable
    // sector size; nodes built before stay in the list.
    if (g_MyPartition.IsDiskPresent(slot) && snapshot->disks[slot].accessible == 1 &&
        IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector))
        CompleteDisk(slot, snapshot, "Checking file system on the disk %d...");
    return 0;
}

// ---- Helpers that nothing calls ------------------------------------------------------------------

int DetectSystemDisksByDeviceNumber() {
    char directory[261] = {}, module[261] = {};
    GetSystemDirectoryA(directory, 260);
    GetModuleFileNameA(nullptr, module, 260);
    const char systemLetter = UpperChar(directory[0]);
    const char programLetter = UpperChar(module[0]);
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        DiskHandle volume(OpenVolume(letter, GENERIC_READ));
        if (!volume.ok()) continue;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                             &returned, nullptr))
            continue;
        if (letter == systemLetter) g_nSystemDisk = static_cast<int32_t>(number.DeviceNumber);
        if (letter == programLetter) g_nProgramDisk = static_cast<int32_t>(number.DeviceNumber);
    }
    return 1;
}

// Asks for the sector size in two ways and needs at least one answer. Each size obtained must be a
// multiple of 512: 4096 passes, 520 does not.
bool IsSectorSizeSupported(int slot) {
    DiskHandle disk(slot);
    if (!disk.ok()) return false;
    // Raw bytes of a DISK_GEOMETRY_EX. Eight bytes of cylinders and three four-byte fields come
    // before the sector size, which puts it at offset 20.
    uint8_t extended[40] = {};
    DISK_GEOMETRY plain{};
    DWORD returned = 0;
    uint32_t sizes[2] = {0, 0};
    if (DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, extended, sizeof extended, &returned,
                        nullptr))
        sizes[0] = le::U32(extended + 20);  // Geometry.BytesPerSector
    if (DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &plain, sizeof plain, &returned, nullptr))
        sizes[1] = plain.BytesPerSector;
    if (!sizes[0] && !sizes[1]) return false;
    for (uint32_t size : sizes)
        if (size && size % 512) return false;
    return true;
}

// Compares only neighbours, so it relies on lists sorted by start. A node ending at 5000 before
// one starting at 4000 brings up a message, one for each such pair, and the result is 0
// regardless.
int CMyPartition::CheckPartitionOverlaps() {
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (!IsDiskPresent(slot)) continue;
        for (PartitionNode* node = model::FirstNodeOf(HeadSnapshot(), slot); node && node->next; node = node->next)
            if (node->end > node->next->start) ShowMessage("Partition Length Error.");
    }
    return 0;
}

// Gives the number without its unit, rounded down: 1.5 GB becomes 1. Anything under 1 MB counts as
// 1, exactly 1 TB is still counted in GB and gives 1024, and from 1 EB on the result is 0.
int32_t SizeInLargestUnit(uint64_t bytes) {
    constexpr uint64_t kMB = 1ull << 20, kGB = 1ull << 30, kTB = 1ull << 40, kPB = 1ull << 50, kEB = 1ull << 60;
    if (bytes < kMB) return 1;
    if (bytes < kGB) return static_cast<int32_t>(bytes / kMB);
    if (bytes <= kTB) return static_cast<int32_t>(bytes / kGB);
    if (bytes < kPB) return static_cast<int32_t>(bytes / kTB);
    if (bytes < kEB) return static_cast<int32_t>(bytes / kPB);
    return 0;
}

std::string CMyPartition::FormatWithThousands(int64_t value) {
    const std::string digits = std::to_string(value);
    const size_t first = digits[0] == '-' ? 1 : 0;
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (size_t at = 0; at < digits.size(); ++at) {
        // A comma goes in where the digits left are a multiple of three: 1234567 becomes
        // 1,234,567. Comparing with first keeps one from following the minus sign, so -123456
        // becomes -123,456.
        if (at > first && (digits.size() - at) % 3 == 0) grouped += ',';
        grouped += digits[at];
    }
    return grouped;
}

unsigned __stdcall CopyDiskToFileThread(void*) { return 0; }
unsigned __stdcall CopyPartitionToFileThread(void*) { return 0; }

// The worker receives this object, so it has to outlive the thread. The result is 1 even if the
// start failed; m_hWorker is null then.
int CMyPartition::StartCopyToFileWorker(unsigned(__stdcall* worker)(void*), int slot, int32_t option1,
                                        int32_t option2, const char* text, uint64_t value1, uint64_t value2,
                                        int32_t diskStyle) {
    if (slot < 0) {
        ShowMessage("Invalid disk ID.");
        return -1;
    }
    // Zeroes the whole block, so the strncpy below, which stops one byte short of the end, leaves
    // a terminated text even when it cuts.
    m_CopyBlock = {};
    m_CopyBlock.slot = slot;
    m_CopyBlock.options[0] = option1;
    m_CopyBlock.options[1] = option2;
    if (text) std::strncpy(m_CopyBlock.text, text, sizeof m_CopyBlock.text - 1);
    m_CopyBlock.values[0] = value1;
    m_CopyBlock.values[1] = value2;
    m_CopyBlock.diskStyle = diskStyle;
    g_bStopRequested = 0;
    m_hWorker = nullptr;
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, worker, this, 0, &threadId);
    if (thread == 0) ShowThreadStartFailure(GetLastError());
    else m_hWorker = reinterpret_cast<HANDLE>(thread);
    return 1;
}

int CMyPartition::StartCopyDiskToFileThread(int slot, int32_t option1, int32_t option2, const char* text,
                                            uint64_t value1, uint64_t value2) {
    // The style is not queried for a negative slot; StartCopyToFileWorker then rejects the slot
    // with its own message.
    const int32_t style = slot < 0 ? 0 : GetDiskStyle(slot);
    return StartCopyToFileWorker(CopyDiskToFileThread, slot, option1, option2, text, value1, value2, style);
}

int CMyPartition::StartCopyPartitionToFileThread(int slot, int32_t option1, int32_t option2, const char* text,
                                                 uint64_t value1, uint64_t value2) {
    return StartCopyToFileWorker(CopyPartitionToFileThread, slot, option1, option2, text, value1, value2, 0);
}
