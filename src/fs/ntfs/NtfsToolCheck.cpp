// CNtfsTool's structure check: boot sector and its backup, $MFT's bitmap, the header, update
// sequence and attribute headers of every record in use, and the clusters the records use against
// $Bitmap. Only reads; every finding is a line of the engine log.
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/NtfsTool.h"
#include "ondisk/NtfsBootSector.h"

namespace {

// The bytes 46 49 4C 45 read as a little-endian 32-bit number, which is how le::U32 delivers the
// start of a record to CheckFileRecord.
constexpr uint32_t kFileMagic = 0x454C4946;  // "FILE"

// Advances the check's progress from `from`% to `from + 9`% of its total, a tenth of a second apart.
void ProgressStep(int from) {
    for (int i = from; i < from + 10; ++i) {
        // Multiplying before dividing keeps small totals from rounding to zero: with a total of
        // 5000, from = 30 moves the counter from 1500 to 1950.
        g_u64CheckDone = g_u64CheckTotal * static_cast<uint64_t>(i) / 100;
        ntfs_progress_pause(100);
    }
}

// The engine log takes printf formats; %lld needs a long long, and int64_t is a different type on
// some platforms.
long long Ll(int64_t v) { return static_cast<long long>(v); }

// The comparison of the two boot sectors ends before this offset, so the checksum and boot code
// behind it may differ.
constexpr size_t kBootDescriptionEnd = 0x50;  // OEM name, sizes, positions and serial

// The sector just past those the boot sector counts holds the backup boot sector. It must lie on
// the device: a volume that claims more sectors than its device holds is cut short, and the check
// fails (1). A backup that does not describe the same volume is a finding only.
int CheckBackupBootSector(HANDLE disk, const uint8_t* boot, int64_t partitionOffset) {
    const int64_t sectorSize = le::U16(boot + 0x0B);
    // Without a plausible sector size the backup's position cannot be computed, so the backup is
    // passed over and does not fail the check.
    if (sectorSize < 256 || sectorSize > 4096 || !IsPowerOfTwo(sectorSize)) return 0;
    // The count leaves out the backup itself, so it is also the backup's sector number: with 2047
    // sectors of 512 bytes the backup is read at byte 1,048,064 of the volume.
    const uint64_t sectors = le::U64(boot + 0x28);
    // Bounds the product below: 2^48 sectors of 4096 bytes make 2^60, which fits int64_t. The ||
    // in the next condition skips the multiplication for larger counts, which are reported as past
    // the device without a read.
    const bool onDevice = sectors < (1ull << 48);
    std::vector<uint8_t> backup(static_cast<size_t>(sectorSize));
    if (!onDevice || ntfs_read_raw(disk, static_cast<int64_t>(sectors) * sectorSize, sectorSize, backup.data(),
                                   partitionOffset) != sectorSize) {
        ntfs_report_volume_past_device(sectors);
        return 1;
    }
    // Starts behind the three jump bytes, so a different jump instruction is not a mismatch.
    if (std::memcmp(backup.data() + 3, boot + 3, kBootDescriptionEnd - 3) != 0)
        ReportEngineMessage("Boot sector: the backup boot sector does not match the boot sector.\n");
    return 0;
}

// Every cluster the records' runs use against $Bitmap, both ways; a difference is a finding.
void CheckClusterAccounting(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsAllocationCheck check;
    // The comparison needs the bitmap gathered here, so it runs after a result of 0 only; the
    // bitmap is released either way.
    if (ntfs_check_cluster_allocation(vol, &check, partitionOffset) == 0)
        ntfs_compare_cluster_bitmap(vol, &check.bitmap, partitionOffset);
    ntfs_bitmap_release(&check.bitmap);
}

}  // namespace

// Frees what LoadMftRunlists and LoadMftBitmap left in the members. Clearing the pointers makes
// GetMftBitmapBit answer -1 afterwards instead of reading freed memory.
void CNtfsTool::ReleaseCheckState() {
    ntfs_free(m_checkMftBitmap);
    m_checkMftBitmap = nullptr;
    ntfs_free(m_checkBitmapRunlist);
    m_checkBitmapRunlist = nullptr;
}

