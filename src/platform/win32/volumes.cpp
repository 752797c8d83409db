// The mount manager: drive letters for the FAT and NTFS partitions of the configured disks, kept
// in the registry store as Windows keeps them (HKLM\SYSTEM\MountedDevices: "\DosDevices\X:" and
// "\??\Volume{GUID}" -> the partition's identity: MBR disk signature + byte offset, or
// "DMIO:ID:" + the GPT partition GUID). A volume keeps its recorded letter; a volume never seen
// before takes the lowest free letter from C:; a known volume whose letter was removed stays
// without one. DOS device links (DefineDosDeviceA) live for the session only.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "util/LetterCase.h"
#include "util/PageBuffer.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// A GPT partition is judged by its type GUID and an MBR one by its type byte, since only one of
// the two fields applies. FindVolumes uses the answer to skip such a partition before it looks at
// the boot sector, whatever that sector holds.
bool IsLdmPartition(const PartitionRecord& partition) {
    static const GUID kLdmMetadata = {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
    static const GUID kLdmData = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
    if (partition.gpt) return partition.gptType == kLdmMetadata || partition.gptType == kLdmData;
    return partition.mbrType == PARTITION_LDM;
}

constexpr char kMountedDevices[] = "SYSTEM\\MountedDevices";
constexpr DWORD kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr DWORD kErrorDirNotEmpty = 145;      // ERROR_DIR_NOT_EMPTY: the letter is taken
// Ten characters of prefix, 38 for the GUID with its braces and one closing backslash make 49. The
// terminating NUL is not counted, so a caller's buffer needs 50.
constexpr size_t kVolumeNameLength = 49;      // "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\"

// ---- Little-endian readers over byte arrays ------------------------------------------------
using le::U16;
using le::U32;
using le::U64;

// Bounded reads inside one partition of a configured disk.
class VolumeReader {
public:
    // A disk index out of range or a failed open leaves fd_ at -1 and reports nothing here. Read
    // then returns false, so callers only have to check their reads.
    VolumeReader(int disk, uint64_t offset, uint64_t length) : offset_(offset), length_(length) {
        const auto& disks = ConfiguredDisks();
        if (disk >= 0 && disk < static_cast<int>(disks.size()))
            fd_ = ::open(disks[static_cast<size_t>(disk)].path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~VolumeReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor a second time.
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;
    uint64_t length() const { return length_; }

    // Reads exactly size bytes at a position inside the partition; false when any is missing (the
    // bytes are then not to be used, so they are not zero-filled first only to be read over).
    bool Read(uint64_t position, size_t size, std::vector<uint8_t>* out) {
        out->resize(size);
        return Read(position, size, out->data());
    }
    bool Read(uint64_t position, size_t size, uint8_t* out) {
        // Testing position first keeps length_ - position from wrapping, and comparing size with
        // the remainder avoids a sum that could overflow. With length 1000 and position 900, a
        // size of 200 exceeds the remaining 100 and is refused.
        if (fd_ < 0 || position > length_ || size > length_ - position) return false;
        int error = 0;
        // Positions are relative to the partition, and offset_ turns them into disk positions. A
        // count other than size is a failure, even if some bytes arrived.
        return ReadFully(fd_, out, size, offset_ + position, &error) == size;
    }

private:
    int fd_ = -1;
    uint64_t offset_, length_;
};

// Each signature sits at a fixed offset: the OEM name at 3, the FAT32 type text at 82, the
// FAT12/16 one at 54. An empty result makes FindVolumes pass over the partition. The returned name
// is stored in the entry and later tells ReadFacts which parser to use, so the spellings must
// match there.
std::string FileSystemOf(const std::vector<uint8_t>& boot) {
    if (boot.size() < 512) return "";
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) return "NTFS";
    if (std::memcmp(boot.data() + 82, "FAT32   ", 8) == 0) return "FAT32";
    if (std::memcmp(boot.data() + 54, "FAT", 3) == 0) return "FAT";
    return "";
}

// ---- FAT ------------------------------------------------------------------------------------
struct FatLayout {
    uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fatCount = 0;
    uint32_t rootEntries = 0, fatSectors = 0, rootCluster = 0;
    uint64_t totalSectors = 0, firstDataSector = 0, clusterCount = 0;
    int bits = 0;  // 12, 16 or 32
    uint64_t ClusterBytes() const { return static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster; }
    // Data clusters are numbered from 2, so cluster 2 lies at firstDataSector. With
    // firstDataSector 100, 8 sectors per cluster and 512-byte sectors, cluster 5 is at (100 + 3 *
    // 8) * 512 = 63488. The cluster must be at least 2, or the unsigned subtraction wraps;
    // FatRootLabel checks that before calling.
    uint64_t ClusterOffset(uint32_t cluster) const {
        return (firstDataSector + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster) * bytesPerSector;
    }
};

// Fills the layout from the BIOS parameter block and refuses values that do not fit together. The
// later divisions, offsets and table lookups rely on these checks, so a layout is not to be used
// after a false return.
bool ParseFat(const std::vector<uint8_t>& boot, bool fat32, FatLayout* fat) {
    const uint8_t* b = boot.data();
    fat->bytesPerSector = U16(b + 11);
    fat->sectorsPerCluster = b[13];
    fat->reservedSectors = U16(b + 14);
    fat->fatCount = b[16];
    fat->rootEntries = U16(b + 17);
    // A zero 16-bit field means that the value is in the wider 32-bit field; the FAT size below
    // follows the same rule.
    fat->totalSectors = U16(b + 19) ? U16(b + 19) : U32(b + 32);
    fat->fatSectors = U16(b + 22) ? U16(b + 22) : U32(b + 36);
    fat->rootCluster = fat32 ? U32(b + 44) : 0;
    if (fat->bytesPerSector < 512 || fat->bytesPerSector > 4096 || !IsPowerOfTwo(fat->bytesPerSector)) return false;
    if (!IsPowerOfTwo(fat->sectorsPerCluster) || fat->reservedSectors == 0 || fat->fatCount == 0 || fat->fatSectors == 0)
        return false;
    // The fixed root directory takes 32 bytes per entry, rounded up to whole sectors: 512 entries
    // are 16384 bytes, or 32 sectors of 512. An entry count of 0 adds no sectors.
    uint64_t rootSectors = DivRoundUp(uint64_t{fat->rootEntries} * 32, fat->bytesPerSector);
    fat->firstDataSector = fat->reservedSectors + static_cast<uint64_t>(fat->fatCount) * fat->fatSectors + rootSectors;
    // Without this test the unsigned subtraction in the next step could wrap and yield a huge
    // cluster count.
    if (fat->totalSectors <= fat->firstDataSector) return false;
    fat->clusterCount = (fat->totalSectors - fat->firstDataSector) / fat->sectorsPerCluster;
    // FAT32 is taken from the caller, while the cluster count alone separates the other two: 4084
    // clusters mean 12-bit entries and 4085 mean 16-bit ones. The type text in the boot sector has
    // no say in this.
    fat->bits = fat32 ? 32 : fat->clusterCount < 4085 ? 12 : 16;
    // The FAT must hold an entry for every cluster.
    uint64_t fatBytes = static_cast<uint64_t>(fat->fatSectors) * fat->bytesPerSector;
    // The 2 covers the reserved entries 0 and 1. For example, 4000 clusters of FAT12 need 4002 *
    // 12 / 8 = 6003 bytes, so 12 FAT sectors of 512 bytes are enough and 11 are refused.
    return (fat->clusterCount + 2) * static_cast<uint64_t>(fat->bits) / 8 <= fatBytes;
}

// Entries of the first FAT, read in large blocks on demand.
class FatTable {
public:
    FatTable(VolumeReader& reader, const FatLayout& fat) : reader_(reader), fat_(fat) {}
    // The entry of a cluster; false when it cannot be read.
    bool Entry(uint32_t cluster, uint32_t* value) {
        // Working in bits serves all three widths. In FAT12, cluster 4 starts at bit 48, byte 6,
        // and takes the low 12 bits of the 16-bit word there. Cluster 5 starts at bit 60, byte 7,
        // and takes the high 12 bits, which is what the odd-cluster shift below does.
        uint64_t bitOffset = static_cast<uint64_t>(cluster) * static_cast<uint64_t>(fat_.bits);
        uint64_t byte = bitOffset / 8;
        // A 12-bit entry always touches two bytes, so it asks for as many as a 16-bit one.
        if (!Load(byte, fat_.bits == 32 ? 4 : 2)) return false;
        const uint8_t* p = block_.data() + (byte - blockStart_);
        // The top four bits of a FAT32 entry are reserved and not part of the cluster number; left
        // in, they would spoil both the zero test for free clusters and the end-of-chain test.
        if (fat_.bits == 32) *value = U32(p) & 0x0FFFFFFF;
        else if (fat_.bits == 16) *value = U16(p);
        else *value = (cluster & 1) ? (U16(p) >> 4) : (U16(p) & 0xFFF);
        return true;
    }

private:
    bool Load(uint64_t byte, size_t need) {
        // One block is cached at a time. The free count asks for entries in ascending order, so it
        // reads each block once, while a chain that jumps about may load a block again.
        if (blockSize_ && byte >= blockStart_ && byte + need <= blockStart_ + blockSize_) return true;
        uint64_t fatStart = static_cast<uint64_t>(fat_.reservedSectors) * fat_.bytesPerSector;
        uint64_t fatBytes = static_cast<uint64_t>(fat_.fatSectors) * fat_.bytesPerSector;
        if (byte + need > fatBytes) return false;
        // The mask rounds down to a block boundary and depends on kBlock being a power of two:
        // byte 1500000 gives a block start of 1048576.
        blockStart_ = byte & ~static_cast<uint64_t>(kBlock - 1);
        // A little past the block, so an entry that straddles its end is whole.
        size_t size = static_cast<size_t>(std::min<uint64_t>(kBlock + 4, fatBytes - blockStart_));
        // Allocated once and not zero-filled: a read fills it whole or the block counts as empty.
        if (!block_) block_ = PageBuffer(std::min<uint64_t>(kBlock + 4, fatBytes));
        // blockStart_ already names the new block, so the size is cleared before the read. If the
        // read fails, the next call then finds no valid block instead of trusting half-replaced
        // bytes.
        blockSize_ = 0;
        if (!reader_.Read(fatStart + blockStart_, size, block_.data())) return false;
        blockSize_ = size;
        return byte + need <= blockStart_ + blockSize_;
    }
    static constexpr size_t kBlock = 1 << 20;
    // Both members are references, so the reader and the layout must outlive the table. FatFacts
    // meets this by declaring the layout ahead of the table.
    VolumeReader& reader_;
    const FatLayout& fat_;
    PageBuffer block_;
    size_t blockSize_ = 0;
    uint64_t blockStart_ = 0;
};

// The label entry of a run of directory entries: "" when none; sets *ended at the end marker.
std::string LabelEntryIn(const std::vector<uint8_t>& entries, bool* ended) {
    // Directory entries are 32 bytes long, and an incomplete one at the end of the buffer is
    // ignored.
    for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
        const uint8_t* e = entries.data() + at;
        if (e[0] == 0) {
            *ended = true;
            return "";
        }
        uint8_t attributes = e[11];
        // This skips deleted entries (0xE5), long-name entries, whose low four attribute bits are
        // all set, and whatever is not a label: bit 0x08 must be set and the directory bit 0x10
        // clear. An attribute of 0x28, a label with the archive bit, still passes because 0x28 &
        // 0x18 is 0x08.
        if (e[0] == 0xE5 || (attributes & 0x0F) == 0x0F || (attributes & 0x18) != 0x08) continue;
        return std::string(reinterpret_cast<const char*>(e), 11);
    }
    return "";
}

// On-disk labels are padded to 11 bytes, so the padding goes before the conversion from code page
// 437. A label of only spaces becomes empty, which FatFacts takes as no label.
std::string TrimLabel(std::string label) {
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    return Cp437ToUtf8(label);
}

// FAT12 and FAT16 keep the root directory in a fixed area that one read covers, while FAT32 keeps
// it in a cluster chain that has to be followed through the table. The result is the raw 11-byte
// field, still padded, or empty when no label is found or a read fails.
std::string FatRootLabel(VolumeReader& reader, const FatLayout& fat, FatTable& table) {
    bool ended = false;
    std::vector<uint8_t> entries;
    if (fat.bits != 32) {
        // The fixed root directory begins directly after the last copy of the FAT.
        uint64_t rootStart = (fat.reservedSectors + static_cast<uint64_t>(fat.fatCount) * fat.fatSectors) * fat.bytesPerSector;
        if (!reader.Read(rootStart, static_cast<size_t>(fat.rootEntries) * 32, &entries)) return "";
        return LabelEntryIn(entries, &ended);
    }
    uint32_t cluster = fat.rootCluster;
    // The walk is bounded by the cluster count, so a looping chain ends.
    for (uint64_t steps = 0; steps <= fat.clusterCount && !ended; ++steps) {
        // A link from the table can hold any number. The check comes before ClusterOffset, which
        // needs a cluster of at least 2, and stops at links beyond the last cluster, clusterCount
        // + 1.
        if (cluster < 2 || cluster >= fat.clusterCount + 2) break;
        // The limit of 4 MiB bounds the buffer that a boot sector can make this loop allocate.
        if (fat.ClusterBytes() > (4u << 20) || !reader.Read(fat.ClusterOffset(cluster), fat.ClusterBytes(), &entries)) break;
        std::string label = LabelEntryIn(entries, &ended);
        if (!label.empty()) return label;
        // Entry overwrites cluster with its successor, so the next pass continues there. Values
        // from 0x0FFFFFF8 up mark the end of the chain.
        if (!table.Entry(cluster, &cluster) || cluster >= 0x0FFFFFF8) break;
    }
    return "";
}

// freeBytes stays 0 unless the caller asked for the free count, so a 0 does not by itself mean a
// full volume.
struct VolumeFacts {
    std::string label;
    DWORD serial = 0;
    uint64_t freeBytes = 0;
};

bool FatFacts(VolumeReader& reader, const std::vector<uint8_t>& boot, bool fat32, bool wantFree, VolumeFacts* facts) {
    FatLayout fat;
    if (!ParseFat(boot, fat32, &fat)) return false;
    size_t extended = fat32 ? 64 : 36;  // the extended boot record: drive, reserved, signature, serial, label
    // Signature 0x29 promises a serial, a label and a type text, while 0x28 promises the serial
    // alone. For FAT12/16 the signature is at 38, the serial at 39 and the label at 43; for FAT32
    // they are at 66, 67 and 71.
    bool hasSerial = boot[extended + 2] == 0x29 || boot[extended + 2] == 0x28;
    facts->serial = hasSerial ? U32(boot.data() + extended + 3) : 0;
    // One table for the label walk and the free count, so the FAT block the walk read is not read again.
    FatTable table(reader, fat);
    std::string label = TrimLabel(FatRootLabel(reader, fat, table));
    // The label entry in the root directory takes precedence, and the copy in the boot sector
    // serves only when there is none. "NO NAME" is the filler that formatting tools write there,
    // so it counts as no label.
    if (label.empty() && boot[extended + 2] == 0x29) {
        label = TrimLabel(std::string(reinterpret_cast<const char*>(boot.data() + extended + 7), 11));
        if (label == "NO NAME") label.clear();
    }
    facts->label = label;
    if (wantFree) {
        uint64_t freeClusters = 0;
        // Valid clusters run from 2 to clusterCount + 1, and an entry of 0 marks a free one. The
        // same table object served the label walk, so its cached block may be used at once.
        for (uint64_t cluster = 2; cluster < fat.clusterCount + 2; ++cluster) {
            uint32_t value = 0;
            if (!table.Entry(static_cast<uint32_t>(cluster), &value)) break;
            if (value == 0) ++freeClusters;
        }
        facts->freeBytes = freeClusters * fat.ClusterBytes();
    }
    return true;
}

// ---- NTFS -----------------------------------------------------------------------------------
struct NtfsLayout {
    uint32_t bytesPerSector = 0;
    uint64_t clusterSize = 0, totalClusters = 0, mftOffset = 0;
    uint32_t recordSize = 0;
};

// Checks the geometry that the MFT and bitmap reads build on. When this returns false, the layout
// may be only partly filled and must not be used.
bool ParseNtfs(const std::vector<uint8_t>& boot, uint64_t volumeLength, NtfsLayout* ntfs) {
    const uint8_t* b = boot.data();
    ntfs->bytesPerSector = U16(b + 11);
    if (ntfs->bytesPerSector < 256 || ntfs->bytesPerSector > 4096 || !IsPowerOfTwo(ntfs->bytesPerSector)) return false;
    uint8_t perCluster = b[13];
    // Values up to 0x80 are the sector count itself, and values from 0xF4 up are a negated power
    // of two: 0xF7 gives 1 << 9 = 512 sectors. The values between give 0, which is no power of two
    // and so is refused below.
    uint64_t sectorsPerCluster = perCluster <= 0x80 ? perCluster : (perCluster >= 0xF4 ? 1ull << (256 - perCluster) : 0);
    if (!IsPowerOfTwo(sectorsPerCluster)) return false;
    ntfs->clusterSize = sectorsPerCluster * ntfs->bytesPerSector;
    // The limit admits exactly 2 MiB, which is 4096 sectors of 512 bytes.
    if (ntfs->clusterSize > (2u << 20)) return false;
    // A boot sector claiming more than the partition holds is held to the partition.
    ntfs->totalClusters = std::min(U64(b + 0x28) / sectorsPerCluster, volumeLength / ntfs->clusterSize);
    auto recordCode = static_cast<int8_t>(b[0x40]);
    // A positive code counts clusters per record, and a negative one is a power of two in bytes:
    // 0xF6 is -10, so a record has 1 << 10 = 1024 bytes. The lower bound of -16 keeps the shift
    // small and matches the 65536-byte limit below.
    uint64_t recordSize = recordCode > 0 ? recordCode * ntfs->clusterSize
                          : recordCode < 0 && recordCode >= -16 ? 1ull << (-recordCode) : 0;
    if (recordSize < 512 || recordSize > 65536 || !IsPowerOfTwo(recordSize)) return false;
    ntfs->recordSize = static_cast<uint32_t>(recordSize);
    uint64_t mftCluster = U64(b + 0x30);
    // Comparing cluster numbers before multiplying keeps an absurd MFT position from overflowing
    // into one that looks valid.
    if (mftCluster >= volumeLength / ntfs->clusterSize) return false;
    ntfs->mftOffset = mftCluster * ntfs->clusterSize;
    return true;
}

// Reads one of the first MFT records (they lie in the MFT's first run) and applies the update
// sequence fix-ups; false for a missing, torn or malformed record.
bool ReadMftRecord(VolumeReader& reader, const NtfsLayout& ntfs, uint32_t number, std::vector<uint8_t>* record) {
    if (!reader.Read(ntfs.mftOffset + static_cast<uint64_t>(number) * ntfs.recordSize, ntfs.recordSize, record)) return false;
    uint8_t* r = record->data();
    if (std::memcmp(r, "FILE", 4) != 0) return false;
    uint32_t usaOffset = U16(r + 4), usaCount = U16(r + 6);
    // The array holds the sequence number plus one saved word per 512 bytes, so a 1024-byte record
    // needs a count of exactly 3. The test for less than 2 also keeps usaCount - 1 from wrapping,
    // and the last test keeps the array inside the record.
    if (usaCount < 2 || usaCount - 1 != ntfs.recordSize / 512 || usaOffset + usaCount * 2u > ntfs.recordSize) return false;
    uint16_t sequence = U16(r + usaOffset);
    // On disk the last two bytes of each 512-byte stretch hold the sequence number, and the bytes
    // that belong there wait in the array. In a 1024-byte record these are offsets 510 and 1022. A
    // differing number means that the stretches were not written together; otherwise the saved
    // bytes are put back, and only then can the record be parsed.
    for (uint32_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = r + i * 512 - 2;
        if (U16(tail) != sequence) return false;
        std::memcpy(tail, r + usaOffset + i * 2, 2);
    }
    return true;
}

// The first unnamed attribute of a type in a fixed-up record; null when absent or malformed.
const uint8_t* FindAttribute(const std::vector<uint8_t>& record, uint32_t type, uint32_t* length) {
    // The record states how many of its bytes are in use; clipping that to the buffer keeps the
    // walk inside the memory that was read.
    uint32_t used = std::min<uint32_t>(U32(record.data() + 0x18), static_cast<uint32_t>(record.size()));
    uint32_t at = U16(record.data() + 0x14);
    // At least 16 bytes must remain, which covers the header fields read below. The guard caps the
    // number of attributes examined.
    for (int guard = 0; guard < 1024 && at + 16 <= used; ++guard) {
        const uint8_t* a = record.data() + at;
        uint32_t attributeType = U32(a), attributeLength = U32(a + 4);
        // The minimum length of 16 guarantees that the walk moves forward, and the comparison with
        // used - at keeps the whole attribute inside the record. 0xFFFFFFFF is the end marker.
        if (attributeType == 0xFFFFFFFF || attributeLength < 16 || attributeLength > used - at) return nullptr;
        // Byte 9 is the length of the attribute's name, so 0 selects the unnamed one. The returned
        // pointer leads into the record and is valid only while that vector lives unchanged.
        if (attributeType == type && a[9] == 0) {
            *length = attributeLength;
            return a;
        }
        at += attributeLength;
    }
    return nullptr;
}

// The value of a resident attribute; false when it is not resident or runs past its attribute.
bool ResidentValue(const uint8_t* attribute, uint32_t length, const uint8_t** value, uint32_t* size) {
    // Byte 8 is the non-resident flag, and a resident header takes 24 bytes, so the length test
    // must pass before the size and offset fields are read.
    if (attribute[8] != 0 || length < 24) return false;
    *size = U32(attribute + 0x10);
    uint32_t offset = U16(attribute + 0x14);
    // Checking offset first keeps length - offset from wrapping when the size is compared with it.
    if (offset > length || *size > length - offset) return false;
    *value = attribute + offset;
    return true;
}

std::string NtfsLabel(VolumeReader& reader, const NtfsLayout& ntfs) {
    std::vector<uint8_t> record;
    if (!ReadMftRecord(reader, ntfs, 3, &record)) return "";  // $Volume
    uint32_t length = 0, size = 0;
    const uint8_t* value = nullptr;
    const uint8_t* attribute = FindAttribute(record, 0x60, &length);  // $VOLUME_NAME
    if (!attribute || !ResidentValue(attribute, length, &value, &size)) return "";
    std::u16string name;
    // The name is stored as UTF-16 code units of two bytes, so a stray odd byte at the end is
    // dropped. At most 128 units are taken.
    for (uint32_t i = 0; i + 1 < size && name.size() < 128; i += 2) name.push_back(static_cast<char16_t>(U16(value + i)));
    return Utf16ToUtf8(name);
}

// Counts the clear bits of $Bitmap over the volume's clusters; false when it cannot be read.
bool NtfsFreeBytes(VolumeReader& reader, const NtfsLayout& ntfs, uint64_t* freeBytes) {
    std::vector<uint8_t> record;
    if (!ReadMftRecord(reader, ntfs, 6, &record)) return false;  // $Bitmap
    uint32_t length = 0;
    const uint8_t* data = FindAttribute(record, 0x80, &length);  // unnamed $DATA
    if (!data) return false;
    // The bitmap holds one bit per cluster, so 1001 clusters need 126 bytes.
    const uint64_t bitmapBytes = DivRoundUp(ntfs.totalClusters, 8);
    uint64_t usedClusters = 0, counted = 0;
    // Adds up the set bits and carries counted across calls, so the bitmap can arrive in pieces.
    // The mask drops padding bits in the last byte: with 1001 clusters, 125 bytes cover 1000 of
    // them and the last byte is masked with 0x01.
    auto countBits = [&](const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size && counted < ntfs.totalClusters; ++i) {
            uint64_t bits = std::min<uint64_t>(8, ntfs.totalClusters - counted);
            uint8_t mask = static_cast<uint8_t>(bits == 8 ? 0xFF : (1u << bits) - 1);
            usedClusters += static_cast<uint64_t>(__builtin_popcount(bytes[i] & mask));
            counted += bits;
        }
    };
    const uint8_t* value = nullptr;
    uint32_t size = 0;
    // A small bitmap can lie inside the MFT record itself; a larger one is described by a list of
    // runs elsewhere on the volume.
    if (data[8] == 0) {
        if (!ResidentValue(data, length, &value, &size)) return false;
        countBits(value, std::min<uint64_t>(size, bitmapBytes));
    } else {
        if (length < 0x40) return false;
        uint32_t runs = U16(data + 0x20);
        int64_t lcn = 0;
        std::vector<uint8_t> block;
        // Each run starts with a byte whose low half gives the size of the length field and whose
        // high half gives the size of the offset field. The bytes 21 08 00 10 mean 8 clusters at
        // an offset of 0x1000 = 4096, and the next run starts 4 bytes on. A zero byte ends the
        // list.
        for (uint32_t at = runs; at < length && data[at] != 0 && counted < ntfs.totalClusters;) {
            uint32_t lengthBytes = data[at] & 0x0F, offsetBytes = data[at] >> 4;
            if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8 ||
                at + 1 + lengthBytes + offsetBytes > length)
                return false;  // a sparse or malformed run: not a bitmap we can read simply
            uint64_t clusters = 0;
            for (uint32_t i = 0; i < lengthBytes; ++i) clusters |= static_cast<uint64_t>(data[at + 1 + i]) << (8 * i);
            int64_t delta = 0;
            for (uint32_t i = 0; i < offsetBytes; ++i)
                delta |= static_cast<int64_t>(static_cast<uint64_t>(data[at + 1 + lengthBytes + i]) << (8 * i));
            // The offset is signed, so when the top bit of its last byte is set the higher bytes
            // are filled with ones: a single byte 0xF0 becomes -16. Eight-byte offsets are already
            // complete, and a shift by 64 bits would be undefined.
            if (offsetBytes < 8 && (data[at + lengthBytes + offsetBytes] & 0x80))
                delta = static_cast<int64_t>(static_cast<uint64_t>(delta) | ~((1ull << (8 * offsetBytes)) - 1));
            // Offsets are relative to the start of the previous run, so after a run at 4096 an
            // offset of -16 leads to 4080.
            lcn += delta;
            at += 1 + lengthBytes + offsetBytes;
            // Rejecting values beyond the volume here also bounds the multiplications by the
            // cluster size that follow.
            if (lcn < 0 || static_cast<uint64_t>(lcn) >= ntfs.totalClusters || clusters > ntfs.totalClusters) return false;
            // Runs cover whole clusters, so the last one usually extends past the bitmap. Only the
            // bytes still missing are read, and counted / 8 is the number already done.
            uint64_t runBytes = std::min(clusters * ntfs.clusterSize, bitmapBytes - counted / 8);
            for (uint64_t done = 0; done < runBytes;) {
                size_t chunk = static_cast<size_t>(std::min<uint64_t>(runBytes - done, 1 << 20));
                if (!reader.Read(static_cast<uint64_t>(lcn) * ntfs.clusterSize + done, chunk, &block)) return false;
                countBits(block.data(), chunk);
                done += chunk;
            }
        }
    }
    // A run list that ends early leaves clusters unseen. Failing here keeps them from being
    // reported as free.
    if (counted < ntfs.totalClusters) return false;
    *freeBytes = (ntfs.totalClusters - usedClusters) * ntfs.clusterSize;
    return true;
}

