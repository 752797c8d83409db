/*
 * Turns the LDM database of a dynamic disk into a list of partition nodes sorted by start sector.
 * The entry point opens the drive, reads the private header and the disk's object id, then walks
 * the database and hands each partition record to ldm_build_volume_list, which checks it, names it
 * and links it behind the shared list head. Gap nodes are added last, because they are worked out
 * from neighbours in the finished, sorted list. If the header or the disk's own record can't be
 * read, the walk is skipped and the snapshot gets a single fallback node.
 */
#include "disk/DynamicDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "disk/DiskScan.h"
#include "disk/LdmDatabase.h"
#include "disk/LdmReader.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/FatBootSector.h"
#include "base/ProcessServices.h"
#include "base/DiskPath.h"

namespace {

constexpr uint64_t kFirstUsableSector = 34;
// Fewest free sectors that earn an end gap. On a disk of 1,000 sectors a last used sector of 935
// gives the gap 936 to 999, exactly 64 sectors; a last used sector of 936 gives none.
constexpr uint64_t kSmallestEndGap = 64;

// ---- volume nodes -------------------------------------------------------------------------------

bool HasNodeStartingAt(PartitionNode* head, uint64_t start) {
    for (PartitionNode* node = head; node; node = node->next)
        if (node->start == start) return true;
    return false;
}

// The last node (the head included) whose start lies below `start`: the new node goes after it.
PartitionNode* InsertionPoint(PartitionNode* head, uint64_t start) {
    // With nodes at 2048 and 10000, a start of 5000 returns the node at 2048. The head comes back
    // when the list is empty or every node starts later, so a caller can always insert after the
    // result.
    PartitionNode* before = head;
    for (PartitionNode* node = head->next; node; node = node->next)
        if (node->start < start) before = node;
    return before;
}

const char* FileSystemOfBootSector(const uint8_t* boot) {
    auto text = [boot](size_t at) { return reinterpret_cast<const char*>(boot + at); };
    // The NTFS name at offset 3 is tested before the sector is parsed as FAT. A sector that is
    // neither yields an empty string, not null, so the result can be copied directly.
    if (CompareNoCaseN(text(3), "NTFS", 4)) return "NTFS";
    const char* fatName = fat::TypeTextName(fat::ParseBootSector(fat::SectorBytes(boot, fat::kBootSectorBytes)));
    return fatName ? fatName : "";
}

// The hint letter of the volume that owns a partition record's plex, or 0.
char VolumeLetterOf(HANDLE disk, int slot, uint64_t plexId, uint64_t databaseStart, uint64_t databaseSize,
                    uint32_t bytesPerSector) {
    // Two lookups in a row: the plex id leads to the volume id, and the volume id to the letter.
    // Without a matching component the second is skipped and the letter stays 0.
    int plexType = 0;
    uint64_t volumeId = 0;
    uint8_t found = 0;
    ldm_find_component(disk, slot, databaseStart, databaseSize, plexId, bytesPerSector, &plexType, &volumeId, &found);
    char letter = 0;
    if (found) ldm_get_volume_letter(disk, slot, volumeId, databaseStart, databaseSize, bytesPerSector, &letter);
    return letter;
}

// Name "x: label" and the sizes Windows reports for the root of drive x.
void ApplyDriveLetter(PartitionNode* node, char letter) {
    // Overwrites exactly three characters, so the name must already begin with the "(*)" that
    // NameVolumeNode leaves: "(*)DATA" becomes "D: DATA" for letter D.
    node->name[0] = letter;
    node->name[1] = ':';
    node->name[2] = ' ';
    char root[4] = {letter, ':', '\\', '\0'};
    ULARGE_INTEGER available{}, total{}, free{};
    // On failure the new name stays and the sizes keep their zeros. The figures describe the whole
    // volume mounted at that root, not this one piece of it.
    if (!GetDiskFreeSpaceExA(root, &available, &total, &free) || total.QuadPart == 0) return;
    node->totalBytes = total.QuadPart;
    node->freeBytes = free.QuadPart;
    node->usedBytes = total.QuadPart - free.QuadPart;
}

// Leaves at least "(*)" in the name in every case. A result of 0 means the reader gave up, so
// whatever it wrote is discarded first.
void NameVolumeNode(PartitionNode* node, int slot, uint32_t bytesPerSector) {
    if (ReadPartitionVolumeLabel(slot, node->start, node->fileSystem, static_cast<int>(bytesPerSector),
                                 node->name) == 0)
        node->name[0] = '\0';
    if (node->name[0] == '\0') CopyText(node->name, "(*)");
}

// Start is an absolute disk sector, with the logical disk start already added; length is in
// sectors and must not be 0.
struct VolumePiece {
    uint64_t start;
    uint64_t length;
    uint64_t plexId;
};

PartitionNode* NewVolumeNode(int slot, int style, uint32_t bytesPerSector, const VolumePiece& piece,
                             const uint8_t* bootSector) {
    auto* node = new (std::nothrow) PartitionNode{};
    // A null result lets the caller report the shortage and end the walk, whereas NewGapNode
    // treats it as fatal.
    if (!node) return nullptr;
    node->disk = slot;
    node->uid = 0;
    node->start = node->tableSector = piece.start;
    node->length = piece.length;
    // The end is inclusive: start 2048 with length 1,000 ends at 3047. A length of 0 would put the
    // end before the start, which is why the caller rejects it.
    node->end = piece.start + piece.length - 1;
    node->kind = style == kStyleDynamicMbr ? kKindPrimary : kKindGptData;
    node->isNewPartition = 1;
    node->bytesPerSector = static_cast<int32_t>(bytesPerSector);
    CopyText(node->fileSystem, FileSystemOfBootSector(bootSector));
    return node;
}

// ---- gap nodes ----------------------------------------------------------------------------------

PartitionNode* NewGapNode(int slot, int style, uint32_t bytesPerSector, uint64_t first, uint64_t last) {
    auto* node = new (std::nothrow) PartitionNode{};
    if (!node) FatalOutOfMemory();
    node->disk = slot;
    node->uid = CMyPartition::NewUniqueId();
    node->start = node->tableSector = first;
    node->end = last;
    // An inverted range counts as 0 sectors; the unsigned subtraction would otherwise wrap to a
    // huge length.
    node->length = last >= first ? last - first + 1 : 0;
    bool gptStyle = style == kStyleBasicGpt || style == kStyleDynamicGpt;
    node->kind = gptStyle ? kKindGptFree : kKindMbrFree;
    CopyText(node->name, "(*)");
    CopyText(node->fileSystem, "Unallocated");
    node->isNewPartition = 1;
    node->bytesPerSector = static_cast<int32_t>(bytesPerSector);
    node->totalBytes = node->freeBytes = node->length * bytesPerSector;
    node->usedBytes = 0;
    return node;
}

void AddMiddleGaps(PartitionNode* head, int slot, int style, uint32_t bytesPerSector) {
    for (PartitionNode* node = head->next; node && node->next; node = node->next) {
        PartitionNode* after = node->next;
        // The first test passes over touching and overlapping neighbours, which also keeps the
        // unsigned subtraction in the second from wrapping. With an end of 4095 and a next start
        // of 10240, a listed gap runs from 4096 to 10239.
        if (node->end + 1 >= after->start || after->start - node->end <= kLargestUnlistedGap) continue;
        PartitionNode* gap = NewGapNode(slot, style, bytesPerSector, node->end + 1, after->start - 1);
        scan::InsertAfter(node, gap);
        // Both neighbours record the gap's size in sectors.
        node->freeAfter = gap->length;
        after->freeBefore = gap->length;
        node = gap;  // go on with `after`: a gap is never tested against its own neighbours
    }
}

void AddEndGap(PartitionNode* head, int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors) {
    // A disk without a single volume node gets no gap nodes at all; its list stays empty.
    if (!head->next) return;
    uint64_t largestEnd = 0;
    PartitionNode* last = head->next;
    for (PartitionNode* node = head->next; node; node = node->next) {
        largestEnd = std::max(largestEnd, node->end);
        last = node;
    }
    if (largestEnd + 1 + kSmallestEndGap > totalSectors) return;
    PartitionNode* gap = NewGapNode(slot, style, bytesPerSector, last->end + 1, totalSectors - 1);
    scan::InsertAfter(last, gap);
    last->freeAfter = gap->length;
}

void AddStartGap(PartitionNode* head, int slot, int style, uint32_t bytesPerSector) {
    PartitionNode* first = head->next;
    // Rules out starts at or below the first usable sector, so the subtraction that follows can't
    // wrap. A first start of 2048 leaves sectors 34 to 2047, 2,014 in all, to be measured against
    // the limit.
    if (!first || first->start <= kFirstUsableSector) return;
    if (first->start - kFirstUsableSector <= kLargestUnlistedGap) return;
    scan::InsertAfter(head, NewGapNode(slot, style, bytesPerSector, kFirstUsableSector, first->start - 1));
}

// ---- the disk's header and records ----------------------------------------------------------------

struct DiskLdm {
    uint64_t logicalStart = 0, logicalSize = 0, databaseStart = 0, databaseSize = 0;
    uint64_t objectId = 0;
};

// The private header and the disk's own object id, read without messages of the header reader.
bool ReadDiskLdm(HANDLE disk, int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors, DiskLdm* out) {
    if (!IsDynamicStyle(style)) return false;
    uint64_t reserved1 = 0, reserved2 = 0;
    char diskId[64] = {}, hostId[64] = {}, groupId[64] = {}, groupName[32] = {};
    auto reader = style == kStyleDynamicMbr ? ldm_read_privhead_mbr : ldm_read_privhead_gpt;
    if (!reader(disk, slot, bytesPerSector, totalSectors, 0, &out->logicalStart, &out->logicalSize,
                &out->databaseStart, &out->databaseSize, &reserved1, &reserved2, diskId, hostId, groupId, groupName))
        return false;
    // The header must be read first: it supplies both the database position and the disk id text
    // by which the disk's record, and so its object id, is found.
    return ldm_find_disk_record(disk, slot, bytesPerSector, out->databaseStart, out->databaseSize, diskId,
                                &out->objectId) != 0;
}

}  // namespace

