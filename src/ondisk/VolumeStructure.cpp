/*
 * Tests whether the structure that a boot sector describes lies on the disk where a supposed
 * volume start puts it. StructureOf turns the boot sector's fields into byte offsets from the
 * volume's start, 0 standing for a place that can't be used, and StructureFitAt reads those places
 * through the caller's reader and puts the bytes to the ntfs and fat predicates. NTFS evidence is
 * MFT records, whose fix-ups must be applied before a predicate sees them; FAT evidence is sought
 * in the FATs and then in the root directory. Further functions follow $MFT's own runs to learn
 * the volume's length or to find users' files. A ReadRoom, where given, lends its record buffer,
 * and each call overwrites what the one before left there.
 */
#include "ondisk/VolumeStructure.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ondisk/FatDirectoryEntry.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "ondisk/NtfsSystemRecords.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"

namespace {

// Formatters write two FATs; a few more are read, never a crafted count's worth.
constexpr uint8_t kFurtherFatsRead = 3;
// $MFT's first record and the two after it that keep clusters: $MFTMirr, $LogFile.
constexpr uint32_t kRecordsRead = 3;
// At $MFT's place, up to $Bitmap's record, which tells the count of clusters its MFT's volume has.
constexpr uint32_t kBitmapRecord = 6;
// Sizes the stack buffers that sectors are read into, so a volume's own sector size has to be held
// against it before such a read.
constexpr uint32_t kLargestSectorRead = 4096;

// The range is half open and must hold the bytes whole: a read that only overlaps it is not
// inside. With both bounds 0, nothing of one byte or more is inside.
bool Inside(uint64_t at, uint64_t count, uint64_t begin, uint64_t end) { return begin <= at && at + count <= end; }

}  // namespace