// The serial is read before the layout is checked, so a volume whose layout is refused still
// succeeds with its serial and an empty label. FatFacts, by contrast, fails in that case.
bool NtfsFacts(VolumeReader& reader, const std::vector<uint8_t>& boot, bool wantFree, VolumeFacts* facts) {
    NtfsLayout ntfs;
    facts->serial = U32(boot.data() + 0x48);  // the low half of the 64-bit serial, as Windows reports it
    if (!ParseNtfs(boot, reader.length(), &ntfs)) return true;
    facts->label = NtfsLabel(reader, ntfs);
    if (wantFree && !NtfsFreeBytes(reader, ntfs, &facts->freeBytes)) facts->freeBytes = 0;
    return true;
}

// ---- The table ------------------------------------------------------------------------------
struct Volume {
    VolumeEntry entry;              // entry.letter: the recorded drive letter, 0 for none
    std::vector<uint8_t> identity;  // the MountedDevices value
    std::string guid;               // "{xxxxxxxx-...}" in lower case
    std::string device;             // "\Device\HarddiskVolumeN"
    std::string VolumeName() const { return "\\\\?\\Volume" + guid + "\\"; }
};

// The mutex guards every other field. A letter is resolved from several of them together: a
// session link in defined wins, unlinked hides the volume's own link, and only then does the
// letter in volumes count. LinkTarget holds that order, so lookups should go through it.
struct MountTable {
    std::mutex mutex;
    bool scanned = false;
    std::vector<Volume> volumes;
    std::map<char, std::vector<std::string>> defined;  // DefineDosDeviceA links, newest last
    std::set<char> unlinked;                           // volume letters whose link was removed
    std::map<std::string, int> deviceNumbers;          // by GUID: stable for the session
};

