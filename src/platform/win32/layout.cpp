// The layout reader: a disk's MBR with its EBR chains, or its GPT (primary header, else the backup
// at the last sector), read as the Windows partition manager reads them. Every on-disk field is
// bounds-checked and every walk over on-disk links is bounded.
#include "platform/win32/layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// Turns the partition tables on a disk into a DiskLayout, and that into the flat, byte-based
// records other sources use. ReadDiskLayout reads sector 0 and picks the path: no boot signature
// leaves the layout freshly reset, a protective entry leads to the GPT at either end of the disk,
// and everything else, including a GPT that fails its checks, goes to the MBR reader. The helpers
// fill the same DiskLayout, and the GPT path writes to it only after header and array have passed,
// so the fallback starts from an untouched one. ListPartitions runs this on a configured disk,
// then filters, clamps and sorts the result.
constexpr uint32_t kMinGptEntrySize = 128;
constexpr uint32_t kMaxGptEntrySize = 4096;
// Far beyond any real chain; bounds a hostile one so that its layout (four entries per EBR) still
// fits the 204,800-byte buffers callers pass for the drive layout.
constexpr size_t kMaxEbrs = 256;

// Each entry is the effect of one byte on the CRC, worked out bit by bit with the reflected
// polynomial. Entry 128 shifts down to 1 in seven steps, and the eighth makes it 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

