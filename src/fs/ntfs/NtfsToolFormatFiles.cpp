// Format: the system files 0 to 26 of a new volume, their security descriptors, the boot sector and
// the final, protected write of the records (and of their mirror).
#include <cstdlib>
#include <cstring>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"

namespace {

// The 0x06 combines the hidden and system file attributes. The next two bits appear only in the
// attributes of standard information and file names, while the kRecord values are flags of the
// record header; the two sets are not interchangeable.
constexpr uint32_t kHiddenSystem = 0x06;
constexpr uint32_t kViewIndex = 0x20000000;
constexpr uint32_t kDirectory = 0x10000000;
constexpr uint16_t kRecordInUse = 0x1, kRecordDirectory = 0x2, kRecordFlag4 = 0x4, kRecordViewIndex = 0x8;

// A file reference keeps the record number in the low 48 bits and the sequence number in the top
// 16. Shift binds tighter than or, so Ref(5, 5) gives 0x0005000000000005.
uint64_t Ref(uint64_t record, uint64_t sequence) { return record | sequence << 48; }

// An access-allowed ACE; returns its size.
uint32_t PutAce(uint8_t* at, uint8_t flags, uint32_t mask, uint32_t a, int64_t b = -1) {
    // The size is stored last because it depends on the SID just written: 8 + 12 = 20 bytes with
    // one sub-authority, 8 + 16 = 24 with two. Callers either advance by the returned size or rely
    // on these two numbers for fixed offsets. Leaving b at -1 selects the short form.
    at[0] = 0;
    at[1] = flags;
    le::Put32(at + 4, mask);
    const uint16_t size = static_cast<uint16_t>(8 + ntfs_format_put_sid(at + 8, a, b));
    le::Put16(at + 2, size);
    return size;
}

// The control word 0x8004 means self-relative with a DACL present, and the DACL is expected at
// 0x14, directly after this 20-byte header. The SACL offset at 12 is not written, so the buffer
// must be zeroed beforehand.
void PutDescriptorHeader(uint8_t* sd, uint32_t owner, uint32_t group) {
    sd[0] = 1;
    le::Put16(sd + 2, 0x8004);
    le::Put32(sd + 4, owner);
    le::Put32(sd + 8, group);
    le::Put32(sd + 16, 0x14);
}

// The size must cover the header, the ACEs and any slack after them, because the owner SID is
// placed right behind the ACL. Nothing here checks it against the ACEs that the caller writes.
void PutAclHeader(uint8_t* acl, uint16_t size, uint16_t count) {
    acl[0] = 2;
    le::Put16(acl + 2, size);
    le::Put16(acl + 4, count);
}

// The hash of a self-relative descriptor: each 32-bit word added after a rotation by 3.
uint32_t DescriptorHash(const uint8_t* sd, uint32_t length) {
    // Bytes after the last whole word do not count. The words 1 and 2 hash to 1 and then to (1
    // rotated to 8) + 2 = 10.
    uint32_t hash = 0;
    for (uint32_t at = 0; at + 4 <= length; at += 4) hash = ((hash << 3) | (hash >> 29)) + le::U32(sd + at);
    return hash;
}

// The signed size field of the boot sector: clusters when the unit is at least a cluster, else
// -log2(bytes); 0 when the size cannot be written that way.
bool SizeField(uint32_t bytes, uint32_t cluster, int8_t* out) {
    // With 4,096-byte clusters, a 4,096-byte index record gives 1, while a 1,024-byte MFT record
    // takes the other branch and gives -10, stored as 0xF6. The output is written even when the
    // result is false, so it may be used only after checking the result.
    if (bytes >= cluster) {
        *out = static_cast<int8_t>(bytes / cluster);
        // The limit of 64 also keeps the count positive in a signed byte, where a negative value
        // would be read as a power of two.
        return bytes / cluster <= 64;
    }
    // The number of leading zeros is undefined for 0, so the size must not be zero. For 1,024 it
    // is 21, which gives 10 bits.
    const int bits = 31 - __builtin_clz(bytes);
    *out = static_cast<int8_t>(-bits);
    // The exponent is exact only for a power of two; other sizes are refused instead of being
    // rounded down.
    return (1u << bits) == bytes;
}

}  // namespace

