// The start-up disk scan: a worker that reads every disk's style, identity and geometry, builds
// each disk's node list with the builder its style selects, completes the nodes, finds the system
// and program disks and then raises g_bScanFinished for the splash that polls it.
#include <cstdio>
#include <cstring>
#include <string>

#include "util/LetterCase.h"
#include "disk/DiskScan.h"
#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/ProgramFolder.h"
#include "ondisk/GptRecords.h"
#include "ondisk/MbrEntry.h"
#include "base/ProcessServices.h"

using namespace scan;

// Finds out at program start what lies on the disks and turns it into the first layout snapshot.
// StartDiskScan hands its parameters to a worker thread, which goes over the disk slots in passes:
// ReadAllDiskLayouts settles g_DiskStyle, ReadDiskDescriptions fills g_DiskGeometry and the
// snapshot's disk entries, NodeListPass picks a list builder from these, CompletionPass refines
// the nodes, and FindSystemDisks searches their names. Each pass relies on what earlier ones
// stored in the globals and the snapshot, so the order is fixed.
std::atomic<int32_t> g_nScanState{0};
std::atomic<uint8_t> g_bScanFinished{0};
// Progress of the worker: the slot whose node list is being built, and below it a partition number
// that restarts at 1 for each disk and is handed to the builders by address.
int32_t g_nScanDisk = 0;
int32_t g_nScanPartition = 0;
HANDLE g_hScanThread = nullptr;
// The worker replaces this with an upper-case letter before the search. FindLetterDisk upper-cases
// only the node's name, so a lower-case value here would match nothing.
char g_chSystemDrive = 'c';
char g_chProgramDrive = 'c';
// No disk until a scan finds the system's or the program's drive letter on one: here the system
// folder usually lies on none of the listed disks, and disk 0 must not pass for the system disk.
int32_t g_nSystemDisk = -1;
int32_t g_nProgramDisk = -1;
// Set to -1 when the system folder's path has no drive letter; when no partition carries the
// letter, the earlier value stays.
int32_t g_nSystemDirDisk = -1;
// Counts the slots that could be opened, even one whose geometry then cannot be read.
int32_t g_nOpenedDiskCount = 0;
std::atomic<uint8_t> g_bRescanFinished{0};
HANDLE g_hRescanThread = nullptr;

namespace scan {

void SetScanText(const std::string& text) {
    if (g_pszScanText) CopyTextBounded(g_pszScanText, kSharedBufferSize, text.c_str());
}

}  // namespace scan

namespace {

// An entry of either type makes HasLdmEntry return true, and ReadAllDiskLayouts then records the
// disk as dynamic GPT instead of basic GPT.
constexpr gpt::Guid kLdmMetadata = {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
constexpr gpt::Guid kLdmData = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
constexpr uint64_t kLastGptEntrySector = 31;

uint32_t FirstEntryStart(const uint8_t* sector0) {
    return mbr::ReadEntry(mbr::SectorBytes(sector0, mbr::kSectorBytes), 0).firstSector;
}

// totalSectors counts units of plain.BytesPerSector. ReadGeometry succeeds only with a nonzero
// sector size, so its callers may divide by it.
struct Geometry {
    DISK_GEOMETRY plain{};
    uint64_t sizeBytes = 0;
    uint64_t totalSectors = 0;
    bool extended = false;
};

// The extended geometry when it gives a sector size, else the plain one; false when neither does.
bool ReadGeometry(HANDLE disk, Geometry* geometry) {
    // Holds the fixed part of the reply, in which the geometry takes 24 bytes and the disk size
    // the next 8. The copy below takes the size of this array, so the array must not grow beyond
    // DISK_GEOMETRY_EX.
    uint8_t record[40] = {};
    DWORD returned = 0;
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, record, sizeof record, &returned, nullptr)) {
        DISK_GEOMETRY_EX extended;
        std::memcpy(&extended, record, sizeof record);
        // A zero sector size would make the division below fail, so such a reply counts as none
        // and the older request is tried.
        if (extended.Geometry.BytesPerSector != 0) {
            geometry->plain = extended.Geometry;
            geometry->sizeBytes = static_cast<uint64_t>(extended.DiskSize.QuadPart);
            geometry->totalSectors = geometry->sizeBytes / extended.Geometry.BytesPerSector;
            geometry->extended = true;
            return true;
        }
    }
    DISK_GEOMETRY plain{};
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &plain, sizeof plain, &returned, nullptr) ||
        plain.BytesPerSector == 0)
        return false;
    geometry->plain = plain;
    // The cast makes the whole product 64 bits wide. 1,000 cylinders of 255 tracks with 63 sectors
    // give 16,065,000 sectors, or 8,225,280,000 bytes at 512 each, which no longer fits in 32
    // bits.
    geometry->totalSectors =
        static_cast<uint64_t>(plain.Cylinders.QuadPart) * plain.TracksPerCylinder * plain.SectorsPerTrack;
    geometry->sizeBytes = geometry->totalSectors * plain.BytesPerSector;
    return true;
}

