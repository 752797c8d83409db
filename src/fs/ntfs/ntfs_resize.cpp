// Resizing an NTFS volume in place: the checks and constraints of a shrink, then the volume marked
// dirty, $LogFile emptied, the runs past the new end relocated, $BadClus and $Bitmap resized and the
// new size written into the boot sector and its backup. A stop request between these steps leaves
// the volume whole at its old size, the moved data staying where it was moved.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/ntfs_report.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsSystemRecords.h"

namespace {

thread_local bool t_progressInList = false;

}  // namespace

NtfsListProgressScope::NtfsListProgressScope() : outer_(t_progressInList) { t_progressInList = true; }
NtfsListProgressScope::~NtfsListProgressScope() { t_progressInList = outer_; }
bool ntfs_progress_in_list() { return t_progressInList; }

namespace {

constexpr const char* kPartitionSizeIncorrect =
    "The partition size is incorrect.Please click MENU 'Partition - Check file system' to fix the problem and try "
    "again.";
constexpr const char* kCheckAllocationError =
    "Check cluster allocation error. please click MENU 'Partition - Check file system' to fix the problem and try "
    "again.";

struct ContextDeleter {
    void operator()(NtfsResizeContext* ctx) const {
        ntfs_bitmap_release(&ctx->bitmap);
        ntfs_free(ctx->record);
        delete ctx;
    }
};
using ContextPtr = std::unique_ptr<NtfsResizeContext, ContextDeleter>;

// A mounted volume released on every exit.
class MountedVolume {
public:
    MountedVolume(HANDLE disk, int64_t offset) : vol_(ntfs_mount_volume(disk, offset)), offset_(offset) {}
    ~MountedVolume() { ntfs_unmount_volume(vol_, offset_); }
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;
    NtfsVolumeRecord* get() const { return vol_; }

private:
    NtfsVolumeRecord* vol_;
    int64_t offset_;
};

// A stop request before the first write: clears the flags; the caller leaves the status at 0.
bool StopTaken() { return ntfs_driver_stop_test(); }

// Reads record n (fix-ups undone) into a buffer of the volume's record size.
bool ReadRecord(NtfsVolumeRecord* vol, uint64_t n, std::vector<uint8_t>* record, int64_t partitionOffset) {
    record->assign(vol->mftRecordSize, 0);
    return ntfs_read_mft_record(vol, n, record->data(), partitionOffset) == 0 &&
           ntfs::HasRecordSignature(record->data(), "FILE");
}

const uint8_t* FindAttrIn(const std::vector<uint8_t>& record, uint32_t type, bool wantUnnamed, ntfs::Attribute* out,
                          bool* hasList = nullptr) {
    ntfs::AttributeWalk walk(record.data(), std::min<uint32_t>(ntfs::BytesInUse(record.data()),
                                                               static_cast<uint32_t>(record.size())),
                             ntfs::kEngineAttributeRules);
    const uint8_t* found = nullptr;
    for (ntfs::Attribute a; walk.Next(&a);) {
        if (a.type == AT_ATTRIBUTE_LIST && hasList) *hasList = true;
        if (!found && a.type == type && (!wantUnnamed || a.nameLength == 0)) {
            *out = a;
            found = record.data() + a.offset;
        }
    }
    return found;
}

}  // namespace

void ntfs_resize_floor_by_usage(NtfsResizeContext* ctx) {
    ctx->lastUnsupported = std::max(ctx->lastUnsupported, ctx->inUse - 1);
}

int ntfs_resize_check_constraints(NtfsResizeContext* ctx) {
    if (!ctx->shrink) return 0;
    if (ctx->inUse == ctx->volume->clusterCount) {
        ReportEngineMessage("Volume is full.  To shrink it, delete unused files.");
        return -1;
    }
    if (ctx->newSize < ctx->inUse) {
        ReportEngineMessage("New size can't be less than the space already occupied by data. \nYou need to delete "
                            "unused files.");
        return -1;
    }
    if (ctx->newSize <= ctx->lastUnsupported) {
        ReportEngineMessage("The fragmentation type you have isn't supported yet.  \nThe requested size is less than "
                            "the smallest shrunken volume size supported.");
        return -1;
    }
    return 0;
}

int ntfs_resize_min_sectors(NtfsResizeContext* ctx, uint32_t bytesPerSector, uint32_t* outMinimum,
                            int64_t* minimumSectors64) {
    ctx->lastUnsupported += 2;
    if (ctx->lastUnsupported > ctx->volume->clusterCount + 6 || bytesPerSector == 0) {
        ReportEngineMessage("Very rare, unsupported fragmentation type detected. \nTry to defragment your NTFS and "
                            "retry the operation.");
        return -1;
    }
    // Below 2^64: lastUnsupported is 2 or more here and at most 6 past the mounted volume's cluster
    // count, whose bytes fit int64_t.
    const uint64_t bytes = static_cast<uint64_t>(ctx->lastUnsupported) * ctx->volume->clusterSize;
    const auto sectors = static_cast<int64_t>(DivRoundUp(bytes, bytesPerSector));
    if (minimumSectors64) *minimumSectors64 = sectors;
    if (outMinimum) *outMinimum = static_cast<uint32_t>(sectors);
    return 0;
}

