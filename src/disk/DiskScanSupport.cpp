// Helpers shared by the disk scan's sources: raw reads through whole sectors, the drive-layout
// buffers, little-endian readers and the node-list primitives.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "base/ProcessServices.h"
#include "base/DiskPath.h"

namespace scan {

namespace {
// Entry i of a layout buffer lies at this offset plus i entry sizes. Taking the offset from the
// structure keeps the alignment padding and the style-dependent union ahead of the first entry in
// the sum.
constexpr size_t kExHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
constexpr size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
}  // namespace

DiskHandle::DiskHandle(int slot) {
    // Cleared first so that an open that fails without setting a code reports 0, not a stale error
    // from an earlier call.
    SetLastError(0);
    handle_ = OpenPhysicalDrive(slot);
    if (!ok()) error_ = GetLastError();
}

// A handle passed in through the other constructor is owned as well and is closed here, so its
// giver must not close it.
DiskHandle::~DiskHandle() {
    if (ok()) CloseHandle(handle_);
}

namespace {

// Whole sectors at a sector boundary go straight into the caller's buffer: the lost-partition
// search reads its large blocks this way.
bool ReadWholeSectorsAt(HANDLE disk, uint64_t offset, uint8_t* out, size_t count) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    // An offset of 2^63 or more turns negative in the signed file position and is refused before
    // any seek.
    if (position.QuadPart < 0 || !SetFilePointerEx(disk, position, nullptr, FILE_BEGIN) ||
        !ReadFile(disk, out, static_cast<DWORD>(count), &got, nullptr)) {
        std::memset(out, 0, count);
        return false;
    }
    // A read that runs past the end of the disk may succeed with fewer bytes. The rest is zeroed,
    // and the result is still false.
    if (got < count) std::memset(out + got, 0, count - got);
    return got == count;
}

}  // namespace

// Takes the direct path when offset and count are whole sectors, else reads the covering sectors
// and copies the wanted part out. For 512 bytes at offset 512 with 4096-byte sectors, first is 0,
// skip is 512 and sectors is 1, so 4096 bytes are read and bytes 512 to 1023 are copied.
bool ReadBytesAt(HANDLE disk, uint32_t bytesPerSector, uint64_t offset, uint8_t* out, size_t count,
                 PageBuffer* bounce) {
    // ReadFile takes a 32-bit count, hence the upper limit on the direct path.
    if (bytesPerSector != 0 && count != 0 && count <= 0xFFFFFFFFull && offset % bytesPerSector == 0 &&
        count % bytesPerSector == 0)
        return ReadWholeSectorsAt(disk, offset, out, count);
    // Zeroing the output up front lets each failure return below leave zeros, not old contents.
    std::memset(out, 0, count);
    if (bytesPerSector == 0 || count == 0) return count == 0;
    const uint64_t first = offset / bytesPerSector;
    const uint64_t skip = offset - first * bytesPerSector;
    const uint64_t sectors = DivRoundUp(skip + count, bytesPerSector);
    // The widened block must fit ReadFile's 32-bit count too, even where the requested count alone
    // would.
    if (sectors * bytesPerSector > 0xFFFFFFFFull) return false;
    const size_t blockBytes = static_cast<size_t>(sectors * bytesPerSector);
    PageBuffer own;
    PageBuffer& block = bounce ? *bounce : own;
    block.GrowTo(blockBytes);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(first * bytesPerSector);
    if (position.QuadPart < 0 || !SetFilePointerEx(disk, position, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    if (!ReadFile(disk, block.data(), static_cast<DWORD>(blockBytes), &got, nullptr)) return false;
    // Nothing of the wanted range arrived. Without this test the unsigned got - skip below could
    // wrap to a huge length.
    if (got <= skip) return false;
    size_t available = std::min<size_t>(count, static_cast<size_t>(got - skip));
    std::memcpy(out, block.data() + skip, available);
    return available == count;
}

// The trailing parentheses zero the array. The caller owns it and must release it with delete[],
// as LayoutBuffer does.
uint8_t* NewLayoutBuffer() { return new (std::nothrow) uint8_t[kLayoutBufferSize](); }

bool GetLayoutEx(HANDLE disk, uint8_t* buffer) {
    // Clearing first makes entries that the call does not fill read as empty ones.
    std::memset(buffer, 0, kLayoutBufferSize);
    DWORD returned = 0;
    return DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, kLayoutBufferSize, &returned,
                           nullptr) != 0;
}

bool GetLayout(HANDLE disk, uint8_t* buffer) {
    std::memset(buffer, 0, kLayoutBufferSize);
    DWORD returned = 0;
    return DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer, kLayoutBufferSize, &returned,
                           nullptr) != 0;
}

// DRIVE_LAYOUT_INFORMATION_EX: style, count, then the MBR signature; DRIVE_LAYOUT_INFORMATION:
// count, then the signature.
DWORD LayoutCountEx(const uint8_t* buffer) { return le::U32(buffer + 4); }
// Holds a signature on MBR disks only; on a GPT disk the same bytes begin the disk's GUID.
DWORD LayoutSignatureEx(const uint8_t* buffer) { return le::U32(buffer + 8); }
DWORD LayoutCount(const uint8_t* buffer) { return le::U32(buffer); }
DWORD LayoutSignature(const uint8_t* buffer) { return le::U32(buffer + 4); }

