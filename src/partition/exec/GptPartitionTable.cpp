// Creation and deletion of GPT entries through the EX drive layout: a new entry is appended after
// the last one, a deleted one closes its gap.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "disk/DiskScan.h"
#include "disk/LetterVolumes.h"
#include "disk/PendingLetters.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/LayoutRanges.h"
#include "partition/exec/PartitionTables.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr const char* kNotGptDisk = "The disk is not a GPT disk.";

constexpr GUID kBasicData = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr GUID kMicrosoftReserved = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};

// Copies at most 35 characters, so the last of the 36 stays zero and ends the name. Going through
// unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it.
void PutName(WCHAR (&name)[36], const char* text) {
    std::memset(name, 0, sizeof name);
    for (size_t i = 0; i < 35 && text[i]; ++i) name[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
}

}  // namespace

// Appends one entry behind the last one in use. The arguments, overlap and existing start are
// checked first, then the layout is read and its style and room are tested; FinishCreation takes
// over the completed layout. A reservedType of 1 makes a Microsoft reserved entry, any other value
// a basic data one.
int CreateGptPartition(HANDLE disk, int slot, const char* letterText, uint64_t startSector, uint64_t lengthSectors,
                       uint32_t bytesPerSector, uint8_t reservedType, uint64_t) {
    UpdateNoteScope note("Creating partition.");
    const bool reserved = reservedType == 1;
    GUID id{};
    CoCreateGuid(&id);
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return 0;
    }
    if (startSector == 0 || lengthSectors == 0 || bytesPerSector == 0 || bytesPerSector % 512 != 0) return 0;
    EnableAutomount();
    // The range is passed with an inclusive end: start 2048 and length 1000 give 2048 to 3047.
    if (FindLayoutPartitionNumberEx(disk, slot, startSector, startSector + lengthSectors - 1, 1, bytesPerSector)) {
        ShowMessage("Partition overlapped.", MB_OK);
        return 0;
    }
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    switch (FindLayoutStart(disk, startSector, bytesPerSector, lengthSectors)) {
        // An entry that already begins at this sector counts as done, and no second one is added.
        case StartLookup::Found: return FinishWithPause(1);
        case StartLookup::Unreadable: ReplaceErrorDescription(kNoGptSupport); return FinishWithPause(0);
        case StartLookup::Absent: break;
    }
    // Recorded ahead of the table change, so the letter is already known when the new volume
    // arrives.
    if (HasLetterField(letterText)) RecordPendingLetter(slot, startSector, letterText[0]);
    if (!layout.ReadEx(disk)) {
        ReplaceErrorDescription(kNoGptSupport);
        return FinishWithPause(0);
    }
    // A GPT entry written into another style's layout would be read as garbage there.
    if (layout.Style() != PARTITION_STYLE_GPT) {
        ReplaceErrorDescription(kNotGptDisk);
        return FinishWithPause(0);
    }
    const DWORD n = layout.Count();
    // Index n is the first one behind the entries in use; it must be empty and one more must
    // remain after it. With a capacity of 128, a count of 126 is accepted and 127 is refused.
    if (n + 1 >= layout.Capacity() || !IsEmptyEntry(layout.Entry(n))) {
        ReplaceErrorDescription("Get Partition Count Error.");
        return FinishWithPause(0);
    }
    // A limit of its own beside the buffer's capacity: the number of entries the disk's GPT was
    // laid out for.
    if (n >= layout.MaxGptEntries()) {
        ReplaceErrorDescription("There is no space for partition table.");
        return FinishWithPause(0);
    }
    PARTITION_INFORMATION_EX entry;
    std::memset(&entry, 0, sizeof entry);
    entry.PartitionStyle = PARTITION_STYLE_GPT;
    // The layout counts in bytes: sector 2048 at 512 bytes per sector becomes offset 1,048,576.
    entry.StartingOffset.QuadPart = static_cast<LONGLONG>(startSector * bytesPerSector);
    entry.PartitionLength.QuadPart = static_cast<LONGLONG>(lengthSectors * bytesPerSector);
    entry.PartitionNumber = n + 1;
    entry.RewritePartition = 1;
    entry.Gpt.PartitionType = reserved ? kMicrosoftReserved : kBasicData;
    entry.Gpt.PartitionId = id;
    entry.Gpt.Attributes = 0;
    PutName(entry.Gpt.Name, reserved ? "Microsoft Reserved Partition" : "Basic Data Partition");
    layout.Put(n, entry);
    // The count has to grow along with the entry, or the new entry would lie outside the table.
    layout.SetCount(n + 1);
    return FinishCreation(layout, disk);
}