namespace {

// The flags put into the volume record and $Volume's record in memory; false with the error code.
bool PutVolumeFlags(NtfsVolumeRecord* vol, uint32_t flags) {
    if (!vol || !vol->volumeInode || !vol->volumeInode->record) {
        ntfs_error_code = NTFS_EINVAL;
        return false;
    }
    uint8_t* record = vol->volumeInode->record;
    const uint32_t inUse = std::min(ntfs::BytesInUse(record), vol->mftRecordSize);
    ntfs::AttributeWalk walk(record, inUse, ntfs::kEngineAttributeRules);
    ntfs::Attribute a;
    bool found = false;
    while (!found && walk.Next(&a)) found = a.type == AT_VOLUME_INFORMATION;
    if (!found) {
        ntfs_error_code = NTFS_ENOENT;
        return false;
    }
    uint32_t valueAt = 0, valueLength = 0;
    if (a.nonResident || !ntfs::ResidentValue(record, a, &valueAt, &valueLength) || valueLength < 12 ||
        valueAt + 12 > inUse) {
        ntfs_error_code = NTFS_EIO;
        return false;
    }
    flags &= 0xC03F;
    vol->volumeFlags = flags;
    le::Put16(record + valueAt + 10, static_cast<uint16_t>(flags));
    return true;
}

// Bytes a failed write may have changed given back where they differ; false when they could not be.
bool PutBackSector(NtfsVolumeRecord* vol, int64_t at, const std::vector<uint8_t>& bytes, int64_t partitionOffset) {
    return ntfs_write_raw_where_changed(vol->diskHandle, at, static_cast<int64_t>(bytes.size()), bytes.data(),
                                        partitionOffset);
}

// The boot sector's new bytes written to its backup at backupAt, then over the boot sector itself,
// so that a failure leaves the old size named in the boot sector. A write the disk refuses may land
// in part (a sector larger than the disk's own): a failure gives back what the writes so far
// changed, the old boot sector and what the backup's place held (when it could be read). 0, -1, or
// kNtfsNotGivenBack when that give-back failed.
int WriteBootSectors(NtfsVolumeRecord* vol, int64_t backupAt, const std::vector<uint8_t>& boot,
                     const std::vector<uint8_t>& oldBoot, const std::vector<uint8_t>& held, int64_t partitionOffset) {
    const auto sectorBytes = static_cast<int64_t>(boot.size());
    g_dwLastError = 0;
    const bool backupWritten =
        ntfs_write_raw(vol->diskHandle, backupAt, sectorBytes, boot.data(), partitionOffset) == sectorBytes;
    if (backupWritten && ntfs_write_raw(vol->diskHandle, 0, sectorBytes, boot.data(), partitionOffset) == sectorBytes)
        return 0;
    const uint32_t error = g_dwLastError;
    bool givenBack = !backupWritten || PutBackSector(vol, 0, oldBoot, partitionOffset);
    if (!held.empty()) givenBack = PutBackSector(vol, backupAt, held, partitionOffset) && givenBack;
    g_dwLastError = error;
    return givenBack ? -1 : kNtfsNotGivenBack;
}

// ntfs_set_volume_flags, telling in *inMft whether the record reached $MFT.
int SetVolumeFlags(NtfsVolumeRecord* vol, uint32_t flags, int64_t partitionOffset, int64_t* inMft) {
    *inMft = 0;
    if (!PutVolumeFlags(vol, flags)) return -1;
    const uint8_t* record = vol->volumeInode->record;
    // The record goes out straight (the inode's write-back would pass through cancel points); the
    // write changes the buffer's fix-up bytes, so a copy is written.
    std::vector<uint8_t> copy(record, record + vol->mftRecordSize);
    return ntfs_write_mft_records_counted(vol, ntfs::kVolumeRecord, 1, copy.data(), partitionOffset, inMft);
}

}  // namespace

int ntfs_set_volume_flags(NtfsVolumeRecord* vol, uint32_t flags, int64_t partitionOffset) {
    int64_t inMft = 0;
    return SetVolumeFlags(vol, flags, partitionOffset, &inMft);
}

int ntfs_resize_note_record_write(NtfsResizeContext* ctx, uint64_t n, int result) {
    if (!ctx || result == -1) return result;
    std::vector<uint64_t>& listed = ctx->recordsNotGivenBack;
    const auto at = std::find(listed.begin(), listed.end(), n);
    if (result == kNtfsNotGivenBack && at == listed.end()) listed.push_back(n);
    if (result == 0 && at != listed.end()) listed.erase(at);
    return result;
}