int CNtfsTool::CheckVolume(HANDLE disk, int64_t partitionOffset, int* status) {
    // The pointers are overwritten, not freed: the run before must have ended through finish,
    // which releases them. The error count is reset later, in CheckAllRecords.
    m_checkBitmapRunlist = nullptr;
    m_checkMftBitmap = nullptr;
    m_checkBitmapRecords = 0;
    m_checkVolume = ntfs_mount_volume(disk, partitionOffset);
    // Every return of CheckVolume goes through here, so the volume is unmounted, the check's
    // buffers are freed and *status gets the same value as the return. The mount failure path
    // arrives with no volume; status may be null.
    auto finish = [&](int result) {
        if (m_checkVolume) ntfs_unmount_volume(m_checkVolume, partitionOffset);
        m_checkVolume = nullptr;
        ReleaseCheckState();
        if (status) *status = result;
        return result;
    };
    if (!m_checkVolume) {
        ReportEngineMessage("Error opening partition device");
        return finish(0);
    }
    ProgressStep(30);
    // An unreadable boot sector is a failed check, never the success value.
    if (CheckBootSector(disk, partitionOffset) != 0) return finish(0);
    ProgressStep(40);
    // The result is not needed: without the bitmap GetMftBitmapBit answers -1 for each record, and
    // VerifyMftRecord then examines all of them instead of those in use.
    LoadMftRunlists(disk, partitionOffset);
    CheckAllRecords(m_checkVolume, partitionOffset);
    // Skipped when a record could not be read. Differences found here are logged and do not change
    // the result.
    if (m_checkErrors == 0) CheckClusterAccounting(m_checkVolume, partitionOffset);
    ProgressStep(50);
    // The count covers unreadable records alone. Bad headers, fix-ups or attributes appear in the
    // log, yet the check still returns 1.
    if (m_checkErrors != 0) {
        ReportEngineMessage("Errors found.\n");
        return finish(0);
    }
    return finish(1);
}

// Returns 1 in two cases: the sector cannot be read, or CheckBackupBootSector finds the volume
// reaching past its device. A bad jump, magic or sector size is logged and the check goes on.
int CNtfsTool::CheckBootSector(HANDLE disk, int64_t partitionOffset) {
    uint8_t boot[512];
    if (ntfs_read_raw(disk, 0, sizeof(boot), boot, partitionOffset) != static_cast<int64_t>(sizeof(boot))) {
        ReportEngineMessage("Failed to read boot sector.\n");
        return 1;
    }
    // Accepts the jumps EB 52 90 and EB 5B 90.
    if (boot[0] != 0xEB || (boot[1] != 0x52 && boot[1] != 0x5B) || boot[2] != 0x90)
        ReportEngineMessage("Boot sector: Bad jump.\n");
    if (std::memcmp(boot + 3, "NTFS    ", 8) != 0) ReportEngineMessage("Boot sector: Bad NTFS magic.\n");
    m_checkBytesPerSector = static_cast<int16_t>(le::U16(boot + 0x0B));
    if (m_checkBytesPerSector == 0) ReportEngineMessage("Boot sector: Bytes per sector is 0.\n");
    else if (static_cast<uint16_t>(m_checkBytesPerSector) % 512 != 0)
        ReportEngineMessage("Boot sector: Bytes per sector is not a multiple of 512.\n");
    m_checkSectorsPerCluster = ntfs::DecodeSectorsPerCluster(boot[0x0D]);
    if (CheckBackupBootSector(disk, boot, partitionOffset) != 0) return 1;
    // The mounted record keeps what the mount parsed: the sector is the same one it read.
    if (m_checkVolume) m_checkVolume->diskHandle = disk;
    return 0;
}