namespace ntfs {

// Finds the first data attribute of that name, null standing for the unnamed one, and hands out
// its place and sizes. The record's fix-ups must be applied already. Use `data` only after true:
// its fields may be filled although the answer is false.
bool FindDataAttribute(const uint8_t* record, uint32_t bytes, const char16_t* name, DataAttribute* data,
                       AttributeRules rules) {
    // Bit 0 of the flags marks a record in use, so a deleted file's record gives no data here.
    if (bytes < kRecordHeaderBytes || !HasRecordSignature(record, "FILE") || !(RecordFlags(record) & 1)) return false;
    const uint32_t limit = std::min<uint32_t>(bytes, BytesInUse(record));
    const size_t units = name ? std::char_traits<char16_t>::length(name) : 0;
    AttributeWalk walk(record, limit, rules);
    Attribute attribute;
    while (walk.Next(&attribute)) {
        if (attribute.type != kAttrData || attribute.nameLength != units) continue;
        // The name has to end within its attribute before it is compared, or the loop below would
        // read past it.
        if (units != 0 && attribute.nameOffset + 2 * units > attribute.length) continue;
        bool same = true;
        for (size_t i = 0; i < units && same; ++i)
            same = le::U16(record + attribute.offset + attribute.nameOffset + 2 * i) == name[i];
        if (!same) continue;
        // A match that is resident, or that continues a stream from a later VCN, ends the search.
        // The mapping pairs and the sizes read below belong to a non-resident header, and the
        // sizes count for the whole stream only in the part that starts at VCN 0.
        if (!attribute.nonResident || attribute.length < kNonResidentHeaderBytes ||
            le::U64(record + attribute.offset + kAttrLowestVcn) != 0)
            return false;
        data->offset = attribute.offset;
        data->length = attribute.length;
        data->pairs = MappingPairsOffset(record, attribute);
        data->allocated = le::U64(record + attribute.offset + kAttrAllocatedSize);
        data->size = le::U64(record + attribute.offset + kAttrDataSize);
        return data->pairs < data->length;
    }
    return false;
}

// False means that the first run is missing, a hole or at a negative cluster. True promises no
// more than that first run: a list that breaks off later, or whose total grows too large, still
// returns true, and `listEnds` tells whether the end was reached. The lengths are added to
// `runs->clusters`, so the caller passes a fresh DataRuns.
bool ReadDataRuns(const uint8_t* record, const DataAttribute& data, DataRuns* runs) {
    MappingPairReader reader(record + data.offset, data.pairs, data.length);
    MappingPair pair;
    if (reader.Next(&pair) != PairRead::kPair || pair.IsHole() || pair.lcnDelta < 0) return false;
    // Each pair's cluster is a difference from the run before it; the first counts from 0, so its
    // difference is the cluster itself.
    runs->firstLcn = static_cast<uint64_t>(pair.lcnDelta);
    // The pairs are bounded by the attribute's length, so this ends.
    PairRead read = PairRead::kPair;
    // The first pair is already in hand, so the loop counts it before it asks for the next one.
    for (; read == PairRead::kPair; read = reader.Next(&pair)) {
        // Keeps the sum at UINT64_MAX / 2 or below, so the addition can't wrap.
        if (pair.length > UINT64_MAX / 2 - runs->clusters) return true;
        runs->clusters += pair.length;
    }
    runs->listEnds = read == PairRead::kEnd;
    return true;
}

namespace {

// The unnamed data attribute of an in-use record and its runs, where it is non-resident from VCN 0
// with a first run on the disk.
bool ReadUnnamedData(const uint8_t* record, uint32_t bytes, DataAttribute* data, DataRuns* runs) {
    return FindDataAttribute(record, bytes, nullptr, data) && ReadDataRuns(record, *data, runs);
}

}  // namespace

// $MFT's first record describes $MFT itself, so its data must start at the very cluster the boot
// sector names. The record's file name is not looked at here.
bool IsFirstMftRecord(const uint8_t* record, uint32_t bytes, uint64_t mftLcn) {
    DataAttribute data;
    DataRuns runs;
    return ReadUnnamedData(record, bytes, &data, &runs) && runs.firstLcn == mftLcn;
}

// Takes a record for system file `number` when it is in use and bears that file's name in the root
// folder. The table is indexed by record number, so 9 and above are refused.
bool IsSystemMftRecord(const uint8_t* record, uint32_t bytes, uint64_t number) {
    static const char* const kNames[] = {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                         "$Bitmap", "$Boot", "$BadClus"};
    if (number >= std::size(kNames) || bytes < kRecordHeaderBytes || !HasRecordSignature(record, "FILE") ||
        !(RecordFlags(record) & 1))
        return false;
    const char* name = kNames[number];
    const size_t units = std::strlen(name);
    const uint32_t limit = std::min<uint32_t>(bytes, BytesInUse(record));
    AttributeWalk walk(record, limit);
    Attribute attribute;
    while (walk.Next(&attribute)) {
        uint32_t offset = 0, length = 0;
        // A file name value has 66 bytes before its characters, with their count at byte 64:
        // "$MFT" needs 66 + 8 = 74 bytes. A name that doesn't fit is passed over and not taken as
        // a refusal, as a record may hold several.
        if (attribute.type != kAttrFileName || attribute.nonResident ||
            !ResidentValue(record, attribute, &offset, &length) || length < 66 + 2 * units)
            continue;
        const uint8_t* value = record + offset;
        // The value begins with the parent folder's reference. Asking for the root keeps out a
        // user's file that has a system file's name in some other folder.
        if (RecordNumberOf(le::U64(value)) != kRootFolderRecord || value[64] != units) continue;
        bool same = true;
        for (size_t i = 0; i < units && same; ++i) same = le::U16(value + 66 + 2 * i) == uint8_t(name[i]);
        if (same) return true;
    }
    return false;
}

// Not the plain opposite of IsFirstMftRecord: the record must be readable and named $MFT and yet
// start elsewhere. A damaged record makes both answers false.
bool IsFirstRecordOfAnotherMft(const uint8_t* record, uint32_t bytes, uint64_t mftLcn) {
    DataAttribute data;
    DataRuns runs;
    return IsSystemMftRecord(record, bytes, 0) && ReadUnnamedData(record, bytes, &data, &runs) &&
           runs.firstLcn != mftLcn;
}

// Checks the boot sector's units against $MFTMirr or $LogFile. $MFTMirr's data must start at the
// cluster the boot sector gives for it. $LogFile's runs, counted in clusters, must come to its
// allocated bytes: 16,384 clusters of 4,096 bytes make 67,108,864, while a boot sector claiming
// 2,048 would make half of that and fail.
bool IsSystemMftRecordOfUnits(const uint8_t* record, uint32_t bytes, uint64_t number, uint64_t mftMirrLcn,
                              uint64_t clusterBytes) {
    if ((number != 1 && number != 2) || clusterBytes == 0 || !IsSystemMftRecord(record, bytes, number)) return false;
    DataAttribute data;
    DataRuns runs;
    if (!ReadUnnamedData(record, bytes, &data, &runs)) return false;
    if (number == 1) return mftMirrLcn != 0 && runs.firstLcn == mftMirrLcn;
    // Clusters of another size hold the same bytes in another count of them.
    return runs.listEnds && runs.clusters != 0 && runs.clusters <= UINT64_MAX / clusterBytes &&
           runs.clusters * clusterBytes == data.allocated;
}

bool BitmapSizedFor(uint64_t bitmapBytes, uint64_t clusters) {
    // Formats round the bitmap up to 8 bytes (64 clusters); ours to 512. A chunk of slack below
    // takes a count that includes the copy's cluster.
    const uint64_t needed = clusters / 8 + (clusters % 8 != 0);
    // The bitmap keeps one bit a cluster. For 1,000,000 clusters 125,000 bytes are needed, and
    // sizes from 124,992 to 125,440 are accepted. The test against 8 keeps the subtraction from
    // wrapping on tiny volumes.
    const uint64_t lowest = needed > 8 ? needed - 8 : 0, highest = (needed + 511) / 512 * 512;
    return lowest <= bitmapBytes && bitmapBytes <= highest;
}

// True only for a record that can be read and contradicts the boot sector: $MFTMirr starting at
// another cluster, or $Bitmap sized for another count of clusters. A damaged or foreign record, or
// a count of 0, gives false, so false is no proof of agreement.
bool SaysAnotherBootSector(const uint8_t* record, uint32_t bytes, uint64_t number, uint64_t mftMirrLcn,
                           uint64_t clusters) {
    if ((number != 1 && number != 6) || !IsSystemMftRecord(record, bytes, number)) return false;
    DataAttribute data;
    DataRuns runs;
    if (!ReadUnnamedData(record, bytes, &data, &runs)) return false;
    if (number == 1) return runs.firstLcn != mftMirrLcn;
    return clusters != 0 && !BitmapSizedFor(data.size, clusters);
}

}  // namespace ntfs

