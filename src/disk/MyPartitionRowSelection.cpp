// The partition manager's selection of a summary row: the row copied into the selection variables,
// the partition's and disk's values looked up, and the flags that offer the panel's tasks.
#include <algorithm>

#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/RowSelection.h"

using namespace model;

// Selecting a summary row copies its fields into these globals, derives from its kind, letter and
// style which tasks may be offered, and then looks up sizes and limits in the partition model. The
// copied values come first because the later steps read them back. A row without a disk stops once
// the task flags are settled, so the lookup values may still be those of an earlier selection.
// Text shared with other code goes through bounded buffers, which may be null.
int32_t g_nClickedRow = -1;
int32_t g_nPreviousDisk = 0;
uint64_t g_u64PreviousStart = 0;
std::string g_strCurrentFileSystem;
uint64_t g_u64CurrentTableSector = 0;
uint64_t g_u64CurrentLength = 0;
std::string g_strCurrentTotalText;
int32_t g_nCurrentKind = 0;
std::string g_strCurrentKindText;
std::string g_strCurrentStyleText;
int32_t g_nCurrentRow = 0;
uint8_t g_bCurrentListed = 0;
uint8_t g_bCurrentActive = 0;
uint64_t g_u64CurrentDiskSectors = 0;
int32_t g_nCurrentDiskStyle = 0;
int32_t g_nSelectedDiskRow = 0;
uint64_t g_u64CurrentEnd = 0;
uint64_t g_u64NextRegionEnd = 0;
uint64_t g_u64ExtentStart = 0;
uint64_t g_u64ExtentEnd = 0;
uint64_t g_u64ExtentLength = 0;
uint64_t g_u64ExtentDiskSectors = 0;
uint64_t g_u64CurrentMinSize = 0;
uint64_t g_u64CurrentMaxSize = 0;
int32_t g_nCurrentSectorsPerCluster = 0;
int32_t g_nCurrentFsCode = 0;
uint64_t g_u64CurrentDiskSectors2 = 0;
int32_t g_nCurrentLayoutCount = 0;
uint8_t g_bCanMoveResize = 0;
uint8_t g_bCanCreatePartition = 0;
uint8_t g_bCanDeletePartition = 0;
uint8_t g_bCanExplorePartition = 0;
uint8_t g_bCanFormatPartition = 0;
uint8_t g_bCanChangeLetter = 0;
uint8_t g_bCanSetActive = 0;
uint8_t g_bCanSetInactive = 0;
uint8_t g_bPrimaryOrLogicalSelected = 0;
uint8_t g_bLetteredVolumeSelected = 0;

// The pointer leads into the shared buffer, so its text changes with the next selection.
const char* SelectedRowName() { return g_pszSelName ? g_pszSelName : ""; }

namespace {

// A free region smaller than this offers no new partition.
constexpr uint64_t kMinCreateSectors = 15000;


// The whole name must match and be in upper case already; SelectListRow passes the result of
// UpperText. "FAT12" is not known here.
bool IsKnownFileSystem(const std::string& upper) {
    return upper == "NTFS" || upper == "FAT32" || upper == "FAT16" || upper == "FAT";
}

bool IsActiveText(const std::string& text) { return LowerText(text) == "active"; }

// The drive letter a name begins with, in upper case; 0 when its second character is no colon.
char LetterOfName(const std::string& name) { return name.size() >= 2 && name[1] == ':' ? AsciiUpper(name[0]) : 0; }

// FAT32 has to be tested before the three-character FAT test, so that it gets 1 and not 3. A name
// that fits none gives 4.
int FileSystemCodeOf(const char* name) {
    if (CompareNoCase(name, "FAT32", 5)) return 1;
    if (CompareNoCase(name, "NTFS", 4)) return 2;
    if (CompareNoCase(name, "FAT", 3) || CompareNoCase(name, "FAT16", 5)) return 3;
    return 4;
}

// The buffer must hold kModelTextSize characters, the bound used for the copy.
void SetSharedText(char* buffer, const std::string& text) {
    if (buffer) CopyTextBounded(buffer, kModelTextSize, text.c_str());
}

// Entries of the disk's drive layout (extended form, else the older one); -1 when neither answers,
// -2 when the disk does not open, -3 after a message when no buffers are to be had.
int LayoutEntryCount(int slot) {
    scan::LayoutBuffer extended, legacy;
    // The comma operator shows the message first and then returns -3.
    if (!extended.bytes || !legacy.bytes) return ShowMessage("Run out of the memory."), -3;
    scan::DiskHandle disk(slot);
    if (!disk.ok()) return -2;
    if (scan::GetLayoutEx(disk.get(), extended.bytes)) return static_cast<int>(scan::LayoutCountEx(extended.bytes));
    if (scan::GetLayout(disk.get(), legacy.bytes)) return static_cast<int>(scan::LayoutCount(legacy.bytes));
    return -1;
}

}  // namespace

