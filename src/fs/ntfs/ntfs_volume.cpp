// Volume mount and unmount: boot sector, MFT zones, $MFT with its whole runlist, $MFTMirr checked
// against $MFT, $Bitmap, $UpCase, $Volume and $AttrDef; and the read-only mount of a volume's
// folders, which needs only the boot sector and $MFT.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/VolumeStructure.h"

using ntfs_write::Fail;

namespace {

constexpr int64_t kMaxAttrList = 0x40000;
// A damaged size must not make the mount allocate and read gigabytes: $UpCase maps 65,536 code units
// at most, and $AttrDef holds one 160-byte row per attribute type.
constexpr int64_t kMaxUpcaseBytes = 131072;
constexpr int64_t kMaxAttrDefBytes = 1 << 20;

bool PerRecordByteIsValid(uint8_t b) {
    if (b >= 0xE1 && b <= 0xF7) return true;
    return b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 32 || b == 64;
}

// For a step that failed and set the error number itself.
int FailKeepingError(const char* message) {
    if (message) ReportEngineMessage("%s", message);
    return -1;
}

// Decodes every $DATA record of an inode in VCN order into the attribute's runlist, as far as the
// records reach. Returns the number of records found, -1 on failure.
int LoadWholeRunlist(NtfsVolumeRecord* vol, NtfsInode* ni, NtfsAttr* na, NtfsSearchContext* ctx, const char* decodeFail,
                     int64_t* lastHighestVcn, int64_t partitionOffset) {
    static const char* kResident =
        "$MFT must be non-resident but a resident extent was found. $MFT is corrupt. Please click MENU 'Partition - Check file system' to fix the problem and try again.";
    int found = 0;
    int64_t nextVcn = 0;
    // Each round needs a record whose lowest VCN is the last one's highest + 1, so VCNs only grow.
    for (;;) {
        if (ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, nextVcn, nullptr, 0, ctx, partitionOffset) != 0) break;
        const uint8_t* a = ctx->attr;
        ++found;
        if (!a[8]) return Fail(NTFS_EIO, kResident);
        if (le::U16(a + 12) & (ATTR_COMPRESSION_MASK | ATTR_IS_ENCRYPTED)) {
            return Fail(NTFS_EIO, ni == vol->mftInode
                                      ? "$MFT must be uncompressed and unencrypted but a compressed/encrypted extent was found. Please click MENU 'Partition - Check file system' to fix the problem and try again."
                                      : kResident);
        }
        RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, a, ntfs_attr_space(ctx), na->runlist);
        if (!rl) return FailKeepingError(decodeFail);
        na->runlist = rl;
        int64_t lowest = ntfs_les64(a + 16), highest = ntfs_les64(a + 24);
        *lastHighestVcn = highest;
        if (highest == INT64_MAX) break;
        nextVcn = highest + 1;
        if (nextVcn <= 0) break;
        if (nextVcn < lowest)
            return Fail(NTFS_EIO, "$MFT has corrupt attribute list attribute. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
    }
    return found;
}

}  // namespace

uint32_t ntfs_mft_record_used_size(const uint8_t* record) {
    return std::memcmp(record, "FILE", 4) == 0 ? ntfs::BytesInUse(record) : 0;
}

namespace {

// Which clusters a mount takes.
enum class ClusterSizes {
    // What the write side's steps were built for: up to 128 sectors and 64 KiB.
    kWritable,
    // Every size formats make, up to 2 MiB (given as a power of two above 128 sectors): reading
    // sizes nothing by the cluster.
    kReadable,
};

int BootSectorIsValid(const uint8_t* b, ClusterSizes sizes) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(b);
    if (boot.checksum != 0 && ntfs::BootSectorChecksum(b) != boot.checksum) return 0;
    if (std::memcmp(boot.oemId, "NTFS    ", 8) != 0 && std::memcmp(boot.oemId, "    SFTN", 8) != 0) return 0;
    uint32_t bytesPerSector = boot.bytesPerSector;
    if (bytesPerSector < 256 || bytesPerSector > 4096) return 0;
    uint32_t spc = boot.sectorsPerCluster;
    if (!IsPowerOfTwo(spc)) return 0;
    if (sizes == ClusterSizes::kWritable ? spc > 128 || boot.BytesPerCluster() > 65536 : !boot.ClusterSizeIsSane())
        return 0;
    if (!ntfs::FatFieldsAreZero(b)) return 0;
    return PerRecordByteIsValid(static_cast<uint8_t>(boot.RecordSizeCode())) &&
                   PerRecordByteIsValid(static_cast<uint8_t>(boot.IndexRecordSizeCode()))
               ? 1
               : 0;
}

}  // namespace

int ntfs_boot_sector_is_valid(const uint8_t* b) { return BootSectorIsValid(b, ClusterSizes::kWritable); }