int ntfs_logfile_fill(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t dataSize, int64_t partitionOffset) {
    if (vol->logFileEmpty) return 0;
    constexpr int64_t kPiece = 1 << 20;
    PageBuffer piece = PageBuffer::Zeroed(static_cast<size_t>(std::min(kPiece, std::max<int64_t>(dataSize, 1))));
    // The whole journal is read before any of it is filled: a journal with unreadable sectors ends
    // the resize here, before anything moves, and a write-free run meets it just as a writing one.
    for (int64_t at = 0; at < dataSize; at += kPiece) {
        const int64_t count = std::min(kPiece, dataSize - at);
        const int64_t got = ntfs_read_runlist_data(vol, rl, at, count, piece.data(), partitionOffset);
        if (got != count) {
            if (got >= 0) ntfs_error_code = NTFS_EIO;
            return -1;
        }
    }
    std::fill(piece.begin(), piece.end(), 0xFF);
    for (int64_t at = 0; at < dataSize; at += kPiece) {
        const int64_t count = std::min(kPiece, dataSize - at);
        const int64_t wrote = ntfs_write_runlist_data(vol, rl, at, count, piece.data(), partitionOffset);
        if (wrote != count) {
            if (wrote >= 0) ntfs_error_code = NTFS_EIO;
            return -1;
        }
    }
    vol->logFileEmpty = 1;
    return 0;
}

int ntfs_clear_logfile(NtfsVolumeRecord* vol, int, int64_t partitionOffset) {
    if (!vol) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (vol->logFileEmpty) return 0;
    std::vector<uint8_t> record;
    ntfs::Attribute a;
    const uint8_t* attr = ReadRecord(vol, ntfs::kLogFileRecord, &record, partitionOffset)
                              ? FindAttrIn(record, AT_DATA, true, &a)
                              : nullptr;
    if (!attr || !a.nonResident) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    const int64_t dataSize = ntfs_les64(attr + ntfs::kAttrDataSize);
    RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, vol->mftRecordSize - a.offset, nullptr);
    if (!rl) return -1;
    const int result = ntfs_logfile_fill(vol, rl, dataSize, partitionOffset);
    ntfs_free(rl);
    return result;
}

int ntfs_resize_prepare_fixup(NtfsResizeContext* ctx, NtfsVolumeRecord* vol, int64_t partitionOffset) {
    if (!vol) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    // $Volume's record as it is on disk: when its $MFTMirr copy refuses the new flags, nothing has
    // moved yet, and the record goes back to $MFT byte for byte, so that the disk is as it was.
    const uint32_t flags = vol->volumeFlags;
    std::vector<uint8_t> kept;
    const bool keptRead = ReadRecord(vol, ntfs::kVolumeRecord, &kept, partitionOffset);
    int64_t inMft = 0;
    if (ntfs_resize_note_record_write(ctx, ntfs::kVolumeRecord, SetVolumeFlags(vol, flags | 1, partitionOffset,
                                                                               &inMft)) != 0) {
        // Either copy may hold the new flags, whole or in part; only what differs is written back.
        if (keptRead) {
            const int32_t error = ntfs_error_code;
            int64_t putBack = 0;
            const int back =
                ntfs_write_mft_record_as_read(vol, ntfs::kVolumeRecord, kept.data(), partitionOffset, &putBack);
            ntfs_resize_note_record_write(ctx, ntfs::kVolumeRecord, back == 0 ? 0 : kNtfsNotGivenBack);
            if (putBack > 0) PutVolumeFlags(vol, flags);
            ntfs_error_code = error;
        }
        return -1;
    }
    return ntfs_clear_logfile(vol, 0, partitionOffset);
}

int ntfs_resize_update_boot_sector(NtfsResizeContext* ctx, int diskNumber, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    // A position outside the disk fails: the volume below is already cut to the new size.
    if (diskNumber < 0 || diskNumber >= kDiskSlots) return -1;
    const DiskGeometryEntry& geometry = g_DiskGeometry[diskNumber];
    if (geometry.bytesPerSector == 0 || partitionOffset < 0 ||
        static_cast<uint64_t>(partitionOffset) / geometry.bytesPerSector > geometry.totalSectors)
        return -1;
    // The whole first sector, so that a device with larger sectors gets its backup copy whole.
    const int64_t sectorBytes = std::clamp<int64_t>(vol->sectorSize, 512, 4096);
    std::vector<uint8_t> boot(static_cast<size_t>(sectorBytes));
    if (ntfs_read_raw(vol->diskHandle, 0, sectorBytes, boot.data(), partitionOffset) != sectorBytes) return -1;
    const std::vector<uint8_t> oldBoot = boot;
    const int64_t sectorsPerCluster = vol->clusterSize / vol->sectorSize;
    const int64_t totalSectors = ctx->newSize * sectorsPerCluster;
    le::Put64(boot.data() + 0x28, static_cast<uint64_t>(totalSectors));
    if (ctx->mftMirrOldLcn != 0) {
        // The mirrored records were written to the old place meanwhile: copy them over once more.
        if (ntfs_resize_copy_clusters(ctx, ctx->mftMirrNewRun.lcn, ctx->mftMirrOldLcn, ctx->mftMirrNewRun.length,
                                      nullptr, nullptr, partitionOffset) != 0)
            return -1;
        le::Put64(boot.data() + 0x38, static_cast<uint64_t>(ctx->mftMirrNewRun.lcn));
    }
    // The backup copy lives in the partition's last sector; it goes first, so a failure leaves the
    // old size in the main boot sector.
    const int64_t backupAt = std::max(ctx->partitionSectors - 1, totalSectors) * vol->sectorSize;
    // On a shrink that sector lies in a cluster of the old volume, where a moved run may be given
    // back: what it held goes back there when the boot sectors refuse the new size. On a grow it lies
    // past the old volume, and goes back as well when it can be read.
    std::vector<uint8_t> held(boot.size());
    if (ntfs_read_raw(vol->diskHandle, backupAt, sectorBytes, held.data(), partitionOffset) != sectorBytes) {
        if (backupAt < vol->clusterCount * vol->clusterSize) return -1;
        held.clear();
    }
    return WriteBootSectors(vol, backupAt, boot, oldBoot, held, partitionOffset);
}

