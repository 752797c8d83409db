// Partition tables of a configured disk as the layer reads and writes them: the MBR with its EBR
// chains and the GPT, in one shape shared by the layout reader (layout.cpp), the layout writer
// (layout_write.cpp) and the disk control codes (disk_ioctl.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "util/ByteOrder.h"
#include "platform/win32/win32.h"

namespace win32::layer {

// GUIDs on disk: Data1..Data3 little-endian, Data4 as bytes.
inline GUID ReadGuid(const uint8_t* p) {
    GUID g{};
    g.Data1 = le::U32(p);
    g.Data2 = le::U16(p + 4);
    g.Data3 = le::U16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}
inline void PutGuid(uint8_t* p, const GUID& g) {
    le::Put32(p, g.Data1);
    le::Put16(p + 4, g.Data2);
    le::Put16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}
inline bool IsNullGuid(const GUID& g) { return g == GUID{}; }

// CRC-32 (IEEE 802.3, reflected, as the GPT header and entry array use it).
uint32_t Crc32(const uint8_t* data, size_t size);

// ---- Where the tables lie --------------------------------------------------------------------
constexpr size_t kMbrTable = 446;  // the four 16-byte entries of an MBR or EBR start here
constexpr size_t kMbrEntrySize = 16;
constexpr uint32_t kMaxGptEntries = 4096;  // a larger entry array is not read or written

// ---- The parsed layout ------------------------------------------------------------------------
enum class LayoutStyle { Mbr, Gpt, Raw };

// One 16-byte entry of the MBR or of an EBR, with its start made absolute.
struct MbrSlot {
    uint8_t type = 0;
    bool bootIndicator = false;
    uint64_t startSector = 0;     // absolute (0 for an empty entry)
    uint64_t sectorCount = 0;
    uint32_t hiddenSectors = 0;   // the entry's own start field
    bool container = false;       // type 0x05 or 0x0F
    int partitionNumber = 0;      // Windows' number; 0 for empty entries and containers
    bool empty() const { return type == 0; }
};

struct GptPartition {
    GUID type{};
    GUID id{};
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;         // inclusive
    uint64_t attributes = 0;
    char16_t name[36] = {};
    int partitionNumber = 0;
};

struct DiskLayout {
    LayoutStyle style = LayoutStyle::Raw;
    uint32_t bytesPerSector = 512;
    uint64_t totalSectors = 0;
    // MBR
    uint32_t mbrSignature = 0;
    std::vector<MbrSlot> mbrSlots;  // groups of four: the MBR, then each EBR in chain order
    // GPT
    GUID diskId{};
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    uint32_t maxPartitionCount = 0;  // entries in the header's array
    std::vector<GptPartition> gptPartitions;  // used entries, in array order
};

bool IsContainerType(uint8_t type);
// Types Windows marks as recognised (file systems it mounts itself).
bool IsRecognizedType(uint8_t type);

// Reads the layout of a medium of diskBytes bytes through fd. False (with the Windows error set)
// when the medium cannot be read or its sector size cannot hold an MBR.
bool ReadDiskLayout(int fd, uint64_t diskBytes, uint32_t bytesPerSector, DiskLayout* layout);

// Whole-transfer pread / pwrite (short only at the end of the medium); false on an I/O error.
bool ReadBytes(int fd, void* buffer, size_t count, uint64_t offset, size_t* got = nullptr);
bool WriteBytes(int fd, const void* buffer, size_t count, uint64_t offset);

// ---- Layout writes (layout_write.cpp) -------------------------------------------------------------
// Every writer validates the whole request before it writes a byte; false with the Windows error
// set (ERROR_INVALID_PARAMETER for a request that does not fit the disk).
struct MbrEntryRequest {
    uint64_t offset = 0;          // bytes
    uint64_t length = 0;          // bytes
    uint8_t type = 0;
    bool bootIndicator = false;
};
struct MbrLayoutRequest {
    uint32_t signature = 0;
    std::vector<MbrEntryRequest> entries;  // groups of four: the MBR, then one per EBR in chain order
};
struct GptEntryRequest {
    uint64_t offset = 0;
    uint64_t length = 0;
    GUID type{};
    GUID id{};
    uint64_t attributes = 0;
    char16_t name[36] = {};
};
struct GptLayoutRequest {
    GUID diskId{};
    uint64_t startingUsableOffset = 0;  // 0: the first sector after the primary entry array
    uint64_t usableLength = 0;          // 0: up to the backup entry array
    uint32_t maxPartitionCount = 0;     // entries in the array; at least 128
    std::vector<GptEntryRequest> entries;
};
struct DiskConfig;
struct MediumGeometry {
    int fd = -1;
    uint32_t bytesPerSector = 512;
    uint64_t totalSectors = 0;
    // The disk's failing sectors ("failwrite="): a layout write that would touch one fails whole,
    // before any sector is written, so the table on the disk stays as it was.
    const DiskConfig* failing = nullptr;
};
bool WriteMbrLayout(const MediumGeometry& medium, const MbrLayoutRequest& request);
bool WriteGptLayout(const MediumGeometry& medium, const GptLayoutRequest& request);
// Removes the partition table: the MBR's entries and signature, and the GPT headers.
bool DeleteLayout(const MediumGeometry& medium);

}  // namespace win32::layer