int ntfs_parse_boot_sector(NtfsVolumeRecord* vol, const uint8_t* b) {
    ntfs_error_code = NTFS_EINVAL;
    const ntfs::BootSector boot = ntfs::ReadBootSector(b);
    vol->sectorSize = boot.bytesPerSector;
    uint32_t spc = boot.sectorsPerCluster;
    if (!IsPowerOfTwo(spc) || !boot.ClusterSizeIsSane()) return -1;
    auto totalSectors = static_cast<int64_t>(boot.totalSectors);
    // The volume's byte size must fit, so every cluster position inside it does too.
    if (totalSectors < 0 || vol->sectorSize == 0 || totalSectors > INT64_MAX / vol->sectorSize) return -1;
    vol->clusterCount = totalSectors / spc;
    vol->mftLcn = static_cast<int64_t>(boot.mftLcn);
    vol->mftMirrLcn = static_cast<int64_t>(boot.mftMirrLcn);
    if (vol->mftLcn < 0 || vol->mftMirrLcn < 0 || vol->mftLcn > vol->clusterCount || vol->mftMirrLcn > vol->clusterCount)
        return -1;
    vol->clusterSize = spc * vol->sectorSize;
    if (!IsPowerOfTwo(vol->clusterSize)) return -1;
    vol->clusterSizeBits = FloorLog2(vol->clusterSize);
    // The engine takes the size code byte alone, not the whole 32-bit field.
    auto recordSize = static_cast<int64_t>(ntfs::RecordBytes(boot.RecordSizeCode(), vol->clusterSize));
    // NTFS records are 256 to 4,096 bytes; larger ones would only come from a damaged sector.
    if (!IsPowerOfTwo(static_cast<uint64_t>(recordSize)) || recordSize < 512 || recordSize > 4096) return -1;
    vol->mftRecordSize = static_cast<uint32_t>(recordSize);
    vol->mftRecordSizeBits = FloorLog2(vol->mftRecordSize);
    auto indexSize = static_cast<int64_t>(ntfs::RecordBytes(boot.IndexRecordSizeCode(), vol->clusterSize));
    if (indexSize <= 0 || indexSize > (int64_t{1} << 30)) return -1;
    vol->indexRecordSize = static_cast<uint32_t>(indexSize);
    vol->indexRecordSizeBits = FloorLog2(vol->indexRecordSize);
    vol->mirrorRecordCount =
        vol->clusterSize < 4 * vol->mftRecordSize ? 4 : static_cast<int32_t>(vol->clusterSize / vol->mftRecordSize);
    return 0;
}