namespace {

// Steps before the scan (the precheck, the size checks and the mount). The context comes back set up,
// or the reason was reported; *status gets 2 for a failure.
enum class Prepared { kGo, kNothingToDo, kFailed, kStopped };

struct ResizeArgs {
    HANDLE disk;
    int64_t partitionOffset, diskTotalSectors, deviceSectors, currentSectors, newSectors;
    uint32_t sectorsPerCluster, bytesPerSector;
    int shrink;
    bool interactive;  // the resize, not its estimate: step texts, stop tests, the preparing flag, the end check
};

// Whether the last sector of the partition as it will be (the volume's end on a shrink, the new end
// on a grow) can be read: on a device or image shorter than that, the relocation or the boot
// sector's backup would fail halfway, after the volume was changed.
bool PartitionEndReadable(NtfsVolumeRecord* vol, const ResizeArgs& args) {
    const int64_t sectorBytes = std::clamp<int64_t>(vol->sectorSize, 512, 4096);
    const int64_t endBytes = std::max(args.deviceSectors, args.currentSectors) * args.bytesPerSector;
    std::vector<uint8_t> sector(static_cast<size_t>(sectorBytes));
    return endBytes >= sectorBytes &&
           ntfs_read_raw(vol->diskHandle, endBytes - sectorBytes, sectorBytes, sector.data(), args.partitionOffset) ==
               sectorBytes;
}

// Whether every cluster in use at or past the new end reads: the relocation copies them after the
// volume was marked dirty, and a cluster that cannot be read would end it halfway.
bool ClustersPastTheEndReadable(const NtfsResizeContext* ctx, int64_t partitionOffset) {
    const NtfsVolumeRecord* vol = ctx->volume;
    const int64_t maxRun = std::max<int64_t>((1 << 20) / vol->clusterSize, 1);
    PageBuffer buffer;
    for (int64_t c = std::max<int64_t>(ctx->newSize, 0); c < vol->clusterCount;) {
        if (!ntfs_bit_test(ctx->bitmap.bytes, c)) {
            ++c;
            continue;
        }
        int64_t run = 1;
        while (run < maxRun && c + run < vol->clusterCount && ntfs_bit_test(ctx->bitmap.bytes, c + run)) ++run;
        const int64_t bytes = run * vol->clusterSize;
        if (buffer.size() < static_cast<size_t>(bytes)) buffer = PageBuffer(static_cast<size_t>(bytes));
        if (ntfs_read_raw(vol->diskHandle, c * vol->clusterSize, bytes, buffer.data(), partitionOffset) != bytes)
            return false;
        c += run;
    }
    return true;
}

// A stop request taken, or a step failed, once data may have moved. The data moved below the new
// end stays there; the rest is given back so that the volume is whole at its old size: $BadClus's
// and $Bitmap's records as they were, $Bitmap's bits for the clusters the files use now, a moved
// $MFTMirr named in both boot sectors, and after a stop the volume's flags as they were (a failed
// step leaves the volume marked for a check). Each of these is given back whatever failed before
// it: a record that refuses writes must not keep the bits of the moved data's new clusters clear.
// Two parts have a second way back. Bits that cannot be written leave the old bitmap on disk, which
// marks the places the moved runs left, and those still hold their data: the runs go back there.
// A moved $MFTMirr that the main boot sector cannot name goes back to its old place, where every
// mirrored record was written meanwhile. Whether all of it went back is the give-back's result;
// a failure whose give-back stayed incomplete closes with ReportNotGivenBack.
class GiveBackAfterWrites {
public:
    GiveBackAfterWrites(NtfsResizeContext* ctx, int64_t oldPartitionSectors, int64_t partitionOffset)
        : ctx_(ctx), oldPartitionSectors_(oldPartitionSectors), offset_(partitionOffset),
          flags_(ctx->volume->volumeFlags) {
        ctx->moves = &moves_;
    }
    ~GiveBackAfterWrites() { ctx_->moves = nullptr; }
    GiveBackAfterWrites(const GiveBackAfterWrites&) = delete;
    GiveBackAfterWrites& operator=(const GiveBackAfterWrites&) = delete;

