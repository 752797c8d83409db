// State and shared pieces of the NTFS format (CNtfsTool::FormatVolume and its steps): the extents in
// use while a volume is laid out, the fixed runlists, the boot-code template and the attribute
// definitions written into $AttrDef.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/NtfsEngine.h"

// Clusters in use while a volume is formatted; kept in ascending order of first cluster.
struct FormatExtent {
    int64_t first;
    int64_t count;
};

// A runlist ended by an element of length 0; an empty vector is "no runlist".
using FormatRunlist = std::vector<RunlistElement>;

// Everything the format keeps between its steps; cleared before a format and freed after it.
struct NtfsFormatState {
    NtfsVolumeRecord* volume = nullptr;
    std::vector<uint8_t> mftBuffer;  // the first MFT records, mftSize bytes
    int32_t mftSize = 0;
    std::vector<uint8_t> mftBitmap;
    int32_t clusterBitmapLength = 0;
    FormatRunlist mftRunlist, mftBitmapRunlist, mirrorRunlist, logFileRunlist, bootRunlist, badClusterRunlist;
    std::vector<uint8_t> indexBlock;  // the root directory's first index block
    int64_t mftLcn = 0, mirrorLcn = 0, logFileLcn = 0;
    int32_t logFileSize = 0;
    int64_t mftZoneEnd = 0;
    std::vector<FormatExtent> allocation;
    uint64_t startSector = 0, sectorsPerTrack = 0, heads = 0;
    uint64_t volumeSectors = 0;  // the sectors the volume uses: the partition less the backup boot sector
    uint64_t partitionOffset = 0;
    bool noContentIndexing = false, compression = false, force = false;
};

// Releases a search context at the end of a scope.
struct SearchContextHolder {
    NtfsSearchContext* ctx;
    ~SearchContextHolder() { ntfs_free(ctx); }
};

// Attribute types only the format writes.
constexpr uint32_t kFormatAttrObjectId = 0x40;
constexpr uint32_t kFormatAttrSecurityDescriptor = 0x50;

constexpr uint32_t kNtfsBootTemplateSize = 4136;
constexpr uint32_t kNtfsBootDataSize = 8192;
constexpr uint32_t kNtfsAttrDefSize = 2560;
constexpr uint32_t kNtfsSdsSize = 262396;
constexpr uint32_t kNtfsSystemRecords = 27;

// The boot-code template: jump, OEM identifier, a small stub of our own that only prints a message
// (a formatted volume does not boot an operating system), the four messages and their offsets, the
// end marker, and the names the second stage looks for.
const std::vector<uint8_t>& ntfs_boot_code_template();
// The 2,560-byte $AttrDef table of NTFS 3.1 (15 rows and an end row).
const std::vector<uint8_t>& ntfs_attrdef_table();

// File-name collation of two UTF-16 names: -1, 0 or 1. A missing name, or ignoring case without a
// table, records "ntfs_names_collate received NULL pointer!\n" and answers kNamesCollateError.
constexpr int kNamesCollateError = -2;
int ntfs_names_collate(const uint16_t* name1, uint32_t length1, const uint16_t* name2, uint32_t length2, int ignoreCase,
                       const uint16_t* upcase, uint32_t upcaseLength);

// Writes the SID S-1-5-a, or S-1-5-a-b for b >= 0, and returns its length.
uint32_t ntfs_format_put_sid(uint8_t* at, uint32_t a, int64_t b = -1);

// A UTF-8 name as UTF-16 units; false for invalid UTF-8.
bool ntfs_format_name_to_utf16(const char* name, std::u16string* out);