bool HasBootSignature(const std::vector<uint8_t>& sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

bool ReadSector(int fd, const DiskLayout& layout, uint64_t lba, std::vector<uint8_t>* sector) {
    sector->assign(layout.bytesPerSector, 0);
    size_t got = 0;
    if (lba >= layout.totalSectors) return false;
    // ReadBytes counts a short read as success, so the length is compared below and a partial
    // sector becomes ERROR_READ_FAULT.
    if (!ReadBytes(fd, sector->data(), sector->size(), lba * layout.bytesPerSector, &got)) return false;
    if (got == sector->size()) return true;
    SetLastError(ERROR_READ_FAULT);
    return false;
}

// Entry i of a table sector; base is the sector the entry's start counts from.
MbrSlot ReadSlot(const uint8_t* entry, uint64_t base) {
    MbrSlot slot;
    slot.type = entry[4];
    // An empty slot keeps its default fields, whatever the rest of the entry holds.
    if (slot.empty()) return slot;
    slot.bootIndicator = entry[0] == 0x80;
    slot.hiddenSectors = le::U32(entry + 8);
    slot.startSector = base + slot.hiddenSectors;
    slot.sectorCount = le::U32(entry + 12);
    slot.container = IsContainerType(slot.type);
    return slot;
}

// Walks one extended partition's EBR chain, appending four slots per EBR. Ends cleanly at an EBR
// without 0x55AA, a link past the disk end, or an EBR already visited (loops of any length).
void WalkExtendedChain(int fd, uint64_t extendedStart, std::set<uint64_t>* visited, DiskLayout* layout) {
    std::vector<uint8_t> sector;
    uint64_t ebr = extendedStart;
    // The visited set is shared by all extended partitions of the disk, so kMaxEbrs bounds their
    // total, not each chain. A next of 0 means the last EBR held no link.
    while (ebr != 0 && ebr < layout->totalSectors && !visited->count(ebr) && visited->size() < kMaxEbrs) {
        visited->insert(ebr);
        if (!ReadSector(fd, *layout, ebr, &sector) || !HasBootSignature(sector)) return;
        uint64_t next = 0;
        for (size_t i = 0; i < 4; ++i) {
            const uint8_t* entry = sector.data() + kMbrTable + kMbrEntrySize * i;
            // Logical partitions count from their EBR, links from the extended partition's start.
            bool link = IsContainerType(entry[4]);
            // With the extended partition at 1000000, a logical entry of 2048 in its first EBR
            // starts at 1002048. A link of 500000 leads to the EBR at 1500000, whose own logical
            // entry of 2048 starts at 1502048.
            MbrSlot slot = ReadSlot(entry, link ? extendedStart : ebr);
            // Only the first usable link is followed; a relative start of 0 would lead back to the
            // head of the chain.
            if (link && next == 0 && slot.hiddenSectors != 0) next = slot.startSector;
            layout->mbrSlots.push_back(slot);
        }
        ebr = next;
    }
}

// Numbers run in slot order: the four primary slots first, then the EBR slots as the chains were
// walked. Empty slots and containers get 0, so a primary, a container, two empty slots and one
// logical partition give 1, 0, 0, 0, 2.
void NumberMbrPartitions(DiskLayout* layout) {
    int number = 0;
    for (auto& slot : layout->mbrSlots)
        slot.partitionNumber = (!slot.empty() && !slot.container) ? ++number : 0;
}

void ReadMbr(int fd, const std::vector<uint8_t>& sector0, DiskLayout* layout) {
    layout->style = LayoutStyle::Mbr;
    layout->mbrSignature = le::U32(sector0.data() + 440);
    for (size_t i = 0; i < 4; ++i)
        layout->mbrSlots.push_back(ReadSlot(sector0.data() + kMbrTable + kMbrEntrySize * i, 0));
    std::set<uint64_t> visited;
    for (size_t i = 0; i < 4; ++i) {
        // Copied, not referenced: the walk appends to mbrSlots, and a reallocation would leave a
        // reference dangling.
        MbrSlot slot = layout->mbrSlots[i];
        if (slot.container) WalkExtendedChain(fd, slot.startSector, &visited, layout);
    }
    // Must follow the walks, since logical partitions are numbered after all the primary ones.
    NumberMbrPartitions(layout);
}

struct GptHeader {
    GUID diskId{};
    uint64_t firstUsable = 0, lastUsable = 0, entriesLba = 0;
    uint32_t entryCount = 0, entrySize = 0, arrayCrc = 0;
};

bool ParseGptHeader(const std::vector<uint8_t>& sector, uint64_t lba, uint64_t totalSectors, GptHeader* header) {
    const uint8_t* p = sector.data();
    if (std::memcmp(p, "EFI PART", 8) != 0) return false;
    uint32_t headerSize = le::U32(p + 12);
    // 92 bytes cover the last field read below (offset 88, four bytes); the upper bound keeps the
    // checksummed copy inside the sector.
    if (headerSize < 92 || headerSize > sector.size()) return false;
    std::vector<uint8_t> copy(p, p + headerSize);
    // The header's checksum is computed with its own field set to zero, hence the copy.
    std::memset(copy.data() + 16, 0, 4);
    if (Crc32(copy.data(), copy.size()) != le::U32(p + 16)) return false;
    // A header records the sector it lies in, so one copied to another place is refused.
    if (le::U64(p + 24) != lba) return false;
    header->firstUsable = le::U64(p + 40);
    header->lastUsable = le::U64(p + 48);
    header->diskId = ReadGuid(p + 56);
    header->entriesLba = le::U64(p + 72);
    header->entryCount = le::U32(p + 80);
    header->entrySize = le::U32(p + 84);
    header->arrayCrc = le::U32(p + 88);
    if (header->firstUsable > header->lastUsable || header->lastUsable >= totalSectors) return false;
    if (header->entryCount > kMaxGptEntries) return false;
    if (header->entrySize < kMinGptEntrySize || header->entrySize > kMaxGptEntrySize || header->entrySize % 8) return false;
    return header->entriesLba >= 1 && header->entriesLba < totalSectors;
}

// The array is not zero-filled first: it is used only when the read delivered every byte.
bool ReadGptArray(int fd, const DiskLayout& layout, const GptHeader& header, PageBuffer* array) {
    uint64_t bytes = uint64_t{header.entryCount} * header.entrySize;  // at most 16 MiB by the bounds above
    // The common 128 entries of 128 bytes make 16384 bytes, which is 32 sectors of 512.
    uint64_t sectors = DivRoundUp(bytes, layout.bytesPerSector);
    if (header.entriesLba + sectors > layout.totalSectors) return false;
    *array = PageBuffer(bytes);
    size_t got = 0;
    if (!ReadBytes(fd, array->data(), bytes, header.entriesLba * layout.bytesPerSector, &got) || got != bytes)
        return false;
    // The checksum covers the whole array, unused entries included.
    return Crc32(array->data(), bytes) == header.arrayCrc;
}

void TakeGptEntries(const GptHeader& header, const uint8_t* array, DiskLayout* layout) {
    int number = 0;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const uint8_t* e = array + size_t{i} * header.entrySize;
        GptPartition part;
        part.type = ReadGuid(e);
        // An all-zero type marks an unused entry. Numbers are given only to entries that are kept,
        // so they can differ from array positions: with entries 0 and 2 in use, the partitions are
        // 1 and 2.
        if (IsNullGuid(part.type)) continue;
        part.id = ReadGuid(e + 16);
        part.firstLba = le::U64(e + 32);
        part.lastLba = le::U64(e + 40);
        part.attributes = le::U64(e + 48);
        // The 36 two-byte units fill bytes 56 to 127, just within the smallest entry size
        // ParseGptHeader accepts.
        for (size_t c = 0; c < 36; ++c) part.name[c] = static_cast<char16_t>(le::U16(e + 56 + 2 * c));
        if (part.firstLba > part.lastLba || part.lastLba >= layout->totalSectors) continue;  // not on this disk
        part.partitionNumber = ++number;
        layout->gptPartitions.push_back(part);
    }
}