// A protective MBR whose first entry starts at sector 1 and a GPT header at sector 1. The header
// is looked for at the disk's own sector 1, so 4096-byte-sector disks are recognised too.
bool PassesGptTest(HANDLE disk, uint32_t bytesPerSector) {
    uint8_t sector0[512], header[8];
    ReadBytesAt(disk, bytesPerSector, 0, sector0, sizeof sector0);
    ReadBytesAt(disk, bytesPerSector, bytesPerSector, header, sizeof header);
    return FirstEntryStart(sector0) == 1 && gpt::HasHeaderSignature(header);
}

// Whether the GPT entries of sectors 2 to 31 hold an LDM partition.
bool HasLdmEntry(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors) {
    std::string sector(bytesPerSector, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(sector.data());
    for (uint64_t j = 2; j <= kLastGptEntrySector && j <= totalSectors; ++j) {
        ReadBytesAt(disk, bytesPerSector, j * bytesPerSector, bytes, bytesPerSector);
        // The bound keeps each 128-byte entry inside the buffer: a 512-byte sector gives entries
        // at 0, 128, 256 and 384.
        for (size_t at = 0; at + 128 <= bytesPerSector; at += 128) {
            const gpt::Guid type = gpt::ReadEntry(gpt::EntryBytes(bytes + at, gpt::kEntryBytes)).type;
            if (type == kLdmMetadata || type == kLdmData) return true;
        }
    }
    return false;
}

// The style of a disk that fails the GPT test, from the layout the system reports.
int StyleFromLayout(HANDLE disk, uint8_t* exBuffer, uint8_t* buffer) {
    DWORD count, signature;
    uint8_t firstType;
    if (GetLayoutEx(disk, exBuffer)) {
        count = LayoutCountEx(exBuffer);
        signature = LayoutSignatureEx(exBuffer);
        firstType = LayoutEntryEx(exBuffer, 0).Mbr.PartitionType;
        if (le::U32(exBuffer) == PARTITION_STYLE_GPT) return kStyleBasicGpt;
    } else if (GetLayout(disk, buffer)) {
        count = LayoutCount(buffer);
        signature = LayoutSignature(buffer);
        firstType = LayoutEntry(buffer, 0).PartitionType;
    } else {
        // Neither request answered, so the whole program ends here; on every path that goes on,
        // the three variables have been set.
        ShowMessage("Get drive layout error.");
        ExitProcess(32);
    }
    // Without partitions the signature decides: zero means a raw disk, anything else an empty MBR
    // table.
    if (count == 0) return signature == 0 ? kStyleRaw : kStyleBasicMbr;
    return firstType == PARTITION_LDM && signature != 0 ? kStyleDynamicMbr : kStyleBasicMbr;
}

// Does not return. The exclusive-use error gets its own text, and any other error is reported as
// missing administrator rights.
void OpenFailureExit(int slot, DWORD error) {
    char text[512];
    if (error == ERROR_SHARING_VIOLATION) {
        std::snprintf(text, sizeof text,
                      "The Process cannot access the Disk %d because it is being used by another process. Please "
                      "close other disk manage program and try again.",
                      slot);
    } else {
        std::snprintf(text, sizeof text,
                      "The Process cannot access the Disk %d.Make sure that you log on as an administrator or as a "
                      "member of the Administrators group,If you are using windows vista/win7/2008,make sure you "
                      "open the program in administrator mode - right click on the icon and click on 'run as "
                      "administrator'.",
                      slot);
    }
    ShowMessage(text);
    ExitProcess(32);
}

}  // namespace