// The division drops a partial entry at the end, so every index below the result lies wholly
// inside the buffer. With 32-byte legacy entries after an 8-byte header, (204800 - 8) / 32 gives
// 6399.
size_t MaxLayoutEntriesEx() { return (kLayoutBufferSize - kExHeader) / sizeof(PARTITION_INFORMATION_EX); }
size_t MaxLayoutEntries() { return (kLayoutBufferSize - kHeader) / sizeof(PARTITION_INFORMATION); }

PARTITION_INFORMATION_EX LayoutEntryEx(const uint8_t* buffer, size_t index) {
    PARTITION_INFORMATION_EX entry;
    std::memset(&entry, 0, sizeof entry);
    // Copied bytewise because the buffer is a plain byte array; an index out of range leaves the
    // entry zeroed.
    if (index < MaxLayoutEntriesEx()) std::memcpy(&entry, buffer + kExHeader + index * sizeof entry, sizeof entry);
    return entry;
}

PARTITION_INFORMATION LayoutEntry(const uint8_t* buffer, size_t index) {
    PARTITION_INFORMATION entry{};
    if (index < MaxLayoutEntries()) std::memcpy(&entry, buffer + kHeader + index * sizeof entry, sizeof entry);
    return entry;
}

// An index past the buffer is dropped without notice, and the layout's entry count is left for the
// caller to update.
void PutLayoutEntryEx(uint8_t* buffer, size_t index, const PARTITION_INFORMATION_EX& entry) {
    if (index < MaxLayoutEntriesEx()) std::memcpy(buffer + kExHeader + index * sizeof entry, &entry, sizeof entry);
}

void PutLayoutEntry(uint8_t* buffer, size_t index, const PARTITION_INFORMATION& entry) {
    if (index < MaxLayoutEntries()) std::memcpy(buffer + kHeader + index * sizeof entry, &entry, sizeof entry);
}

PartitionNode* NewNode(int slot) {
    auto* node = new (std::nothrow) PartitionNode{};
    if (!node) FatalOutOfMemory();
    node->disk = slot;
    node->uid = CMyPartition::NewUniqueId();
    return node;
}

// Frees each node behind the head but keeps the head itself, so the list can be filled again.
// Pointers to the old nodes are invalid afterwards.
void EmptyList(PartitionNode* head) {
    if (!head) return;
    PartitionNode* node = head->next;
    while (node) {
        PartitionNode* next = node->next;
        delete node;
        node = next;
    }
    head->next = nullptr;
}

// Overwrites both links of the node without unhooking it, so it must not be in another list at the
// time. The position must not be null.
void InsertAfter(PartitionNode* position, PartitionNode* node) {
    node->prev = position;
    node->next = position->next;
    if (position->next) position->next->prev = node;
    position->next = node;
}

// The head's own start is not compared, so the node never lands in front of it. Equal starts keep
// insertion order: with 63 and 2048 listed, key 100 goes between them and a second 2048 goes last.
// The list must already be sorted.
void InsertSorted(PartitionNode* head, PartitionNode* node, uint64_t key) {
    PartitionNode* position = head;
    while (position->next && position->next->start <= key) position = position->next;
    InsertAfter(position, node);
}

// With a head whose start is 0, as NewNode leaves it, asking for sector 0 is answered with true
// even when the list is empty.
bool ListHasStart(const PartitionNode* head, uint64_t start) {
    for (const PartitionNode* node = head; node; node = node->next)
        if (node->start == start) return true;
    return false;
}

// The end is inclusive, so sectors 63 to 2047 give 1985. The comparison keeps a reversed range
// from wrapping.
uint64_t LengthOf(uint64_t start, uint64_t end) { return end > start ? end - start + 1 : 0; }

std::string BootSectorFileSystem(const uint8_t* boot) {
    // The NTFS mark is tested first, and the sector is parsed as FAT only without it. The caller
    // must supply at least 512 bytes.
    if (ntfs::HasNtfsOemId(boot)) return "NTFS";
    const char* fatName = fat::TypeTextName(fat::ParseBootSector(fat::SectorBytes(boot, 512)));
    return fatName ? fatName : "Unformatted";
}

void TakeBootSectorGeometry(PartitionNode* node, const uint8_t* boot) {
    if (BootSectorFileSystem(boot) == "Unformatted") return;
    // Bytes per sector at offset 11 and sectors per cluster at 13 are in the same place for FAT
    // and NTFS. An unusable sector size leaves both node fields as they were.
    uint16_t bytesPerSector = le::U16(boot + 11);
    if (bytesPerSector == 0 || bytesPerSector % 512) return;
    node->bytesPerSector = bytesPerSector;
    node->sectorsPerCluster = boot[13];
    if (!ntfs::HasNtfsOemId(boot)) return;
    // NTFS gives clusters above 128 sectors as a power of two; one above 2 MiB is no size (0).
    const ntfs::BootSector ntfsBoot = ntfs::ReadBootSector(boot);
    // Replaces the raw byte stored above, which is a plain count only for FAT and small NTFS
    // clusters. A byte of 244 means 2^(256 - 244) = 4096 sectors, exactly 2 MiB at 512 bytes each.
    node->sectorsPerCluster = ntfsBoot.ClusterSizeIsSane() ? static_cast<int32_t>(ntfsBoot.sectorsPerCluster) : 0;
}

}  // namespace scan