// The result is 0 on every path; callers read the outcome from the globals. A row that does not
// exist leaves the selection as it was.
int CMyPartition::SelectListRow(int row, bool keepPrevious) {
    const DiskListRow* r = m_SummaryTable.Row(row);
    if (!r) return 0;
    // The previous pair is saved before the next lines overwrite the current one. With
    // keepPrevious the older pair survives.
    if (!keepPrevious) {
        g_nPreviousDisk = g_nCurrentDisk;
        g_u64PreviousStart = g_u64CurrentStart;
    }
    g_nCurrentDisk = r->diskNumber;
    g_u64CurrentStart = r->startSector;
    g_bPanelSelectionChanged = 1;
    SetSharedText(g_pszSelName, r->name);
    SetSharedText(g_pszSelFileSystem, r->fileSystem);
    g_strCurrentFileSystem = UpperText(r->fileSystem);
    g_u64CurrentTableSector = r->tableSector;
    g_u64CurrentLength = r->lengthSectors;
    g_strCurrentTotalText = r->totalText;
    g_nCurrentKind = r->kind;
    g_strCurrentKindText = r->kindText;
    g_strCurrentStyleText = r->styleText;
    g_nCurrentRow = row;
    // These two flags describe the clicked row, which can differ from the row being selected.
    // Without a clicked row both are 0.
    const DiskListRow* clicked = m_SummaryTable.Row(g_nClickedRow);
    g_bCurrentListed = clicked ? clicked->listed : 0;
    g_bCurrentActive = clicked && IsActiveText(clicked->activeText) ? 1 : 0;

    if (!m_pPendingChain) return ShowMessage("Get global parameter receive NULL pointer!"), 0;
    // Separator rows carry no disk; none of the disk's values is looked up for them.
    const int disk = g_nCurrentDisk;
    const bool hasDisk = IsValidSlot(disk);
    g_u64CurrentDiskSectors = hasDisk ? m_pPendingChain->disks[disk].totalSectors : 0;
    g_nCurrentDiskStyle = hasDisk ? GetDiskStyle(disk) : 0;

    const int kind = g_nCurrentKind;
    const char letter = LetterOfName(r->name);
    // The zero test matters: without it, a row with no letter would match a system drive that is
    // not set.
    const bool systemLetter = letter != 0 && letter == AsciiUpper(g_chSystemDrive);
    g_bCanSetActive = g_bCanSetInactive = 0;
    // Marking active or inactive is offered only for an MBR primary partition on a disk other than
    // the system directory's, and only when that disk is known. Exactly one of the two flags is
    // then set.
    if (g_nSystemDirDisk >= 0 && g_nSystemDirDisk != disk && g_strCurrentStyleText == "MBR" && kind == kKindPrimary) {
        const bool active = IsActiveText(r->activeText);
        g_bCanSetActive = active ? 0 : 1;
        g_bCanSetInactive = active ? 1 : 0;
    }
    g_bCanFormatPartition = model::IsPartitionOrGptReservedKind(kind) && !systemLetter ? 1 : 0;
    const bool deletable = hasDisk && model::IsPartitionOrGptReservedKind(kind) && !systemLetter;
    g_bCanDeletePartition = deletable ? 1 : 0;
    g_bPrimaryOrLogicalSelected = deletable && (kind == kKindPrimary || kind == kKindLogical) ? 1 : 0;
    if (!DiskSummaryTable::IsLongStyleText(g_strCurrentStyleText)) g_nSelectedDiskRow = -1;
    g_bCanChangeLetter = hasDisk && model::IsPartitionOrGptReservedKind(kind) ? 1 : 0;
    // A free region of 15000 sectors is enough for a new partition; 14999 is not.
    g_bCanCreatePartition =
        hasDisk && model::IsLostMbrOrGptFreeKind(kind) && g_u64CurrentLength >= kMinCreateSectors ? 1 : 0;

    // Cleared before the return for rows without a disk, so that such a row does not keep the
    // offers of the row selected before it.
    g_bCanMoveResize = g_bCanExplorePartition = g_bLetteredVolumeSelected = 0;
    g_bCurrentDiskAccessible = g_bCurrentNewPartition = 0;
    g_u64CurrentDiskSectors2 = 0;
    if (!hasDisk) return 0;

    const uint64_t start = g_u64CurrentStart;
    const bool known = IsKnownFileSystem(g_strCurrentFileSystem);
    // Both lookups are read as signed, so zero and values with the top bit set rule out moving and
    // resizing.
    g_bCanMoveResize = known && static_cast<int64_t>(GetPartitionMinSize(disk, start)) > 0 &&
                               static_cast<int64_t>(GetPartitionUsedBytes(disk, start)) > 0
                           ? 1
                           : 0;
    GetPartitionEndSector(disk, start, &g_u64CurrentEnd);
    GetNextNodeEndSector(disk, start, &g_u64NextRegionEnd);
    // The extent lookup names the file system of the node it finds; the row's name stays otherwise.
    char fileSystem[kModelTextSize] = {};
    CopyTextBounded(fileSystem, kModelTextSize, r->fileSystem.c_str());
    GetPartitionExtent(disk, start, &g_u64ExtentStart, &g_u64ExtentEnd, &g_u64ExtentLength, &g_u64ExtentDiskSectors,
                       fileSystem);
    SetSharedText(g_pszSelFileSystem, fileSystem);
    GetPartitionGeometry(disk, start, &g_u64CurrentMinSize, &g_u64CurrentMaxSize, &g_nCurrentSectorsPerCluster);
    // The code follows the name left by the extent lookup, whereas `known` was judged by the row's
    // own name.
    g_nCurrentFsCode = FileSystemCodeOf(fileSystem);
    // Exploring needs both the clicked and the selected row to be listed, and a known file system.
    if (g_bCurrentListed == 1 && r->listed == 1 && known) {
        g_bCanExplorePartition = 1;
        g_bLetteredVolumeSelected = r->name.size() >= 2 && r->name[1] == ':' ? 1 : 0;
    }

    g_u64CurrentDiskSectors2 = GetDiskTotalSectors(disk);
    g_bCurrentDiskAccessible = m_pPendingChain->disks[disk].accessible;
    g_bCurrentNewPartition = IsNewPartition(disk, start);
    const int layoutEntries = LayoutEntryCount(disk);
    if (layoutEntries == -3) return 0;
    // A count from the disk wins. With -1 the model's node count stands in; with -2, a disk that
    // did not open, the earlier count stays.
    if (layoutEntries >= 0)
        g_nCurrentLayoutCount = layoutEntries;
    else if (layoutEntries == -1)
        g_nCurrentLayoutCount = GetDiskNodeCount(disk);
    // A sector size of 0 overrides both flags set just above, so this has to come last.
    if (g_DiskGeometry[disk].bytesPerSector == 0) g_bCurrentDiskAccessible = g_bCurrentNewPartition = 0;
    return 0;
}