bool TryGptAt(int fd, uint64_t lba, DiskLayout* layout) {
    std::vector<uint8_t> sector;
    PageBuffer array;
    GptHeader header;
    if (!ReadSector(fd, *layout, lba, &sector) || !ParseGptHeader(sector, lba, layout->totalSectors, &header)) return false;
    if (!ReadGptArray(fd, *layout, header, &array)) return false;
    layout->style = LayoutStyle::Gpt;
    layout->diskId = header.diskId;
    layout->firstUsableLba = header.firstUsable;
    layout->lastUsableLba = header.lastUsable;
    // The capacity of the array, not the number of partitions found.
    layout->maxPartitionCount = header.entryCount;
    TakeGptEntries(header, array.data(), layout);
    return true;
}

// One such entry in any slot is enough, so a table that mixes it with ordinary partitions is still
// tried as GPT first. The caller has checked the sector's size through HasBootSignature.
bool HasProtectiveEntry(const std::vector<uint8_t>& sector0) {
    for (size_t i = 0; i < 4; ++i)
        if (sector0[kMbrTable + kMbrEntrySize * i + 4] == PARTITION_GPT_PROTECTIVE) return true;
    return false;
}

}  // namespace

// The standard CRC-32, starting from all ones and inverted at the end; empty input gives 0. The
// table is built on the first call.
uint32_t Crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool IsContainerType(uint8_t type) { return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED; }

bool IsRecognizedType(uint8_t type) {
    switch (type) {
        case PARTITION_FAT_12:
        case PARTITION_FAT_16:
        case PARTITION_HUGE:
        case PARTITION_IFS:
        case PARTITION_FAT32:
        case PARTITION_FAT32_XINT13:
        case PARTITION_XINT13: return true;
        default: return false;
    }
}

// False means a read error, with the last error set. Reaching the end of the file is still true
// with a smaller *got, so a caller that needs every byte must compare the count.
bool ReadBytes(int fd, void* buffer, size_t count, uint64_t offset, size_t* got) {
    int error = 0;
    const size_t done = ReadFully(fd, buffer, count, offset, &error);
    if (error) {
        SetLastError(ErrorFromErrno(error));
        return false;
    }
    if (got) *got = done;
    return true;
}