namespace scan {

// Fills the slot's snapshot entry and its g_DiskGeometry row. A disk that is locked or denied ends
// the program, while any other open error just leaves the slot as it was, which lets the caller
// try every slot number. ReadAllDiskLayouts must have run before, because the style is taken from
// g_DiskStyle.
void DescribeDisk(int slot, LayoutSnapshot* snapshot, uint8_t* exBuffer, uint8_t* buffer, bool count) {
    DiskHandle disk(slot);
    if (!disk.ok()) {
        if (disk.openError() == ERROR_SHARING_VIOLATION || disk.openError() == ERROR_ACCESS_DENIED)
            OpenFailureExit(slot, disk.openError());
        return;
    }
    if (count) ++g_nOpenedDiskCount;
    DiskEntry& entry = snapshot->disks[slot];
    DWORD returned = 0;
    // Accessible here means writable: a write-protected disk gets 0 and later the list from
    // BuildWriteProtectedDiskList.
    entry.accessible = DeviceIoControl(disk.get(), IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr) ? 1 : 0;
    entry.diskNumber = slot;
    entry.uid = CMyPartition::NewUniqueId();
    Geometry geometry;
    // Such a disk keeps its number and uid, but gets no sizes, style or name here.
    if (!ReadGeometry(disk.get(), &geometry)) return;
    const uint32_t bytesPerSector = geometry.plain.BytesPerSector;
    uint8_t sector0[512];
    ReadBytesAt(disk.get(), bytesPerSector, 0, sector0, sizeof sector0);
    DiskGeometryEntry& table = g_DiskGeometry[slot];
    table.cylinders = static_cast<uint64_t>(geometry.plain.Cylinders.QuadPart);
    table.tracksPerCylinder = geometry.plain.TracksPerCylinder;
    table.sectorsPerTrack = geometry.plain.SectorsPerTrack;
    table.bytesPerSector = bytesPerSector;
    table.totalSectors = geometry.totalSectors;
    bool layoutAnswered = GetLayoutEx(disk.get(), exBuffer) || GetLayout(disk.get(), buffer);
    entry.totalSectors = geometry.totalSectors;
    entry.sizeBytes = geometry.sizeBytes;
    entry.cylinders = table.cylinders;
    entry.tracksPerCylinder = table.tracksPerCylinder;
    entry.sectorsPerTrack = table.sectorsPerTrack;
    entry.bytesPerSector = bytesPerSector;
    entry.layoutEntries = 0;
    if (!layoutAnswered) {
        entry.style = kStyleRaw;
    } else if (FirstEntryStart(sector0) < entry.totalSectors) {
        if (bytesPerSector % 512) {
            ShowMessage("Get disk geometry(byte per sector) error.");
            ExitProcess(99);
        }
        entry.style = g_DiskStyle[slot];
    }
    std::snprintf(entry.name, sizeof entry.name, "Disk %d", slot);
}

// Chooses exactly one builder, and the order of the tests matters: write protection and an
// unusable sector size are ruled out before any partition table is considered. A basic disk needs
// both its scanned style and its entry style to be basic. An MBR disk whose sector 0 lacks the
// signature does not reach the MBR builder.
void BuildNodeList(int slot, LayoutSnapshot* snapshot, const uint8_t* sector0, int accessible, int entryStyle) {
    const int diskStyle = g_DiskStyle[slot];
    const bool basic = diskStyle == kStyleBasicMbr || diskStyle == kStyleBasicGpt;
    if (accessible != 1) {
        BuildWriteProtectedDiskList(slot, snapshot);
    } else if (!IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector)) {
        BuildEmptyDiskList(slot, snapshot);
    } else if (basic && entryStyle == kStyleBasicGpt) {
        if (g_bGptSupported) BuildGptPartitionList(slot, snapshot, &g_nScanPartition);
        else BuildGptDiskUnsupported(slot, snapshot, &g_nScanPartition);
    } else if (basic && entryStyle == kStyleBasicMbr && mbr::HasSignature(mbr::SectorBytes(sector0, 512))) {
        CheckExtendedChain(slot);
        BuildMbrPartitionList(slot, snapshot, &g_nScanPartition);
    } else if (IsDynamicStyle(diskStyle)) {
        const DiskGeometryEntry& geometry = g_DiskGeometry[slot];
        BuildDynamicDiskPartitionList(slot, diskStyle, geometry.bytesPerSector, geometry.totalSectors,
                                      snapshot->disks[slot].listHead, snapshot);
    } else {
        BuildEmptyDiskList(slot, snapshot);
    }
}

bool ReadSectorZero(int slot, uint8_t sector0[512]) {
    DiskHandle disk(slot);
    if (!disk.ok()) return false;
    uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    // Falls back to 512 when the geometry row is still zero, as it is for a disk whose geometry
    // could not be read. The return value tells only whether the disk opened.
    ReadBytesAt(disk.get(), bytesPerSector ? bytesPerSector : 512, 0, sector0, 512);
    return true;
}