int ldm_build_volume_list(HANDLE disk, int slot, const uint8_t* vblk, uint64_t diskObjectId,
                          uint64_t logicalDiskStart, uint64_t databaseStart, uint64_t databaseSize, int style,
                          uint32_t bytesPerSector, uint64_t totalSectors, PartitionNode* head) {
    if (!IsUsablePointer(head)) {
        ShowMessage("Invalid lp_iVolumn_Head.");
        return 0;
    }
    ldm::VblkSlot record(vblk, ldm::kVblkBytes);
    if (ldm::VblkType(record) != ldm::kTypePartition) {
        ShowMessage("Invalid LDM 0x33 format.");
        return 0;
    }
    auto part = ldm::ParsePartitionRecord(record);
    // The database describes every disk of the group, so records of other disks are normal here.
    // Returning 1 lets the walk go on.
    if (!part || part->diskId != diskObjectId) return 1;  // a record running past its slot is no piece
    if (part->size == 0 || part->size > totalSectors) {
        ShowMessage("Invalid partition size.");
        return 0;
    }
    uint64_t start = part->start + logicalDiskStart;
    // Record starts are relative to the logical disk: 1985 with a logical start of 63 gives sector
    // 2048. A sum smaller than its own term has wrapped around 64 bits, and such a record is
    // skipped like one starting past the disk's end.
    if (start < part->start || start == 0 || start >= totalSectors) return 1;
    // A second record for the same start is ignored, so one position never gets two volume nodes.
    if (HasNodeStartingAt(head, start)) return 1;
    PartitionNode* before = InsertionPoint(head, start);

    uint8_t boot[512];
    const ldm::DiskView view = SlotDiskView(disk, slot, bytesPerSector);
    if (!ldm::ReadBytesAt(view, start * bytesPerSector, boot, sizeof boot)) {
        ShowMessage("Read disk error.");
        return 0;
    }
    PartitionNode* node = NewVolumeNode(slot, style, bytesPerSector, {start, part->size, part->plexId}, boot);
    if (!node) {
        ShowMessage("Can not get more memory!");
        return 0;
    }
    // The label has to come before the letter, since ApplyDriveLetter replaces the first three
    // characters of the name set here.
    NameVolumeNode(node, slot, bytesPerSector);
    char letter = VolumeLetterOf(disk, slot, part->plexId, databaseStart, databaseSize, bytesPerSector);
    if (letter) ApplyDriveLetter(node, letter);
    // Linked only once complete. No return lies between the node's creation and this line, so a
    // step that can fail belongs before the creation or must delete the node.
    scan::InsertAfter(before, node);
    return 1;
}