namespace fat {

bool IsFirstFatSector(const uint8_t* entries, bool fat32, uint8_t media) {
    if (fat32) {
        // The top four bits of a FAT32 entry are reserved and do not belong to its value, so they
        // are masked off before comparing.
        const uint32_t first = le::U32(entries) & 0x0FFFFFFF, second = le::U32(entries + 4) & 0x0FFFFFFF;
        // Entry 0 repeats the media byte under set bits: media 0xF8 gives 0x0FFFFFF8. Entry 1 is
        // an end mark whose two highest bits serve as the clean-unmount and disk-error flags. They
        // are set before comparing, so 0x07FFFFFF, from a volume not cleanly unmounted, still
        // passes.
        return first == (0x0FFFFF00u | media) && (second | 0x0C000000u) >= 0x0FFFFFF8;
    }
    const uint16_t first = le::U16(entries), second = le::U16(entries + 2);
    return first == (0xFF00u | media) && (second | 0xC000u) >= 0xFFF8;
}

// Judges a FAT sector that lacks the two leading entries. One link outside the volume's clusters
// refuses it, and at least one entry must point to the cluster right after its own, as a file in
// one piece does. A sector of zeros therefore proves nothing.
bool IsFurtherFatSector(const uint8_t* sector, size_t bytes, bool fat32, uint64_t clusterCount, uint64_t firstEntry) {
    const uint32_t bad = fat32 ? 0x0FFFFFF7 : 0xFFF7;
    const size_t entryBytes = fat32 ? 4 : 2;
    bool linked = false;
    for (size_t at = 0; at + entryBytes <= bytes; at += entryBytes) {
        const uint32_t entry = fat32 ? le::U32(sector + at) & 0x0FFFFFFF : le::U16(sector + at);
        // Free entries, bad-cluster marks and end marks lead to no cluster, so they speak neither
        // for nor against the sector.
        if (entry == 0 || entry >= bad) continue;
        if (entry < 2 || entry - 2 >= clusterCount) return false;
        // `firstEntry` is the number of the sector's first entry. With 128 there and four-byte
        // entries, byte 8 holds entry 130, which counts as linked when its value is 131.
        linked = linked || entry == firstEntry + at / entryBytes + 1;
    }
    return linked;
}

namespace {

// The bytes no short name holds (besides those below 0x20); a label may hold some of them.
bool IsShortNameByte(uint8_t c, bool label) {
    if (c < 0x20) return false;
    if (label) return true;
    // strchr would also find the string's closing zero for a zero byte; the test for control bytes
    // above has already refused that one.
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

bool IsEntry(const uint8_t* entry, uint64_t clusterCount) {
    const DirEntryBytes bytes(entry, kDirEntryBytes);
    const uint8_t attributes = EntryAttributes(bytes);
    if (IsLongNameEntry(bytes)) {
        // The low six bits number the parts of a long name: 0x43 is part 3 with the last-part
        // flag. Deleting overwrites that byte, so any valid order stands in for it. Twenty parts
        // of 13 characters cover the longest name of 255.
        const uint8_t order = entry[dirent::kLongSequence] == kDeletedMark ? 1 : entry[dirent::kLongSequence] & 0x3F;
        return order >= 1 && order <= 20 && entry[12] == 0 && le::U16(entry + dirent::kClusterLow) == 0;
    }
    if (attributes & 0xC0) return false;
    const bool label = attributes & kAttrVolumeLabel;
    for (size_t i = 0; i < kShortNameBytes; ++i) {
        uint8_t c = entry[i];
        // These two marks are exempt in the first byte alone; the escaped one is a control code
        // that the byte test below would refuse.
        if (i == 0 && (c == kDeletedMark || c == kEscapedE5)) continue;
        if (i == 0 && c == ' ') return false;
        if (!IsShortNameByte(c, label)) return false;
    }
    const uint32_t cluster = uint32_t{le::U16(entry + dirent::kClusterHigh)} << 16 | le::U16(entry + dirent::kClusterLow);
    if (label) return cluster == 0;
    // An empty file owns no cluster, but a folder in use needs one for its entries. A deleted
    // folder may have lost the number.
    if (cluster == 0) return !(attributes & kAttrDirectory) || entry[0] == kDeletedMark;
    // Cluster numbers start at 2, so a volume of 100 clusters has 2 to 101.
    return cluster >= 2 && cluster - 2 < clusterCount;
}

}  // namespace

// One implausible entry refuses the sector, and a first byte of 0 ends the directory. A directory
// without entries returns false: it looks like any zeroed sector and can't prove a volume.
bool IsRootDirectorySector(const uint8_t* sector, size_t bytes, uint64_t clusterCount) {
    size_t entries = 0;
    for (size_t at = 0; at + kDirEntryBytes <= bytes; at += kDirEntryBytes) {
        if (sector[at] == 0) break;
        if (!IsEntry(sector + at, clusterCount)) return false;
        ++entries;
    }
    return entries != 0;
}

}  // namespace fat

// The cluster numbers and counts are filled in even when the places can't be computed. `first`
// then stays 0, which StructureFitAt takes as no fit.
VolumeStructure StructureOf(const ntfs::BootSector& boot) {
    VolumeStructure structure;
    structure.ntfs = true;
    const uint64_t clusterBytes = boot.BytesPerCluster();
    const uint64_t recordBytes = ntfs::RecordBytes(boot.RecordSizeCode(), clusterBytes);
    structure.mftLcn = boot.mftLcn;
    structure.mftMirrLcn = boot.mftMirrLcn;
    structure.clusterBytes = clusterBytes;
    if (boot.sectorsPerCluster != 0) structure.clusterCount = boot.totalSectors / boot.sectorsPerCluster;
    // Fix-ups work on 512-byte steps, and the upper bound limits the record buffers sized from
    // this. Any other size leaves `recordBytes` 0, and with it `first`.
    if (recordBytes >= 512 && recordBytes <= 65536 && recordBytes % 512 == 0)
        structure.recordBytes = static_cast<uint32_t>(recordBytes);
    // Holds the product to half the 64-bit range. StructureFitAt admits volume starts up to a
    // quarter of it, so their sum can't wrap. Cluster 4 of 4,096 bytes gives 16,384.
    if (clusterBytes == 0 || structure.recordBytes == 0 || boot.mftLcn == 0 || boot.mftLcn > UINT64_MAX / 2 / clusterBytes)
        return structure;
    structure.first = boot.mftLcn * clusterBytes;
    // An unusable mirror place stays 0 and costs just the second look; $MFT's own place can still
    // prove the volume.
    if (boot.mftMirrLcn != 0 && boot.mftMirrLcn <= UINT64_MAX / 2 / clusterBytes)
        structure.mirror = boot.mftMirrLcn * clusterBytes;
    return structure;
}

// Lays the volume out as reserved sectors, FATs, the fixed root directory (FAT16 only), then
// clusters. With 1 reserved sector, two FATs of 250 and 512 root entries in 512-byte sectors, the
// root takes 32 sectors and the clusters begin at sector 1 + 500 + 32 = 533.
VolumeStructure StructureOf(const fat::BootSector& boot, bool fat32) {
    VolumeStructure structure;
    structure.fat32 = fat32;
    structure.media = boot.media;
    structure.first = uint64_t{boot.reservedSectors} * boot.bytesPerSector;
    // A 16-bit count of 0 means that the count is kept in the 32-bit field.
    const uint32_t fatSectors = boot.fatSectors16 ? boot.fatSectors16 : boot.fat32FatSectors;
    structure.fatBytes = uint64_t{fatSectors} * boot.bytesPerSector;
    structure.fatCount = boot.fatCount;
    structure.sectorBytes = boot.bytesPerSector;
    const uint64_t rootSectors = fat32 || boot.bytesPerSector == 0
                                     ? 0
                                     : (uint64_t{boot.rootEntryCount} * 32 + boot.bytesPerSector - 1) / boot.bytesPerSector;
    const uint64_t dataSector = boot.reservedSectors + uint64_t{boot.fatCount} * fatSectors + rootSectors;
    // Without this comparison the unsigned subtraction would wrap for a volume smaller than its
    // own tables and give a huge cluster count.
    if (boot.sectorsPerCluster != 0 && boot.TotalSectors() > dataSector)
        structure.clusterCount = (boot.TotalSectors() - dataSector) / boot.sectorsPerCluster;
    if (fat32 && boot.rootCluster >= 2 && boot.rootCluster - 2u < structure.clusterCount)
        structure.rootDirectory = (dataSector + uint64_t{boot.rootCluster - 2} * boot.sectorsPerCluster) * boot.bytesPerSector;
    // FAT16's root ends where the clusters begin, so it is found by stepping back: in the layout
    // above, sector 533 - 32 = 501.
    if (!fat32 && rootSectors != 0 && structure.clusterCount != 0)
        structure.rootDirectory = (dataSector - rootSectors) * boot.bytesPerSector;
    return structure;
}

namespace {

// The records at $MFT's place: up to $Bitmap's where they can be read, else the first three. How
// many were read, 0 for none.
uint32_t ReadMftPlace(const VolumeStructure& structure, uint64_t at, const DiskBytesReader& read,
                      PageBuffer* records) {
    const size_t size = structure.recordBytes;
    records->GrowTo(size * (kBitmapRecord + 1));
    // A read gives all it was asked for or counts as failed, so the shorter one is tried where
    // seven records can't be had, as near the end of a disk.
    if (read(at, records->data(), size * (kBitmapRecord + 1))) return kBitmapRecord + 1;
    return read(at, records->data(), size * kRecordsRead) ? kRecordsRead : 0;
}

// One proving record, at $MFT's place or in the mirror, is enough for a fit. Contradicting records
// don't refuse the volume but turn kLies into kLiesOther, and what was found at $MFT's place still
// counts when the proof comes from the mirror.
StructureFit NtfsStructureFitAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                                ReadRoom* room) {
    const uint32_t size = structure.recordBytes;
    PageBuffer own;
    PageBuffer& records = room ? room->records : own;
    bool proven = false, other = false;
    // $MFT's place: its records may prove the boot sector, and may say that it is another volume's.
    if (const uint32_t held = ReadMftPlace(structure, volumeStart + structure.first, read, &records)) {
        for (uint32_t number = 0; number < held; ++number) {
            uint8_t* record = records.data() + size_t{number} * size;
            // Fix-ups change the record in place and must come before every test. A record that
            // fails them is no evidence either way.
            if (ntfs::ApplyFixups(record, size) != ntfs::FixupResult::kApplied) continue;
            if (number == 0) {
                // A whole $MFT record that starts elsewhere settles the matter at once, and the
                // mirror is not asked.
                if (ntfs::IsFirstRecordOfAnotherMft(record, size, structure.mftLcn)) return StructureFit::kNone;
                proven = proven || ntfs::IsFirstMftRecord(record, size, structure.mftLcn);
                continue;
            }
            other = other || ntfs::SaysAnotherBootSector(record, size, number, structure.mftMirrLcn,
                                                         structure.clusterCount);
            // Records 0 to 2 can prove the boot sector. $Bitmap's, number 6, can only contradict
            // it.
            proven = proven || (number < kRecordsRead && ntfs::IsSystemMftRecordOfUnits(record, size, number,
                                                                                        structure.mftMirrLcn,
                                                                                        structure.clusterBytes));
        }
    }
    const StructureFit fit = other ? StructureFit::kLiesOther : StructureFit::kLies;
    if (proven) return fit;
    records.GrowTo(size_t{size} * kRecordsRead);
    // Clears what $MFT's place left in the buffer, so that none of it can pass for a record of the
    // mirror.
    std::memset(records.data(), 0, size_t{size} * kRecordsRead);
    if (structure.mirror == 0 || !read(volumeStart + structure.mirror, records.data(), size_t{size} * kRecordsRead))
        return StructureFit::kNone;
    for (uint32_t number = 0; number < kRecordsRead; ++number) {
        uint8_t* record = records.data() + size_t{number} * size;
        if (ntfs::ApplyFixups(record, size) != ntfs::FixupResult::kApplied) continue;
        // The mirror holds copies of $MFT's first records, so record 0 must still name $MFT's
        // cluster and not the mirror's own.
        if (number == 0 ? ntfs::IsFirstMftRecord(record, size, structure.mftLcn)
                        : ntfs::IsSystemMftRecordOfUnits(record, size, number, structure.mftMirrLcn,
                                                         structure.clusterBytes))
            return fit;
    }
    return StructureFit::kNone;
}

// Tries the FATs' first entries, then their second sectors, then the root directory, and stops at
// the first that fits. The later steps serve a volume whose FAT starts were overwritten.
bool FatStructureLiesAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                        uint64_t proveNothingBegin, uint64_t proveNothingEnd, StructureProofs proofs) {
    const auto counts = [&](uint64_t at, uint64_t count) {
        return !Inside(at, count, proveNothingBegin, proveNothingEnd);
    };
    // Two FATs give one further copy; a count of 200 still gives three. With a FAT size of 0 every
    // copy would fall on the same bytes, so none is tried.
    const uint64_t further = structure.fatBytes == 0 || structure.fatCount < 2
                                 ? 0
                                 : std::min<uint8_t>(structure.fatCount - 1, kFurtherFatsRead);
    for (uint64_t copy = 0; copy <= further; ++copy) {
        uint8_t entries[8] = {};
        const uint64_t at = volumeStart + structure.first + copy * structure.fatBytes;
        if (counts(at, sizeof entries) && read(at, entries, sizeof entries) &&
            fat::IsFirstFatSector(entries, structure.fat32, structure.media))
            return true;
    }
    // A caller asking for the FAT places alone ends here, after reads of eight bytes each.
    if (proofs == StructureProofs::kFatPlaces) return false;
    const uint32_t sectorBytes = structure.sectorBytes;
    // Keeps the reads below within the stack buffer; without a cluster count no link or entry
    // could be judged.
    if (sectorBytes < 512 || sectorBytes > kLargestSectorRead || structure.clusterCount == 0) return false;
    uint8_t sector[kLargestSectorRead];
    // The sector after the first belongs to the FAT only when the FAT has two or more. Its first
    // entry is number 128 on FAT32 and 256 on FAT16 with 512-byte sectors.
    if (structure.fatBytes >= 2 * uint64_t{sectorBytes}) {
        for (uint64_t copy = 0; copy <= further; ++copy) {
            const uint64_t at = volumeStart + structure.first + copy * structure.fatBytes + sectorBytes;
            if (counts(at, sectorBytes) && read(at, sector, sectorBytes) &&
                fat::IsFurtherFatSector(sector, sectorBytes, structure.fat32, structure.clusterCount,
                                        sectorBytes / (structure.fat32 ? 4 : 2)))
                return true;
        }
    }
    if (structure.rootDirectory == 0) return false;
    const uint64_t at = volumeStart + structure.rootDirectory;
    return counts(at, sectorBytes) && read(at, sector, sectorBytes) &&
           fat::IsRootDirectorySector(sector, sectorBytes, structure.clusterCount);
}

}  // namespace

