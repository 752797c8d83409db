// The start-up disk scan: its worker and stages, the node-list builders of MBR, GPT and special
// disks, the volume details and labels, the file-system checks and the drive-letter upkeep.
//
// Builders follow the model's convention: 2 when the list was built, 0 when buffers ran out or a
// position lay beyond the disk, -1 after "Invalid disk ID." for a negative slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/DiskModel.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"
#include "platform/win32/win32.h"

// ---- Variables of the scan -------------------------------------------------------------------------
extern std::atomic<int32_t> g_nScanState;      // 1 starting, 2 loading the disks, 0 done
extern std::atomic<uint8_t> g_bScanFinished;   // the worker's last write
extern int32_t g_nScanDisk;
extern int32_t g_nScanPartition;
extern HANDLE g_hScanThread;
extern char g_chSystemDrive;
extern char g_chProgramDrive;
extern int32_t g_nSystemDisk;
extern int32_t g_nProgramDisk;
extern int32_t g_nSystemDirDisk;
extern int32_t g_nOpenedDiskCount;
extern std::atomic<uint8_t> g_bRescanFinished;
extern HANDLE g_hRescanThread;

// ---- The worker and its stages ---------------------------------------------------------------------
unsigned __stdcall DiskScanThread(void* params);
int ReadAllDiskLayouts();
void ReadDiskDescriptions(LayoutSnapshot* snapshot, int32_t* result);
bool ReadOptionByteFile();
void ReadDiskDescriptionsB(int slot, LayoutSnapshot* snapshot);
unsigned __stdcall RescanThread(void* params);
int RescanDisks(int slot, LayoutSnapshot* snapshot, int32_t* counter);
// Removes drive letter X (either case): the mount program's "X: /d", the mount point "X:\" and the
// DOS device "X:", then announces the removal. 1, or 0 when the mount-point call cannot be loaded.
int RemoveDriveLetter(char letter);
// The mount program beside the program file: "mount64.exe" under WOW64, else "mount32.exe".
std::string GetMountHelperPath();
// Runs "cmd.exe /c mountvol " + arguments when the system has mountvol, else the mount program with
// them, hidden, and waits; RunHiddenAndWait's result.
int RunMountProgram(const std::string& arguments);

// ---- Helpers that nothing calls --------------------------------------------------------------------
int DetectSystemDisksByDeviceNumber();
bool IsSectorSizeSupported(int disk);
int32_t SizeInLargestUnit(uint64_t bytes);

// ---- MBR ---------------------------------------------------------------------------------------------
int CheckExtendedChain(int slot);
bool RepairMbrLayout(HANDLE disk, uint8_t* layout, int position);    // DRIVE_LAYOUT_INFORMATION buffer
bool RepairMbrLayoutEx(HANDLE disk, uint8_t* layout, int position);  // DRIVE_LAYOUT_INFORMATION_EX buffer
int BuildMbrPartitionList(int slot, LayoutSnapshot* snapshot, int32_t* counter);

// ---- GPT and special disks ---------------------------------------------------------------------------
int BuildGptPartitionList(int slot, LayoutSnapshot* snapshot, int32_t* counter);
int BuildGptDiskUnsupported(int slot, LayoutSnapshot* snapshot, int32_t* counter);
int BuildDynamicDiskFallback(int slot, LayoutSnapshot* snapshot);
int BuildEmptyDiskList(int slot, LayoutSnapshot* snapshot);
int BuildWriteProtectedDiskList(int slot, LayoutSnapshot* snapshot);
// The dynamic-disk builder (LDM).
int BuildDynamicDiskPartitionList(int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                                  PartitionNode* head, LayoutSnapshot* snapshot);

// ---- Volume details ------------------------------------------------------------------------------------
int FillVolumeDetails(int slot, LayoutSnapshot* snapshot);
int AddWholeDiskFreeNode(int slot, LayoutSnapshot* snapshot);
int MapLetterToDevicePath(int slot, const char* root, uint64_t start, int bytesPerSector, char* devicePath);
// "(*)" and the label of a FAT32, FAT16 or NTFS volume into out (at least 256 characters).
int ReadPartitionVolumeLabel(int slot, uint64_t start, const char* fileSystem, int bytesPerSector, char* out);
// The same for a volume whose boot sector is read at `bootAt` (its copy, where its own is damaged):
// every other place is taken from `start`.
int ReadPartitionVolumeLabelAt(int slot, uint64_t start, uint64_t bootAt, const char* fileSystem, int bytesPerSector,
                               char* out);

// ---- File-system checks ----------------------------------------------------------------------------------
int CheckFileSystemSize(int slot, LayoutSnapshot* snapshot);
int CheckFileSystemMinSize(int slot, LayoutSnapshot* snapshot);
int CheckPartitionBounds(int slot, LayoutSnapshot* snapshot);
bool MountvolExists();

