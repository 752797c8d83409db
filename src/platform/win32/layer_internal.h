// What the layer's own sources share with one another; nothing outside src/platform/win32 includes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace win32::layer {

// A failing call of the layer sets the thread's last error and answers its failure value: FALSE,
// null (calls that answer a handle or a pointer), or INVALID_HANDLE_VALUE (calls that open a file).
inline BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}
inline std::nullptr_t FailWithNull(DWORD error) {
    SetLastError(error);
    return nullptr;
}
inline HANDLE FailWithInvalidHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// ---- Kernel objects behind HANDLE (handles.cpp) --------------------------------------------
// Every HANDLE the layer gives out points at one of these. CloseHandle deletes it; a handle value
// the layer never gave out fails with ERROR_INVALID_HANDLE instead of being dereferenced.
struct KernelObject {
    virtual ~KernelObject() = default;
    // Wait for the object (threads, processes). Default: signalled at once.
    virtual DWORD Wait(DWORD milliseconds) {
        (void)milliseconds;
        return WAIT_OBJECT_0;
    }
    // A descriptor that polls readable while the object is signalled, or -1 when it has none
    // (WaitForMultipleObjects then polls the objects in turn).
    virtual int SignalFd() const { return -1; }
    // A second object for DuplicateHandle, or null when this kind cannot be duplicated.
    virtual std::unique_ptr<KernelObject> Duplicate() const { return nullptr; }
};

HANDLE RegisterHandle(std::unique_ptr<KernelObject> object);
// The live object behind a handle, or null (and ERROR_INVALID_HANDLE) for a value never given out
// or already closed.
KernelObject* LookupHandle(HANDLE handle);
template <class T>
T* LookupHandleAs(HANDLE handle) {
    return dynamic_cast<T*>(LookupHandle(handle));
}

// ---- Configured disks (disks.cpp) --------------------------------------------------------------
// Sectors [first, last] of a disk, in its own sector size.
struct SectorRange {
    uint64_t first;
    uint64_t last;
};
struct DiskConfig {
    std::string path;          // image file or block device
    uint32_t bytesPerSector;   // from the entry, else 512 for images / the device's logical size
    bool readOnly;             // "ro": writes fail with ERROR_WRITE_PROTECT
    bool blockDevice;
    // "failread=S[-E]", "failwrite=S[-E]" (repeatable): a transfer through a raw handle that touches
    // one of these sectors fails whole, moving nothing (ERROR_CRC for reads, ERROR_IO_DEVICE for
    // writes), as a damaged medium does. Tests inject I/O failures with them.
    std::vector<SectorRange> failingReads;
    std::vector<SectorRange> failingWrites;
    // "failrewrite=S[-E]" (repeatable): each of these sectors takes one write; a later write that
    // touches it fails whole, as a sector that goes bad under use. The sectors written so far are
    // shared by every handle of the disk.
    std::vector<SectorRange> failingRewrites;
    // "shortread=S[-E]" (repeatable): a read that touches one of these sectors hands over the sectors
    // before the first of them and ends there, as a disk read through the page cache does at a bad
    // sector; a read that starts on one fails whole (ERROR_CRC).
    std::vector<SectorRange> shortReads;
    struct WrittenSectors;
    std::shared_ptr<WrittenSectors> rewritten;
};
// True when [offset, offset + count) of a disk's medium touches one of the ranges.
bool TouchesFailingSector(const DiskConfig& disk, const std::vector<SectorRange>& ranges, uint64_t offset,
                          uint64_t count);
// The first sector of [offset, offset + count) of a disk's medium that lies in one of the ranges, or
// UINT64_MAX when none does.
uint64_t FirstFailingSector(const DiskConfig& disk, const std::vector<SectorRange>& ranges, uint64_t offset,
                            uint64_t count);
// True when a write of [offset, offset + count) fails on the disk's failing sectors; a write that
// does not fail counts as the one write of the failrewrite sectors it touches.
bool WriteFailsOnMedium(const DiskConfig& disk, uint64_t offset, uint64_t count);
// KORVALUNE_DISKS parsed once (again after ResetLayer); index = disk number.
const std::vector<DiskConfig>& ConfiguredDisks();
// Size in bytes of a configured disk's medium (0 when it cannot be read).
uint64_t DiskSizeBytes(int disk);
// Forget cached state of the other areas when ResetLayer runs (volumes.cpp, registry.cpp).
void ResetVolumes();
void ResetRegistry();
// Windows error code for a Linux errno.
DWORD ErrorFromErrno(int error);

// ---- Files and raw device handles (file_io.cpp) ---------------------------------------------
// An open file, or a window [offset, offset + length) of a configured disk opened as
// \\.\PHYSICALDRIVEn (the whole disk) or \\.\X: (a partition).
struct FileObject : KernelObject {
    ~FileObject() override;
    int fd = -1;
    std::string path;             // the Linux path behind it
    bool device = false;          // raw rules apply: whole sectors at aligned positions
    int disk = -1;                // configured disk number for a device, else -1
    int volumeLetter = 0;         // 'C'..'Z' for a volume handle, else 0
    uint64_t windowOffset = 0;    // device window on the medium
    uint64_t windowLength = 0;
    uint32_t sectorSize = 512;
    bool canRead = false;
    bool canWrite = false;
    bool readOnlyMedium = false;  // "ro" disk entry: writes fail with ERROR_WRITE_PROTECT
    bool locked = false;          // FSCTL_LOCK_VOLUME held through this handle
    std::shared_ptr<const DiskConfig> failing;  // the disk's failing sectors, when its entry names any
    std::atomic<int64_t> position{0};  // the file pointer (positional transfers from other threads set it)
    DWORD access = 0;             // requested access and share mode (sharing checks)
    DWORD share = 0;
    uint64_t shareKey[4] = {};    // identity of the shared object (device, inode, window)
    bool pipe = false;            // an end of an anonymous pipe (pipes.cpp)