MountTable& TheMountTable() {
    // The table is allocated once and never deleted, so it remains usable while static objects are
    // being destroyed at exit.
    static MountTable* table = new MountTable;
    return *table;
}

// The starting value is a parameter so that GuidFor can draw two different 64-bit halves from the
// same bytes.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t basis) {
    uint64_t hash = basis;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ull;
    return hash;
}

// A volume GUID derived from the identity (and how many volumes before shared it), so the name
// stays the same across runs.
std::string GuidFor(std::vector<uint8_t> identity, int occurrence) {
    // The occurrence number keeps two volumes with equal identities, such as those on a disk and
    // its copy, from receiving the same GUID.
    identity.push_back(static_cast<uint8_t>(occurrence));
    uint64_t high = Fnv1a(identity, 0xCBF29CE484222325ull), low = Fnv1a(identity, 0x84222325CBF29CE4ull);
    // These two steps set the version and variant bits of a random-style GUID. The third group
    // then starts with 4, so A123 becomes 4123, and the fourth starts with 8, 9, a or b.
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

// The bytes are laid down in little-endian order regardless of the host: 24 for GPT, 12 for MBR.
// An MBR partition at 1048576 ends in 00 00 10 00 00 00 00 00. Stored records are compared byte by
// byte and volume GUIDs are hashed from this, so a change in layout would detach volumes from
// their letters and names.
std::vector<uint8_t> IdentityOf(const PartitionRecord& partition, uint32_t diskSignature) {
    std::vector<uint8_t> identity;
    if (partition.gpt) {
        const char* prefix = "DMIO:ID:";
        identity.assign(prefix, prefix + 8);
        const GUID& id = partition.gptId;
        for (int i = 0; i < 4; ++i) identity.push_back(static_cast<uint8_t>(id.Data1 >> (8 * i)));
        for (int i = 0; i < 2; ++i) identity.push_back(static_cast<uint8_t>(id.Data2 >> (8 * i)));
        for (int i = 0; i < 2; ++i) identity.push_back(static_cast<uint8_t>(id.Data3 >> (8 * i)));
        identity.insert(identity.end(), id.Data4, id.Data4 + 8);
    } else {
        for (int i = 0; i < 4; ++i) identity.push_back(static_cast<uint8_t>(diskSignature >> (8 * i)));
        for (int i = 0; i < 8; ++i) identity.push_back(static_cast<uint8_t>(partition.offset >> (8 * i)));
    }
    return identity;
}

// ---- Registry records ----------------------------------------------------------------------
std::string LetterValueName(char letter) { return std::string("\\DosDevices\\") + letter + ":"; }
std::string GuidValueName(const Volume& volume) { return "\\??\\Volume" + volume.guid; }

std::optional<std::vector<uint8_t>> ReadRecord(HKEY key, const std::string& name) {
    DWORD size = 0, type = 0;
    // The first call asks only for the size and the second fetches the bytes. A value that is
    // absent or fails either call comes back as nullopt, which is distinct from an empty value.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<uint8_t> bytes(size);
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// Records are kept as well as the store allows; a store that cannot be written costs only the
// letters' stability, so failures are not reported.
void WriteRecord(const std::string& name, const std::vector<uint8_t>& identity) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // A missing record reads as nullopt and so differs from any identity. An equal one is left
    // alone, so a repeated scan does not write to the store again.
    if (ReadRecord(key, name) != identity)
        RegSetValueExA(key, name.c_str(), 0, REG_BINARY, identity.data(), static_cast<DWORD>(identity.size()));
    RegCloseKey(key);
}

void DeleteRecord(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

// ---- Scanning -------------------------------------------------------------------------------
// Maps key identities by their bytes as a string: GCC 12 warns falsely (-Wstringop-overread) on the
// ordering of byte vectors.
std::string IdentityKey(const std::vector<uint8_t>& identity) {
    return std::string(identity.begin(), identity.end());
}

// Disks and partitions are visited in list order. That order matters twice: it decides which new
// volume gets the lower letter in AssignLetters, and which of several equal identities is counted
// first for its GUID.
std::vector<Volume> FindVolumes() {
    std::vector<Volume> volumes;
    std::map<std::string, int> seen;  // by identity bytes
    int diskCount = static_cast<int>(ConfiguredDisks().size());
    for (int disk = 0; disk < diskCount; ++disk) {
        std::vector<PartitionRecord> partitions = ListPartitions(disk);
        if (partitions.empty()) continue;
        VolumeReader whole(disk, 0, DiskSizeBytes(disk));
        std::vector<uint8_t> sector;
        // The MBR disk signature is the four bytes at offset 440 of the first sector; a disk whose
        // sector cannot be read is given 0.
        uint32_t signature = whole.Read(0, 512, &sector) ? U32(sector.data() + 440) : 0;
        for (const PartitionRecord& partition : partitions) {
            if (partition.container || partition.length < 512) continue;
            // A dynamic disk's LDM partitions hold the database and the volume area, not a volume.
            if (IsLdmPartition(partition)) continue;
            VolumeReader reader(disk, partition.offset, partition.length);
            std::vector<uint8_t> boot;
            if (!reader.Read(0, 512, &boot)) continue;
            std::string fileSystem = FileSystemOf(boot);
            if (fileSystem.empty()) continue;
            Volume volume;
            // The letter starts as 0 and stays so until AssignLetters finds one.
            volume.entry = VolumeEntry{0, disk, partition.partitionNumber, partition.offset, partition.length, fileSystem};
            volume.identity = IdentityOf(partition, signature);
            // The count is read before it is raised, so the first volume with an identity gets
            // occurrence 0 and the next one 1.
            volume.guid = GuidFor(volume.identity, seen[IdentityKey(volume.identity)]++);
            volumes.push_back(std::move(volume));
        }
    }
    return volumes;
}

// Gives every volume its recorded letter and new volumes the lowest free letters.
void AssignLetters(MountTable& table) {
    HKEY key = nullptr;
    bool haveKey = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, KEY_READ, &key) == ERROR_SUCCESS;
    std::map<std::string, std::vector<char>> recorded;  // identity bytes -> letters, in order
    std::set<char> reserved;
    // Every recorded letter is reserved, including one whose volume is absent now, so that volume
    // finds its letter free when it returns. A and B are not looked at and not handed out.
    for (char letter = 'C'; letter <= 'Z' && haveKey; ++letter) {
        if (auto identity = ReadRecord(key, LetterValueName(letter))) {
            recorded[IdentityKey(*identity)].push_back(letter);
            reserved.insert(letter);
        }
    }
    std::vector<bool> known(table.volumes.size(), false);
    for (size_t i = 0; i < table.volumes.size(); ++i) {
        Volume& volume = table.volumes[i];
        // A GUID record without a letter record marks a volume whose letter was removed. Being
        // known, it is passed over when new letters are given out.
        known[i] = haveKey && ReadRecord(key, GuidValueName(volume)).has_value();
        // Volumes that share an identity take its recorded letters one after the other, in scan
        // order, and each letter is used up once taken.
        auto& letters = recorded[IdentityKey(volume.identity)];
        if (!letters.empty()) {
            volume.entry.letter = letters.front();
            letters.erase(letters.begin());
            known[i] = true;
        }
    }
    if (haveKey) RegCloseKey(key);
    for (const auto& [letter, links] : table.defined)
        if (!links.empty()) reserved.insert(letter);
    // New letters wait until all recorded ones are placed. If C: is recorded for an absent disk
    // and D: for a present one, a new volume gets E:. Letters with session links are avoided as
    // well, since the link would hide the volume.
    for (size_t i = 0; i < table.volumes.size(); ++i) {
        Volume& volume = table.volumes[i];
        if (!known[i]) {
            for (char letter = 'C'; letter <= 'Z'; ++letter) {
                if (reserved.count(letter)) continue;
                volume.entry.letter = letter;
                reserved.insert(letter);
                WriteRecord(LetterValueName(letter), volume.identity);
                break;
            }
        }
        WriteRecord(GuidValueName(volume), volume.identity);
    }
}

// The caller must hold the table's mutex. The device names are set after the volumes are found,
// because the numbers are looked up by GUID.
void ScanLocked(MountTable& table) {
    table.volumes = FindVolumes();
    for (Volume& volume : table.volumes) {
        // A GUID seen earlier in the session keeps its number, and a new one gets the map's size
        // plus one. Entries are not removed by a rescan, so a number is not passed on to another
        // volume.
        auto [it, inserted] = table.deviceNumbers.try_emplace(volume.guid, static_cast<int>(table.deviceNumbers.size()) + 1);
        volume.device = "\\Device\\HarddiskVolume" + std::to_string(it->second);
    }
    AssignLetters(table);
    table.scanned = true;
}

// The lock is handed back through the parameter, because the returned table and any pointer into
// it may be used only while it is held. The mutex is not recursive, so a caller holding the lock
// must not call this or a lookup that uses it again.
MountTable& ScannedTable(std::unique_lock<std::mutex>& lock) {
    MountTable& table = TheMountTable();
    lock = std::unique_lock(table.mutex);
    if (!table.scanned) ScanLocked(table);
    return table;
}

// The target of a letter's DOS device link, if it has one.
std::optional<std::string> LinkTarget(const MountTable& table, char letter) {
    // The newest session link decides. When all links of a letter have been removed, its list may
    // remain as an empty one, and the search goes on to the volume's own link.
    auto defined = table.defined.find(letter);
    if (defined != table.defined.end() && !defined->second.empty()) return defined->second.back();
    if (table.unlinked.count(letter)) return std::nullopt;
    for (const Volume& volume : table.volumes)
        if (volume.entry.letter == letter) return volume.device;
    return std::nullopt;
}

// "\Device\Harddisk<d>\Partition<n>" (lower case): the disk and partition number, when the text is one.
bool ParsePartitionDevice(const std::string& lower, int* disk, int* partition) {
    int used = 0;
    // %n stores how many characters were consumed and does not add to the result of sscanf.
    // Comparing it with the length refuses trailing text, such as "partition2x".
    return std::sscanf(lower.c_str(), "\\device\\harddisk%d\\partition%d%n", disk, partition, &used) == 2 &&
           used == static_cast<int>(lower.size());
}

// The search goes through the link's target, not the recorded letter, so a session link can lead a
// letter to another volume. A letter linked to something that is no listed volume gives null. The
// pointer leads into table.volumes and does not survive a rescan.
const Volume* VolumeOfLetter(const MountTable& table, char letter) {
    auto target = LinkTarget(table, letter);
    if (!target) return nullptr;
    std::string wanted = LowerText(*target);
    int disk = -1, partition = -1;
    bool partitionDevice = ParsePartitionDevice(wanted, &disk, &partition);
    for (const Volume& volume : table.volumes) {
        if (LowerText(volume.device) == wanted || LowerText("\\??\\Volume" + volume.guid) == wanted) return &volume;
        // A raw link to a partition device leads to the volume on that partition.
        if (partitionDevice && partition > 0 && volume.entry.disk == disk && volume.entry.partitionNumber == partition)
            return &volume;
    }
    return nullptr;
}

// Case and one trailing backslash are ignored, and both the "\\?\" and "\\.\" forms are accepted.
// The rest must equal the GUID exactly, so a path below the volume is not matched.
Volume* VolumeNamed(MountTable& table, const std::string& name) {
    std::string text = LowerText(name);
    if (!text.empty() && text.back() == '\\') text.pop_back();
    for (const char* prefix : {"\\\\?\\volume", "\\\\.\\volume"}) {
        if (text.rfind(prefix, 0) != 0) continue;
        std::string guid = text.substr(std::strlen(prefix));
        for (Volume& volume : table.volumes)
            if (volume.guid == guid) return &volume;
    }
    return nullptr;
}

// "X:", "X:\" or "X:/" (and, when allowed, "X:\anything"): the upper-case letter, else 0.
char LetterOf(const char* path, bool requireRoot, bool allowLonger) {
    // The tests run left to right and stop at the first failure, so a short string is not read
    // past its NUL.
    if (!path || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') return 0;
    bool root = path[2] == '\\' || path[2] == '/';
    if (requireRoot && !root) return 0;
    // Without allowLonger only "c:", "c:\" and "c:/" pass, each giving 'C'; "c:\dir" needs
    // allowLonger.
    if (!allowLonger && path[2] != '\0' && !(root && path[3] == '\0')) return 0;
    return UpperChar(path[0]);
}

// The copy carries the letter by which the volume was reached, which differs from the recorded one
// when a session link leads there.
VolumeEntry EntryFor(const Volume& volume, char letter) {
    VolumeEntry entry = volume.entry;
    entry.letter = letter;
    return entry;
}

// The volume a root names ("X:\" or a volume GUID path); copies it out under the table's lock.
std::optional<VolumeEntry> VolumeOfRoot(const char* root, bool allowLonger) {
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    if (char letter = LetterOf(root, true, allowLonger)) {
        const Volume* volume = VolumeOfLetter(table, letter);
        if (volume) return EntryFor(*volume, letter);
        return std::nullopt;
    }
    if (root) {
        if (Volume* volume = VolumeNamed(table, root)) return EntryFor(*volume, volume->entry.letter);
    }
    return std::nullopt;
}

// Works on a copy of the entry and opens the disk itself, so the table's lock is not needed during
// slow reads. With wantFree false the allocation map is not walked.
bool ReadFacts(const VolumeEntry& volume, bool wantFree, VolumeFacts* facts) {
    VolumeReader reader(volume.disk, volume.offset, volume.length);
    std::vector<uint8_t> boot;
    if (!reader.Read(0, 512, &boot)) return false;
    if (volume.fileSystem == "NTFS") return NtfsFacts(reader, boot, wantFree, facts);
    return FatFacts(reader, boot, volume.fileSystem == "FAT32", wantFree, facts);
}

// A null buffer means that the caller does not want the text and counts as success. The size
// includes the NUL, so "DATA" needs 5; when it does not fit, nothing is written.
bool CopyText(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer) return true;
    if (text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// Session links, hidden letters and device numbers are dropped along with the volumes, and the
// next access scans again. The registry records are left alone.
void ResetVolumes() {
    MountTable& table = TheMountTable();
    std::lock_guard lock(table.mutex);
    table.scanned = false;
    table.volumes.clear();
    table.defined.clear();
    table.unlinked.clear();
    table.deviceNumbers.clear();
}

void OnLayoutChanged(int) {
    // Letters live in the registry store, so reading every disk again keeps them for the volumes
    // that are still there; the session's DOS device links stay.
    MountTable& table = TheMountTable();
    // The table is locked directly because ScannedTable would scan first if nothing had been
    // scanned yet, and the disks would be read twice.
    std::lock_guard lock(table.mutex);
    ScanLocked(table);
}

std::optional<VolumeEntry> LookupVolume(char letter) {
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    char upper = UpperChar(letter);
    if (const Volume* volume = VolumeOfLetter(table, upper)) return EntryFor(*volume, upper);
    return std::nullopt;
}

std::optional<VolumeEntry> LookupVolumeByName(const std::string& name) {
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    if (Volume* volume = VolumeNamed(table, name)) return EntryFor(*volume, volume->entry.letter);
    return std::nullopt;
}

}  // namespace win32::layer

using namespace win32::layer;

DWORD GetLogicalDrives() {
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    DWORD mask = 0;
    // Bit 0 stands for A:, so C: and D: give 0xC. A letter counts as soon as it has a link, even
    // if the link leads to no listed volume.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (LinkTarget(table, letter)) mask |= 1u << (letter - 'A');
    SetLastError(ERROR_SUCCESS);
    return mask;
}

DWORD GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer) {
    DWORD mask = GetLogicalDrives();
    std::string strings;
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        strings += static_cast<char>('A' + i);
        strings += ":\\";
        strings.push_back('\0');
    }
    // When the buffer is missing or too small, the result is the size needed including the final
    // NUL; on success it leaves that NUL out. For C: and D: these are 9 and 8.
    if (!lpBuffer || nBufferLength < strings.size() + 1) return static_cast<DWORD>(strings.size() + 1);
    std::memcpy(lpBuffer, strings.data(), strings.size());
    lpBuffer[strings.size()] = '\0';
    return static_cast<DWORD>(strings.size());
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    char letter = LetterOf(lpRootPathName, false, false);
    if (letter) return LookupVolume(letter) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
    if (lpRootPathName && LookupVolumeByName(lpRootPathName)) return DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    if (lpRootPathName && LetterOf(lpRootPathName, false, false) && !LetterOf(lpRootPathName, true, false))
        return FailWith(ERROR_INVALID_NAME);  // "X:" without its backslash is not a root
    auto volume = VolumeOfRoot(lpRootPathName, false);
    if (!volume) return FailWith(ERROR_PATH_NOT_FOUND);
    VolumeFacts facts;
    if (!ReadFacts(*volume, false, &facts)) return FailWith(ERROR_UNRECOGNIZED_VOLUME);
    if (!CopyText(facts.label, lpVolumeNameBuffer, nVolumeNameSize) ||
        !CopyText(volume->fileSystem, lpFileSystemNameBuffer, nFileSystemNameSize))
        return FailWith(ERROR_MORE_DATA);
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = facts.serial;
    if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags) {
        // Case-preserved and Unicode names on both; NTFS also case-sensitive search, ACLs and
        // compression (FILE_CASE_SENSITIVE_SEARCH ... FILE_FILE_COMPRESSION).
        *lpFileSystemFlags = volume->fileSystem == "NTFS" ? 0x0000001Fu : 0x00000006u;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    uint64_t total = 0, freeBytes = 0, available = 0;
    // Drive paths and names starting with two backslashes are looked up among the volumes. Other
    // paths go to the host's file system, with null or empty meaning the current directory.
    if (LetterOf(lpDirectoryName, false, true) || (lpDirectoryName && std::strncmp(lpDirectoryName, "\\\\", 2) == 0)) {
        auto volume = VolumeOfRoot(lpDirectoryName, true);
        // A bare "D:" fails the first lookup, which requires a root, so it is tried again as
        // "D:\".
        if (!volume && LetterOf(lpDirectoryName, false, false)) {
            std::string root = std::string(lpDirectoryName, 2) + "\\";
            volume = VolumeOfRoot(root.c_str(), false);
        }
        if (!volume) return FailWith(ERROR_PATH_NOT_FOUND);
        VolumeFacts facts;
        // Free space comes from the FAT or from NTFS's $Bitmap; a volume whose allocation map
        // cannot be read reports no free space rather than a guess.
        ReadFacts(*volume, true, &facts);
        total = volume->length;
        freeBytes = available = facts.freeBytes;
    } else {
        struct statvfs info {};
        if (::statvfs(lpDirectoryName && *lpDirectoryName ? lpDirectoryName : ".", &info) != 0) {
            int error = errno;
            return FailWith(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
        }
        // statvfs counts blocks in units of f_frsize. f_bavail leaves out blocks reserved for
        // privileged users, so the caller's share can be smaller than the free total.
        total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
        freeBytes = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
        available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = available;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = freeBytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    std::string result;
    {
        std::unique_lock<std::mutex> lock;
        MountTable& table = ScannedTable(lock);
        if (!lpDeviceName) {
            for (char letter = 'A'; letter <= 'Z'; ++letter) {
                if (!LinkTarget(table, letter)) continue;
                result += std::string(1, letter) + ":";
                result.push_back('\0');
            }
        } else {
            char letter = LetterOf(lpDeviceName, false, false);
            // Only the exact form "X:" names a device; "X:\" passes LetterOf but is refused here.
            auto target = letter && lpDeviceName[2] == '\0' ? LinkTarget(table, letter) : std::nullopt;
            if (!target) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return 0;
            }
            result = *target;
            result.push_back('\0');
        }
    }
    // This second NUL closes the list, and the returned length counts both. A target of 23
    // characters, such as "\Device\HarddiskVolume1", gives 25.
    result.push_back('\0');
    if (!lpTargetPath || ucchMax < result.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, result.data(), result.size());
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result.size());
}

BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
    char letter = LetterOf(lpDeviceName, false, false);
    if (!letter || lpDeviceName[2] != '\0') return FailWith(ERROR_INVALID_PARAMETER);
    std::string target = lpTargetPath ? lpTargetPath : "";
    if (!target.empty() && !(dwFlags & DDD_RAW_TARGET_PATH)) target = "\\??\\" + target;
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    // The lookup creates an empty list for a letter that had none, which is why readers of defined
    // also test for emptiness.
    auto& links = table.defined[letter];
    if (!(dwFlags & DDD_REMOVE_DEFINITION)) {
        if (target.empty()) return FailWith(ERROR_INVALID_PARAMETER);
        links.push_back(target);
        return TRUE;
    }
    bool exact = (dwFlags & DDD_EXACT_MATCH_ON_REMOVE) && !target.empty();
    // The search runs from the newest link back, so a removal without an exact match takes away
    // the link now in force and uncovers the one before it.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (exact && LowerText(*it) != LowerText(target)) continue;
        // A reverse iterator's base lies one element further on, so stepping once and taking the
        // base gives the element itself. The erase invalidates the iterators, hence the immediate
        // return.
        links.erase(std::next(it).base());
        return TRUE;
    }
    // No link of its own: the volume's link of that letter goes (its recorded letter stays).
    auto implicit = LinkTarget(table, letter);
    if (implicit && (!exact || LowerText(*implicit) == LowerText(target))) {
        table.unlinked.insert(letter);
        return TRUE;
    }
    return FailWith(ERROR_FILE_NOT_FOUND);
}

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR lpszVolumeMountPoint, LPSTR lpszVolumeName, DWORD cchBufferLength) {
    if (!lpszVolumeMountPoint || !lpszVolumeName) return FailWith(ERROR_INVALID_PARAMETER);
    std::string point = lpszVolumeMountPoint;
    if (point.empty() || point.back() != '\\') return FailWith(ERROR_INVALID_NAME);  // mount points end with '\'
    std::string name;
    {
        std::unique_lock<std::mutex> lock;
        MountTable& table = ScannedTable(lock);
        if (char letter = LetterOf(point.c_str(), true, false)) {
            if (const Volume* volume = VolumeOfLetter(table, letter)) name = volume->VolumeName();
        } else if (Volume* volume = VolumeNamed(table, point)) {
            name = volume->VolumeName();
        }
    }
    if (name.empty()) return FailWith(ERROR_FILE_NOT_FOUND);
    if (cchBufferLength < kVolumeNameLength + 1) return FailWith(kErrorFilenameTooLong);
    std::memcpy(lpszVolumeName, name.c_str(), name.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetVolumeMountPointA(LPCSTR lpszVolumeMountPoint, LPCSTR lpszVolumeName) {
    if (!lpszVolumeMountPoint || !lpszVolumeName) return FailWith(ERROR_INVALID_PARAMETER);
    char letter = LetterOf(lpszVolumeMountPoint, true, false);
    if (!letter || lpszVolumeMountPoint[2] != '\\') return FailWith(ERROR_INVALID_NAME);  // only drive letters here
    std::string name = lpszVolumeName;
    if (name.empty() || name.back() != '\\') return FailWith(ERROR_INVALID_NAME);
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    Volume* volume = VolumeNamed(table, name);
    if (!volume) return FailWith(ERROR_FILE_NOT_FOUND);
    // Asking for the letter that the volume already has succeeds without writing anything. This
    // must come first, since the volume's own link would otherwise make the letter look taken.
    if (volume->entry.letter == letter && !table.unlinked.count(letter)) return TRUE;
    if (LinkTarget(table, letter)) return FailWith(kErrorDirNotEmpty);
    if (volume->entry.letter) return FailWith(ERROR_INVALID_PARAMETER);  // one drive letter per volume
    volume->entry.letter = letter;
    table.unlinked.erase(letter);
    // Both records are written so that the next scan finds the letter again and recognizes the
    // volume.
    WriteRecord(LetterValueName(letter), volume->identity);
    WriteRecord(GuidValueName(*volume), volume->identity);
    return TRUE;
}

BOOL DeleteVolumeMountPointA(LPCSTR lpszVolumeMountPoint) {
    char letter = LetterOf(lpszVolumeMountPoint, true, false);
    if (!letter || lpszVolumeMountPoint[2] != '\\') return FailWith(ERROR_INVALID_NAME);
    std::unique_lock<std::mutex> lock;
    MountTable& table = ScannedTable(lock);
    for (Volume& volume : table.volumes) {
        if (volume.entry.letter != letter) continue;
        // Only the letter record is deleted. The GUID record stays, and through it AssignLetters
        // recognizes the volume and does not give it a new letter on the next scan.
        volume.entry.letter = 0;
        table.unlinked.erase(letter);
        DeleteRecord(LetterValueName(letter));
        return TRUE;
    }
    // A letter recorded for a volume that is not here any more: forget the record.
    HKEY key = nullptr;
    bool recorded = false;
    // As long as such a record exists, AssignLetters keeps the letter reserved, so deleting it is
    // what frees the letter for new volumes.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        recorded = ReadRecord(key, LetterValueName(letter)).has_value();
        RegCloseKey(key);
    }
    if (!recorded) return FailWith(ERROR_FILE_NOT_FOUND);
    DeleteRecord(LetterValueName(letter));
    return TRUE;
}

namespace {
std::mutex g_labelWriterMutex;
win32::VolumeLabelWriter g_labelWriter;
}  // namespace

// An empty writer is allowed and makes SetVolumeLabelA answer ERROR_NOT_SUPPORTED.
void win32::SetVolumeLabelWriter(VolumeLabelWriter writer) {
    std::lock_guard lock(g_labelWriterMutex);
    g_labelWriter = std::move(writer);
}

BOOL SetVolumeLabelA(LPCSTR lpRootPathName, LPCSTR lpVolumeName) {
    if (lpRootPathName && LetterOf(lpRootPathName, false, false) && !LetterOf(lpRootPathName, true, false))
        return FailWith(ERROR_INVALID_NAME);  // "X:" without its backslash is not a root
    auto volume = VolumeOfRoot(lpRootPathName, false);
    if (!volume) return FailWith(ERROR_PATH_NOT_FOUND);
    win32::VolumeLabelWriter writer;
    {
        std::lock_guard lock(g_labelWriterMutex);
        // The writer is copied and called after the lock is released, so a slow write does not
        // block SetVolumeLabelWriter, and a writer that calls it does not deadlock.
        writer = g_labelWriter;
    }
    if (!writer) return FailWith(ERROR_NOT_SUPPORTED);
    const auto& disks = ConfiguredDisks();
    // The volume is a copy taken earlier, so its disk number is checked against the disk list
    // before it is used as an index.
    if (volume->disk < 0 || static_cast<size_t>(volume->disk) >= disks.size()) return FailWith(ERROR_PATH_NOT_FOUND);
    if (disks[static_cast<size_t>(volume->disk)].readOnly) return FailWith(ERROR_WRITE_PROTECT);
    // The writer receives the partition's byte offset, the disk's sector size and the file system
    // name. A null label is passed on as an empty one.
    if (!writer(volume->disk, volume->offset, disks[static_cast<size_t>(volume->disk)].bytesPerSector,
                volume->fileSystem, lpVolumeName ? lpVolumeName : ""))
        return FailWith(ERROR_WRITE_FAULT);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