namespace {

// Every partition record of the database through ldm_build_volume_list; 1 when the walk ended.
int AddVolumeNodes(HANDLE disk, int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                   const DiskLdm& ldmFacts, PartitionNode* head) {
    bool failed = false;
    const ldm::DiskView view = SlotDiskView(disk, slot, bytesPerSector);
    // Each partition record asks for its plex and volume letter: answered from one walk, not one each.
    ldm::DatabaseAnswersScope answers(view, ldmFacts.databaseStart, ldmFacts.databaseSize);
    ldm::WalkEnd end = ldm::WalkDatabase(view, ldmFacts.databaseStart, ldmFacts.databaseSize, [&](ldm::VblkSlot s) {
        // True keeps the walk going past records of other types; only a failed partition record
        // stops it.
        if (!ldm::IsVblk(s) || ldm::VblkType(s) != ldm::kTypePartition) return true;
        failed = !ldm_build_volume_list(disk, slot, s.data(), ldmFacts.objectId, ldmFacts.logicalStart,
                                        ldmFacts.databaseStart, ldmFacts.databaseSize, style, bytesPerSector,
                                        totalSectors, head);
        return !failed;
    });
    // Only a read failure is reported here, because each failing path of ldm_build_volume_list has
    // already shown its own message.
    if (end == ldm::WalkEnd::ReadFailed) ShowMessage("Read disk failed.");
    return end == ldm::WalkEnd::Finished ? 1 : 0;
}

}  // namespace