// Needs a mounted m_checkVolume. Each runlist is sought in $MFT's own record first and then in the
// mirror's copy. Returns 0 when the bitmap is loaded, 12 when neither copy yields the data
// runlist, 4 when neither yields the bitmap's, and 8 when the bitmap's contents cannot be loaded.
int CNtfsTool::LoadMftRunlists(HANDLE disk, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = m_checkVolume;
    // Cluster numbers become byte positions within the volume: cluster 786,432 at 4096 bytes per
    // cluster is byte 3,221,225,472.
    const int64_t mftPos = vol->mftLcn * vol->clusterSize, mirrPos = vol->mftMirrLcn * vol->clusterSize;
    RunlistElement* data = LoadRecordRunlist(disk, mftPos, AT_DATA, vol->mftRecordSize, partitionOffset);
    if (!data) {
        ReportEngineMessage("Loading $MFT runlist failed. Trying $MFTMirr.\n");
        data = LoadRecordRunlist(disk, mirrPos, AT_DATA, vol->mftRecordSize, partitionOffset);
        if (!data) {
            ReportEngineMessage("Loading $MFTMirr runlist failed too. Aborting.\n");
            return 12;
        }
    }
    // This list served to show that the data attribute decodes; the records themselves are read
    // through vol->mftData.
    ntfs_free(data);
    // The member owns this list until ReleaseCheckState, since LoadMftBitmap reads through it.
    m_checkBitmapRunlist = LoadRecordRunlist(disk, mftPos, AT_BITMAP, vol->mftRecordSize, partitionOffset);
    if (!m_checkBitmapRunlist) {
        ReportEngineMessage("Loading $MFT/Bitmap runlist failed. Trying $MFTMirr.\n");
        m_checkBitmapRunlist = LoadRecordRunlist(disk, mirrPos, AT_BITMAP, vol->mftRecordSize, partitionOffset);
        if (!m_checkBitmapRunlist) {
            ReportEngineMessage("Loading $MFTMirr/Bitmap runlist failed too. Aborting.\n");
            return 4;
        }
    }
    return LoadMftBitmap(partitionOffset);
}

// Walks the record's attributes to the first one of the given type, whatever its name, and decodes
// its mapping pairs. The caller frees the list with ntfs_free; null stands for every failure.
RunlistElement* CNtfsTool::LoadRecordRunlist(HANDLE disk, int64_t position, uint32_t type, uint32_t recordSize,
                                             int64_t partitionOffset) {
    // The attribute offset at 0x14 takes two bytes, so a record needs at least 22. This also keeps
    // the unsigned recordSize - 4 and recordSize - 8 below from wrapping.
    if (recordSize <= 21 || recordSize > 65536 || !m_checkVolume) return nullptr;
    std::vector<uint8_t> record(recordSize);
    if (ntfs_read_raw(disk, position, recordSize, record.data(), partitionOffset) != static_cast<int64_t>(recordSize)) {
        ReportEngineMessage("Failed to read file record at offset %lld (0x%llx).\n", Ll(position),
                            static_cast<unsigned long long>(position));
        return nullptr;
    }
    // Mapping pairs may run over a sector end, where the stored bytes are the update sequence number:
    // the record is decoded with its fix-ups undone when they check out.
    ntfs_fixup_after_read(record.data(), recordSize);
    uint8_t* rec = record.data();
    uint32_t at = le::U16(rec + 0x14);
    // An offset inside the 42-byte header is logged, and the walk still starts there.
    if (at < 42) ReportEngineMessage("First attribute must be after the header (%u).\n", at);
    for (;;) {
        // The type field needs four bytes: in a 1024-byte record the last offset accepted is 1020,
        // where an end marker can still stand. The length field needs four more, hence 1016 in the
        // later test.
        if (at > recordSize - 4) {
            ReportEngineMessage("file record corrupted at offset %lld (0x%llx).\n", Ll(position),
                                static_cast<unsigned long long>(position));
            return nullptr;
        }
        const uint32_t attrType = le::U32(rec + at);
        if (attrType == AT_END) {
            ReportEngineMessage("Attribute 0x%x not found in file record at offset %lld (0x%llx).\n", type,
                                Ll(position), static_cast<unsigned long long>(position));
            return nullptr;
        }
        if (at > recordSize - 8) {
            ReportEngineMessage("Attribute 0x%x is not AT_END, yet no room for the length field.\n", attrType);
            return nullptr;
        }
        const uint32_t length = le::U32(rec + at + 4);
        // The sum is 64-bit because a damaged length such as 0xFFFFFFF0 would wrap in 32 bits and
        // look small. Reaching exactly the record's end is refused too, as an end marker must
        // follow, and a length of 0 would loop forever.
        if (static_cast<uint64_t>(at) + length >= recordSize || length == 0) {
            ReportEngineMessage("Attribute (0x%x) is larger than FILE record at offset %lld (0x%llx).\n", attrType,
                                Ll(position), static_cast<unsigned long long>(position));
            return nullptr;
        }
        if (attrType == type) {
            // A resident attribute holds its value in the record and has no runlist; this null
            // comes without a log line of its own.
            if (!rec[at + 8]) return nullptr;
            return ntfs_decompress_mapping_pairs(m_checkVolume, rec + at, recordSize - at, nullptr);
        }
        at += length;
    }
}

