// Builders of the disk-style conversions: a basic disk between MBR and GPT, and a dynamic disk made
// basic. Both list the disk's partitions in the record's found entries, with the drive letters they
// should have afterwards, so the executor can make them again; the conversion of a dynamic disk
// also gathers the dynamic GPT entries and the LDM databases it will work from.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingOperations.h"

using namespace model;
using scan::kLayoutBufferSize;

namespace {

const char kConvertFailed[] = "Failed to convert the specified dynamic disk.";


// The node kind a partition or free region takes when its basic disk changes style.
int ConvertedKind(int kind, int operation) {
    if (operation == 19) {
        if (kind == kKindPrimary || kind == kKindLogical) return kKindGptData;
        if (kind == kKindLost || kind == kKindMbrFree) return kKindGptFree;
        return kind;
    }
    if (operation == 20) {
        if (kind == kKindGptData) return kKindPrimary;
        if (kind == kKindGptFree) return kKindMbrFree;
        return kind;
    }
    return kKindRawFree;
}

// Hands out the first free letter and marks it given, so no two partitions are promised one letter.
char TakeFreeLetter(char letters[24]) {
    for (int i = 0; i < 24; ++i) {
        if (!letters[i]) continue;
        const char letter = letters[i];
        letters[i] = 0;
        return letter;
    }
    return 0;
}

// Fills the free space between two volumes of a converted dynamic disk where it is large enough
// to be of use; the space before the first and after the last volume is left as it is.
void CloseVolumeGaps(PartitionNode* first, int slot, int freeKind) {
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    for (PartitionNode* node = first; node && node->next; node = node->next) {
        const PartitionNode* next = node->next;
        // Overlapping nodes (next starting at or before this end) leave no gap.
        if (next->start <= node->end || next->start - node->end <= kLargestUnlistedGap) continue;
        auto* gap = new (std::nothrow) PartitionNode{};
        if (!gap) FatalOutOfMemory();
        gap->disk = slot;
        gap->kind = freeKind;
        edits::SetText(gap->name, "(*)");
        edits::SetText(gap->fileSystem, "Unallocated");
        gap->start = gap->tableSector = node->end + 1;
        gap->end = next->start - 1;
        gap->length = gap->end - gap->start + 1;
        gap->totalBytes = gap->freeBytes = gap->length * bytesPerSector;
        gap->bytesPerSector = static_cast<int32_t>(bytesPerSector);
        gap->isNewPartition = 1;
        scan::InsertAfter(node, gap);
        node = gap;  // the walk goes on from the new node, so each gap is filled once
    }
}

// The record fields both conversions share.
OperationRecord* FillStyleRecord(OperationRecord* record, int slot, const char* sizeText) {
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    return record;
}

}  // namespace

int CollectDynamicGptEntries() {
    std::unique_ptr<uint64_t[]> words(new (std::nothrow) uint64_t[kLayoutBufferSize / 8]());
    if (!words) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(words.get());
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    for (int disk = 0; disk < kDiskSlots; ++disk) {
        GptEntryNode* last = g_DynamicGptEntries[disk];
        if (g_DiskStyle[disk] != kStyleDynamicGpt || !last) continue;
        const uint32_t bytesPerSector = g_DiskGeometry[disk].bytesPerSector;
        if (bytesPerSector == 0 || bytesPerSector % 512) {
            ShowMessage(std::string(kConvertFailed) + "Byte per sector error.");
            return 0;
        }
        last = LastInChain(last);
        char path[32];
        std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", disk);
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            ShowMessage(std::string(kConvertFailed) + "Open device failed.");
            return 0;
        }
        std::memset(words.get(), 0, kLayoutBufferSize);
        DWORD returned = 0;
        if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout, kLayoutBufferSize, &returned,
                            nullptr) &&
            returned >= header) {
            // Only the entries the answer holds whole are read.
            const size_t fit = (returned - header) / sizeof(PARTITION_INFORMATION_EX);
            const size_t count = layout->PartitionCount < fit ? layout->PartitionCount : fit;
            for (size_t i = 0; i < count; ++i) {
                const PARTITION_INFORMATION_EX& entry = layout->PartitionEntry[i];
                if (entry.StartingOffset.QuadPart <= 0 || entry.PartitionLength.QuadPart < 0) continue;
                auto* node = new (std::nothrow) GptEntryNode{};
                if (!node) FatalOutOfMemory();
                node->disk = disk;
                node->start = static_cast<uint64_t>(entry.StartingOffset.QuadPart / bytesPerSector);
                node->length = static_cast<uint64_t>(entry.PartitionLength.QuadPart / bytesPerSector);
                node->type = entry.Gpt.PartitionType;
                node->prev = last;
                last->next = node;
                last = node;
            }
        }
        CloseHandle(handle);
    }
    return 1;
}