    // Before the step that rewrites record n ($BadClus or $Bitmap).
    bool KeepRecord(uint64_t n) {
        std::vector<uint8_t>& kept = n == ntfs::kBitmapRecord ? bitmapRecord_ : badClusRecord_;
        if (ReadRecord(ctx_->volume, n, &kept, offset_)) return true;
        kept.clear();
        return false;
    }
    // Before the step that cuts the cluster bitmap to the new size.
    void KeepBits() { bits_ = BitsAtOldSize(); }
    // 0: no stop request; 1: stopped with the volume whole; -1: stopped, but it could not be made whole
    // (reported).
    int Test() {
        if (!StopTaken()) return 0;
        return GiveBackReported(true) ? 1 : -1;
    }
    // After a failed step (its result: kNtfsNotGivenBack when what its own writes changed could not
    // all be given back): whatever could be given back was; a give-back left incomplete is reported.
    // The records the steps rewrite go back where they differ from the kept bytes, so a step's record
    // that its failed write never reached (or reached only in part) is put back as much as it needs.
    void AfterFailure(int stepResult) {
        if (stepResult == kNtfsNotGivenBack) stepLeftChanged_ = true;
        GiveBackReported(false);
    }
    // After the step that gives back what its own failed writes changed: reported when that failed.
    void AfterOwnGiveBack() const {
        if (!ctx_->recordsNotGivenBack.empty()) ReportNotGivenBack();
    }

private:
    std::vector<uint8_t> BitsAtOldSize() const {
        std::vector<uint8_t> bits(ctx_->bitmap.bytes, ctx_->bitmap.bytes + ctx_->bitmap.size);
        NtfsClusterBitmap view{ctx_->bitmap.size, bits.data()};
        for (const NtfsMovedRun& run : moves_.left) ntfs_bits_fill(&view, run.left.lcn, run.left.length, 0);
        return bits;
    }
    // The bits at the old size for the runs where they are now: a run given back uses its old place
    // again, and the clusters it was moved to are free.
    std::vector<uint8_t> BitsToWrite() const {
        std::vector<uint8_t> bits = bits_.empty() ? BitsAtOldSize() : bits_;
        NtfsClusterBitmap view{static_cast<int64_t>(bits.size()), bits.data()};
        for (const NtfsMovedRun& run : returned_.left) ntfs_bits_fill(&view, run.left.lcn, run.left.length, 1);
        for (const RunlistElement& run : returned_.taken) ntfs_bits_fill(&view, run.lcn, run.length, 0);
        return bits;
    }
    // The record as it was read, so that a $MFTMirr copy that refused the step's write matches it.
    bool WriteRecordCopy(uint64_t n, const std::vector<uint8_t>& record) const {
        if (record.empty()) return true;
        int64_t inMft = 0;
        const bool back = ntfs_write_mft_record_as_read(ctx_->volume, n, record.data(), offset_, &inMft) == 0;
        ntfs_resize_note_record_write(ctx_, n, back ? 0 : kNtfsNotGivenBack);
        return back;
    }
    // Only the sectors of $Bitmap's data that hold other bits are written, so one that refused an
    // earlier write and still holds what is wanted is not asked again.
    bool WriteBits(const std::vector<uint8_t>& bits) const {
        NtfsAttr* data = ctx_->volume->bitmapData;
        if (!data || ntfs_attr_map_whole_runlist(data, offset_) != 0) return false;
        const int64_t bytes = std::min<int64_t>(data->initializedSize, static_cast<int64_t>(bits.size()));
        return ntfs_write_attr_where_changed(data, 0, bytes, bits.data(), offset_);
    }
    bool ReturnRuns(uint64_t onlyRecord) {
        return ntfs_resize_return_runs(ctx_, &moves_.left, onlyRecord, &returned_, offset_);
    }
    // The boot sectors name $MFTMirr's place, which the relocation changed; the mirrored records
    // written since went to the old place and are copied over once more. 0 when the main boot sector
    // names the new place; when it does not, neither does the backup (-1), unless a boot sector's
    // give-back failed (kNtfsNotGivenBack).
    int NameMovedMirror() const {
        NtfsVolumeRecord* vol = ctx_->volume;
        if (ntfs_resize_copy_clusters(ctx_, ctx_->mftMirrNewRun.lcn, ctx_->mftMirrOldLcn, ctx_->mftMirrNewRun.length,
                                      nullptr, nullptr, offset_) != 0)
            return -1;
        const int64_t sectorBytes = std::clamp<int64_t>(vol->sectorSize, 512, 4096);
        std::vector<uint8_t> boot(static_cast<size_t>(sectorBytes)), backup(boot.size());
        if (ntfs_read_raw(vol->diskHandle, 0, sectorBytes, boot.data(), offset_) != sectorBytes) return -1;
        const int64_t totalSectors = ntfs_les64(boot.data() + 0x28);
        const int64_t backupAt = std::max(oldPartitionSectors_ - 1, totalSectors) * vol->sectorSize;
        if (ntfs_read_raw(vol->diskHandle, backupAt, sectorBytes, backup.data(), offset_) != sectorBytes) return -1;
        const std::vector<uint8_t> oldBoot = boot;
        le::Put64(boot.data() + 0x38, static_cast<uint64_t>(ctx_->mftMirrNewRun.lcn));
        return WriteBootSectors(vol, backupAt, boot, oldBoot, backup, offset_);
    }
    // True when the volume was given back whole: every part (for the bits and a moved $MFTMirr by
    // their second way back), no record a failed write left torn and nothing the failed step's own
    // give-back left changed.
    bool GiveBack(bool flagsToo) {
        bool whole = WriteRecordCopy(ntfs::kBitmapRecord, bitmapRecord_);
        whole = WriteRecordCopy(ntfs::kBadClusRecord, badClusRecord_) && whole;
        // $Volume's record goes to the old $MFTMirr too, which is copied over the moved one after it.
        if (flagsToo)
            whole = ntfs_resize_note_record_write(ctx_, ntfs::kVolumeRecord,
                                                  ntfs_set_volume_flags(ctx_->volume, flags_, offset_)) == 0 &&
                    whole;
        // Once $Bitmap's step began, its new data may have been written over its old clusters.
        const bool bitsChanged = !moves_.left.empty() || !bits_.empty();
        if (bitsChanged && !WriteBits(BitsToWrite())) {
            // Every moved run back where the bitmap on disk marks it; the bits are written once more
            // for the part the failed write may have changed.
            whole = ReturnRuns(kAllMovedRecords) && whole;
            whole = WriteBits(BitsToWrite()) && whole;
        }
        if (ctx_->mftMirrOldLcn != 0) {
            const int named = NameMovedMirror();
            if (named != 0)
                whole = ReturnRuns(ntfs::kMftMirrRecord) && WriteBits(BitsToWrite()) && named == -1 && whole;
        }
        return whole && !stepLeftChanged_ && ctx_->recordsNotGivenBack.empty();
    }
    bool GiveBackReported(bool flagsToo) {
        if (GiveBack(flagsToo)) return true;
        ReportNotGivenBack();
        return false;
    }