// The first VCN behind the list, taken from the last run before the terminator of length 0: runs
// of 4 clusters at VCN 0 and 2 at VCN 4 give 6. A null list gives LCN_INVALID, an empty one 0.
int64_t CNtfsTool::GetRunlistEndVcn(const RunlistElement* runlist) {
    if (!runlist) return LCN_INVALID;
    const RunlistElement* last = nullptr;
    for (const RunlistElement* run = runlist; run->length != 0; ++run) last = run;
    return last ? last->vcn + last->length : 0;
}

int CNtfsTool::LoadMftBitmap(int64_t partitionOffset) {
    const int64_t endVcn = GetRunlistEndVcn(m_checkBitmapRunlist);
    bool loaded = false;
    // Caps the bitmap at 512 MiB, one bit for each of 2^32 records, before anything is allocated:
    // with 4096-byte clusters that is 131,072 clusters.
    if (endVcn > LCN_INVALID && endVcn > 0 && endVcn <= (int64_t{1} << 32) / 8 / m_checkVolume->clusterSize) {
        const int64_t bytes = endVcn * m_checkVolume->clusterSize;
        m_checkMftBitmap = static_cast<uint8_t*>(ntfs_calloc(static_cast<size_t>(bytes)));
        if (m_checkMftBitmap &&
            ntfs_read_runlist_data(m_checkVolume, m_checkBitmapRunlist, 0, bytes, m_checkMftBitmap, partitionOffset) ==
                bytes) {
            // Whole clusters are loaded, so this can exceed the number of records that exist: one
            // 4096-byte cluster covers 32,768.
            m_checkBitmapRecords = static_cast<uint32_t>(bytes * 8);
            loaded = true;
        }
    }
    if (loaded) return 0;
    // After a failed read the buffer stays allocated until ReleaseCheckState; the zero count keeps
    // GetMftBitmapBit from using its contents.
    m_checkBitmapRecords = 0;
    ReportEngineMessage("Could not load $MFT/Bitmap.\n");
    return 8;
}

void CNtfsTool::CheckAllRecords(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    m_checkErrors = 0;
    m_checkRecord = 0;
    // Stops at the initialized size, behind which the MFT holds no written records: 262,144 bytes
    // with 1024-byte records give 256.
    const int64_t records = vol->mftData->initializedSize >> vol->mftRecordSizeBits;
    for (int64_t n = 0; n < records; ++n) {
        // Progress counts the free records too, which VerifyMftRecord passes over.
        ++g_u64CheckDone;
        VerifyMftRecord(vol, n, partitionOffset);
    }
}

int CNtfsTool::GetMftBitmapBit(int64_t recordNumber) const {
    if (!m_checkMftBitmap || recordNumber < 0 || recordNumber >= m_checkBitmapRecords) return -1;
    // The lowest bit of a byte is its first record: record 10 is bit 2 of byte 1.
    return (m_checkMftBitmap[recordNumber / 8] >> (recordNumber % 8)) & 1;
}

void CNtfsTool::VerifyMftRecord(NtfsVolumeRecord* vol, int64_t recordNumber, int64_t partitionOffset) {
    // The attribute checks and the equality assertions name this record in their messages.
    m_checkRecord = recordNumber;
    const int bit = GetMftBitmapBit(recordNumber);
    if (bit == -1) ReportEngineMessage("Error getting bit value for record %lld.\n", Ll(recordNumber));
    // Free records may hold stale data and are skipped. An unknown bit (-1) is logged and the
    // record is examined all the same.
    if (bit == 0) return;
    std::vector<uint8_t> record(vol->mftRecordSize);
    if (ntfs_read_attr(vol->mftData, recordNumber * vol->mftRecordSize, vol->mftRecordSize, record.data(),
                       partitionOffset) != static_cast<int64_t>(vol->mftRecordSize)) {
        ReportEngineMessage("Couldn't read $MFT record %lld", Ll(recordNumber));
        // The one place that raises the count CheckVolume's result depends on.
        ++m_checkErrors;
        return;
    }
    // The return value is dropped because CheckFileRecord has already logged its findings.
    CheckFileRecord(record.data(), static_cast<uint16_t>(vol->mftRecordSize));
}