// Writes S-1-5-a, or S-1-5-a-b when b is not negative, and returns its length. S-1-5-18 takes 12
// bytes and S-1-5-32-544 takes 16; the descriptor layouts below are computed from these lengths.
uint32_t ntfs_format_put_sid(uint8_t* at, uint32_t a, int64_t b) {
    at[0] = 1;
    at[1] = b < 0 ? 1 : 2;
    std::memset(at + 2, 0, 6);
    // The authority is a six-byte big-endian number, so its value 5 goes into the last byte,
    // unlike the little-endian sub-authorities that follow.
    at[7] = 5;
    le::Put32(at + 8, a);
    if (b >= 0) le::Put32(at + 12, static_cast<uint32_t>(b));
    return b < 0 ? 12 : 16;
}

// The result points into m_descriptor, which the next descriptor build overwrites, so it must be
// consumed before then. The layout is a 0x14-byte header, a 4,096-byte ACL up to 0x1014, and two
// 12-byte SIDs at 0x1014 and 0x1020, ending at 0x102C = 4,140.
const uint8_t* CNtfsTool::BuildRootSecurityDescriptor(uint32_t* length) {
    m_descriptor.assign(4140, 0);
    uint8_t* sd = m_descriptor.data();
    PutDescriptorHeader(sd, 0x1014, 0x1020);
    PutAclHeader(sd + 0x14, 4096, 8);
    uint8_t* at = sd + 0x1C;
    // Each principal gets two entries: flags 0 apply to the root itself, and flags 0x0B (object
    // inherit, container inherit, inherit only) apply only to what is created below it. The eight
    // ACEs take 176 bytes; the rest of the ACL stays zero.
    at += PutAce(at, 0x00, 0x001F01FF, 32, 544);
    at += PutAce(at, 0x0B, 0x10000000, 32, 544);
    at += PutAce(at, 0x00, 0x001F01FF, 18);
    at += PutAce(at, 0x0B, 0x10000000, 18);
    at += PutAce(at, 0x00, 0x001301BF, 11);
    at += PutAce(at, 0x0B, 0xE0010000, 11);
    at += PutAce(at, 0x00, 0x001200A9, 32, 545);
    PutAce(at, 0x0B, 0xA0000000, 32, 545);
    ntfs_format_put_sid(sd + 0x1014, 18);
    ntfs_format_put_sid(sd + 0x1020, 18);
    *length = 4140;
    return sd;
}

// Shares m_descriptor with the root descriptor, so an earlier returned pointer is no longer
// usable. A negative n means no descriptor: null with length 0.
const uint8_t* CNtfsTool::BuildSystemFileDescriptor(int n, uint32_t* length) {
    if (n < 0) {
        *length = 0;
        return nullptr;
    }
    m_descriptor.assign(100, 0);
    uint8_t* sd = m_descriptor.data();
    // Records 4 and 7 get read access only; the others that come here get read and write.
    const uint32_t mask = n == 4 || n == 7 ? 0x00120089 : 0x0012019F;
    PutDescriptorHeader(sd, 0x48, 0x54);
    // The size 0x34 is the 8-byte header plus ACEs of 20 and 24 bytes. It puts the owner at 0x14 +
    // 0x34 = 0x48 and the group 12 bytes later at 0x54; changing an ACE moves all of these
    // offsets.
    PutAclHeader(sd + 0x14, 0x34, 2);
    PutAce(sd + 0x1C, 0, mask, 18);
    PutAce(sd + 0x1C + 0x14, 0, mask, 32, 544);
    ntfs_format_put_sid(sd + 0x48, 18);
    ntfs_format_put_sid(sd + 0x54, 32, 544);
    *length = 100;
    return sd;
}

