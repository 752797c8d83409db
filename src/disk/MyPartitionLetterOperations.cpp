// The builders of drive-letter and label changes: another letter for a volume (kind 21), a letter
// for a volume without one (kind 25, which carries the partition's number in the disk's drive
// layout) and a new volume label (kind 24). The newest snapshot shows the volume's new display name.
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

using namespace model;

namespace {

// A label written after the letter field keeps the display name within 256 characters.
constexpr size_t kLabelChars = 253;


// The label part of a display name: what follows its three-character letter field, cut to
// kLabelChars characters. A name shorter than the field has no label.
std::string LabelOf(const char* displayName) {
    const char* name = displayName ? displayName : "";
    if (strnlen(name, 3) < 3) return {};
    return std::string(name + 3, strnlen(name + 3, kLabelChars));
}

// A display name always starts with a whole letter field, so the label edit has its place.
void CompleteLetterField(char* name) {
    const size_t length = strnlen(name, 3);
    static constexpr char kEmptyField[] = "(*)";
    if (length < 3) std::memcpy(name + length, kEmptyField + length, 4 - length);
}

void SetLetterField(char* name, char letter) {
    CompleteLetterField(name);
    name[0] = letter;
    name[1] = ':';
    name[2] = ' ';
}

void SetLabel(char* name, const char* label) {
    CompleteLetterField(name);
    const size_t length = strnlen(label ? label : "", kLabelChars);
    if (length) std::memcpy(name + 3, label, length);
    name[3 + length] = '\0';
}

// The number of the first numbered entry of a layout buffer that starts at `start`; 0 when none.
template <typename Entry>
int NumberedEntryAt(const uint8_t* layout, size_t count, Entry (*entryAt)(const uint8_t*, size_t), uint64_t start,
                    uint32_t bytesPerSector) {
    for (size_t i = 0; i < count; ++i) {
        const Entry entry = entryAt(layout, i);
        if (uint64_t(entry.StartingOffset.QuadPart) / bytesPerSector == start && entry.PartitionNumber != 0)
            return static_cast<int>(entry.PartitionNumber);
    }
    return 0;
}

// The number Windows gives the partition that starts at `start`: the first numbered entry of the
// disk's drive layout there (extended form, else the older one on an MBR disk); 0 when none is,
// -1 after a message when the layout buffers are not to be had.
int FindLayoutPartitionNumber(int slot, int style, uint64_t start, uint32_t bytesPerSector) {
    scan::LayoutBuffer extended, legacy;
    if (!extended.bytes || !legacy.bytes) {
        ShowMessage("Run out of the memory.");
        return -1;
    }
    if (bytesPerSector == 0) return 0;
    scan::DiskHandle disk(slot);
    if (!disk.ok()) return 0;
    if (scan::GetLayoutEx(disk.get(), extended.bytes)) {
        if (style != kStyleBasicMbr && style != kStyleBasicGpt) return 0;
        const size_t count = std::min<size_t>(scan::LayoutCountEx(extended.bytes), scan::MaxLayoutEntriesEx());
        return NumberedEntryAt(extended.bytes, count, scan::LayoutEntryEx, start, bytesPerSector);
    }
    if (!scan::GetLayout(disk.get(), legacy.bytes) || style != kStyleBasicMbr) return 0;
    const size_t count = std::min<size_t>(scan::LayoutCount(legacy.bytes), scan::MaxLayoutEntries());
    return NumberedEntryAt(legacy.bytes, count, scan::LayoutEntry, start, bytesPerSector);
}

}  // namespace

int CMyPartition::AddChangeDriveLetterOperation(int slot, const char* displayName, const char* newLetter,
                                                uint64_t start, const char* fileSystem, const char* sizeText,
                                                uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    const char* name = displayName ? displayName : "";
    const char* letter = newLetter ? newLetter : "";

    OperationRecord* record = NewOperationRecord(21, slot);
    edits::SetText(record->szTargetName, letter);
    edits::SetText(record->szSourceName, name);
    edits::SetText(record->szFileSystem, fileSystem);
    edits::SetText(record->szLetter, name);
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    record->u64Start = record->u64NewStart = start;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    const char current[4] = {name[0], ':', '\\', 0};
    std::snprintf(record->szListText, kModelTextSize, "%d . Change drive letter from %s to %s .", position, current,
                  letter);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    SetLetterField(FindOperationNode(snapshot, slot, start)->name, letter[0]);
    FinishOperation(queued);
    return 1;
}

int CMyPartition::AddDriveLetterOperation(int slot, const char* letterText, uint64_t start, const char* fileSystem,
                                          const char* sizeText, uint32_t bytesPerSector, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    const int number = FindLayoutPartitionNumber(slot, GetDiskStyle(slot), start, bytesPerSector);
    if (number < 0) return 0;
    if (number == 0) return ShowMessage("Locate partition failed."), 0;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    const char* letter = letterText ? letterText : "";

    OperationRecord* record = NewOperationRecord(25, slot);
    edits::SetText(record->szTargetName, letter);
    edits::SetText(record->szSourceName, "*:");
    edits::SetText(record->szFileSystem, fileSystem);
    edits::SetText(record->szLetter, letter);
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    record->u64Start = record->u64NewStart = start;
    record->nPartitionNumber = number;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    const char root[4] = {letter[0], ':', '\\', 0};
    std::snprintf(record->szListText, kModelTextSize, "%d . Add drive letter %s.", position, root);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    SetLetterField(FindOperationNode(snapshot, slot, start)->name, letter[0]);
    FinishOperation(queued);
    return 1;
}

int CMyPartition::AddChangeLabelOperation(int slot, const char* displayName, uint64_t start, uint64_t length,
                                          const char* newLabel, const char* fileSystem, uint8_t primary,
                                          uint8_t active, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    const std::string label = LabelOf(displayName);

    OperationRecord* record = NewOperationRecord(24, slot);
    edits::SetText(record->szLabel, label.c_str());
    edits::SetText(record->szNewLabel, newLabel);
    edits::SetText(record->szTargetName, displayName);
    edits::SetText(record->szSourceName, displayName);
    edits::SetText(record->szFileSystem, fileSystem);
    edits::SetText(record->szLetter, displayName);
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    record->bPrimary = primary;
    record->bActive = active;
    std::snprintf(record->szListText, kModelTextSize, "%d . Change drive label from %s to %s .", position,
                  label.c_str(), newLabel ? newLabel : "");

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    SetLabel(FindOperationNode(snapshot, slot, start)->name, newLabel);
    FinishOperation(queued);
    return 1;
}