    NtfsResizeContext* ctx_;
    int64_t oldPartitionSectors_;  // in the volume's sectors
    int64_t offset_;
    uint32_t flags_;
    bool stepLeftChanged_ = false;  // a failed step's own give-back stayed incomplete
    NtfsRelocationLog moves_, returned_;
    std::vector<uint8_t> badClusRecord_, bitmapRecord_, bits_;
};

Prepared PrepareResize(const ResizeArgs& args, MountedVolume** mounted, ContextPtr* ctxOut) {
    auto stop = [&]() { return args.interactive && StopTaken(); };
    const int64_t lastMftCluster = ntfs_precheck_boot_sector(args.disk, args.partitionOffset, args.diskTotalSectors,
                                                             args.bytesPerSector, args.sectorsPerCluster);
    if (lastMftCluster <= 0) {
        ReportEngineMessage("Open NTFS volume failed.");
        return Prepared::kFailed;
    }
    // The volume lives in the partition as it is now.
    if (!ntfs_volume_within_device(args.disk, args.partitionOffset, args.currentSectors, args.bytesPerSector))
        return Prepared::kFailed;
    if (args.interactive) g_bStepPreparing = 1;
    int64_t newClusters = args.newSectors / args.sectorsPerCluster;
    const int64_t deviceBytes = args.deviceSectors * args.bytesPerSector;
    const int64_t currentBytes = args.currentSectors * args.bytesPerSector;
    const int64_t newBytes = args.newSectors * args.bytesPerSector;
    ContextPtr ctx(new (std::nothrow) NtfsResizeContext{});
    if (!ctx) {
        ReportEngineMessage("Can not get more memory.");
        return Prepared::kFailed;
    }
    if (stop()) return Prepared::kStopped;
    if (deviceBytes <= 0) {
        ReportEngineMessage("%s", kPartitionSizeIncorrect);
        return Prepared::kFailed;
    }
    *mounted = new MountedVolume(args.disk, args.partitionOffset);
    NtfsVolumeRecord* vol = (*mounted)->get();
    if (!vol) {
        ReportEngineMessage("Open NTFS volume failed.");
        return Prepared::kFailed;
    }
    if (stop()) return Prepared::kStopped;
    if (deviceBytes < currentBytes) {
        ReportEngineMessage("%s", kPartitionSizeIncorrect);
        return Prepared::kFailed;
    }
    // The volume's own cluster count, not the caller's current sectors: a partition grown by less
    // than two clusters holds as many clusters as before, while the volume still has room to grow.
    const int64_t currentClusters = vol->clusterCount;
    if (newClusters != 0) --newClusters;
    if (newBytes > deviceBytes) {
        char size[256] = "";
        ntfs_format_size_text(static_cast<double>(newBytes), size);
        ReportEngineMessage("The new size of the partition is too big.Please specify another one.The new size is :%s",
                            size);
        return Prepared::kFailed;
    }
    if (newClusters == currentClusters || (newBytes == deviceBytes && newClusters == currentClusters - 1)) {
        ReportEngineMessage("Nothing to do: NTFS volume size is already OK.");
        return Prepared::kNothingToDo;
    }
    // The estimate only sizes a queued resize's bar; the resize itself checks the end when it runs.
    if (args.interactive && !PartitionEndReadable(vol, args)) {
        ReportEngineMessage("%s", kPartitionSizeIncorrect);
        return Prepared::kFailed;
    }
    ctx->volume = vol;
    ctx->newSize = newClusters;
    // In the volume's own sectors, which a caller's may differ from only by a whole factor.
    ctx->partitionSectors = args.newSectors * args.bytesPerSector / std::max<uint32_t>(vol->sectorSize, 1);
    ctx->shrink = args.shrink || newClusters < currentClusters;
    if (ntfs_resize_count_bad_clusters(ctx.get(), vol, args.partitionOffset) < 0) {
        ReportEngineMessage("%s", kCheckAllocationError);
        return Prepared::kFailed;
    }
    if (stop()) return Prepared::kStopped;
    if (args.interactive) ntfs_report::SetStepText("Checking cluster allocation.");
    // One limit for counting and for moving: every cluster at or past the new size is relocated.
    // The relocation takes clusters $Bitmap calls free: a $Bitmap that disagrees with the records would
    // have live files overwritten.
    // Only $MFT's first run must stay: the relocation moves the rest of its data.
    const int64_t mftFloor = ntfs_resize_mft_floor(vol, args.partitionOffset);
    NtfsAllocationCheck check{};
    if (mftFloor < 0 ||
        ntfs_scan_cluster_allocation(vol, &check, ntfs_bitmap_clusters, args.partitionOffset, newClusters - 1,
                                     mftFloor) != 0 ||
        ntfs_verify_cluster_allocation(vol, args.partitionOffset) != 0) {
        ntfs_bitmap_release(&check.bitmap);
        ReportEngineMessage("%s", kCheckAllocationError);
        return Prepared::kFailed;
    }
    ctx->inUse = check.inUse;
    ctx->bitmap = check.bitmap;
    ctx->lastUnsupported = mftFloor;
    *ctxOut = std::move(ctx);
    if (stop()) return Prepared::kStopped;
    return Prepared::kGo;
}

}  // namespace

