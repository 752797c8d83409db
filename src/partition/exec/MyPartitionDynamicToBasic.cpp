// The conversion of a dynamic disk to a basic disk of the same partition style: the volumes listed
// in the operation record become partitions at their own sectors, then the disk is taken out of
// the LDM database of every dynamic disk. Everything that can refuse the conversion is checked
// before the first write; a failure up to the new partitions puts the disk's old sectors back, so
// it stays the dynamic disk it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "disk/LdmReader.h"
#include "disk/MyPartition.h"
#include "disk/PendingLetters.h"
#include "disk/PendingOperations.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/DiskStyleOperations.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/LdmRecordEdits.h"
#include "partition/exec/LdmScrub.h"
#include "partition/exec/PartitionTables.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr const char* kTitle = "Convert disk to basic error error!\r\n Description: \r\n";
constexpr const char* kLayoutTitle = "Convert disk to basic error!\r\n Description: \r\n";
constexpr const char* kCaption = "Convert disk to basic error!";
constexpr int kPrimaryEntries = 3;        // the fourth MBR entry is left for the extended partition
constexpr uint8_t kLdmMbrType = 0x42;
constexpr uint8_t kRetypedMbrType = 0x0F;
constexpr uint64_t kGptArrayBytes = 128 * 128;

// The conversion's report: the title, the reason as the description, and its caption.
void FailConversion(const std::string& reason, const char* title = kTitle) {
    FailReplacing(title, reason);
    g_strErrorCaption = std::string(kCaption);
}

// The dynamic disks whose databases the conversion reads and scrubs.
bool TakesPartInLdm(int slot) {
    return IsDynamicStyle(g_DiskStyle[slot]) && IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector);
}

// Sectors of the disk as they were before the conversion wrote them, put back when it cannot finish.
class SavedSectors {
public:
    SavedSectors(HANDLE disk, uint32_t bytesPerSector) : disk_(disk), bps_(bytesPerSector) {}
    bool Save(uint64_t sector, uint64_t count) {
        Range range{sector, PageBuffer(count * bps_)};
        if (ReadAt(disk_, sector * bps_, range.bytes.data(), static_cast<DWORD>(range.bytes.size())) !=
            range.bytes.size())
            return false;
        ranges_.push_back(std::move(range));
        return true;
    }
    // Last saved first, so a sector saved twice gets its oldest bytes.
    void Restore() {
        for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
            WriteAt(disk_, it->sector * bps_, it->bytes.data(), static_cast<DWORD>(it->bytes.size()));
        UpdateDiskProperties(disk_);
    }

private:
    struct Range {
        uint64_t sector;
        PageBuffer bytes;
    };
    HANDLE disk_;
    uint32_t bps_;
    std::vector<Range> ranges_;
};

// The sectors the conversion and the table writers may write on this disk: sector 0, for GPT both
// headers and entry arrays, for MBR the place of each possible EBR.
bool SaveTableSectors(SavedSectors& saved, const OperationRecord& record, bool gpt, uint32_t bps, uint64_t total) {
    if (!saved.Save(0, 1)) return false;
    if (gpt) {
        const uint64_t arraySectors = DivRoundUp(kGptArrayBytes, bps);
        return saved.Save(1, 1 + arraySectors) && saved.Save(total - 1 - arraySectors, 1 + arraySectors);
    }
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        const FoundPartition& found = record.found[i];
        if (IsListed(found) && found.u64FoundStart > kEbrGap && !saved.Save(found.u64FoundStart - kEbrGap, 1))
            return false;
    }
    return true;
}

// The listed partitions can all be made in an empty table of the style: inside the usable area,
// apart from one another, and on MBR within 32-bit fields with room for each logical partition's
// EBR outside every other partition.
bool FitsInBasicTable(const OperationRecord& record, bool gpt, uint32_t bps, uint64_t total) {
    const uint64_t arraySectors = DivRoundUp(kGptArrayBytes, bps);
    const uint64_t first = gpt ? 2 + arraySectors : 1;
    if (gpt && total < 2 * (1 + arraySectors) + 2) return false;
    const uint64_t last = gpt ? total - 2 - arraySectors : std::min<uint64_t>(total - 1, 0xFFFFFFFFull);
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // first and last sector, EBR included
    int used = 0;
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        const FoundPartition& found = record.found[i];
        if (!IsListed(found)) continue;
        const bool logical = !gpt && ++used > kPrimaryEntries;
        if (found.u64FoundStart < first + (logical ? kEbrGap : 0) || found.u64FoundStart > last ||
            found.u64FoundLength > last - found.u64FoundStart + 1)
            return false;
        extents.emplace_back(found.u64FoundStart - (logical ? kEbrGap : 0),
                             found.u64FoundStart + found.u64FoundLength - 1);
    }
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first <= extents[i - 1].second) return false;
    return true;
}

