#include "ondisk/VolumeBoot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "util/ByteOrder.h"

namespace volumeboot {

namespace {

struct Signature {
    Kind kind;
    size_t at;
    const char* text;
};
constexpr Signature kSignatures[] = {
    {Kind::kNtfs, 3, "NTFS    "},
    {Kind::kFat32, 82, "FAT32   "},
    {Kind::kFat16, 54, "FAT16   "},
};
constexpr size_t kSignatureBytes = 8;
constexpr uint8_t kFatExtendedBootSignature = 0x29;
// Bytes of an NTFS file record the readers take.
constexpr uint64_t kMinRecordBytes = 256, kMaxRecordBytes = 65536;

void FillNtfs(const uint8_t* sector, Facts* facts) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(sector);
    const uint64_t recordBytes = ntfs::RecordBytes(boot.RecordSizeCode(), boot.BytesPerCluster());
    facts->totalSectors = boot.totalSectors;
    facts->serial = boot.serialNumber;
    facts->hasSerial = true;
    facts->structure = StructureOf(boot);
    facts->sane = facts->sane && boot.ClusterSizeIsSane() && recordBytes >= kMinRecordBytes &&
                  recordBytes <= kMaxRecordBytes && recordBytes % 256 == 0 && boot.mftLcn != 0;
    const uint64_t count = boot.totalSectors, bytes = boot.bytesPerSector;
    if (count != 0 && count <= UINT64_MAX / 2 / std::max<uint64_t>(bytes, 1)) {
        facts->copyAt[0] = count * bytes;
        facts->copyAt[1] = (count - 1) * bytes;
    }
}

void FillFat(const uint8_t* sector, bool fat32, Facts* facts) {
    const fat::BootSector boot = fat::ParseBootSector(fat::SectorBytes(sector, fat::kBootSectorBytes));
    const fat::BootExtension& extension = fat32 ? boot.fat32 : boot.fat16;
    // A volume below 65,536 sectors keeps its size in the 16-bit field only.
    facts->totalSectors = boot.totalSectors32 ? boot.totalSectors32 : boot.totalSectors16;
    facts->hasSerial = extension.bootSignature == kFatExtendedBootSignature;
    if (facts->hasSerial) facts->serial = extension.serial;
    facts->structure = StructureOf(boot, fat32);
    const uint32_t fatSectors = fat32 ? boot.fat32FatSectors : boot.fatSectors16;
    facts->sane = facts->sane && boot.sectorsPerCluster != 0 && boot.reservedSectors != 0 && boot.fatCount != 0 &&
                  fatSectors != 0 && (!fat32 || boot.rootCluster >= 2);
    const uint64_t copyEnd = (uint64_t{boot.backupBootSector} + 1) * boot.bytesPerSector;
    if (fat32 && boot.backupBootSector != 0 && boot.backupBootSector != 0xFFFF &&
        boot.backupBootSector < boot.reservedSectors && copyEnd <= kFat32CopyBoundBytes)
        facts->copyAt[0] = uint64_t{boot.backupBootSector} * boot.bytesPerSector;
}

}  // namespace

Kind Recognise(const uint8_t* sector) {
    for (const Signature& signature : kSignatures)
        if (std::memcmp(sector + signature.at, signature.text, kSignatureBytes) == 0) return signature.kind;
    return Kind::kNone;
}

const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::kNtfs: return "NTFS";
    case Kind::kFat32: return "FAT32";
    case Kind::kFat16: return "FAT16";
    case Kind::kNone: break;
    }
    return nullptr;
}

Facts FactsOf(const uint8_t* sector) {
    Facts facts;
    facts.kind = Recognise(sector);
    if (facts.kind == Kind::kNone) return facts;
    facts.sectorBytes = le::U16(sector + 11);
    facts.sane = facts.sectorBytes != 0 && facts.sectorBytes % 256 == 0;
    if (facts.kind == Kind::kNtfs) FillNtfs(sector, &facts);
    else FillFat(sector, facts.kind == Kind::kFat32, &facts);
    facts.sane = facts.sane && facts.totalSectors != 0;
    return facts;
}

bool IsCopyFor(const Facts& facts, uint64_t at, uint64_t volumeStart) {
    if (at <= volumeStart) return false;
    const uint64_t distance = at - volumeStart;
    return distance == facts.copyAt[0] || (facts.copyAt[1] != 0 && distance == facts.copyAt[1]);
}