namespace {

// Loads $MFT's attribute list, when it has one, into the $MFT inode.
int LoadMftAttributeList(NtfsVolumeRecord* vol, NtfsInode* ni, NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (ntfs_lookup_attr(AT_ATTRIBUTE_LIST, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        if (ntfs_error_code == NTFS_ENOENT) return 0;
        return Fail(NTFS_EIO, "Error: $MFT has corrupt attribute list.\n");
    }
    ni->state |= NI_ATTR_LIST;
    int64_t length = ntfs_attr_value_length(ctx->attr);
    if (length < 1 || length > kMaxAttrList) return Fail(NTFS_EIO, "Error: $MFT/$ATTRIBUTE_LIST has invalid length.\n");
    ni->attrList = static_cast<uint8_t*>(ntfs_malloc(static_cast<size_t>(length)));
    if (!ni->attrList) return Fail(NTFS_ENOMEM, "Error: failed to allocate buffer for attribute list.\n");
    ni->attrListSize = static_cast<uint32_t>(length);
    int64_t got = ntfs_read_attr_value(vol, ctx->attr, ntfs_attr_space(ctx), ni->attrList, length, partitionOffset);
    if (got == 0) return Fail(NTFS_EIO, "Error: failed to get value of $MFT/$ATTRIBUTE_LIST.\n");
    if (got != length) return Fail(NTFS_EIO, "Error: got unexpected amount of data when reading $MFT/$ATTRIBUTE_LIST.\n");
    return 0;
}

// Takes $MFT's file attribute flags and times into its inode, so that writing the record back (after
// the MFT grew) keeps them. A value that cannot be read is left to the write-back, which refuses the
// same value and so leaves it untouched.
void LoadMftStandardInformation(NtfsInode* ni, NtfsSearchContext* ctx, int64_t partitionOffset) {
    const int32_t keep = ntfs_error_code;
    if (ntfs_lookup_attr(AT_STANDARD_INFORMATION, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) == 0)
        ntfs_take_standard_information(ni, ctx->attr);
    ntfs_reinit_search_ctx(ctx);
    ntfs_error_code = keep;
}

}  // namespace

namespace {

// Where the mount takes $MFT's first record from, whose $DATA runs describe the whole MFT.
enum class FirstMftRecord {
    kOwn,
    // $MFTMirr's copy where $MFT's own is gone, torn or not the first record of an MFT at the boot
    // sector's cluster: the copy describes the same MFT.
    kOwnOrMirror,
};

bool IsFirstRecordOfTheMft(const NtfsVolumeRecord* vol, const uint8_t* record) {
    return ntfs::IsFirstMftRecord(record, vol->mftRecordSize, static_cast<uint64_t>(vol->mftLcn));
}

// Reads $MFT's first record (fix-ups applied) into `record`; the records read, as
// ntfs_read_records_fixed counts them.
int64_t ReadFirstMftRecord(NtfsVolumeRecord* vol, uint8_t* record, FirstMftRecord from, int64_t partitionOffset) {
    const int64_t got = ntfs_read_records_fixed(vol->diskHandle, vol->mftLcn * vol->clusterSize, 1,
                                                vol->mftRecordSize, record, partitionOffset);
    if (from == FirstMftRecord::kOwn || (got == 1 && IsFirstRecordOfTheMft(vol, record))) return got;
    // Whole, the first record of an MFT elsewhere: the boot sector is another volume's, and so is
    // what lies at its $MFTMirr cluster.
    if (got == 1 && ntfs::IsFirstRecordOfAnotherMft(record, vol->mftRecordSize, static_cast<uint64_t>(vol->mftLcn))) {
        ntfs_error_code = NTFS_EIO;
        return 0;
    }
    std::vector<uint8_t> mirror(vol->mftRecordSize);
    if (ntfs_read_records_fixed(vol->diskHandle, vol->mftMirrLcn * vol->clusterSize, 1, vol->mftRecordSize,
                                mirror.data(), partitionOffset) == 1 &&
        IsFirstRecordOfTheMft(vol, mirror.data())) {
        std::memcpy(record, mirror.data(), mirror.size());
        return 1;
    }
    // Neither: the own record's faults are the ones reported.
    return got;
}

int LoadMft(NtfsVolumeRecord* vol, int64_t partitionOffset, FirstMftRecord from) {
    auto* ni = static_cast<NtfsInode*>(ntfs_calloc(sizeof(NtfsInode)));
    uint8_t* record = static_cast<uint8_t*>(ntfs_malloc(vol->mftRecordSize));
    if (!ni || !record) {
        ntfs_free(ni);
        ntfs_free(record);
        return Fail(NTFS_ENOMEM, "Error allocating memory for $MFT");
    }
    ni->volume = vol;
    ni->record = record;
    vol->mftInode = ni;
    NtfsSearchContext* ctx = nullptr;
    auto failed = [&]() {
        int32_t keep = ntfs_error_code;
        ntfs_free(ctx);
        ntfs_close_attr(vol->mftData);
        vol->mftData = nullptr;
        ntfs_free_inode_struct(vol->mftInode);
        vol->mftInode = nullptr;
        ntfs_error_code = keep;
        return -1;
    };
    int64_t got = ReadFirstMftRecord(vol, record, from, partitionOffset);
    if (got != 1) {
        if (got != -1) ntfs_error_code = NTFS_EIO;
        ReportEngineMessage("Error reading $MFT");
        return failed();
    }
    if (std::memcmp(record, "BAAD", 4) == 0) {
        Fail(NTFS_EIO, "Error: Incomplete multi sector transfer detected in $MFT.\n");
        return failed();
    }
    if (std::memcmp(record, "FILE", 4) != 0) {
        Fail(NTFS_EIO, "Error: $MFT has invalid magic.\n");
        return failed();
    }
    if (!(ctx = ntfs_new_search_ctx(ni, nullptr))) return failed();
    if (ntfs::FirstAttributeOffset(record) + 4u > vol->mftRecordSize) {
        Fail(NTFS_EIO, "Error: $MFT is corrupt.\n");
        return failed();
    }
    LoadMftStandardInformation(ni, ctx, partitionOffset);
    if (LoadMftAttributeList(vol, ni, ctx, partitionOffset) != 0) return failed();
    ntfs_free(ctx);
    ctx = nullptr;
    // The runlist is loaded record by record below, so the attribute opens with none yet.
    vol->mftData = ntfs_open_attr(ni, AT_DATA, nullptr, 0, partitionOffset);
    if (!vol->mftData) {
        ReportEngineMessage("Failed to open ntfs attribute.");
        return failed();
    }
    if (!(ctx = ntfs_new_search_ctx(ni, nullptr))) return failed();
    int64_t lastVcn = vol->mftData->allocatedSize / vol->clusterSize;
    int64_t highest = 0;
    int found = LoadWholeRunlist(vol, ni, vol->mftData, ctx, "ntfs_runpairs_to_runlist() failed", &highest,
                                 partitionOffset);
    if (found < 0) return failed();
    if (found == 0) {
        Fail(NTFS_EIO, "$MFT/$DATA attribute not found. $MFT is corrupt. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
        return failed();
    }
    if (highest != 0 && highest != lastVcn - 1) {
        Fail(NTFS_EIO, "Failed to load the complete runlist for $MFT/$DATA. Bug or corrupt $MFT. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
        return failed();
    }
    ntfs_free(ctx);
    ctx = nullptr;
    vol->mftBitmap = ntfs_open_attr(ni, AT_BITMAP, nullptr, 0, partitionOffset);
    if (!vol->mftBitmap) {
        ReportEngineMessage("Failed to open $MFT/$BITMAP");
        return failed();
    }
    return 0;
}

}  // namespace

int ntfs_load_mft(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    return LoadMft(vol, partitionOffset, FirstMftRecord::kOwn);
}

int ntfs_load_mftmirr(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    auto failed = [&](int32_t code, const char* message) {
        if (message) ReportEngineMessage("%s", message);
        if (code) ntfs_error_code = code;
        int32_t keep = ntfs_error_code;
        ntfs_close_attr(vol->mirrorData);
        vol->mirrorData = nullptr;
        ntfs_close_inode(vol->mirrorInode, partitionOffset);
        vol->mirrorInode = nullptr;
        ntfs_error_code = keep;
        return -1;
    };
    vol->mirrorInode = ntfs_open_inode(vol, 1, partitionOffset);
    if (!vol->mirrorInode) return failed(0, "Failed to open inode $MFTMirr.");
    vol->mirrorData = ntfs_open_attr(vol->mirrorInode, AT_DATA, nullptr, 0, partitionOffset);
    if (!vol->mirrorData) return failed(0, "Failed to open $MFTMirr/$DATA");
    if (ntfs_map_runlist_part(vol->mirrorData, 0, partitionOffset) != 0 || !vol->mirrorData->runlist)
        return failed(0, "Failed to map runlist of $MFTMirr/$DATA");
    const int64_t n = DivRoundUpSigned(int64_t{vol->mirrorRecordCount} * vol->mftRecordSize, vol->clusterSize);
    const RunlistElement expected[2] = {{0, vol->mftMirrLcn, n}, {n, LCN_ENOENT, 0}};
    const RunlistElement* rl = vol->mirrorData->runlist;
    for (int i = 0; i < 2; ++i) {
        if (rl[i].vcn != expected[i].vcn || rl[i].lcn != expected[i].lcn)
            return failed(NTFS_EIO, "Error: $MFTMirr location mismatch! Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        if (rl[i].length != expected[i].length)
            return failed(NTFS_EIO, "Error: $MFTMirr length mismatch! Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        if (rl[i].length == 0) break;
    }
    return 0;
}

namespace {

// How a mount starts the volume.
struct VolumeStart {
    const uint8_t* bootSector = nullptr;  // 512 bytes; null: the volume's own first sector
    FirstMftRecord firstRecord = FirstMftRecord::kOwn;
    bool readOnly = false;
};

// Whether the clusters the boot sector counts lie on the device (a handle that tells no length
// passes). The write side takes no volume past its device's end, an image cut short or a count
// that claims more: its writes would run off the device, and its walks of $Bitmap would grow with
// the claim instead of with the disk. Reading a volume cut short still takes what is there.
bool ClustersOnDevice(const NtfsVolumeRecord* vol, int64_t partitionOffset) {
    LARGE_INTEGER length{};
    if (partitionOffset < 0 || !GetFileSizeEx(vol->diskHandle, &length)) return true;
    const unsigned __int128 end =
        static_cast<unsigned __int128>(vol->clusterCount) * vol->clusterSize + static_cast<uint64_t>(partitionOffset);
    return end <= static_cast<uint64_t>(std::max<int64_t>(length.QuadPart, 0));
}

// The volume as far as its $MFT: the boot sector checked and parsed, the MFT zones placed, $MFT
// loaded. Null after a reported failure, nothing kept.
NtfsVolumeRecord* StartVolume(HANDLE disk, int64_t partitionOffset, const VolumeStart& start) {
    if (!disk || disk == INVALID_HANDLE_VALUE) {
        ReportEngineMessage(GetLastError() == 32 ? "Cannot access the file because it is being used by another process."
                                                 : "Cannot not access drive.");
        return nullptr;
    }
    auto* vol = static_cast<NtfsVolumeRecord*>(ntfs_calloc(sizeof(NtfsVolumeRecord)));
    if (!vol) return nullptr;
    vol->readOnly = start.readOnly ? 1 : 0;
    vol->noAccessTime = 1;
    // The default table until the mount loads $UpCase: shared, never copied.
    vol->upcase = ntfs_default_upcase();
    vol->upcaseLength = 65536;
    vol->diskHandle = disk;
    auto failed = [&]() -> NtfsVolumeRecord* {
        int32_t keep = ntfs_error_code;
        ntfs_unmount_volume(vol, partitionOffset);
        ntfs_error_code = keep;
        return nullptr;
    };
    uint8_t boot[512];
    if (start.bootSector) {
        std::memcpy(boot, start.bootSector, sizeof boot);
    } else {
        int64_t got = ntfs_read_raw(disk, 0, 512, boot, partitionOffset);
        if (got != 512) {
            if (got != -1) ntfs_error_code = NTFS_EINVAL;
            ReportEngineMessage(got != 0 ? "Error reading bootsector." : "Error: partition is smaller than bootsector size. Weird!\n");
            return failed();
        }
    }
    if (!BootSectorIsValid(boot, start.readOnly ? ClusterSizes::kReadable : ClusterSizes::kWritable)) {
        Fail(NTFS_EINVAL, "Error: the volume is not a valid NTFS partition!\n");
        return failed();
    }
    if (ntfs_parse_boot_sector(vol, boot) != 0) {
        ReportEngineMessage("Failed to parse ntfs bootsector.");
        return failed();
    }
    if (!start.readOnly && !ClustersOnDevice(vol, partitionOffset)) {
        ntfs_error_code = NTFS_EINVAL;
        ntfs_report_volume_past_device(le::U64(boot + 40));
        return failed();
    }
    vol->mftZoneMultiplier = 1;
    int64_t zoneSize = vol->clusterCount / 8;
    vol->mftZoneStart = vol->mftZonePos = vol->mftLcn;
    const int64_t clusterSize = vol->clusterSize, recordSize = vol->mftRecordSize;
    int64_t standard = DivRoundUpSigned(clusterSize + 8 * recordSize, clusterSize);
    if (standard * clusterSize < 16 * recordSize) standard = DivRoundUpSigned(16 * recordSize, clusterSize);
    if (vol->mftZoneStart <= standard) vol->mftZoneStart = 0;
    // Halving ends at a zone of 0 clusters, also when $MFT starts at the last cluster.
    vol->mftZoneEnd = vol->mftLcn + zoneSize;
    while (vol->mftZoneEnd >= vol->clusterCount && zoneSize > 0) {
        zoneSize /= 2;
        vol->mftZoneEnd = vol->mftLcn + zoneSize;
    }
    vol->dataZone1Pos = vol->mftZoneEnd;
    vol->dataZone2Pos = 0;
    vol->mftDataPos = 24;
    if (LoadMft(vol, partitionOffset, start.firstRecord) != 0) {
        ReportEngineMessage("Failed to load $MFT.");
        return failed();
    }
    return vol;
}

}  // namespace

NtfsVolumeRecord* ntfs_start_volume(HANDLE disk, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = StartVolume(disk, partitionOffset, VolumeStart{});
    if (vol && ntfs_load_mftmirr(vol, partitionOffset) != 0) {
        ReportEngineMessage("Failed to load $MFTMirr.");
        int32_t keep = ntfs_error_code;
        ntfs_unmount_volume(vol, partitionOffset);
        ntfs_error_code = keep;
        return nullptr;
    }
    return vol;
}

namespace {

int CompareMftWithMirror(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    int64_t count = vol->mirrorRecordCount;
    size_t bytes = static_cast<size_t>(count) * vol->mftRecordSize;
    std::vector<uint8_t> mft(bytes), mirror(bytes);
    int64_t got = ntfs_read_attr_records(vol->mftData, 0, count, vol->mftRecordSize, mft.data(), partitionOffset);
    if (got == -1) return FailKeepingError("Failed to read $MFT.");
    if (got != count) return Fail(NTFS_EIO, "Failed to read $MFT, unexpected length.");
    got = ntfs_read_attr_records(vol->mirrorData, 0, count, vol->mftRecordSize, mirror.data(), partitionOffset);
    if (got == -1) return FailKeepingError("Failed to read $MFTMirr.");
    if (got != count) return Fail(NTFS_EIO, "Failed to read $MFTMirr, unexpected length.");
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* m = mft.data() + i * vol->mftRecordSize;
        const uint8_t* r = mirror.data() + i * vol->mftRecordSize;
        for (const uint8_t* copy : {m, r}) {
            if (!(ntfs::RecordFlags(copy) & 1)) continue;
            if (std::memcmp(copy, "BAAD", 4) == 0)
                return Fail(NTFS_EIO, "$MFT error: Incomplete multi sector transfer detected.\n");
            if (std::memcmp(copy, "FILE", 4) != 0) return Fail(NTFS_EIO, "$MFT error: Invalid mft record.\n");
        }
        uint32_t used = std::min(ntfs_mft_record_used_size(m), vol->mftRecordSize);
        if (std::memcmp(m, r, used) != 0)
            return Fail(NTFS_EIO, "$MFTMirr does not match $MFT. Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
    }
    return 0;
}

int LoadBitmap(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    vol->bitmapInode = ntfs_open_inode(vol, 6, partitionOffset);
    if (!vol->bitmapInode) return FailKeepingError("Failed to open inode.\n");
    vol->bitmapData = ntfs_open_attr(vol->bitmapInode, AT_DATA, nullptr, 0, partitionOffset);
    if (!vol->bitmapData) return FailKeepingError("Failed to open ntfs attribute");
    if (!(vol->bitmapData->state & NA_NON_RESIDENT))
        return Fail(NTFS_EIO, "$MFT must be non-resident but a resident extent was found. $MFT is corrupt. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
    NtfsSearchContext* ctx = ntfs_new_search_ctx(vol->bitmapInode, nullptr);
    if (!ctx) return FailKeepingError("Failed to allocate attribute search context");
    int64_t lastVcn = vol->bitmapData->allocatedSize / vol->clusterSize;
    int64_t highest = 0;
    int found = LoadWholeRunlist(vol, vol->bitmapInode, vol->bitmapData, ctx, "runpairs to runlist failed.", &highest,
                                 partitionOffset);
    ntfs_free(ctx);
    if (found < 0) return -1;
    ntfs_bitmap_clusters = lastVcn;
    if (lastVcn <= 0 || lastVcn > vol->clusterCount) return Fail(NTFS_EIO, nullptr);
    return 0;
}

int LoadUpcase(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsInode* ni = ntfs_open_inode(vol, 10, partitionOffset);
    if (!ni) return FailKeepingError("Failed to open inode $UpCase.");
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, partitionOffset);
    int result = 0;
    if (!na) {
        result = FailKeepingError("Failed to open ntfs attribute of $UpCase");
    } else if (na->dataSize > kMaxUpcaseBytes || na->dataSize < 0) {
        result = Fail(NTFS_EINVAL, "Error: Upcase table is too big (max 32-bit allowed).\n");
    } else {
        // Read into a buffer this thread keeps, so that a table some other volume holds already costs
        // no allocation; the volume keeps the default table until its own is read whole.
        thread_local std::vector<uint16_t> read;
        read.resize(static_cast<size_t>(na->dataSize / 2) + 1);
        const auto count = static_cast<uint32_t>(na->dataSize / 2);
        const uint16_t* table = nullptr;
        if (ntfs_read_attr(na, 0, na->dataSize, read.data(), partitionOffset) != na->dataSize) {
            result = Fail(NTFS_EIO, "Amount of data read does not correspond to expected length!\n");
        } else if (!(table = ntfs_share_upcase(read.data(), count))) {
            result = Fail(NTFS_ENOMEM, "Not enough memory to load $UpCase.\n");
        } else {
            ntfs_free_upcase(vol->upcase);
            vol->upcase = table;
            vol->upcaseLength = count;
        }
    }
    int32_t keep = ntfs_error_code;
    ntfs_close_attr(na);
    ntfs_close_inode(ni, partitionOffset);
    ntfs_error_code = keep;
    return result;
}

// Converts the label's UTF-16 units with the OEM code page into the 256-byte label, at most 255
// bytes, so that it stays zero-terminated.
void ConvertLabel(NtfsVolumeRecord* vol, const uint8_t* value, uint32_t units) {
    std::memset(vol->volumeLabel, 0, sizeof(vol->volumeLabel));
    std::vector<char16_t> wide(units + 1, 0);
    for (uint32_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(le::U16(value + 2 * i));
    int n = units ? WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(units), vol->volumeLabel, 255,
                                        nullptr, nullptr)
                  : 0;
    if (n <= 0 || n > 255) n = 0;
    std::memset(vol->volumeLabel + n, 0, sizeof(vol->volumeLabel) - static_cast<size_t>(n));
}

int LoadVolumeInformation(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    vol->volumeInode = ntfs_open_inode(vol, 3, partitionOffset);
    if (!vol->volumeInode) return FailKeepingError("Failed to open inode $Volume");
    NtfsSearchContext* ctx = ntfs_new_search_ctx(vol->volumeInode, nullptr);
    if (!ctx) return FailKeepingError("Failed to allocate attribute search context.");
    int result = 0;
    const uint8_t* record = vol->volumeInode->record;
    if (ntfs_lookup_attr(AT_VOLUME_INFORMATION, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        result = FailKeepingError("$ ATTR_CONTENT_0x70 attribute not found in $Volume?!?\n");
    } else {
        const uint8_t* a = ctx->attr;
        uint64_t valueStart = static_cast<uint64_t>(a - record) + le::U16(a + 20);
        uint64_t valueEnd = valueStart + le::U32(a + 16);
        if (a[8]) {
            result = Fail(NTFS_EIO, "Error: Attribute $ ATTR_CONTENT_0x70 must be resident (and it isn't)!\n");
        } else if (valueEnd > std::min(ntfs::BytesInUse(record), vol->mftRecordSize) ||
                   le::U16(a + 20) + static_cast<uint64_t>(le::U32(a + 16)) > le::U32(a + 4) ||
                   le::U32(a + 16) < 12) {
            result = Fail(NTFS_EIO, "Error: Attribute $ATTR_CONTENT_0x70 in $Volume is corrupt!\n");
        } else {
            const uint8_t* v = record + valueStart;
            vol->majorVersion = v[8];
            vol->minorVersion = v[9];
            vol->volumeFlags = le::U16(v + 10);
        }
    }
    if (result == 0) {
        ntfs_reinit_search_ctx(ctx);
        if (ntfs_lookup_attr(AT_VOLUME_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
            if (ntfs_error_code == NTFS_ENOENT)
                std::memset(vol->volumeLabel, 0, sizeof(vol->volumeLabel));
            else
                result = FailKeepingError("Error: Lookup of $VOLUME_NAME attribute in $Volume failed.  This probably means something is corrupt.Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        } else if (ctx->attr[8]) {
            result = Fail(NTFS_EIO, "Error: Attribute $VOLUME_NAME must be resident!\n");
        } else {
            const uint8_t* a = ctx->attr;
            uint32_t offset = le::U16(a + 20), length = le::U32(a + 16);
            if (static_cast<uint64_t>(offset) + length > le::U32(a + 4))
                result = Fail(NTFS_EIO, "Error: Attribute $VOLUME_NAME must be resident!\n");
            else
                ConvertLabel(vol, a + offset, length / 2);
        }
    }
    ntfs_free(ctx);
    return result;
}

int LoadAttrDef(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsInode* ni = ntfs_open_inode(vol, 4, partitionOffset);
    if (!ni) return FailKeepingError("Failed to open inode $AttrDef.");
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, partitionOffset);
    int result = 0;
    if (!na) {
        result = FailKeepingError("Failed to open ntfs attribute");
    } else if (na->dataSize > kMaxAttrDefBytes || na->dataSize < 0) {
        result = Fail(NTFS_EINVAL, "Error: Attribute definition table is too big (max 32-bit allowed).\n");
    } else if (!(vol->attrDefs = static_cast<uint8_t*>(ntfs_malloc(static_cast<size_t>(na->dataSize))))) {
        result = Fail(NTFS_ENOMEM, "Not enough memory to load $AttrDef.\n");
    } else {
        vol->attrDefsLength = static_cast<uint32_t>(na->dataSize);
        if (ntfs_read_attr(na, 0, na->dataSize, vol->attrDefs, partitionOffset) != na->dataSize)
            result = Fail(NTFS_EIO, "Amount of data read does not correspond to expected length!\n");
    }
    int32_t keep = ntfs_error_code;
    ntfs_close_attr(na);
    ntfs_close_inode(ni, partitionOffset);
    ntfs_error_code = keep;
    return result;
}

}  // namespace

NtfsVolumeRecord* ntfs_mount_volume(HANDLE disk, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ntfs_start_volume(disk, partitionOffset);
    if (!vol) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to startup volume.");
        ntfs_error_code = keep;
        return nullptr;
    }
    bool ok = CompareMftWithMirror(vol, partitionOffset) == 0 && LoadBitmap(vol, partitionOffset) == 0 &&
              LoadUpcase(vol, partitionOffset) == 0 && LoadVolumeInformation(vol, partitionOffset) == 0 &&
              LoadAttrDef(vol, partitionOffset) == 0;
    if (!ok) {
        // Nothing of a half-mounted volume is kept.
        int32_t keep = ntfs_error_code;
        ntfs_unmount_volume(vol, partitionOffset);
        ntfs_error_code = keep;
        return nullptr;
    }
    return vol;
}

namespace {

// Whether every run of $MFT's data lies inside the volume. A first record whose runs leave it (past
// its end, before its start, as holes) describes no MFT this volume holds: records read through
// them would come from elsewhere on the disk, or from nowhere.
bool MftRunsLieInTheVolume(const NtfsVolumeRecord* vol) {
    const RunlistElement* run = vol->mftData ? vol->mftData->runlist : nullptr;
    if (!run) return false;
    for (; run->length != 0; ++run)
        if (run->lcn < 0 || run->length < 0 || run->lcn > vol->clusterCount - run->length) return false;
    return true;
}

}  // namespace

NtfsVolumeRecord* ntfs_mount_volume_to_read(HANDLE disk, int64_t partitionOffset, const uint8_t* bootSector) {
    VolumeStart start;
    start.bootSector = bootSector;
    start.firstRecord = FirstMftRecord::kOwnOrMirror;
    start.readOnly = true;
    NtfsVolumeRecord* vol = StartVolume(disk, partitionOffset, start);
    if (vol && !MftRunsLieInTheVolume(vol)) {
        Fail(NTFS_EIO, "Error: $MFT's runs leave the volume. $MFT is corrupt.\n");
        const int32_t keep = ntfs_error_code;
        ntfs_unmount_volume(vol, partitionOffset);
        ntfs_error_code = keep;
        vol = nullptr;
    }
    if (!vol) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to startup volume.");
        ntfs_error_code = keep;
    }
    return vol;
}

struct NtfsWriteLedger {
    struct Written {
        int last = 0;
        bool torn = false;
    };
    // By MFT record and index block VCN (-1: the MFT record itself).
    std::map<std::pair<uint64_t, int64_t>, Written> written;
};

void ntfs_note_write(NtfsVolumeRecord* vol, uint64_t record, int64_t indexBlockVcn, int result) {
    if (!vol || !vol->writeLedger) return;
    NtfsWriteLedger::Written& w = vol->writeLedger->written[{record, indexBlockVcn}];
    w.last = result;
    // A failed write that was given back leaves the bytes that were there before it: torn ones too.
    w.torn = result == kNtfsNotGivenBack || (w.torn && result != 0);
}

namespace {

// The unmount's write-backs and what they left. What stays torn is judged by what was written (the
// volume's ledger of MFT records and index blocks): a torn one stays so until a later write of the
// same one lands, whichever inode's write-back wrote it. A write-back that failed counts until a
// later one of the same inode lands; a close that writes nothing back leaves both as they were.
class UnmountWriteBacks {
public:
    UnmountWriteBacks(NtfsVolumeRecord* vol, int64_t partitionOffset) : vol_(vol), offset_(partitionOffset) {
        vol->writeLedger = &ledger_;
    }
    UnmountWriteBacks(const UnmountWriteBacks&) = delete;
    UnmountWriteBacks& operator=(const UnmountWriteBacks&) = delete;
    void SyncIfDirty(NtfsInode* ni) {
        if (ni && (ni->state & NI_DIRTY)) Note(ni->recordNumber, ntfs_sync_inode(ni, offset_));
    }
    // A close whose write-back failed leaves the inode open for a retry; the volume goes away, so the
    // inode and the extents it still holds are released all the same.
    void CloseForGood(NtfsInode* ni) {
        if (!ni) return;
        const uint64_t record = ni->recordNumber;
        const bool writesBack = WritesBack(ni);
        const int closed = ntfs_close_inode(ni, offset_);
        if (writesBack || closed != 0) Note(record, closed);
        if (closed != 0) ntfs_drop_inode(ni);
    }
    // Ends the ledger. 0 when everything the write-backs wrote landed and each inode's last
    // write-back did (or none was needed), kNtfsNotGivenBack when a record or index block stays torn,
    // else -1.
    int Finish() {
        vol_->writeLedger = nullptr;
        int result = 0;
        for (const auto& [written, w] : ledger_.written) {
            if (w.torn) return kNtfsNotGivenBack;
            if (w.last != 0) result = -1;
        }
        for (const auto& [record, last] : outcomes_)
            if (last != 0) result = -1;
        return result;
    }

private:
    // Whether the close writes anything back: the inode, or an extent it closes, is dirty.
    static bool WritesBack(const NtfsInode* ni) {
        constexpr uint32_t kWritten = NI_DIRTY | NI_ATTR_LIST_DIRTY;
        if (ni->state & kWritten) return true;
        for (int32_t i = 0; i < ni->extentCount; ++i)
            if (ni->extents[i]->state & kWritten) return true;
        return false;
    }
    // Each inode's last write-back, by its record.
    void Note(uint64_t record, int result) { outcomes_[record] = result; }
    NtfsVolumeRecord* vol_;
    int64_t offset_;
    NtfsWriteLedger ledger_;
    std::map<uint64_t, int> outcomes_;
};

}  // namespace

int ntfs_unmount_volume(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    if (!vol) return 0;
    UnmountWriteBacks writeBacks(vol, partitionOffset);
    writeBacks.SyncIfDirty(vol->bitmapInode);
    writeBacks.CloseForGood(vol->volumeInode);
    ntfs_close_attr(vol->bitmapData);
    writeBacks.CloseForGood(vol->bitmapInode);
    writeBacks.SyncIfDirty(vol->mftInode);
    ntfs_close_attr(vol->mftBitmap);
    writeBacks.SyncIfDirty(vol->mirrorInode);
    ntfs_close_attr(vol->mirrorData);
    writeBacks.CloseForGood(vol->mirrorInode);
    ntfs_close_attr(vol->mftData);
    // $MFT's inode was built by hand at mount, with no extents of its own beyond those its list opened.
    // Each is closed once, from a copy of the list: a close that fails leaves its extent in the list.
    if (NtfsInode* mft = vol->mftInode) {
        const std::vector<NtfsInode*> extents(mft->extents, mft->extents + std::max(mft->extentCount, 0));
        for (NtfsInode* extent : extents) writeBacks.CloseForGood(extent);
        ntfs_free_inode_struct(mft);
    }
    const int result = writeBacks.Finish();
    ntfs_free_upcase(vol->upcase);
    ntfs_free(vol->attrDefs);
    ntfs_free(vol);
    return result;
}

int64_t ntfs_count_free_clusters(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    if (!vol || !vol->bitmapData) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    constexpr int64_t kChunk = 409600;
    const int64_t bytesNeeded = BitmapBytes(vol->clusterCount);
    // A small volume's bitmap is a few bytes: the chunk is no larger than what is read into it.
    PageBuffer chunk = PageBuffer::Zeroed(static_cast<size_t>(std::clamp<int64_t>(bytesNeeded, 0, kChunk)));
    int64_t free = 0;
    for (int64_t pos = 0; pos < bytesNeeded; pos += kChunk) {
        int64_t want = std::min(kChunk, bytesNeeded - pos);
        if (ntfs_read_attr(vol->bitmapData, pos, want, chunk.data(), partitionOffset) != want) return -1;
        for (int64_t i = 0; i < want; ++i) {
            uint8_t byte = chunk[static_cast<size_t>(i)];
            int64_t firstCluster = (pos + i) * 8;
            int bits = static_cast<int>(std::min<int64_t>(8, vol->clusterCount - firstCluster));
            if (bits < 8) byte |= static_cast<uint8_t>(0xFF << bits);
            free += 8 - __builtin_popcount(byte);
        }
    }
    return free;
}