int ntfs_resize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t diskTotalSectors, int64_t deviceSectors,
                int64_t currentSectors, int64_t newSectors, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                int shrink, uint32_t* outMinimumSectors, int64_t* outSize, void*, std::atomic<uint64_t>* stepDone,
                std::atomic<uint64_t>* overallDone, int* status) {
    if (status) *status = 0;
    auto fail = [&](const char* message) {
        if (message) ReportEngineMessage("%s", message);
        if (status) *status = 2;
        return -1;
    };
    if (sectorsPerCluster == 0 || bytesPerSector == 0) return fail("Invalid arguments passed.\n");
    const ResizeArgs args{disk,       partitionOffset,   diskTotalSectors, deviceSectors, currentSectors,
                          newSectors, sectorsPerCluster, bytesPerSector,   shrink,        true};
    MountedVolume* mountedRaw = nullptr;
    ContextPtr ctx;
    const Prepared prepared = PrepareResize(args, &mountedRaw, &ctx);
    std::unique_ptr<MountedVolume> mounted(mountedRaw);
    switch (prepared) {
    case Prepared::kStopped:
        return 0;
    case Prepared::kFailed:
        return fail(nullptr);
    case Prepared::kNothingToDo:
        if (status) *status = 1;
        return 0;
    case Prepared::kGo:
        break;
    }
    NtfsVolumeRecord* vol = ctx->volume;
    ntfs_report::SetStepText("Setting resize constraints.");
    if (StopTaken()) return 0;
    ntfs_resize_floor_by_usage(ctx.get());
    ctx->relocations = ntfs_clusters_past_limit;
    ntfs_report::SetStepText("");
    if (StopTaken()) return 0;
    if (ntfs_resize_check_constraints(ctx.get()) != 0) return fail("check resize constraints error.");
    if (StopTaken()) return 0;
    int64_t minimum = 0;
    if (ntfs_resize_min_sectors(ctx.get(), bytesPerSector, outMinimumSectors, &minimum) != 0) {
        if (outSize) *outSize = currentSectors;
        return fail("Get min blocks of the partition error.");
    }
    if (StopTaken()) return 0;
    if (newSectors < minimum) {
        char newText[256] = "", minimumText[256] = "";
        ntfs_format_size_text(static_cast<double>(newSectors) * bytesPerSector, newText);
        ntfs_format_size_text(static_cast<double>(minimum) * bytesPerSector, minimumText);
        ReportEngineMessage("The new size of the partition is too small.Please specify another one.The new size is "
                            ":%s.The minimum size is :%s.",
                            newText, minimumText);
        return fail(nullptr);
    }
    // Everything the write phase reads through the mounted attributes is mapped now.
    if (ntfs_attr_map_whole_runlist(vol->mftBitmap, partitionOffset) != 0) return fail("Relocating inodes error.");
    if (!ClustersPastTheEndReadable(ctx.get(), partitionOffset)) return fail("Relocating inodes error.");
    ntfs_alloc_search_pos = 0;
    ntfs_alloc_max_free_run = 0;
    GiveBackAfterWrites stop(ctx.get(), currentSectors * bytesPerSector / std::max<uint32_t>(vol->sectorSize, 1),
                             partitionOffset);
    // A stop from here on gives the volume back whole (or fails when it cannot).
    auto stopped = [&](int* ret) {
        const int taken = stop.Test();
        *ret = taken < 0 ? fail(nullptr) : 0;
        return taken != 0;
    };
    // A failure once runs may have moved: records name clusters $Bitmap still calls free, and a
    // moved $MFTMirr lies where the boot sectors do not look, until they are given back.
    auto failMoved = [&](const char* message, int stepResult = -1) {
        ReportEngineMessage("%s", message);
        stop.AfterFailure(stepResult);
        return fail(nullptr);
    };
    int stopRet = 0;
    if (ntfs_resize_prepare_fixup(ctx.get(), vol, partitionOffset) != 0) {
        ReportEngineMessage("Prepare volume fix up error.");
        stop.AfterOwnGiveBack();
        return fail(nullptr);
    }
    if (stopped(&stopRet)) return stopRet;
    const uint64_t relocationSectors = ctx->relocations * sectorsPerCluster;
    if (!ntfs_progress_in_list()) g_u64OverallTotal = relocationSectors ? relocationSectors : 100;
    g_u64StepTotal = relocationSectors ? relocationSectors : 100;
    g_u64StepDone = 1;
    g_u64OverallDone += 1;
    g_bStepPreparing = 0;
    const bool relocating = ctx->relocations != 0;
    if (!relocating) ntfs_progress_tick(10);
    if (relocating &&
        ntfs_resize_relocate_inodes(ctx.get(), diskNumber, stepDone, overallDone, partitionOffset) != 0)
        return failMoved("Relocating inodes error.");
    if (stopped(&stopRet)) return stopRet;
    if (!stop.KeepRecord(ntfs::kBadClusRecord) || ntfs_resize_truncate_badclus(ctx.get(), partitionOffset) != 0)
        return failMoved("Modify $Bad file error.");
    if (stopped(&stopRet)) return stopRet;
    if (!relocating) ntfs_progress_tick(20);
    stop.KeepBits();
    if (!stop.KeepRecord(ntfs::kBitmapRecord) || ntfs_resize_update_bitmap(ctx.get(), partitionOffset) != 0)
        return failMoved("Modify $Bitmap file error.");
    if (stopped(&stopRet)) return stopRet;
    if (!relocating) ntfs_progress_tick(20);
    if (const int booted = ntfs_resize_update_boot_sector(ctx.get(), diskNumber, partitionOffset); booted != 0)
        return failMoved("Update boot sector error.", booted);
    // The volume is whole at its new size: nothing to give back.
    if (StopTaken()) return 0;
    if (!relocating) ntfs_progress_tick(50);
    if (status) *status = 1;
    return 0;
}