// The partitions of the record made on the emptied disk; false at the first creator that fails.
bool CreateListedPartitions(HANDLE disk, int slot, const OperationRecord& record, bool gpt, uint32_t bps,
                            uint64_t total) {
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        const FoundPartition& found = record.found[i];
        if (!IsListed(found)) continue;
        if (CreateFoundPartition(disk, slot, record, found, gpt, bps, total) != 1) return false;
        // A letter that cannot be given leaves the volume without one; its data is where it was.
        BringPendingLetter(disk, slot, found.u64FoundStart, static_cast<char>(found.chWantedLetter), gpt ? 1 : 0);
    }
    return true;
}

// Step of the first sector of the database that begins with "VMDB": its status becomes 3. 1 done,
// 0 on a stop, -1 when the sector could not be saved or written.
int MarkVmdbConverted(HANDLE disk, int slot, uint32_t bps, uint64_t total, SavedSectors& saved) {
    const uint64_t start = g_LdmDatabaseStart[slot];
    for (uint64_t k = 0; k < g_LdmDatabaseSize[slot]; ++k) {
        if (TakeStopRequest()) return 0;
        const uint64_t sector = start + k;
        if (sector < start || sector >= total) break;
        std::vector<uint8_t> bytes(bps);
        if (ReadAt(disk, sector * bps, bytes.data(), bps) != bps || !ldm::HasVmdbMagic(bytes.data())) continue;
        if (!saved.Save(sector, 1)) return -1;
        bytes[ldm::kVmdbStatusOffset] = 0;
        bytes[ldm::kVmdbStatusOffset + 1] = ldm::kVmdbStatusConverted;
        return WriteAt(disk, sector * bps, bytes.data(), bps) == bps ? 1 : -1;
    }
    return 1;
}

}  // namespace

int CMyPartition::GetDestinationDiskId(HANDLE disk, int slot, int queuedStyle, uint32_t bytesPerSector,
                                       uint64_t totalSectors, uint64_t* diskObjectId, char* groupId, char* groupName,
                                       char* diskId) {
    if (bytesPerSector == 0 || bytesPerSector % 512) {
        ShowMessage("Byte per sector error.", MB_OK);
        return 0;
    }
    uint64_t logicalStart = 0, logicalSize = 0, databaseStart = 0, databaseSize = 0, reserved1 = 0, reserved2 = 0;
    char hostId[256] = {};
    if (queuedStyle == kStyleDynamicMbr) {
        ldm_read_privhead_mbr(disk, slot, bytesPerSector, totalSectors, 0, &logicalStart, &logicalSize, &databaseStart,
                              &databaseSize, &reserved1, &reserved2, diskId, hostId, groupId, groupName);
    } else if (queuedStyle == kStyleDynamicGpt) {
        ldm_read_privhead_gpt(disk, slot, bytesPerSector, totalSectors, 0, &logicalStart, &logicalSize, &databaseStart,
                              &databaseSize, &reserved1, &reserved2, diskId, hostId, groupId, groupName);
    } else {
        ShowMessage("The disk is not the dynamic disk yet.", MB_OK);
        return 0;
    }
    uint64_t id = 0;
    if (!ldm_find_disk_record(disk, slot, bytesPerSector, databaseStart, databaseSize, diskId, &id)) {
        ShowMessage("Get destination disk ID failed.", MB_OK);
        return 0;
    }
    *diskObjectId = id;
    return 1;
}

