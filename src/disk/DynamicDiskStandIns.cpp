/*
 * Provides the single placeholder node for a dynamic disk whose database can't be used, and reads
 * volume labels straight from the disk's sectors. The label path opens its own drive handle, picks
 * a reader by file system name, and goes from the boot sector to the place where that file system
 * keeps its label. The readers share one result scheme, with 1 for finished, 0 for given up and -1
 * for a position out of bounds, and they write to the output only when they find a label.
 */
#include "disk/DynamicDiskStandIns.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "disk/LdmDatabase.h"
#include "disk/LdmReader.h"
#include "disk/MyPartition.h"
#include "disk/ProcessServices.h"
#include "disk/UiText.h"

namespace {

// The three readers put values together byte by byte, so fields may lie at any alignment and the
// host's byte order doesn't matter.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

// Deletes every node behind the head but keeps the head itself. The successor is fetched before
// the delete, as the node can't be read afterwards.
void EmptyList(PartitionNode* head) {
    PartitionNode* node = head->next;
    while (node) {
        PartitionNode* next = node->next;
        delete node;
        node = next;
    }
    head->next = nullptr;
}

HANDLE OpenDisk(int slot) {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\PHYSICALDRIVE%d", slot);
    // Sharing for both reading and writing is needed because the dynamic-disk builder still has
    // its own handle to the same drive open while labels are read.
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A disk handle that closes itself, with the sector bounds of the label reads.
class LabelDisk {
public:
    // Indexes g_DiskGeometry without a check, so the slot must already be in range. Pass the
    // object by reference: a copy would close the same handle a second time.
    LabelDisk(int slot, int bytesPerSector)
        : handle_(OpenDisk(slot)),
          view_{handle_, static_cast<uint32_t>(bytesPerSector), g_DiskGeometry[slot].totalSectors} {}
    ~LabelDisk() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // -1 when the sector lies beyond the disk, 0 when it cannot be read, 1 when read.
    int Read(uint64_t sector, uint64_t extraBytes, uint8_t* out, size_t count) const {
        if (sector > view_.geometrySectors || !ldm::IsUsableSectorSize(view_.bytesPerSector)) return -1;
        // The extra offset is in bytes, so a record can be reached that doesn't begin on a sector
        // boundary.
        return ldm::ReadBytesAt(view_, sector * view_.bytesPerSector + extraBytes, out, count) ? 1 : 0;
    }

private:
    // Must stay declared before view_, whose initialiser copies it; members are initialised in
    // declaration order.
    HANDLE handle_;
    ldm::DiskView view_;
};

// Writes three characters more than the label, plus a terminator, so an 11-character FAT label
// takes 15 bytes.
void SetLabel(char* out, const char* label, size_t length) {
    std::string text = "(*)" + std::string(label, length);
    std::memcpy(out, text.c_str(), text.size() + 1);
}

bool IsNoName(const uint8_t* field) { return std::memcmp(field, "NO NAME    ", 11) == 0; }

// The label entry (attribute exactly 0x08) among the first 64 entries of a root folder; the last
// one wins. 0 when the folder's first entry is unused.
int ScanRootForLabel(const LabelDisk& disk, uint64_t sector, char* out) {
    uint8_t entries[64 * 32];
    int read = disk.Read(sector, 0, entries, sizeof entries);
    if (read <= 0) return read;
    for (size_t i = 0; i < 64; ++i) {
        const uint8_t* entry = entries + i * 32;
        // The whole byte is compared, not just the label bit, because long-name entries carry 0x0F
        // and would match a bit test.
        if (entry[11] == 0x08) SetLabel(out, reinterpret_cast<const char*>(entry), 11);
        if (i == 0 && entry[11] == 0) return 0;
    }
    return 1;
}

int ReadFat32Label(const LabelDisk& disk, uint64_t start, char* out) {
    uint8_t boot[512];
    int read = disk.Read(start, 0, boot, sizeof boot);
    if (read <= 0) return read;
    // Another type text counts as finished with no label, which lets the caller go on to the FAT16
    // reader.
    if (!CompareNoCaseN(reinterpret_cast<const char*>(boot + 82), "FAT32", 5)) return 1;
    if (!IsNoName(boot + 71)) {
        SetLabel(out, reinterpret_cast<const char*>(boot + 71), 11);
        return 1;
    }
    // The root folder's sector is the volume start, the reserved sectors, all FAT copies and the
    // offset of the root cluster, where numbering begins at 2. Start 2048, 32 reserved sectors,
    // two FATs of 1,000 sectors and root cluster 2 give 4080.
    uint64_t root = start + Le16(boot + 14) + uint64_t{boot[16]} * Le32(boot + 36) +
                    (uint64_t{Le32(boot + 44)} - 2) * boot[13];
    return ScanRootForLabel(disk, root, out);
}

int ReadFat16Label(const LabelDisk& disk, uint64_t start, char* out) {
    uint8_t boot[512];
    int read = disk.Read(start, 0, boot, sizeof boot);
    if (read <= 0) return read;
    if (!CompareNoCaseN(reinterpret_cast<const char*>(boot + 54), "FAT16", 5)) return 1;
    if (!IsNoName(boot + 43)) {
        SetLabel(out, reinterpret_cast<const char*>(boot + 43), 11);
        return 1;
    }
    // On FAT16 the root folder directly follows the FATs: start 2048, 1 reserved sector and two
    // FATs of 200 sectors give 2449.
    uint64_t root = start + Le16(boot + 14) + uint64_t{boot[16]} * Le16(boot + 22);
    int scanned = ScanRootForLabel(disk, root, out);
    // A scan that gave up with 0 is reported as finished here; only an out-of-bounds position is
    // passed on.
    return scanned < 0 ? scanned : 1;
}

// UTF-16LE code units to UTF-8.
std::string Utf8Of(const uint8_t* units, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = Le16(units + 2 * i);
        // Joins a surrogate pair into one code point: D83D followed by DE00 gives 0x1F600. A lone
        // surrogate falls through and is encoded as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            uint32_t low = Le16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// The volume name attribute (0x60) of the $Volume record, 1,024 bytes without fixups.
int LabelFromVolumeRecord(const uint8_t* record, char* out) {
    constexpr size_t kRecordBytes = 1024;
    size_t offset = Le16(record + 20);
    // An attribute's 24 header bytes must lie inside the record before any of them is read.
    while (offset + 24 <= kRecordBytes) {
        const uint8_t* attribute = record + offset;
        uint32_t type = Le32(attribute), length = Le32(attribute + 4);
        if (type == 0xFFFFFFFF) return 1;
        if (type == 0x60) {
            // A value stored outside the record, or an attribute with no room for one, gives up
            // with 0.
            if (length <= 24 || attribute[8] != 0) return 0;
            // The value length comes from the disk, so it is cut to what is left of the record.
            size_t bytes = std::min<size_t>(Le32(attribute + 16), kRecordBytes - offset - 24);
            size_t units = std::min<size_t>(bytes / 2, 259);
            // 252 bytes plus the "(*)" prefix and the terminator make 256, the smallest output
            // buffer callers may pass.
            std::string label = Utf8Of(attribute + 24, units).substr(0, 252);
            SetLabel(out, label.c_str(), label.size());
            return 1;
        }
        // A zero length would keep the loop on the same attribute for ever.
        if (length == 0) return 1;
        offset += length;
    }
    return 0;
}

int ReadNtfsLabel(const LabelDisk& disk, uint64_t start, char* out) {
    uint8_t boot[512];
    int read = disk.Read(start, 0, boot, sizeof boot);
    if (read <= 0) return read;
    if (std::memcmp(boot + 3, "NTFS", 4) != 0) return 1;
    uint64_t mftCluster = Le64(boot + 48), sectorsPerCluster = boot[13];
    // Refuses a cluster number whose sector would wrap around 64 bits and could land back inside
    // the disk. The first half of the test prevents a division by zero.
    if (sectorsPerCluster && mftCluster > (~uint64_t{0} - start) / sectorsPerCluster) return -1;
    uint8_t record[1024];
    // $Volume is record 3 of the MFT, so with records of 1,024 bytes it begins 3,072 bytes in.
    read = disk.Read(start + mftCluster * sectorsPerCluster, 3 * 1024, record, sizeof record);
    if (read <= 0) return read;
    if (!CompareNoCaseN(reinterpret_cast<const char*>(record), "FILE", 4)) return 0;
    return LabelFromVolumeRecord(record, out);
}

}  // namespace

int BuildDynamicDiskFallback(int slot, LayoutSnapshot* snapshot) {
    if (slot < 0 || slot >= kDiskSlots || !snapshot) return 2;
    DiskEntry& entry = snapshot->disks[slot];
    if (!entry.listHead) return 2;
    // Frees all nodes the slot had, including any a builder has just added, so pointers into the
    // old list must not be used afterwards.
    EmptyList(entry.listHead);
    auto* node = new (std::nothrow) PartitionNode{};
    if (!node) FatalOutOfMemory();
    node->disk = slot;
    node->uid = CMyPartition::NewUniqueId();
    CopyText(node->name, "Dynamic disk,unsupported.");
    CopyText(node->fileSystem, "Uallocated");
    node->kind = kKindDynamicUnreadable;
    node->start = node->tableSector = 2048;
    // A disk of 1,000,000 sectors gives end 999,999 and length 997,952. With an unknown size of 0,
    // both end and length become 0.
    node->end = entry.totalSectors ? entry.totalSectors - 1 : 0;
    node->length = node->end >= node->start ? node->end - node->start + 1 : 0;
    node->totalBytes = node->freeBytes = entry.sizeBytes;
    node->isNewPartition = 1;
    node->entryIndex = -1;
    node->bytesPerSector = static_cast<int32_t>(entry.bytesPerSector);
    node->prev = entry.listHead;
    entry.listHead->next = node;
    entry.layoutEntries = 0;
    // Kept in step with the list, which now holds just this node.
    entry.nodeCount = 1;
    return 2;
}

int ReadPartitionVolumeLabel(int slot, uint64_t start, const char* fileSystem, int bytesPerSector, char* out) {
    if (slot < 0 || slot >= kDiskSlots) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidDiskId));
        return -1;
    }
    out[0] = '\0';
    if (bytesPerSector <= 0) return -1;
    LabelDisk disk(slot, bytesPerSector);
    // A drive that can't be opened counts as a volume without a label.
    if (!disk.open()) return 1;
    if (CompareNoCaseN(fileSystem, "FAT32", 5)) {
        int result = ReadFat32Label(disk, start, out);
        if (result <= 0) return result;
    }
    // "FAT32" also begins with "FAT", so a finished FAT32 read comes through here too.
    // ReadFat16Label leaves its result alone unless the boot sector says FAT16 at offset 54.
    if (CompareNoCaseN(fileSystem, "FAT", 3)) return ReadFat16Label(disk, start, out);
    if (std::strcmp(fileSystem, "NTFS") != 0) return 0;
    return ReadNtfsLabel(disk, start, out);
}