// Builds the two shared descriptors that records name by security id: 0x100 grants read, 0x101
// read and write. The buffer must hold kNtfsSdsSize bytes. Each entry is a 0x14-byte header plus a
// 0x68-byte descriptor, 0x7C in all, and starts at a multiple of 0x80.
void CNtfsTool::BuildSdsData(uint8_t* buffer) {
    std::memset(buffer, 0, kNtfsSdsSize);
    const uint32_t masks[2] = {0x00120089, 0x0012019F};
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t* entry = buffer + 0x80 * i;
        uint8_t* sd = entry + 0x14;
        // Here the owner is S-1-5-32-544 with 16 bytes rather than S-1-5-18 with 12, so the group
        // starts at 0x58 and the descriptor ends at 0x68.
        PutDescriptorHeader(sd, 0x48, 0x58);
        PutAclHeader(sd + 0x14, 0x34, 2);
        PutAce(sd + 0x1C, 0, masks[i], 18);
        PutAce(sd + 0x1C + 0x14, 0, masks[i], 32, 544);
        ntfs_format_put_sid(sd + 0x48, 32, 544);
        ntfs_format_put_sid(sd + 0x58, 32, 544);
        // The hash covers the descriptor alone, without the entry header, and must be taken after
        // the SIDs are in place.
        le::Put32(entry, DescriptorHash(sd, 0x68));
        le::Put32(entry + 4, 0x100 + i);
        // The entry stores its own offset in the stream: 0 for the first and 0x80 for the second.
        le::Put64(entry + 8, 0x80 * i);
        le::Put32(entry + 16, 0x7C);
        // $SDS keeps a second copy of each entry 0x40000 bytes further on. The copy is made after
        // the header is filled, and its stored offset still names the first copy.
        std::memcpy(buffer + 0x40000 + 0x80 * i, entry, 0x7C);
    }
}

// Returns 1 on success, although the attribute helpers it calls return 0 for success. The root's
// index block must already exist, since the name is linked into it. The reference Ref(3, 3)
// matches the sequence number that CreateSystemFiles gives record 3.
int CNtfsTool::CreateVolumeFile(uint8_t* record, uint64_t rootRef, uint16_t volumeFlags, const char* label) {
    uint32_t length = 0;
    if (CreateHardLink(m_format.indexBlock.data(), rootRef, record, Ref(3, 3), 0, 0, kHiddenSystem, 0, 0, "$Volume",
                       3) != 0)
        return 0;
    const uint8_t* sd = BuildSystemFileDescriptor(3, &length);
    // A null label is passed with length 0. The last arguments, 3 and 1, make the volume version
    // 3.1.
    if (AddSecurityDescriptor(record, sd, length) != 0 || AddData(record, nullptr, 0, 0, nullptr, 0) != 0 ||
        AddVolumeName(record, label, label ? static_cast<int>(std::strlen(label)) : 0) != 0 ||
        AddVolumeInformation(record, volumeFlags, 3, 1) != 0)
        return 0;
    return 1;
}

// The boot sector's fields over the template, in an 8,192-byte buffer; false when a size field
// cannot be written or the sector does not pass the engine's own check.
bool CNtfsTool::BuildBootSector(const uint8_t* bootTemplate, uint32_t sectorSize, uint32_t clusterSize,
                                std::vector<uint8_t>* out) {
    const NtfsVolumeRecord* vol = m_format.volume;
    std::vector<uint8_t>& boot = *out;
    // The buffer is cleared and the template copied in first, so that the geometry fields below
    // replace the template's values.
    boot.assign(kNtfsBootDataSize, 0);
    std::memcpy(boot.data(), bootTemplate, kNtfsBootTemplateSize);
    uint8_t* b = boot.data();
    le::Put16(b + 0x0B, static_cast<uint16_t>(sectorSize));
    // CheckGeometry limits a cluster to 128 sectors, so the quotient fits this byte; 4,096-byte
    // clusters of 512-byte sectors give 8.
    b[0x0D] = static_cast<uint8_t>(clusterSize / sectorSize);
    b[0x15] = 0xF8;
    le::Put16(b + 0x18, static_cast<uint16_t>(m_format.sectorsPerTrack));
    le::Put16(b + 0x1A, static_cast<uint16_t>(m_format.heads));
    // These narrowing casts lose nothing after CheckGeometry, which refuses a start sector above
    // 2^32-1 and track or head counts above 65,535.
    le::Put32(b + 0x1C, static_cast<uint32_t>(m_format.startSector));
    b[0x24] = 0x80;
    b[0x26] = 0x80;
    // The volume's own sectors: the backup boot sector lies just past them.
    le::Put64(b + 0x28, m_format.volumeSectors);
    le::Put64(b + 0x30, static_cast<uint64_t>(m_format.mftLcn));
    le::Put64(b + 0x38, static_cast<uint64_t>(m_format.mirrorLcn));
    int8_t perRecord = 0, perIndex = 0;
    if (!SizeField(vol->mftRecordSize, clusterSize, &perRecord) || !SizeField(vol->indexRecordSize, clusterSize, &perIndex))
        return false;
    b[0x40] = static_cast<uint8_t>(perRecord);
    b[0x44] = static_cast<uint8_t>(perIndex);
    // Two separate statements fix the order of the draws. The serial number takes 15 random bits
    // into each 32-bit half.
    const uint32_t high = static_cast<uint32_t>(std::rand() & 0x7FFF);
    const uint32_t low = static_cast<uint32_t>(std::rand() & 0x7FFF);
    le::Put64(b + 0x48, uint64_t{high} << 32 | low);
    le::Put32(b + 0x50, 0);
    return ntfs_boot_sector_is_valid(b) != 0;
}