int ntfs_estimate_resize_work(HANDLE disk, int64_t partitionOffset, int64_t deviceSectors, int64_t currentSectors,
                              int64_t newSectors, int64_t diskTotalSectors, uint32_t sectorsPerCluster,
                              uint32_t bytesPerSector, int shrink, void*, void*, uint64_t* outWork,
                              uint64_t* runningTotal, int* status) {
    if (status) *status = 0;
    if (sectorsPerCluster == 0 || bytesPerSector == 0) {
        ReportEngineMessage("Can not get more memory.");
        if (status) *status = 2;
        return 0;
    }
    const ResizeArgs args{disk,       partitionOffset,   diskTotalSectors, deviceSectors, currentSectors,
                          newSectors, sectorsPerCluster, bytesPerSector,   shrink,        false};
    MountedVolume* mountedRaw = nullptr;
    ContextPtr ctx;
    const Prepared prepared = PrepareResize(args, &mountedRaw, &ctx);
    std::unique_ptr<MountedVolume> mounted(mountedRaw);
    if (prepared == Prepared::kFailed || prepared == Prepared::kStopped) {
        if (status) *status = 2;
        return -1;
    }
    if (prepared == Prepared::kGo) {
        const uint64_t work = ntfs_clusters_past_limit ? ntfs_clusters_past_limit : 100;
        if (outWork) *outWork = work;
        if (runningTotal) *runningTotal += work;
    }
    if (status) *status = 1;
    return 0;
}