// kLiesOther counts as lying here; callers that must tell a contradicted boot sector from an
// agreeing one use StructureFitAt.
bool StructureLiesAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                     uint64_t proveNothingBegin, uint64_t proveNothingEnd, StructureProofs proofs, ReadRoom* room) {
    return StructureFitAt(structure, volumeStart, read, proveNothingBegin, proveNothingEnd, proofs, room) !=
           StructureFit::kNone;
}

// The excluded range and `proofs` act on the FAT branch, and kLiesOther can come from the NTFS
// branch alone.
StructureFit StructureFitAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                            uint64_t proveNothingBegin, uint64_t proveNothingEnd, StructureProofs proofs,
                            ReadRoom* room) {
    if (structure.first == 0 || volumeStart > UINT64_MAX / 4) return StructureFit::kNone;
    if (structure.ntfs) return NtfsStructureFitAt(structure, volumeStart, read, room);
    return FatStructureLiesAt(structure, volumeStart, read, proveNothingBegin, proveNothingEnd, proofs)
               ? StructureFit::kLies
               : StructureFit::kNone;
}

namespace {

// Records from $16 on, NTFS's own below them; $Extend's own files name it as their folder.
constexpr uint64_t kFirstUsersRecord = 16;
constexpr uint64_t kExtendRecord = 11;
// A second volume at one start is listed only where its MFT holds files of its own: those among its
// first records (formats put the first users' records at 24 to 64), read in one read a run.
constexpr uint64_t kRecordsLookedAt = 256;

// $MFT's first record, fix-ups applied: at $MFT's place where it is whole the first record of its
// MFT there, else $MFTMirr's copy of it, as the scans take it.
bool ReadFirstMftRecord(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                        std::vector<uint8_t>* record) {
    const uint32_t size = structure.recordBytes;
    if (size == 0) return false;
    record->resize(size);
    // The mirror is the fallback for an $MFT place that can't be read, is damaged or holds
    // something else. Its copy has to pass the same test against $MFT's cluster.
    for (const uint64_t place : {structure.first, structure.mirror}) {
        if (place == 0 || !read(volumeStart + place, record->data(), size)) continue;
        if (ntfs::ApplyFixups(record->data(), size) == ntfs::FixupResult::kApplied &&
            ntfs::IsFirstMftRecord(record->data(), size, structure.mftLcn))
            return true;
    }
    return false;
}

// Whether `record` (fix-ups applied), read as record `number` of its MFT, is a file of the volume's
// users: its own number, where its header keeps one, is its place (formats number the reserved
// records 16 to 23 0), and it is named in a folder other than $Extend.
bool IsUsersRecord(const uint8_t* record, uint32_t bytes, uint64_t number) {
    if (!ntfs::RecordNumberFitsPlace(record, number)) return false;
    const uint32_t limit = std::min<uint32_t>(bytes, ntfs::BytesInUse(record));
    ntfs::AttributeWalk walk(record, limit);
    ntfs::Attribute attribute;
    while (walk.Next(&attribute)) {
        uint32_t offset = 0, length = 0;
        if (attribute.type != ntfs::kAttrFileName || attribute.nonResident ||
            !ntfs::ResidentValue(record, attribute, &offset, &length) || length < 66)
            continue;
        // One name outside $Extend is enough. The in-use flag is not asked for here.
        if (ntfs::RecordNumberOf(le::U64(record + offset)) != kExtendRecord) return true;
    }
    return false;
}

}  // namespace