// Finds the entry by its start alone, compared in bytes, and writes the table back without it.
// Returns 1 when it was found and written; a failed write returns 0 at once, and a start that
// matches no entry adds the not-found line.
int DeleteGptPartition(HANDLE disk, int slot, uint64_t startSector, uint32_t bytesPerSector, const char* letterText,
                       uint64_t) {
    if (slot < 0) {
        AppendErrorLine(UiTextOrEmpty(kUiTextInvalidDiskId));
        return 0;
    }
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return 0;
    DriveLayout layout;
    if (!BeginDeletion(disk, letterText, true, &layout)) return 0;
    bool found = false;
    for (DWORD i = 0; i < layout.Count() && i < layout.Capacity(); ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsEmptyEntry(entry) || static_cast<uint64_t>(entry.StartingOffset.QuadPart) != startSector * bytesPerSector)
            continue;
        const DWORD count = layout.Count();
        // Moves the later entries down by one. With four entries and i = 1, entry 2 goes to 1 and
        // entry 3 to 2; index 3 is then a leftover copy, which is cleared below before the count
        // drops to 3.
        for (DWORD j = i; j + 1 < count; ++j) layout.Put(j, layout.Entry(j + 1));
        PARTITION_INFORMATION_EX last = layout.Entry(count - 1);
        PARTITION_INFORMATION_EX cleared;
        std::memset(&cleared, 0, sizeof cleared);
        // The emptied entry keeps the table's style, so that it is still read as an entry of that
        // kind.
        cleared.PartitionStyle = last.PartitionStyle;
        cleared.RewritePartition = 1;
        layout.Put(count - 1, cleared);
        layout.SetCount(count - 1);
        if (!layout.Write(disk)) return 0;
        UpdateDiskProperties(disk);
        found = true;
    }
    if (!found) {
        AppendErrorLine(kPartitionNotFound);
        return 0;
    }
    return 1;
}

// Tests whether a partition could be put at the new range once the one at oldStart is gone; it
// only reads the layout. An oldStart of 0 means that there is no old entry to leave out.
int CanRecreateGptPartition(HANDLE disk, uint64_t oldStart, uint64_t newStart, uint64_t newLength,
                            uint32_t bytesPerSector) {
    if (newStart == 0 || newLength == 0 || bytesPerSector == 0 || bytesPerSector % 512 != 0) return 0;
    scan::LayoutBuffer buffer;
    if (!buffer.bytes || !scan::GetLayoutEx(disk, buffer.bytes)) {
        ReplaceErrorDescription(kNoGptSupport);
        return 0;
    }
    DRIVE_LAYOUT_INFORMATION_EX header;
    // Copies only the fields ahead of the entry array; the entries are read one by one further
    // down.
    std::memcpy(&header, buffer.bytes, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    if (header.PartitionStyle != PARTITION_STYLE_GPT) {
        ReplaceErrorDescription(kNotGptDisk);
        return 0;
    }
    const int64_t usableFirst = header.Gpt.StartingUsableOffset.QuadPart / bytesPerSector;
    // Inclusive last sector: a usable offset of 17,408 and a length of 1,048,576 bytes at 512 per
    // sector give sectors 34 to 2081.
    const int64_t usableLast = usableFirst + header.Gpt.UsableLength.QuadPart / bytesPerSector - 1;
    const int64_t first = static_cast<int64_t>(newStart), last = static_cast<int64_t>(newStart + newLength - 1);
    // The last test refuses a range whose end wrapped round or turned negative in the signed
    // conversion.
    if (first < usableFirst || last > usableLast || last < first) {
        ReplaceErrorDescription("There is no space for partition table.");
        return 0;
    }
    bool found = oldStart == 0;
    const size_t count = std::min<size_t>(scan::LayoutCountEx(buffer.bytes), scan::MaxLayoutEntriesEx());
    for (size_t i = 0; i < count; ++i) {
        const PARTITION_INFORMATION_EX entry = scan::LayoutEntryEx(buffer.bytes, i);
        if (IsEmptyEntry(entry)) continue;
        const int64_t start = FirstSectorOf(entry, bytesPerSector);
        // The old entry may overlap the new range, since it will be gone by then. Only the first
        // entry with that start is skipped; another one is tested like the rest.
        if (oldStart != 0 && static_cast<uint64_t>(start) == oldStart && !found) {
            found = true;
            continue;
        }
        // Both ends are inclusive, so neighbours may touch: a new range ending at 4095 passes
        // beside an entry starting at 4096, one ending at 4096 does not.
        if (first <= LastSectorOf(entry, bytesPerSector) && last >= start) {
            ReplaceErrorDescription("Partition overlapped.");
            return 0;
        }
    }
    if (!found) ReplaceErrorDescription(kPartitionNotFound);
    return found ? 1 : 0;
}