// textFormat is a printf format and must contain exactly one %d, which receives the slot. The
// finished text is cut at 63 characters.
void CompleteDisk(int slot, LayoutSnapshot* snapshot, const char* textFormat) {
    FillVolumeDetails(slot, snapshot);
    AddWholeDiskFreeNode(slot, snapshot);
    CheckFileSystemSize(slot, snapshot);
    char text[64];
    std::snprintf(text, sizeof text, textFormat, slot);
    SetScanText(text);
    CheckFileSystemMinSize(slot, snapshot);
    CheckPartitionBounds(slot, snapshot);
}

}  // namespace scan

namespace {

void NodeListPass(LayoutSnapshot* snapshot) {
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        uint8_t sector0[512] = {};
        // A slot that does not open is skipped, so the progress numbers move only over disks that
        // exist.
        if (!ReadSectorZero(slot, sector0)) continue;
        g_nScanDisk = slot;
        g_nScanPartition = 1;
        // At start-up the first snapshot is also the newest.
        BuildNodeList(slot, snapshot, sector0, g_MyPartition.IsDiskAccessible(slot), g_MyPartition.GetDiskStyle(slot));
    }
}

void CompletionPass(LayoutSnapshot* snapshot) {
    CMyPartition& model = g_MyPartition;
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        // Absent and write-protected disks, and below those with an unusable sector size, keep the
        // list NodeListPass gave them.
        if (!model.IsDiskPresent(slot) || !model.IsDiskAccessible(slot)) continue;
        if (!IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector)) continue;
        CompleteDisk(slot, snapshot, "Testing file system on harddisk %d ...");
    }
}

// The disk of the first node whose name is that drive letter followed by a colon.
void FindLetterDisk(LayoutSnapshot* snapshot, char letter, int32_t* disk) {
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        // A negative disk number marks a slot no disk was found for.
        if (snapshot->disks[slot].diskNumber < 0) continue;
        for (PartitionNode* node = model::FirstNodeOf(snapshot, slot); node; node = node->next) {
            // The first match in slot and list order wins. Without one, *disk is not written, so
            // the caller's earlier value, -1 at start-up, stays.
            if (node->name[1] == ':' && UpperChar(node->name[0]) == letter) {
                *disk = slot;
                return;
            }
        }
    }
}

void FindSystemDisks(LayoutSnapshot* snapshot) {
    // Zeroed so that a failed call leaves an empty path, which fails the colon test and gives -1.
    char directory[261] = {};
    GetSystemDirectoryA(directory, 260);
    if (directory[1] != ':') {
        g_nSystemDirDisk = -1;
    } else {
        // The system folder's disk: the first partition named after its drive letter.
        bool found = false;
        for (int slot = 0; slot < kDiskSlots && !found; ++slot) {
            for (PartitionNode* node = model::FirstNodeOf(snapshot, slot); node && !found; node = node->next) {
                if (node->name[1] == ':' && LowerChar(node->name[0]) == LowerChar(directory[0])) {
                    g_nSystemDirDisk = slot;
                    found = true;
                }
            }
        }
    }
    FindLetterDisk(snapshot, g_chSystemDrive, &g_nSystemDisk);
    FindLetterDisk(snapshot, g_chProgramDrive, &g_nProgramDisk);
}

}  // namespace

// The folder comes back without a trailing separator: "C:\Tools\app.exe" gives "C:\Tools", and a
// path with no separator at all gives ".".
std::string ProgramFolder() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string module = path;
    size_t cut = module.find_last_of("\\/");
    if (cut == std::string::npos) return ".";
    return module.substr(0, cut);
}

int CMyPartition::StartDiskScan() {
    // The parameters live in the model object and not on the stack, because the worker goes on
    // reading them after this method has returned.
    m_DiskScanParams.head = m_pPendingChain;
    m_DiskScanParams.result = &m_nScanResult;
    m_DiskScanParams.scanDisk = &g_nScanDisk;
    m_DiskScanParams.scanPartition = &g_nScanPartition;
    g_hScanThread = nullptr;
    // Cleared before the thread starts, so a stop request from earlier cannot reach the new scan.
    g_bStopRequested = 0;
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, DiskScanThread, &m_DiskScanParams, 0, &threadId);
    if (thread == 0) {
        DWORD error = GetLastError();
        if (error == ERROR_COMMITMENT_LIMIT)
            ShowMessage("The paging file is too small for this operation to complete.Please change the virtual memory size.'");
        else if (error == ERROR_NOT_ENOUGH_MEMORY)
            ShowMessage("Not enough storage is available to process this command.Please close some programs to get more memory and try again.'");
        else
            ShowMessage("Error happened,error code :" + std::to_string(error));
        ExitProcess(88);
    }
    // A handle from _beginthreadex stays open until CloseHandle is called on it. The worker may
    // already be running before this assignment, so it must not depend on g_hScanThread.
    g_hScanThread = reinterpret_cast<HANDLE>(thread);
    return 1;
}

