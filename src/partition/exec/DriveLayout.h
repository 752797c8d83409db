// A disk's drive layout as the table writers edit it: read through the Windows layout calls (the
// EX form, the legacy form as fall-back) into a zero-filled 204,800-byte buffer per form, edited
// entry by entry in the EX shape, and written back whole in the form it was read in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/win32.h"

class DriveLayout {
public:
    // Allocates and zeroes both buffers; false after the message box "Run out of the memory.".
    bool Allocate();
    // The EX form, else the legacy one; false when neither call answers.
    bool Read(HANDLE disk);
    bool ReadEx(HANDLE disk);
    bool ReadLegacy(HANDLE disk);
    bool IsEx() const { return ex_; }

    DWORD Count() const;
    void SetCount(DWORD count);
    // PARTITION_STYLE of the EX header (MBR for the legacy form).
    DWORD Style() const;
    DWORD MaxGptEntries() const;  // MaxPartitionCount of a GPT layout
    // Entries past the buffer read as empty and are not written.
    size_t Capacity() const;
    PARTITION_INFORMATION_EX Entry(size_t index) const;
    void Put(size_t index, const PARTITION_INFORMATION_EX& entry);

    // The set call of the form that was read, with the whole buffer as input.
    bool Write(HANDLE disk);

private:
    std::unique_ptr<uint8_t[]> exBuffer_, buffer_;
    bool ex_ = true;
};

// Entry helpers in the EX shape.
inline bool IsEmptyEntry(const PARTITION_INFORMATION_EX& entry) { return entry.StartingOffset.QuadPart == 0; }
inline bool IsContainerEntry(const PARTITION_INFORMATION_EX& entry) {
    return entry.PartitionStyle == PARTITION_STYLE_MBR &&
           (entry.Mbr.PartitionType == PARTITION_EXTENDED || entry.Mbr.PartitionType == PARTITION_XINT13_EXTENDED);
}
// Start and last sector (signed 64-bit division of the byte offsets, as the layout calls give them).
inline int64_t FirstSectorOf(const PARTITION_INFORMATION_EX& entry, uint32_t bytesPerSector) {
    return entry.StartingOffset.QuadPart / static_cast<int64_t>(bytesPerSector);
}
inline int64_t LastSectorOf(const PARTITION_INFORMATION_EX& entry, uint32_t bytesPerSector) {
    return FirstSectorOf(entry, bytesPerSector) + entry.PartitionLength.QuadPart / static_cast<int64_t>(bytesPerSector) - 1;
}

// Sector 0 of a disk handle, through whole sectors of the disk's own size; false when unreadable.
bool ReadSectorZero(HANDLE disk, uint8_t sector[512]);
// The free (all-zero) entries among the four of an MBR sector.
int CountFreeMbrEntries(const uint8_t sector[512]);

// A control code that returns nothing, with its input if any; true when the call answered.
bool SendControl(HANDLE handle, DWORD code, const void* input = nullptr, DWORD inputSize = 0);
// IOCTL_DISK_UPDATE_PROPERTIES on a disk handle; the result does not matter to the writers.
void UpdateDiskProperties(HANDLE disk);
void DismountDisk(HANDLE disk);
