/*
 * Decodes raw FAT boot and info sectors into plain structs and answers questions about them. The
 * parsers copy little-endian fields from fixed offsets and judge none of them, so signatures and
 * counts reach the caller unchecked. TypeTextName and RootDirectorySector then work on the parsed
 * BootSector alone, without touching the disk.
 */
#include "ondisk/FatBootSector.h"

#include <algorithm>

#include "util/ByteOrder.h"
#include "util/LetterCase.h"

namespace fat {

namespace {

// The array's size sets how many bytes are read, so the field must have N bytes left. No
// terminator is added: the result is a fixed-width text, not a C string.
template <size_t N>
void CopyField(std::array<char, N>& out, const uint8_t* field) {
    std::copy_n(field, N, reinterpret_cast<uint8_t*>(out.data()));
}

BootExtension ParseExtension(const uint8_t* ext) {
    BootExtension e;
    e.driveNumber = ext[boot::kExtDriveNumber];
    e.reserved = ext[boot::kExtReserved];
    e.bootSignature = ext[boot::kExtBootSignature];
    e.serial = le::U32(ext + boot::kExtSerial);
    CopyField(e.label, ext + boot::kExtLabel);
    CopyField(e.typeText, ext + boot::kExtTypeText);
    return e;
}

}  // namespace

BootSector ParseBootSector(SectorBytes sector) {
    using namespace boot;
    const uint8_t* s = sector.data();
    BootSector b;
    std::copy_n(s + kJump, b.jump.size(), b.jump.begin());
    CopyField(b.oemName, s + kOemName);
    b.bytesPerSector = le::U16(s + kBytesPerSector);
    b.sectorsPerCluster = s[kSectorsPerCluster];
    b.reservedSectors = le::U16(s + kReservedSectors);
    b.fatCount = s[kFatCount];
    b.rootEntryCount = le::U16(s + kRootEntryCount);
    b.totalSectors16 = le::U16(s + kTotalSectors16);
    b.media = s[kMedia];
    b.fatSectors16 = le::U16(s + kFatSectors16);
    b.sectorsPerTrack = le::U16(s + kSectorsPerTrack);
    b.heads = le::U16(s + kHeads);
    b.hiddenSectors = le::U32(s + kHiddenSectors);
    b.totalSectors32 = le::U32(s + kTotalSectors32);
    b.fat32FatSectors = le::U32(s + kFat32FatSectors);
    b.fat32ExtFlags = le::U16(s + kFat32ExtFlags);
    b.fat32Version = le::U16(s + kFat32Version);
    b.rootCluster = le::U32(s + kFat32RootCluster);
    b.infoSector = le::U16(s + kFat32InfoSector);
    b.backupBootSector = le::U16(s + kFat32BackupBoot);
    std::copy_n(s + kFat32Reserved, b.fat32Reserved.size(), b.fat32Reserved.begin());
    // The same extension layout is read at both the FAT16 and the FAT32 position, because the type
    // is not decided here. Only the one that fits the volume holds meaningful values.
    b.fat16 = ParseExtension(s + kFat16Extension);
    b.fat32 = ParseExtension(s + kFat32Extension);
    b.signature = le::U16(s + kSignature);
    return b;
}

// Compares just the prefix, so padding after it does not matter: "fat32   " starts with "FAT32"
// when case is ignored. A prefix longer than the field fails before any character is read.
bool FieldStartsWith(std::span<const char> field, std::string_view prefix, TextCase textCase) {
    if (prefix.size() > field.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char a = textCase == TextCase::Ignored ? AsciiUpper(field[i]) : field[i];
        const char b = textCase == TextCase::Ignored ? AsciiUpper(prefix[i]) : prefix[i];
        if (a != b) return false;
    }
    return true;
}

const char* TypeTextName(const BootSector& boot) {
    if (FieldStartsWith(boot.fat32.typeText, "FAT32", TextCase::Ignored)) return "FAT32";
    // The short prefix also accepts "FAT12", which is reported as "FAT16" too.
    if (FieldStartsWith(boot.fat16.typeText, "FAT", TextCase::Ignored)) return "FAT16";
    return nullptr;
}

bool RootDirectorySector(const BootSector& boot, bool fat32, uint64_t* sector) {
    // Widened to 64 bits before multiplying, so a large FAT size cannot overflow 32 bits.
    const uint64_t fats = uint64_t{boot.fatCount} * (fat32 ? boot.fat32FatSectors : boot.fatSectors16);
    *sector = boot.reservedSectors + fats;
    // Here the root directory follows the FATs directly: 1 reserved sector and 2 FATs of 250 give
    // sector 501.
    if (!fat32) return true;
    // Data clusters are numbered from 2, and a smaller value would wrap the subtraction below.
    // With 32 reserved sectors, 2 FATs of 1000, 8 sectors per cluster and root cluster 5, the
    // result is 2032 + 3 * 8 = 2056. On false, sector already holds the end of the FATs, so check
    // the result first.
    if (boot.rootCluster < 2) return false;
    *sector += (uint64_t{boot.rootCluster} - 2) * boot.sectorsPerCluster;
    return true;
}

InfoSector ParseInfoSector(SectorBytes sector) {
    const uint8_t* s = sector.data();
    InfoSector i;
    i.leadSignature = le::U32(s + info::kLeadSignature);
    i.structSignature = le::U32(s + info::kStructSignature);
    i.freeCount = le::U32(s + info::kFreeCount);
    i.nextFree = le::U32(s + info::kNextFree);
    i.trailSignature = le::U16(s + info::kTrailSignature);
    return i;
}

}  // namespace fat