bool UsableAt(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, uint64_t proveNothingBegin,
              uint64_t proveNothingEnd) {
    return facts.kind != Kind::kNone && facts.sane &&
           StructureLiesAt(facts.structure, volumeStart, read, proveNothingBegin, proveNothingEnd);
}

namespace {

// The NTFS copy: in the range's last sector or in the one after it. *foreign: a boot sector there
// leads back to the start, but its structure does not lie there.
bool FindNtfsCopy(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes, uint32_t sectorBytes,
                  uint64_t* at, bool* foreign) {
    if (rangeBytes < 2 * uint64_t{sectorBytes} || rangeBytes > UINT64_MAX / 2 - volumeStart) return false;
    std::vector<uint8_t> sector(sectorBytes);
    for (const uint64_t place : {volumeStart + rangeBytes - sectorBytes, volumeStart + rangeBytes}) {
        if (!read(place, sector.data(), sector.size())) continue;
        const Facts facts = FactsOf(sector.data());
        if (facts.kind != Kind::kNtfs || !IsCopyFor(facts, place, volumeStart)) continue;
        if (UsableAt(facts, volumeStart, read)) {
            *at = place;
            return true;
        }
        // Where most formats keep it: one in the last counted sector may as well be a volume's
        // that starts a sector later.
        if (place - volumeStart == facts.copyAt[0]) *foreign = true;
    }
    return false;
}

// Up to `count` bytes at byte `at` into *bytes, in one read where the disk holds them; where it ends
// inside them, as far as whole sectors of it go. The bytes read.
uint64_t ReadAsFarAsItGoes(const DiskBytesReader& read, uint64_t at, uint64_t count, uint32_t sectorBytes,
                           std::vector<uint8_t>* bytes) {
    count -= count % sectorBytes;
    bytes->resize(count);
    uint64_t done = 0;
    while (done < count) {
        uint64_t length = count - done;
        while (length >= sectorBytes && !read(at + done, bytes->data() + done, length))
            length = length / 2 - (length / 2) % sectorBytes;
        if (length < sectorBytes) break;
        done += length;
    }
    return done;
}

// The FAT32 copy: one of the sectors in the volume's first kFat32CopyBoundBytes that names its own
// place, read in one block.
bool FindFat32Copy(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes, uint32_t sectorBytes,
                   uint64_t* at) {
    const uint64_t limit = rangeBytes != 0 ? std::min(rangeBytes, kFat32CopyBoundBytes) : kFat32CopyBoundBytes;
    std::vector<uint8_t> bytes;
    const uint64_t length = ReadAsFarAsItGoes(read, volumeStart, limit, sectorBytes, &bytes);
    for (uint64_t place = sectorBytes; place + fat::kBootSectorBytes <= length; place += sectorBytes) {
        const uint8_t* sector = bytes.data() + place;
        if (Recognise(sector) != Kind::kFat32) continue;
        const Facts facts = FactsOf(sector);
        if (IsCopyFor(facts, volumeStart + place, volumeStart) && UsableAt(facts, volumeStart, read)) {
            *at = volumeStart + place;
            return true;
        }
    }
    return false;
}

}  // namespace

Choice ChooseBootSector(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes,
                        uint32_t diskSectorBytes, Kind wanted) {
    const uint32_t sectorBytes = std::max<uint32_t>(diskSectorBytes, fat::kBootSectorBytes);
    std::vector<uint8_t> sector(sectorBytes);
    Choice own{Kind::kNone, false, volumeStart};
    if (read(volumeStart, sector.data(), sector.size())) {
        const Facts facts = FactsOf(sector.data());
        own.kind = facts.kind;
        if (UsableAt(facts, volumeStart, read)) return own;
    }
    uint64_t at = 0;
    if ((wanted == Kind::kNone || wanted == Kind::kNtfs) &&
        FindNtfsCopy(read, volumeStart, rangeBytes, sectorBytes, &at, &own.foreignCopyAtEnd))
        return {Kind::kNtfs, true, at};
    if ((wanted == Kind::kNone || wanted == Kind::kFat32) && FindFat32Copy(read, volumeStart, rangeBytes, sectorBytes, &at))
        return {Kind::kFat32, true, at};
    return own;
}

}  // namespace volumeboot