int BuildDynamicDiskPartitionList(int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                                  PartitionNode* head, LayoutSnapshot* snapshot) {
    if (!IsUsableSectorSize(bytesPerSector)) {
        ShowMessage("Byte per sector error.");
        return 0;
    }
    if (!IsUsablePointer(head)) {
        ShowMessage("Invalid pointer.");
        return 0;
    }
    if (slot < 0 || slot >= kDiskSlots) return 0;
    HANDLE disk = OpenPhysicalDrive(slot);
    if (disk == INVALID_HANDLE_VALUE) {
        ShowMessage("Open device failed.");
        return 0;
    }
    DiskLdm facts;
    if (!ReadDiskLdm(disk, slot, style, bytesPerSector, totalSectors, &facts)) {
        // The fallback works on the list held in the snapshot, not on the head parameter. The
        // result is still 0, since no database was walked.
        BuildDynamicDiskFallback(slot, snapshot);
        CloseHandle(disk);
        return 0;
    }
    int walked = AddVolumeNodes(disk, slot, style, bytesPerSector, totalSectors, facts, head);
    // Gaps are added only after a complete walk. After a broken one, space belonging to records
    // not yet seen would be shown as unallocated; the nodes found so far stay in the list.
    if (walked) {
        AddMiddleGaps(head, slot, style, bytesPerSector);
        AddEndGap(head, slot, style, bytesPerSector, totalSectors);
        AddStartGap(head, slot, style, bytesPerSector);
    }
    CloseHandle(disk);
    return walked;
}