void CMyPartition::FillConvertedPartitions(OperationRecord* record, const LayoutSnapshot* snapshot, int slot) {
    // The free letters as GetFirstFreeDriveLetter sees them, computed once and handed out in turn.
    char letters[24] = {};
    ProbeFreeLetters(letters);
    AddFreedLetters(letters);
    RemoveHeldLetters(letters);
    RemoveSearchListLetters(letters);
    int used = 0;
    for (const PartitionNode* node = FirstNodeOf(snapshot, slot); node && used < kFoundPartitionSlots;
         node = node->next) {
        if (!model::IsPartitionOrGptReservedKind(node->kind)) continue;
        FoundPartition& found = record->found[used++];
        found.u64FoundStart = node->start;
        found.u64FoundLength = node->length;
        found.chWantedLetter = static_cast<uint8_t>(node->name[1] == ':' ? node->name[0] : TakeFreeLetter(letters));
        found.nFsCode = FileSystemCode(node->fileSystem);
    }
}

int CMyPartition::AddConvertDiskStyleOperation(int slot, int kind, const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = FillStyleRecord(NewOperationRecord(kind, slot), slot, sizeText);
    record->bDiskLevel = 1;
    std::snprintf(record->szListText, kModelTextSize,
                  kind == 19 ? "%d . Convert disk %d from MBR to GPT." : "%d . Convert disk %d from GPT to MBR.",
                  position, slot);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    snapshot->disks[slot].style = kind == 19 ? kStyleBasicGpt : kind == 20 ? kStyleBasicMbr : kStyleRaw;
    for (PartitionNode* node = FirstNodeOf(snapshot, slot); node; node = node->next)
        node->kind = ConvertedKind(node->kind, kind);
    FillConvertedPartitions(record, snapshot, slot);
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddConvertDynamicToBasicOperation(int slot, int kind, int style, const char* sizeText,
                                                    uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return 0;
    // The undone operations are gone from here on, refused or not: redo must show it.
    auto refuse = [this](const std::string& message) {
        if (!message.empty()) ShowMessage(message);
        UpdateUndoRedoState();
        return 0;
    };
    if (!IsDynamicStyle(style)) return refuse(kConvertFailed);
    FreeDynamicGptEntryLists();
    if (!g_bGptSupported)
        for (int32_t diskStyle : g_DiskStyle)
            if (diskStyle == kStyleDynamicGpt)
                return refuse("This dynamic disk is GPT style.This windows operating system DOES NOT support GPT "
                              "partition style.");
    CollectDynamicGptEntries();
    if (!ReadAllLdm()) return refuse("");  // the reader has shown its own message
    if (queued) *queued = 0;
    // A disk without a node has nothing to convert; refused before anything is queued.
    if (!FirstNodeOf(NewestSnapshot(), slot))
        return refuse(std::string(kConvertFailed) + "Append new dynamic disk inode failed.");

    OperationRecord* record = FillStyleRecord(NewOperationRecord(kind, slot), slot, sizeText);
    record->nTargetDisk = slot;
    std::snprintf(record->szListText, kModelTextSize, "%d . Convert disk %d from dynamic disk to basic disk.", position,
                  slot);
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    const bool gpt = style == kStyleDynamicGpt;
    snapshot->disks[slot].style = gpt ? kStyleBasicGpt : kStyleBasicMbr;
    FillConvertedPartitions(record, snapshot, slot);
    CloseVolumeGaps(FirstNodeOf(snapshot, slot), slot, gpt ? kKindGptFree : kKindMbrFree);
    FinishOperation(queued);
    g_bDynamicConversionQueued = 1;
    return 1;
}