// Protects every laid-out record with its current update sequence number and writes the records to
// the MFT and the first of them to $MFTMirr, so that the mirror matches the MFT it copies.
bool CNtfsTool::WriteFinalRecords() {
    // This must run once, after the last change to a record. A second pass would save the sequence
    // numbers already standing at the sector ends as if they were data, and the original bytes
    // would be lost.
    const NtfsVolumeRecord* vol = m_format.volume;
    const uint32_t recordSize = vol->mftRecordSize;
    const uint32_t records = static_cast<uint32_t>(m_format.mftSize / recordSize);
    uint8_t* buffer = m_format.mftBuffer.data();
    for (uint32_t r = 0; r < records; ++r) {
        uint8_t* record = buffer + uint64_t{r} * recordSize;
        const uint16_t usaOffset = le::U16(record + 4), count = le::U16(record + 6);
        // The array holds the sequence number plus one saved word per 512 bytes, so a 1,024-byte
        // record needs a count of 3. A count of 0 wraps in the unsigned subtraction and is refused
        // too. The array must also be aligned and lie inside the record.
        if (usaOffset & 1 || usaOffset + 2u * count > recordSize || count - 1u != recordSize / 512) return false;
        const uint16_t usn = le::U16(record + usaOffset);
        for (uint32_t i = 1; i < count; ++i) {
            // The last two bytes of each 512-byte block are saved in the array before the sequence
            // number replaces them; the reverse order would destroy them.
            uint8_t* end = record + i * 512 - 2;
            std::memcpy(record + usaOffset + 2 * i, end, 2);
            le::Put16(end, usn);
        }
    }
    const HANDLE disk = vol->diskHandle;
    const int64_t mftBytes = m_format.mftSize;
    // The mirror is written in whole clusters, so with large clusters it holds more than four
    // records. InitBitmaps makes the MFT at least one cluster long, which keeps this length inside
    // the buffer.
    const int64_t mirrorBytes = m_format.mirrorRunlist[0].length * vol->clusterSize;
    g_dwLastError = 0;
    // Both writes take the same protected buffer from its start. The mirror is attempted only when
    // the MFT was written in full; a short write counts as failure.
    if (ntfs_write_raw(disk, m_format.mftLcn * vol->clusterSize, mftBytes, buffer,
                       static_cast<int64_t>(m_format.partitionOffset)) == mftBytes &&
        ntfs_write_raw(disk, m_format.mirrorLcn * vol->clusterSize, mirrorBytes, buffer,
                       static_cast<int64_t>(m_format.partitionOffset)) == mirrorBytes)
        return true;
    ReportEngineMessage("Write sector error in creating NTFS file system.");
    return false;
}