int CMyPartition::ConvertDynamicToBasic(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    const OperationRecord& record = *snapshot->record;
    const int slot = record.nSourceDisk;
    if (slot < 0 || slot >= kDiskSlots) {
        FailConversion(UiTextOrEmpty(kUiTextInvalidDiskId));
        FreeDynamicGptEntryLists();
        return 0;
    }
    HANDLE disk = LockedDiskHandle(*params, slot);
    const uint32_t bps = g_DiskGeometry[slot].bytesPerSector;
    const uint64_t total = g_DiskGeometry[slot].totalSectors;
    const int queuedStyle = record.nSourceStyle;
    const bool gpt = queuedStyle == kStyleDynamicGpt;
    const uint64_t tenth = total * 10 / 100;
    g_u64StepDone = tenth;
    g_u64OverallDone += tenth;

    // Everything that can refuse the conversion, before the first write.
    auto refuse = [](const std::string& reason, const char* title = kTitle) {
        FailConversion(reason, title);
        FreeDynamicGptEntryLists();
        return 0;
    };
    if (record.nBytesPerSector <= 0 || record.nBytesPerSector % 512) return refuse("Byte per sector error.");
    if (TakeStopRequest()) return 0;
    if (snapshot->disks[slot].totalSectors == 0) return refuse("Total sector error.");
    if (TakeStopRequest()) return 0;
    if (!ldm_check_vmdb(params->lockedDisks)) return refuse("Check VMDB error.");
    if (TakeStopRequest()) return 0;
    if (!ldm_check_counts(params->lockedDisks)) return refuse("Check VBLK error.");
    if (g_DiskStyle[slot] == kStyleDynamicGpt) {
        if (!g_bGptSupported) return refuse(kNoGptSupport);
    } else if (!ProbeDriveLayoutEx(disk)) {
        return refuse(UiTextOrEmpty(kUiTextLayoutFailed), kLayoutTitle);
    }
    // Every dynamic disk's database is scrubbed through its own locked handle.
    for (int i = 0; i < kDiskSlots; ++i)
        if (TakesPartInLdm(i) && !IsUsableHandle(LockedDiskHandle(*params, i)))
            return refuse(UiTextOrEmpty(kUiTextInvalidHandle));
    const PartitionNode* head = snapshot->disks[slot].listHead;
    if (!IsUsablePointer(head) || !IsUsablePointer(head->next)) return refuse("Recieved 0 pointer.");
    char groupId[256] = {}, groupName[256] = {}, diskId[256] = {};
    uint64_t diskObjectId = 0;
    if (!GetDestinationDiskId(disk, slot, queuedStyle, bps, total, &diskObjectId, groupId, groupName, diskId)) {
        FreeDynamicGptEntryLists();
        return 0;
    }
    // A volume with pieces on other disks would lose this disk's pieces while they keep theirs.
    const int shared = ldm_find_shared_volume(disk, bps, total, g_LdmDatabaseStart[slot], g_LdmDatabaseSize[slot],
                                              diskObjectId);
    if (shared != 0)
        return refuse(shared > 0 ? "The disk holds part of a volume that lies on other disks too."
                                 : UiTextOrEmpty(kUiTextReadFailed));
    // The scrub's records are read once without writing, so a damaged one refuses the conversion
    // before the disk is changed rather than half-way through.
    for (int i = 0; i < kDiskSlots; ++i) {
        if (TakesPartInLdm(i) &&
            !ldm_check_scrub(LockedDiskHandle(*params, i), g_DiskGeometry[i].bytesPerSector,
                             g_DiskGeometry[i].totalSectors, g_LdmDatabaseStart[i], g_LdmDatabaseSize[i],
                             diskObjectId, diskId))
            return refuse("Check VBLK error.");
    }
    if (!FitsInBasicTable(record, gpt, bps, total)) return refuse("The partitions do not fit in the new partition table.");
    SavedSectors saved(disk, bps);
    if (!SaveTableSectors(saved, record, gpt, bps, total)) return refuse(UiTextOrEmpty(kUiTextReadFailed));

    // From here on the disk is written; until its new partitions stand, a failure puts it back.
    auto undo = [&](const std::string& reason) {
        saved.Restore();
        return refuse(reason);
    };
    // The LDM entry of sector 0 is retyped, so the disk is no longer taken for a dynamic one.
    std::vector<uint8_t> first(bps);
    if (ReadAt(disk, 0, first.data(), bps) != bps) return refuse(UiTextOrEmpty(kUiTextReadFailed));
    if (first[450] == kLdmMbrType) first[450] = kRetypedMbrType;
    if (WriteAt(disk, 0, first.data(), bps) != bps) return undo("Write disk failed.");
    const int marked = MarkVmdbConverted(disk, slot, bps, total, saved);
    if (marked == 0) {
        saved.Restore();
        return 0;
    }
    if (marked < 0) return undo("Write disk failed.");
    UpdateDiskProperties(disk);
    ExecutorPause(1000);
    if (!DeleteAllPartitions(disk, slot, gpt ? 1 : 0)) return undo("Delete disk drive layout failed.");
    UpdateDiskProperties(disk);
    ExecutorPause(2000);
    if (!CreateListedPartitions(disk, slot, record, gpt, bps, total))
        return undo(kCreateFailed);

    // The disk is basic now. Its own database goes first, so a failure there leaves the other
    // disks' databases as they were.
    std::vector<int> order{slot};
    for (int i = 0; i < kDiskSlots; ++i)
        if (i != slot && TakesPartInLdm(i)) order.push_back(i);
    constexpr const char* kScrubFailed = "Remove the disk from the dynamic disk database failed.";
    for (int i : order) {
        if (!ldm_scrub_disk_records(LockedDiskHandle(*params, i), i, g_DiskGeometry[i].bytesPerSector,
                                    g_DiskGeometry[i].totalSectors, g_LdmDatabaseStart[i], g_LdmDatabaseSize[i],
                                    diskObjectId, diskId, &g_u64StepDone, &g_u64OverallDone))
            return refuse(kScrubFailed);
    }
    for (int i : order)
        if (i != slot && g_DiskGeometry[i].totalSectors != 0 && !ldm_update_vmdb(LockedDiskHandle(*params, i), i))
            return refuse(kScrubFailed);
    ExecutorPause(2000);
    for (int i : order) {
        if (!ldm_scrub_leftover_records(LockedDiskHandle(*params, i), i, g_DiskGeometry[i].bytesPerSector,
                                        g_DiskGeometry[i].totalSectors, g_LdmDatabaseStart[i], g_LdmDatabaseSize[i],
                                        diskId, &g_u64StepDone, &g_u64OverallDone))
            return refuse(kScrubFailed);
    }
    for (int i : order) UpdateDiskProperties(LockedDiskHandle(*params, i));
    g_DiskStyle[slot] = gpt ? kStyleBasicGpt : kStyleBasicMbr;
    FreeDynamicGptEntryLists();
    RebootSystem();
    return 1;
}