// Returns 0 once the walk reaches the end marker, 1 when it has to stop earlier. The caller's
// buffer is changed, since the fix-ups are undone in it. A wrong magic is logged and does not end
// the check.
int CNtfsTool::CheckFileRecord(uint8_t* record, uint16_t recordSize) {
    const uint32_t size = recordSize;
    AssertEqual(le::U32(record), kFileMagic, "FILE record magic");
    const uint32_t usaOffset = le::U16(record + 4), usaCount = le::U16(record + 6);
    const uint32_t attrsOffset = le::U16(record + 20);
    const uint32_t inUse = le::U32(record + 24), allocated = le::U32(record + 28);
    // The first failed comparison ends the chain and the check. Passing all of them puts the
    // attribute offset inside the record, which the walk below relies on.
    if (AssertLessEqual(usaOffset + usaCount, attrsOffset, "usa_ofs+usa_count <= attrs_offset") ||
        AssertLess(attrsOffset, inUse, "attrs_offset < bytes_in_use") ||
        AssertLessEqual(inUse, allocated, "bytes_in_use <= bytes_allocated") ||
        AssertLessEqual(allocated, size, "bytes_allocated <= max_record_size"))
        return 1;
    const uint16_t flags = le::U16(record + 22);
    if (flags > 15) ReportEngineMessage("Unknown MFT record flags (0x%x).\n", flags);
    // The update sequence guards every 512 bytes whatever the sector size: a stride of the volume's
    // sectors would report every record of a 4,096-byte-sector volume as broken.
    constexpr uint32_t stride = 512;
    {
        // The array holds the sequence number plus one entry per 512 bytes: a 1024-byte record
        // needs a count of 3. A count of 0 wraps to 0xFFFFFFFF and is reported as well.
        AssertEqual(usaCount - 1, size / stride, "USA length");
        const uint16_t number = le::U16(record + usaOffset);
        // Only the sectors inside the record and array entries inside it are looked at.
        for (uint32_t i = 1; i < usaCount && i * stride <= size && usaOffset + 2 * i + 2 <= size; ++i) {
            uint8_t* end = record + i * stride - 2;
            AssertEqual(le::U16(end), number, "fixup");
            // Puts back the bytes the sequence number replaced, at offsets 510 and 1022 of a
            // 1024-byte record, even after a mismatch. Attributes may lie across a sector end, so
            // this must come before the walk.
            end[0] = record[usaOffset + 2 * i];
            end[1] = record[usaOffset + 2 * i + 1];
        }
    }
    for (uint32_t at = attrsOffset; at <= size - 4;) {
        if (le::U32(record + at) == AT_END) return 0;
        if (at > size - 8) {
            ReportEngineMessage("Attribute 0x%x is not AT_END, yet no room for the length field.\n",
                                le::U32(record + at));
            return 1;
        }
        // A null answer means the next attribute cannot be located or trusted, so the walk ends
        // there.
        uint8_t* next = CheckAttrRecord(record + at, record, size);
        if (!next) return 1;
        at = static_cast<uint32_t>(next - record);
    }
    return 1;
}