bool WriteBytes(int fd, const void* buffer, size_t count, uint64_t offset) {
    int error = 0;
    if (WriteFully(fd, buffer, count, offset, &error) == count) return true;
    // A write that stops short without an errno still needs an error code, hence the fallback.
    SetLastError(error ? ErrorFromErrno(error) : ERROR_WRITE_FAULT);
    return false;
}

// True means the disk could be read, not that it has partitions: an empty or unsigned disk also
// gives true.
bool ReadDiskLayout(int fd, uint64_t diskBytes, uint32_t bytesPerSector, DiskLayout* layout) {
    *layout = DiskLayout{};
    // The parsers index sector 0 up to byte 511, so a smaller sector would be read past its end.
    if (bytesPerSector < 512) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    layout->bytesPerSector = bytesPerSector;
    // A partial sector at the end of the medium is dropped, which also fixes where the backup
    // header is looked for.
    layout->totalSectors = diskBytes / bytesPerSector;
    std::vector<uint8_t> sector0;
    if (layout->totalSectors == 0) return true;  // nothing on it: RAW
    if (!ReadSector(fd, *layout, 0, &sector0)) return false;
    if (!HasBootSignature(sector0)) return true;  // RAW
    if (HasProtectiveEntry(sector0)) {
        if (TryGptAt(fd, 1, layout) || TryGptAt(fd, layout->totalSectors - 1, layout)) return true;
        // Neither header holds: the disk shows what its MBR says, as Windows does.
    }
    ReadMbr(fd, sector0, layout);
    return true;
}

std::vector<PartitionRecord> ListPartitions(int disk) {
    std::vector<PartitionRecord> records;
    const auto& disks = ConfiguredDisks();
    if (disk < 0 || disk >= static_cast<int>(disks.size())) return records;
    const DiskConfig& config = disks[static_cast<size_t>(disk)];
    int fd = ::open(config.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return records;
    DiskLayout layout;
    bool ok = ReadDiskLayout(fd, DiskSizeBytes(disk), config.bytesPerSector, &layout);
    ::close(fd);
    if (!ok) return records;
    const uint64_t bps = layout.bytesPerSector;
    for (const auto& slot : layout.mbrSlots) {
        // Number 0 covers both empty slots and containers. A protective entry only stands for the
        // GPT and is no volume.
        if (slot.partitionNumber == 0 || slot.type == PARTITION_GPT_PROTECTIVE) continue;
        if (slot.startSector == 0 || slot.sectorCount == 0 || slot.startSector >= layout.totalSectors) continue;
        PartitionRecord record;
        record.partitionNumber = slot.partitionNumber;
        record.offset = slot.startSector * bps;
        // A partition that runs past the disk is cut at its end: start 900 and count 200 on 1000
        // sectors leave 100, or 51200 bytes at 512 each. The start check above keeps the
        // subtraction from wrapping.
        record.length = std::min(slot.sectorCount, layout.totalSectors - slot.startSector) * bps;
        record.mbrType = slot.type;
        record.bootIndicator = slot.bootIndicator;
        records.push_back(record);
    }
    // At most one of the two loops adds records, since MBR slots are read only when no GPT was
    // accepted. No clamping is needed here: TakeGptEntries kept only entries that lie on the disk.
    for (const auto& part : layout.gptPartitions) {
        PartitionRecord record;
        record.partitionNumber = part.partitionNumber;
        record.offset = part.firstLba * bps;
        // The last sector is inclusive: 2048 to 4095 is 2048 sectors, 1 MiB at 512 bytes each.
        record.length = (part.lastLba - part.firstLba + 1) * bps;
        record.gpt = true;
        record.gptType = part.type;
        record.gptId = part.id;
        records.push_back(record);
    }
    // Table order need not be disk order. The stable sort keeps records with the same offset in
    // the order of their numbers.
    std::stable_sort(records.begin(), records.end(),
                     [](const PartitionRecord& a, const PartitionRecord& b) { return a.offset < b.offset; });
    return records;
}

}  // namespace win32::layer