    // A pipe's read end is signalled while bytes are available or the pipe is broken; other
    // files at once.
    DWORD Wait(DWORD milliseconds) override;
    int SignalFd() const override;
    std::unique_ptr<KernelObject> Duplicate() const override;
};
FileObject* LookupFile(HANDLE handle);  // null and ERROR_INVALID_HANDLE when not a file handle
// Positioned reads and writes that go on over short transfers and EINTR: the bytes moved before
// the end of the file or the first error, whose errno lands in *error (0 when there is none).
size_t ReadFully(int fd, void* buffer, size_t count, uint64_t offset, int* error);
size_t WriteFully(int fd, const void* buffer, size_t count, uint64_t offset, int* error);

// ---- Anonymous pipes (pipes.cpp) -------------------------------------------------------------------
// ReadFile and WriteFile on a pipe end: blocking, as on Windows, with its end-of-pipe errors.
BOOL PipeRead(FileObject& file, LPVOID buffer, DWORD count, LPDWORD done);
BOOL PipeWrite(FileObject& file, LPCVOID buffer, DWORD count, LPDWORD done);
// Waits until the descriptors poll readable or the time runs out (INFINITE: no limit); the index
// of the first readable one, or -1 on a time-out.
int PollReadable(const int* fds, size_t count, DWORD milliseconds);

// A window [offset, offset + length) of a configured disk, opened as \\.\PHYSICALDRIVEn (the whole
// disk) or \\.\X: (a partition). Raw rules: whole sectors at sector-aligned positions; a read that
// runs past the end of the window returns what exists.
HANDLE OpenDiskWindow(int disk, uint64_t offset, uint64_t length, bool wantWrite, int volumeLetter);

// ---- Partition layout of a disk (layout.cpp) --------------------------------------------------
struct PartitionRecord {
    int partitionNumber = 0;      // Windows' numbering (1-based for partitions it counts)
    uint64_t offset = 0;          // bytes from the disk start
    uint64_t length = 0;          // bytes
    bool gpt = false;
    uint8_t mbrType = 0;          // MBR partition type (0 for GPT)
    bool bootIndicator = false;
    GUID gptType{};
    GUID gptId{};
    bool container = false;       // an extended-partition container, not a volume
};
// The partitions of a disk as the Windows partition manager lists them: volumes only
// (no empty entries, no extended containers), in disk order. Empty on a read failure.
std::vector<PartitionRecord> ListPartitions(int disk);
// Called after every layout write through the disk control codes (set, create, delete, update
// properties), so the mount manager can read the disk again.
void OnLayoutChanged(int disk);
// The S.M.A.R.T. control codes on a disk handle (smart.cpp).
BOOL SmartControl(FileObject* file, DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                  DWORD* returned);
// Drops a volume lock (FSCTL_LOCK_VOLUME) the closing handle still holds (disk_ioctl.cpp).
void ReleaseVolumeLock(const FileObject* file);

// ---- Mount manager (volumes.cpp) ----------------------------------------------------------------
struct VolumeEntry {
    char letter = 0;              // 'C'..'Z'
    int disk = -1;
    int partitionNumber = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string fileSystem;       // "NTFS", "FAT32" or "FAT"
};
// The volume behind a drive letter (either case), when one is mounted.
std::optional<VolumeEntry> LookupVolume(char letter);
// The volume behind a volume GUID name ("\\?\Volume{...}" with or without the trailing '\').
std::optional<VolumeEntry> LookupVolumeByName(const std::string& name);
// OnLayoutChanged (declared with the layout above) is answered here: the disks are read again and
// the volumes still there keep their letters (their records in the registry store).

// ---- The layer's own Linux folders (system.cpp) -------------------------------------------------
// The program's folder in the user's data folder ($XDG_DATA_HOME, else ~/.local/share, else /tmp):
// the Windows folder and the drive letters' folders lie in it.
std::string DataFolder();
// Makes a folder and every missing folder above it; existing ones stay as they are.
void MakeFolders(const std::string& path);

// ---- Text helpers shared by the layer's sources (text.cpp) --------------------------------------
std::string Utf16ToUtf8(const std::u16string& text);  // unpaired surrogates become U+FFFD
std::string Cp437ToUtf8(const std::string& text);

// ---- Modules (modules.cpp) ----------------------------------------------------------------------
HMODULE MainModuleHandle();               // GetModuleHandleA(nullptr): the executable
const char* ModuleFileName(HMODULE handle);  // "kernel32.dll" for a loaded stand-in module, else null

// ---- Processes (process.cpp) --------------------------------------------------------------------
// Splits a command line into arguments by Windows' (the C run-time's) quoting rules.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace win32::layer