namespace ntfs {

// Calls `visit` for the whole records in the asked range, in the order of the runs. They come raw:
// the visitor checks them and applies fix-ups, and the pointer holds just for that call, as the
// next run reuses the buffer. Holes and unreadable runs are skipped without a sign, so true does
// not mean that every record was visited.
bool ReadMftRecordsThroughRuns(const uint8_t* first, uint32_t recordBytes, uint64_t clusterBytes, uint64_t volumeStart,
                               const DiskBytesReader& read, uint64_t from, uint64_t count,
                               const std::function<void(uint64_t number, uint8_t* record)>& visit, PageBuffer* room) {
    DataAttribute data;
    if (recordBytes == 0 || clusterBytes == 0 || !FindDataAttribute(first, recordBytes, nullptr, &data)) return false;
    // Past its data's end the MFT holds no records.
    const uint64_t held = data.size / recordBytes;
    if (from >= held) return true;
    // With 100 records held, asking for 240 from 16 leaves 84.
    count = std::min(count, held - from);
    MappingPairReader reader(first + data.offset, data.pairs, data.length);
    MappingPair pair;
    PageBuffer own;
    PageBuffer& bytes = room ? *room : own;
    uint64_t vcn = 0;
    int64_t lcn = 0;
    const uint64_t begin = from * recordBytes, end = (from + count) * recordBytes;
    while (reader.Next(&pair) == PairRead::kPair) {
        // Both positions are running sums, so once one overflows no later run can be placed and
        // the walk gives up.
        if (pair.length > UINT64_MAX / 4 / clusterBytes - vcn || __builtin_add_overflow(lcn, pair.lcnDelta, &lcn))
            return false;
        const uint64_t runBegin = vcn * clusterBytes, runEnd = (vcn + pair.length) * clusterBytes;
        vcn += pair.length;
        if (runEnd <= begin) continue;
        if (runBegin >= end) break;
        if (pair.IsHole() || lcn <= 0 || static_cast<uint64_t>(lcn) > (UINT64_MAX / 4 - volumeStart) / clusterBytes)
            continue;
        // The whole records of this run among those asked for.
        uint64_t at = std::max(begin, runBegin), to = std::min(end, runEnd);
        // Rounds inward to whole records. With 1,024-byte records and a first run of 1,536 bytes,
        // `to` drops to 1,024, and the next run starts at 2,048 instead of 1,536: record 1, split
        // between the two, is not visited.
        at += (recordBytes - at % recordBytes) % recordBytes;
        to -= to % recordBytes;
        if (at >= to) continue;
        bytes.GrowTo(to - at);
        if (!read(volumeStart + static_cast<uint64_t>(lcn) * clusterBytes + (at - runBegin), bytes.data(), to - at))
            continue;
        for (uint64_t offset = 0; offset < to - at; offset += recordBytes)
            visit((at + offset) / recordBytes, bytes.data() + offset);
    }
    return true;
}

uint64_t BadClusClusters(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                         ReadRoom* room) {
    // Kept apart from `room`: the walk reads its mapping pairs from this record while it
    // overwrites the room's buffer.
    std::vector<uint8_t> first;
    if (!structure.ntfs || !ReadFirstMftRecord(structure, volumeStart, read, &first)) return 0;
    const uint32_t size = structure.recordBytes;
    uint64_t clusters = 0;
    // Asks for one record, so the visitor runs once at most. If it doesn't run, or a test in it
    // fails, the count stays 0 for not known. A "$Bad" stream of 409,600,000 bytes in clusters of
    // 4,096 gives 100,000.
    ReadMftRecordsThroughRuns(first.data(), size, structure.clusterBytes, volumeStart, read, kBadClusRecord, 1,
                              [&](uint64_t, uint8_t* record) {
                                  DataAttribute bad;
                                  if (ApplyFixups(record, size) == FixupResult::kApplied &&
                                      IsSystemMftRecord(record, size, kBadClusRecord) &&
                                      FindDataAttribute(record, size, u"$Bad", &bad) &&
                                      bad.size % structure.clusterBytes == 0)
                                      clusters = bad.size / structure.clusterBytes;
                              },
                              room ? &room->records : nullptr);
    return clusters;
}

// Reads $Bitmap's record straight from $MFT's place, without following its runs: with 1,024-byte
// records, 6,144 bytes in. Unlike SaysAnotherBootSector it asks for agreement, so an unreadable
// record gives false.
bool BitmapRecordAgrees(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                        ReadRoom* room) {
    const uint32_t size = structure.recordBytes;
    if (!structure.ntfs || structure.first == 0 || size == 0 || structure.clusterCount == 0 ||
        volumeStart > UINT64_MAX / 4)
        return false;
    PageBuffer own;
    PageBuffer& record = room ? room->records : own;
    record.GrowTo(size);
    DataAttribute data;
    return read(volumeStart + structure.first + uint64_t{kBitmapRecord} * size, record.data(), size) &&
           ApplyFixups(record.data(), size) == FixupResult::kApplied &&
           IsSystemMftRecord(record.data(), size, kBitmapRecord) &&
           FindDataAttribute(record.data(), size, nullptr, &data) && BitmapSizedFor(data.size, structure.clusterCount);
}

}  // namespace ntfs