// Returns 1 on success and 0 at the first failure, without undoing what is already on disk. The
// runlists, bitmaps and the MFT buffer must be prepared beforehand. Records are built in memory in
// the order below, because later files are linked into indexes created by earlier steps, and are
// written in final form at the end.
int CNtfsTool::CreateSystemFiles(const uint8_t* bootTemplate, uint64_t sectors, uint32_t sectorSize,
                                 uint32_t clusterSize, uint64_t partitionOffset) {
    NtfsVolumeRecord* vol = m_format.volume;
    m_format.partitionOffset = partitionOffset;
    const uint32_t recordSize = vol->mftRecordSize;
    const int64_t cluster = clusterSize;
    const uint32_t records = static_cast<uint32_t>(m_format.mftSize / recordSize);
    // The fixed record numbers used below go up to 26, and rec() does no bounds check of its own.
    if (records < kNtfsSystemRecords || m_format.mftBuffer.size() < uint64_t{records} * recordSize) return 0;
    uint8_t* buffer = m_format.mftBuffer.data();
    // The pointer is captured once, so mftBuffer must not be resized while records are being
    // built.
    auto rec = [&](uint32_t n) { return buffer + uint64_t{n} * recordSize; };
    auto setFlags = [&](uint32_t n, uint16_t flags) { le::Put16(rec(n) + 0x16, le::U16(rec(n) + 0x16) | flags); };

    for (uint32_t n = 0; n < records; ++n) {
        if (ntfs_mft_record_layout(vol, n, rec(n)) != 0) return 0;
        // The root references built by hand rely on these numbers: record 5 has sequence 5 and
        // record 11 has 11, while 0 and 24 to 26 have 1. Record 0 cannot use its own number, since
        // a sequence of 0 is not a valid one.
        const uint16_t sequence = n == 0 || (n >= 24 && n <= 26) ? 1 : static_cast<uint16_t>(n);
        le::Put16(rec(n) + 0x10, sequence);
    }
    for (uint32_t n = 0; n < kNtfsSystemRecords; ++n) {
        // Records 16 to 23 stay free: they get standard information but neither the in-use flag
        // nor a bitmap bit. The flag and the bit are set together so that they agree; bitmap bytes
        // 0 to 3 become FF, FF, 00 and 07.
        if (n <= 15 || n >= 24) {
            setFlags(n, kRecordInUse);
            m_format.mftBitmap[n / 8] = static_cast<uint8_t>(m_format.mftBitmap[n / 8] | 1u << (n % 8));
        }
        uint32_t attributes = kHiddenSystem, securityId = 0;
        // The ids must match those written by BuildSdsData. Records 3, 4, 5, 7 and 12 to 15 keep
        // id 0 and get a descriptor attribute of their own further down.
        if (n <= 2 || n == 6 || n == 8 || n == 10) securityId = 0x100;
        // The value 0x26 adds the archive bit to hidden and system. Unwanted content indexing adds
        // 0x2000 and compression 0x800, so both together give 0x2826.
        if (n == 5) attributes = 0x26 | (m_format.noContentIndexing ? 0x2000 : 0) | (m_format.compression ? 0x800 : 0);
        if (n == 9) attributes = kViewIndex | kHiddenSystem, securityId = 0x101;
        if (n == 11) securityId = 0x101;
        if (n >= 24) attributes = kViewIndex | 0x26, securityId = 0x101;
        // Checked: a record without its standard information is no file, and a stop request met
        // here must end the format rather than be used up by this insertion.
        if (AddStandardInfo(rec(n), attributes, securityId) != 0) return 0;
    }

    const uint64_t rootRef = Ref(5, 5);
    uint32_t sdLength = 0;
    auto systemDescriptor = [&](uint32_t n) {
        // The descriptor is built in its own statement so that sdLength is set before it is passed
        // on; argument evaluation order would not guarantee that.
        const uint8_t* sd = BuildSystemFileDescriptor(static_cast<int>(n), &sdLength);
        return AddSecurityDescriptor(rec(n), sd, sdLength) == 0;
    };
    auto link = [&](uint32_t n, int64_t allocated, int64_t size, uint32_t attributes, const char* name) {
        // The sequence is read back from the record, so the index entry's reference agrees with
        // the header. Name type 3 marks a name valid as both the Win32 and the DOS name.
        return CreateHardLink(m_format.indexBlock.data(), rootRef, rec(n), Ref(n, le::U16(rec(n) + 0x10)), allocated,
                              size, attributes, 0, 0, name, 3) == 0;
    };

    // 5: the root directory, whose index block every later file is linked into.
    setFlags(5, kRecordDirectory);
    // The root's own name is added directly and not through link(), so its link count of one is
    // set here.
    le::Put16(rec(5) + 0x12, 1);
    if (AddFileName(rec(5), rootRef, 0, 0, kDirectory | kHiddenSystem, 0, 0, ".", 3) != 0) return 0;
    const uint8_t* rootSd = BuildRootSecurityDescriptor(&sdLength);
    if (AddSecurityDescriptor(rec(5), rootSd, sdLength) != 0) return 0;
    if (AddIndexRoot(rec(5), "$I30", 0, AT_FILE_NAME, 0x01, vol->indexRecordSize, sectorSize) != 0) return 0;
    // This fills m_format.indexBlock, which link() and CreateVolumeFile insert into. No file can
    // be linked before it succeeds.
    if (UpgradeToLargeIndex(rec(5), "$I30", 0, &m_format.indexBlock) != 0) return 0;
    {
        // The root also lists itself under ".", with its own reference as parent. An empty result
        // means the name could not be built.
        const std::vector<uint8_t> dot = BuildFileName(rec(5), rootRef, 0, 0, kDirectory | kHiddenSystem, 0, 0, ".", 3);
        if (dot.empty() ||
            InsertFileLinkInDirIndex(m_format.indexBlock.data(), rootRef, dot.data(), static_cast<uint32_t>(dot.size())) != 0)
            return 0;
    }

    // 0 to 2: the MFT, its mirror and the journal on their fixed clusters.
    if (AddDataPositioned(rec(0), nullptr, 0, 0, m_format.mftRunlist, buffer, m_format.mftSize) != 0) return 0;
    // The allocated size is in whole clusters, the real size is not: 27 records of 1,024 bytes are
    // 27,648 bytes, or 28,672 allocated with 4,096-byte clusters.
    if (!link(0, RoundUp(m_format.mftSize, cluster), m_format.mftSize, kHiddenSystem, "$MFT")) return 0;
    if (AddBitmapPositioned(rec(0), nullptr, 0, m_format.mftBitmapRunlist, m_format.mftBitmap.data(),
                            static_cast<int64_t>(m_format.mftBitmap.size())) != 0)
        return 0;
    const int64_t mirrorBytes = m_format.mirrorRunlist[0].length * cluster;
    // The buffer's contents are provisional here, as records are still being filled in.
    // WriteFinalRecords writes the same clusters again once they are complete.
    if (AddDataPositioned(rec(1), nullptr, 0, 0, m_format.mirrorRunlist, buffer, mirrorBytes) != 0) return 0;
    if (!link(1, mirrorBytes, mirrorBytes, kHiddenSystem, "$MFTMirr")) return 0;
    if (AddDataPositioned(rec(2), nullptr, 0, 0, m_format.logFileRunlist, nullptr, m_format.logFileSize) != 0) return 0;
    if (!link(2, m_format.logFileSize, m_format.logFileSize, kHiddenSystem, "$LogFile")) return 0;

    // 3, 4: the volume's name and version, the attribute definitions.
    if (!CreateVolumeFile(rec(3), rootRef, 0, vol->volumeLabel)) return 0;
    if (AddData(rec(4), nullptr, 0, 0, vol->attrDefs, vol->attrDefsLength) != 0) return 0;
    if (!link(4, RoundUp(vol->attrDefsLength, cluster), vol->attrDefsLength, kHiddenSystem, "$AttrDef")) return 0;
    if (!systemDescriptor(4)) return 0;

    // 6: the cluster bitmap, written from the allocation list as it stands.
    const int64_t bitmapLength = m_format.clusterBitmapLength;
    if (InsertNonResidentAttr(rec(6), AT_DATA, nullptr, 0, 0, nullptr, bitmapLength, 1) != 0) return 0;
    if (!link(6, RoundUp(bitmapLength, cluster), bitmapLength, kHiddenSystem, "$Bitmap")) return 0;

    // 7: the boot sectors and the backup in the partition's last sector.
    std::vector<uint8_t> boot;
    if (!BuildBootSector(bootTemplate, sectorSize, clusterSize, &boot)) return 0;
    if (AddDataPositioned(rec(7), nullptr, 0, 0, m_format.bootRunlist, boot.data(), kNtfsBootDataSize) != 0) return 0;
    if (!link(7, RoundUp(kNtfsBootDataSize, cluster), kNtfsBootDataSize, kHiddenSystem, "$Boot")) return 0;
    if (!systemDescriptor(7)) return 0;
    // This takes the partition's full sector count, whereas the boot sector records the smaller
    // volumeSectors, so the backup stays outside the sectors the volume claims.
    if (WriteBackupBootSector(boot.data(), sectors, sectorSize, partitionOffset) != 0) return 0;

    // 8: no bad clusters, a sparse "$Bad" as long as the volume.
    if (AddDataPositioned(rec(8), "$Bad", 0, 0, m_format.badClusterRunlist, nullptr, vol->clusterCount * cluster) != 0 ||
        AddData(rec(8), nullptr, 0, 0, nullptr, 0) != 0 || !link(8, 0, 0, kHiddenSystem, "$BadClus"))
        return 0;

    // 9: the security descriptors and their two views.
    setFlags(9, kRecordViewIndex);
    if (!link(9, 0, 0, kViewIndex | kHiddenSystem, "$Secure")) return 0;
    PageBuffer sds = PageBuffer::Zeroed(kNtfsSdsSize);
    BuildSdsData(sds.data());
    if (AddData(rec(9), "$SDS", 0, 0, sds.data(), kNtfsSdsSize) != 0) return 0;
    // The views sort differently: $SDH by hash and then id (0x12), $SII by id alone (0x10). Both
    // roots must exist before they are filled from the buffer, whose first copy ends at 0x80 +
    // 0x7C = 252.
    if (AddIndexRoot(rec(9), "$SDH", 0, 0, 0x12, vol->indexRecordSize, sectorSize) != 0 ||
        AddIndexRoot(rec(9), "$SII", 0, 0, 0x10, vol->indexRecordSize, sectorSize) != 0 ||
        InitSecureIndexes(sds.data(), 252, rec(9)) != 0)
        return 0;

    // 10, 11: the upper-case table and the $Extend directory.
    PageBuffer upcase = PageBuffer::Zeroed(2 * uint64_t{vol->upcaseLength});
    // The table is stored in little-endian order whatever the host's order is, two bytes per
    // character.
    for (uint32_t i = 0; i < vol->upcaseLength; ++i) le::Put16(upcase.data() + 2 * i, vol->upcase[i]);
    if (AddData(rec(10), nullptr, 0, 0, upcase.data(), static_cast<int64_t>(upcase.size())) != 0) return 0;
    if (!link(10, RoundUp(static_cast<int64_t>(upcase.size()), cluster), static_cast<int64_t>(upcase.size()),
              kHiddenSystem, "$UpCase"))
        return 0;
    setFlags(11, kRecordDirectory);
    if (!link(11, 0, 0, kDirectory | kHiddenSystem, "$Extend")) return 0;
    // The views below are linked into this index root, so it has to be in place before the loop
    // over them.
    if (AddIndexRoot(rec(11), "$I30", 0, AT_FILE_NAME, 0x01, vol->indexRecordSize, sectorSize) != 0) return 0;

    // These records are in use but have no name: an empty data attribute and their own descriptor
    // are all they get beyond standard information.
    for (uint32_t n = 12; n <= 15; ++n)
        if (AddData(rec(n), nullptr, 0, 0, nullptr, 0) != 0 || !systemDescriptor(n)) return 0;

    // 24 to 26: the views of $Extend.
    const struct {
        uint32_t record;
        const char* name;
    } views[] = {{24, "$Quota"}, {25, "$ObjId"}, {26, "$Reparse"}};
    for (const auto& view : views) {
        setFlags(view.record, kRecordFlag4 | kRecordViewIndex);
        // The parent is $Extend, record 11 with sequence 11, so the entry goes into that record's
        // resident index and not into the root's block.
        if (CreateHardLinkResident(rec(11), Ref(11, 11), rec(view.record), Ref(view.record, 1), 0, 0, kViewIndex | 0x26,
                                   0, 0, view.name, 3) != 0)
            return 0;
    }
    // Quota entries sort by a 32-bit id (0x10) and owners by SID (0x11). Both roots must exist
    // before InitQuotaIndexes runs.
    if (AddIndexRoot(rec(24), "$Q", 0, 0, 0x10, vol->indexRecordSize, sectorSize) != 0 ||
        AddIndexRoot(rec(24), "$O", 0, 0, 0x11, vol->indexRecordSize, sectorSize) != 0 || InitQuotaIndexes(rec(24)) != 0)
        return 0;
    if (AddIndexRoot(rec(25), "$O", 0, 0, 0x13, vol->indexRecordSize, sectorSize) != 0) return 0;
    if (AddIndexRoot(rec(26), "$R", 0, 0, 0x13, vol->indexRecordSize, sectorSize) != 0) return 0;

    // Last step, since any later change to a record would miss the update sequence protection.
    return WriteFinalRecords() ? 1 : 0;
}
