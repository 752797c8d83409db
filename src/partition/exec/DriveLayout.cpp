// Layout buffers of the table writers and the raw sector-0 probe.
#include "partition/exec/DriveLayout.h"

#include <cstring>
#include <new>

#include "disk/DiskScan.h"
#include "base/ProcessServices.h"

namespace {

// Carries a disk's drive layout between the Windows layout calls and the table writers. A read
// fills one of two buffers and sets ex_; the count, style, entry and write methods then follow
// that flag, so Allocate has to succeed first and a read has to come before them. Callers see the
// EX entry shape in both cases, and two converters translate at the edge while the legacy buffer
// is in use. Edits stay in memory until Write sends the whole buffer. The free functions at the
// end work on a handle or a sector image and share no state with the class.
PARTITION_INFORMATION_EX FromLegacy(const PARTITION_INFORMATION& legacy) {
    PARTITION_INFORMATION_EX entry;
    std::memset(&entry, 0, sizeof entry);
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    entry.StartingOffset = legacy.StartingOffset;
    entry.PartitionLength = legacy.PartitionLength;
    entry.PartitionNumber = legacy.PartitionNumber;
    entry.RewritePartition = legacy.RewritePartition;
    entry.Mbr.PartitionType = legacy.PartitionType;
    entry.Mbr.BootIndicator = legacy.BootIndicator;
    entry.Mbr.RecognizedPartition = legacy.RecognizedPartition;
    entry.Mbr.HiddenSectors = legacy.HiddenSectors;
    return entry;
}

// Takes the Mbr member of the union without looking at PartitionStyle, so the entry has to be an
// MBR one.
PARTITION_INFORMATION ToLegacy(const PARTITION_INFORMATION_EX& entry) {
    PARTITION_INFORMATION legacy{};
    legacy.StartingOffset = entry.StartingOffset;
    legacy.PartitionLength = entry.PartitionLength;
    legacy.PartitionNumber = entry.PartitionNumber;
    legacy.RewritePartition = entry.RewritePartition;
    legacy.PartitionType = entry.Mbr.PartitionType;
    legacy.BootIndicator = entry.Mbr.BootIndicator;
    legacy.RecognizedPartition = entry.Mbr.RecognizedPartition;
    legacy.HiddenSectors = entry.Mbr.HiddenSectors;
    return legacy;
}

}  // namespace

// Both buffers are made up front because Read may fall back from one form to the other.
bool DriveLayout::Allocate() {
    exBuffer_.reset(scan::NewLayoutBuffer());
    buffer_.reset(scan::NewLayoutBuffer());
    if (exBuffer_ && buffer_) return true;
    ShowMessage("Run out of the memory.", MB_OK);
    return false;
}

bool DriveLayout::ReadEx(HANDLE disk) {
    // Set before the call, so the flag names the EX form even when the call fails.
    ex_ = true;
    return scan::GetLayoutEx(disk, exBuffer_.get());
}

bool DriveLayout::ReadLegacy(HANDLE disk) {
    ex_ = false;
    return scan::GetLayout(disk, buffer_.get());
}

// The short circuit leaves ex_ on the form that answered; after two failures it names the legacy
// one.
bool DriveLayout::Read(HANDLE disk) { return ReadEx(disk) || ReadLegacy(disk); }

DWORD DriveLayout::Count() const {
    return ex_ ? scan::LayoutCountEx(exBuffer_.get()) : scan::LayoutCount(buffer_.get());
}

// Changes the header alone: entries past a smaller count stay in the buffer, and those under a
// larger one must be filled through Put.
void DriveLayout::SetCount(DWORD count) {
    if (ex_) std::memcpy(exBuffer_.get() + offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount), &count, sizeof count);
    else std::memcpy(buffer_.get() + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount), &count, sizeof count);
}

DWORD DriveLayout::Style() const {
    if (!ex_) return PARTITION_STYLE_MBR;
    DWORD style = 0;
    // PartitionStyle is the first field of the EX header, hence no offset.
    std::memcpy(&style, exBuffer_.get(), sizeof style);
    return style;
}

// Reads the EX buffer whichever form was read; the union holds this value only when Style() is
// GPT.
DWORD DriveLayout::MaxGptEntries() const {
    DWORD count = 0;
    std::memcpy(&count,
                exBuffer_.get() + offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt) +
                    offsetof(DRIVE_LAYOUT_INFORMATION_GPT, MaxPartitionCount),
                sizeof count);
    return count;
}

size_t DriveLayout::Capacity() const { return ex_ ? scan::MaxLayoutEntriesEx() : scan::MaxLayoutEntries(); }

PARTITION_INFORMATION_EX DriveLayout::Entry(size_t index) const {
    return ex_ ? scan::LayoutEntryEx(exBuffer_.get(), index) : FromLegacy(scan::LayoutEntry(buffer_.get(), index));
}

void DriveLayout::Put(size_t index, const PARTITION_INFORMATION_EX& entry) {
    if (ex_) scan::PutLayoutEntryEx(exBuffer_.get(), index, entry);
    else scan::PutLayoutEntry(buffer_.get(), index, ToLegacy(entry));
}

bool DriveLayout::Write(HANDLE disk) {
    DWORD returned = 0;
    return DeviceIoControl(disk, ex_ ? IOCTL_DISK_SET_DRIVE_LAYOUT_EX : IOCTL_DISK_SET_DRIVE_LAYOUT,
                           ex_ ? exBuffer_.get() : buffer_.get(), static_cast<DWORD>(scan::kLayoutBufferSize), nullptr,
                           0, &returned, nullptr) != 0;
}

bool ReadSectorZero(HANDLE disk, uint8_t sector[512]) {
    // Cleared ahead of the handle check, so a refused handle leaves zeros instead of the caller's
    // old bytes.
    std::memset(sector, 0, 512);
    if (!disk || disk == INVALID_HANDLE_VALUE) return false;
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    uint32_t bytesPerSector = 512;
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr) &&
        geometry.BytesPerSector >= 512)
        bytesPerSector = geometry.BytesPerSector;
    return scan::ReadBytesAt(disk, bytesPerSector, 0, sector, 512);
}

int CountFreeMbrEntries(const uint8_t sector[512]) {
    static const uint8_t kZero[16] = {};
    int free = 0;
    // Entry i takes 16 bytes from 446 + 16 * i, so entry 2 is bytes 478 to 493. One nonzero byte
    // makes an entry count as used, even with type 0.
    for (int i = 0; i < 4; ++i) free += std::memcmp(sector + 446 + 16 * i, kZero, 16) == 0;
    return free;
}

bool SendControl(HANDLE handle, DWORD code, const void* input, DWORD inputSize) {
    DWORD returned = 0;
    return DeviceIoControl(handle, code, const_cast<void*>(input), inputSize, nullptr, 0, &returned, nullptr) != 0;
}

void UpdateDiskProperties(HANDLE disk) { SendControl(disk, IOCTL_DISK_UPDATE_PROPERTIES); }

void DismountDisk(HANDLE disk) { SendControl(disk, FSCTL_DISMOUNT_VOLUME); }