unsigned __stdcall DiskScanThread(void* parameter) {
    auto* params = static_cast<DiskScanParams*>(parameter);
    SetScanText("");
    g_chSystemDrive = 'c';
    g_chProgramDrive = 'c';
    char directory[257] = {}, module[261] = {};
    GetSystemDirectoryA(directory, 256);
    g_chSystemDrive = UpperChar(directory[0]);
    GetModuleFileNameA(nullptr, module, 260);
    g_chProgramDrive = UpperChar(module[0]);
    g_nScanState = 1;
    SetScanText("Scaning disk,please wait ...");
    g_nScanState = 2;
    SetScanText("Loading disk 0 partition 1");
    // Has to come before ReadDiskDescriptions, which copies the styles into the snapshot's
    // entries.
    ReadAllDiskLayouts();
    ReadDiskDescriptions(params->head, params->result);
    NodeListPass(params->head);
    CompletionPass(params->head);
    FindSystemDisks(params->head);
    g_nScanState = 0;
    // Raised as the very last step: a thread that sees this atomic flag set also sees the finished
    // node lists and disk numbers written before it.
    g_bScanFinished = 1;
    return 1;
}

// Fills only g_DiskStyle; the geometry read here stays local and the global table is left zeroed.
// A disk that does not open or gives no geometry keeps style 0. The GPT test on the raw sectors
// comes first, and the layout reported by the system is asked only when it fails.
int ReadAllDiskLayouts() {
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        g_DiskGeometry[slot] = DiskGeometryEntry{};
        g_DiskStyle[slot] = 0;
    }
    LayoutBuffer exBuffer, buffer;
    if (!exBuffer.bytes || !buffer.bytes) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        DiskHandle disk(slot);
        if (!disk.ok()) continue;
        Geometry geometry;
        if (!ReadGeometry(disk.get(), &geometry)) continue;
        const uint32_t bytesPerSector = geometry.plain.BytesPerSector;
        int style;
        if (PassesGptTest(disk.get(), bytesPerSector))
            style = HasLdmEntry(disk.get(), bytesPerSector, geometry.totalSectors) ? kStyleDynamicGpt : kStyleBasicGpt;
        else
            style = StyleFromLayout(disk.get(), exBuffer.bytes, buffer.bytes);
        g_DiskStyle[slot] = style;
    }
    return 1;
}

void ReadDiskDescriptions(LayoutSnapshot* snapshot, int32_t* result) {
    g_nOpenedDiskCount = 0;
    if (result) *result = 0;
    // Starts from zero rows, so a slot DescribeDisk cannot read shows sector size 0 and not an old
    // value.
    for (auto& geometry : g_DiskGeometry) geometry = DiskGeometryEntry{};
    ReadOptionByteFile();
    LayoutBuffer exBuffer, buffer;
    if (!exBuffer.bytes || !buffer.bytes) {
        ShowMessage("Run out of the memory.");
        return;
    }
    if (!snapshot) return;
    for (int slot = 0; slot < kDiskSlots; ++slot) DescribeDisk(slot, snapshot, exBuffer.bytes, buffer.bytes, true);
}

// Returns false only when the file's first byte is 1. A missing file is created with 512 zero
// bytes and gives true, the same answer those zeros give on the next run; a file that cannot be
// opened also gives true.
bool ReadOptionByteFile() {
    std::string folder = ProgramFolder();
    char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    std::string path = folder + separator + "desktop.ini";
    if (_access(path.c_str(), 0) != 0) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            uint8_t zeros[512] = {};
            DWORD written = 0;
            WriteFile(file, zeros, sizeof zeros, &written, nullptr);
            CloseHandle(file);
        }
        return true;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    uint8_t bytes[512] = {};
    DWORD got = 0;
    ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    // The count is tested as well, so an empty file or a failed read gives true.
    return !(got >= 1 && bytes[0] == 1);
}