// ---- Drive-letter upkeep ------------------------------------------------------------------------------------
int ChangeDriveLetter(const char* currentLetter, const char* newLetter);
void BroadcastDriveChange(uint32_t event, int letterIndex, uint32_t unitMask);

// ---- Helpers the scan's sources share --------------------------------------------------------------------
namespace scan {

constexpr size_t kLayoutBufferSize = 204800;

// \\.\PHYSICALDRIVEn opened for reading and writing, shared, as an existing device; closes itself.
class DiskHandle {
public:
    explicit DiskHandle(int slot);
    explicit DiskHandle(HANDLE handle) : handle_(handle) {}
    ~DiskHandle();
    DiskHandle(const DiskHandle&) = delete;
    DiskHandle& operator=(const DiskHandle&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    DWORD openError() const { return error_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

// Reads count bytes at a byte offset through whole, aligned sectors of the given size, so a
// 512-byte record is read alike on 512- and 4096-byte-sector disks. Missing bytes read as zero;
// true only when every byte was read. Bytes that do not start and end on a sector go through whole
// sectors read into `bounce` where given (a reader of many such kept it), else into memory of their own.
bool ReadBytesAt(HANDLE disk, uint32_t bytesPerSector, uint64_t offset, uint8_t* out, size_t count,
                 PageBuffer* bounce = nullptr);

// A zeroed 204,800-byte layout buffer, or null.
uint8_t* NewLayoutBuffer();
struct LayoutBuffer {
    LayoutBuffer() : bytes(NewLayoutBuffer()) {}
    ~LayoutBuffer() { delete[] bytes; }
    LayoutBuffer(const LayoutBuffer&) = delete;
    LayoutBuffer& operator=(const LayoutBuffer&) = delete;
    uint8_t* bytes;
};

// The drive layouts into a layout buffer; true when the call answered.
bool GetLayoutEx(HANDLE disk, uint8_t* buffer);
bool GetLayout(HANDLE disk, uint8_t* buffer);
DWORD LayoutCountEx(const uint8_t* buffer);
DWORD LayoutSignatureEx(const uint8_t* buffer);
DWORD LayoutCount(const uint8_t* buffer);
DWORD LayoutSignature(const uint8_t* buffer);
// Entry i of a layout buffer (bounded by the buffer: an index past it reads as an empty entry).
PARTITION_INFORMATION_EX LayoutEntryEx(const uint8_t* buffer, size_t index);
PARTITION_INFORMATION LayoutEntry(const uint8_t* buffer, size_t index);
void PutLayoutEntryEx(uint8_t* buffer, size_t index, const PARTITION_INFORMATION_EX& entry);
void PutLayoutEntry(uint8_t* buffer, size_t index, const PARTITION_INFORMATION& entry);
size_t MaxLayoutEntriesEx();
size_t MaxLayoutEntries();

// Node lists.
PartitionNode* NewNode(int slot);  // cleared, disk slot and a fresh unique id; ends the process when memory runs out
void EmptyList(PartitionNode* head);
void InsertAfter(PartitionNode* position, PartitionNode* node);
// Inserts in start order: in front of the first node whose start is greater than `key`.
void InsertSorted(PartitionNode* head, PartitionNode* node, uint64_t key);
bool ListHasStart(const PartitionNode* head, uint64_t start);  // the head takes part
uint64_t LengthOf(uint64_t start, uint64_t end);               // end - start + 1, or 0 when end <= start

// The file-system name of a boot sector ("NTFS", "FAT32", "FAT16" or "Unformatted").
std::string BootSectorFileSystem(const uint8_t* boot);
// Takes the boot sector's bytes per sector and sectors per cluster into the node when the
// boot sector names a known file system and its sector size is a non-zero multiple of 512.
void TakeBootSectorGeometry(PartitionNode* node, const uint8_t* boot);

// Stages shared by the start-up scan and the rescan.
void SetScanText(const std::string& text);
// Fills a disk's entry and geometry (steps of the description pass); count adds it to the
// opened-disk count. Ends the process for a disk in use, access denied or a bad sector size.
void DescribeDisk(int slot, LayoutSnapshot* snapshot, uint8_t* exBuffer, uint8_t* buffer, bool count);
// Sector 0 of a disk; false when the disk cannot be opened.
bool ReadSectorZero(int slot, uint8_t sector0[512]);
// Builds a disk's list with the builder its state and style select.
void BuildNodeList(int slot, LayoutSnapshot* snapshot, const uint8_t* sector0, int accessible, int entryStyle);
// The second pass over one disk: volume details, the whole-disk free node and the checks.
void CompleteDisk(int slot, LayoutSnapshot* snapshot, const char* textFormat);

}  // namespace scan