// Returns the attribute that follows, or null to end the walk. A finding that leaves the length
// usable is logged and the walk continues behind the attribute.
uint8_t* CNtfsTool::CheckAttrRecord(uint8_t* attr, uint8_t* record, uint32_t recordSize) {
    const uint32_t type = le::U32(attr), length = le::U32(attr + 4);
    const auto at = static_cast<uint32_t>(attr - record);
    if (static_cast<uint64_t>(at) + length >= recordSize) {
        ReportEngineMessage("Attribute (0x%x) is larger than FILE record (%lld).\n", type, Ll(m_checkRecord));
        return nullptr;
    }
    uint8_t* next = attr + length;
    // Passes the multiples of 0x10 up to 0xF0, and 0x100: 0x90 leaves nothing outside the mask,
    // 0x95 leaves 5.
    if ((type & ~0xF0u) != 0 && type != 0x100) {
        ReportEngineMessage("Unknown attribute type 0x%x.\n", type);
        // A length of 0 would not move on.
        return length ? next : nullptr;
    }
    // The header common to resident attributes is 24 bytes, and the checks below read up to byte
    // 23.
    if (length < 24) {
        ReportEngineMessage("Attribute %lld:0x%x Length too short (%u).\n", Ll(m_checkRecord), type, length);
        return length ? next : nullptr;
    }
    // The reference at byte 32 is zero in a base record, whose first attribute must be the
    // standard information (0x10). Any later attribute, and any in an extension record, must not
    // have that type.
    if (at == le::U16(record + 20) && le::U64(record + 32) == 0)
        AssertEqual(type, 0x10, "First attribute type");
    else
        AssertNotEqual(type, 0x10, "Not-first attribute type");
    const uint16_t flags = le::U16(attr + 12);
    // The low byte holds the compression bits, 0x4000 marks encrypted and 0x8000 sparse; the bits
    // between have no known meaning.
    if (flags & 0x3F00)
        ReportEngineMessage("Attribute %lld:0x%x Unknown flags (0x%x).\n", Ll(m_checkRecord), type, flags);
    const uint8_t nonResident = attr[8];
    if (nonResident > 1) {
        ReportEngineMessage("Attribute %lld:0x%x Unknown non-resident flag (0x%x).\n", Ll(m_checkRecord), type,
                            nonResident);
        // With an unknown form neither header layout can be assumed, so the remaining fields are
        // not read.
        return next;
    }
    if (nonResident) {
        // A non-resident header takes 64 bytes, and 72 when a compression unit (byte 34) adds the
        // compressed size. Testing 64 first keeps byte 34 within the attribute.
        if (length < 64)
            ReportEngineMessage("Non-resident attribute %lld:0x%x too short (%u).\n", Ll(m_checkRecord), type, length);
        else if (attr[34] != 0 && length < 72)
            ReportEngineMessage("Compressed attribute %lld:0x%x too short (%u).\n", Ll(m_checkRecord), type, length);
        return next;
    }
    const uint8_t nameLength = attr[9];
    const uint16_t nameOffset = le::U16(attr + 10);
    const uint32_t valueLength = le::U32(attr + 16);
    const uint16_t valueOffset = le::U16(attr + 20);
    if (nameLength) {
        if (nameOffset < 24) ReportEngineMessage("Resident attribute with name intersecting header.\n");
        if (valueOffset < nameOffset + nameLength)
            ReportEngineMessage("Named resident attribute with value before name.\n");
    }
    // The 64-bit sum cannot wrap. A value may end exactly at the attribute's end: 72 bytes at
    // offset 24 fit a length of 96.
    if (static_cast<uint64_t>(valueLength) + valueOffset > length) {
        ReportEngineMessage("value_length(%d)+value_offset(%d)>length(%d) for attribute 0x%x.\n",
                            static_cast<int>(valueLength), valueOffset, static_cast<int>(length), type);
        return nullptr;
    }
    const uint8_t residentFlags = attr[22];
    if (residentFlags > 1)
        ReportEngineMessage("Unknown resident flags (0x%x) for attribute 0x%x.\n", residentFlags, type);
    // The indexed flag belongs to file names (0x30), which directory indexes hold copies of.
    if (residentFlags != 0 && type != 0x30)
        ReportEngineMessage("Resident flags mark attribute 0x%x as indexed.\n", type);
    AssertEqual(attr[23], 0, "Resident Reserved");
    return next;
}

// Logs and returns 1 on a mismatch, 0 otherwise, and never stops the program, so callers can chain
// the assertions with || or ignore the result. None of them raises m_checkErrors.
int CNtfsTool::AssertEqual(uint32_t value, uint32_t expected, const char* name) {
    if (value == expected) return 0;
    ReportEngineMessage("Assertion failed for '%lld:%s'. should be 0x%x, was 0x%x.\n", Ll(m_checkRecord), name,
                        expected, value);
    return 1;
}

int CNtfsTool::AssertNotEqual(uint32_t value, uint32_t wrong, const char* name) {
    if (value != wrong) return 0;
    ReportEngineMessage("Assertion failed for '%lld:%s'. should not be 0x%x.\n", Ll(m_checkRecord), name, wrong);
    return 1;
}

// Unlike the equality forms, this message and AssertLess's carry no record number.
int CNtfsTool::AssertLessEqual(uint32_t a, uint32_t b, const char* name) {
    if (a <= b) return 0;
    ReportEngineMessage("Assertion failed for '%s'. 0x%x > 0x%x\n", name, a, b);
    return 1;
}

int CNtfsTool::AssertLess(uint32_t a, uint32_t b, const char* name) {
    if (a < b) return 0;
    ReportEngineMessage("Assertion failed for '%s'. 0x%x >= 0x%x\n", name, a, b);
    return 1;
}