// For FAT, the root directory's first sector with at least one plausible entry is enough, even if
// that is a label or a deleted file. For NTFS, a user's record has to be found through $MFT's
// runs.
bool StructureHoldsFiles(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                         ReadRoom* room) {
    if (structure.first == 0 || volumeStart > UINT64_MAX / 4) return false;
    if (!structure.ntfs) {
        const uint32_t sectorBytes = structure.sectorBytes;
        if (structure.rootDirectory == 0 || sectorBytes < 512 || sectorBytes > kLargestSectorRead) return false;
        uint8_t sector[kLargestSectorRead];
        return read(volumeStart + structure.rootDirectory, sector, sectorBytes) &&
               fat::IsRootDirectorySector(sector, sectorBytes, structure.clusterCount);
    }
    // What the Full Scan lists files from: the first record of the MFT (or $MFTMirr's copy), and
    // records of users' files, each at its own place.
    std::vector<uint8_t> first;
    if (!ReadFirstMftRecord(structure, volumeStart, read, &first)) return false;
    const uint32_t size = structure.recordBytes;
    bool holds = false;
    // Looks at records 16 to 255. After the first hit `holds` spares the tests on the rest, though
    // the walk itself goes on to its end.
    ntfs::ReadMftRecordsThroughRuns(first.data(), size, structure.clusterBytes, volumeStart, read, kFirstUsersRecord,
                                    kRecordsLookedAt - kFirstUsersRecord, [&](uint64_t number, uint8_t* record) {
                                        holds = holds || (ntfs::HasRecordSignature(record, "FILE") &&
                                                          ntfs::ApplyFixups(record, size) ==
                                                              ntfs::FixupResult::kApplied &&
                                                          IsUsersRecord(record, size, number));
                                    },
                                    room ? &room->records : nullptr);
    return holds;
}
