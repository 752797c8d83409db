// The entry edits of the partition executors and the FAT engine's questions put to the user.
#include "partition/exec/EntryEdit.h"

#include <cstring>
#include <new>

#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/PendingLetters.h"
#include "fs/fat/FatLib.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/PartitionTables.h"

// ---- Entry edits ---------------------------------------------------------------------------------------

EntryEdit::EntryEdit(HANDLE disk, int slot, int style, const DiskEntry& entry, const char* letterText)
    : disk_(disk), slot_(slot), style_(style), bytesPerSector_(entry.bytesPerSector),
      totalSectors_(entry.totalSectors), letterText_(letterText ? letterText : "") {}

EntryEdit::~EntryEdit() { delete[] saved_; }

// A second call drops the table kept before and keeps the current one, so the call belongs before
// the first Delete; after a deletion it would keep a table that already lacks the entry.
bool EntryEdit::Save() {
    delete[] saved_;
    saved_ = scan::NewLayoutBuffer();
    return saved_ && scan::GetLayoutEx(disk_, saved_);
}

// Picks the deleter by style, GPT or otherwise MBR, and passes it the letter text given at
// construction. The update call follows even a failed deletion.
int EntryEdit::Delete(uint64_t start) {
    const int result = style_ == kStyleBasicGpt
                           ? DeleteGptPartition(disk_, slot_, start, bytesPerSector_, letterText_.c_str(), totalSectors_)
                           : DeleteMbrPartition(disk_, slot_, start, bytesPerSector_, letterText_.c_str(), totalSectors_);
    UpdateDiskProperties(disk_);
    // Sticky: once a deletion has succeeded, a later failed call does not clear the flag. Only a
    // successful Create or Restore does, so Restore still knows that the entry is out.
    deleted_ = deleted_ || result == 1;
    return result;
}

int EntryEdit::Create(uint64_t start, uint64_t length, uint8_t primary, uint8_t bootIndicator, const char* fileSystem,
                      const char* letterText) {
    // Cleared before the creator runs, because the wait for the volume's arrival polls this
    // variable and would otherwise take the answer of an earlier arrival for this one.
    g_nArrivalResult = 0;
    const int result =
        style_ == kStyleBasicGpt
            ? CreateGptPartition(disk_, slot_, letterText, start, length, bytesPerSector_, 0, totalSectors_)
            : CreateMbrPartition(disk_, slot_, letterText, primary, bootIndicator, fileSystem, start, length,
                                 bytesPerSector_, totalSectors_);
    UpdateDiskProperties(disk_);
    // After a success Restore has nothing to do and returns true; after a failure the flag stays,
    // and Restore writes the saved table back.
    if (result == 1) deleted_ = false;
    return result;
}

bool EntryEdit::Restore(uint64_t oldStart) {
    if (!deleted_) return true;
    if (!saved_) return false;
    // The count comes from the saved data, so it is capped at what the buffer can hold.
    const size_t count = std::min<size_t>(scan::LayoutCountEx(saved_), scan::MaxLayoutEntriesEx());
    for (size_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION_EX entry = scan::LayoutEntryEx(saved_, i);
        // Marks the entry as one to be written; the table was only read, so its entries do not ask
        // for that themselves.
        entry.RewritePartition = 1;
        scan::PutLayoutEntryEx(saved_, i, entry);
    }
    // Recorded before the write, since the volume can arrive as soon as the table is back. "E:
    // label" records E; "(*)label" has '*' in second place and records nothing.
    if (letterText_.size() >= 2 && letterText_[1] == ':') RecordPendingLetter(slot_, oldStart, letterText_[0]);
    DWORD returned = 0;
    const bool written = DeviceIoControl(disk_, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, saved_,
                                         static_cast<DWORD>(scan::kLayoutBufferSize), nullptr, 0, &returned,
                                         nullptr) != 0;
    UpdateDiskProperties(disk_);
    if (!written) {
        // Without the table no volume will arrive at oldStart, so the pending letter and the
        // waiting flag are taken back; deleted_ stays set.
        ForgetPendingLetter(slot_, oldStart);
        g_bWaitingForArrival = 0;
        return false;
    }
    deleted_ = false;
    // The outcome is not passed on: with the table written back, Restore reports success even if
    // the letter could not be given.
    BringLetter(oldStart, letterText_.c_str());
    return true;
}

bool EntryEdit::BringLetter(uint64_t start, const char* letterText) {
    const char letter = letterText ? letterText[0] : 0;
    return BringPendingLetter(disk_, slot_, start, letter, style_);
}

// ---- FAT steps -------------------------------------------------------------------------------------------

FatDevice* NewFatDevice(uint32_t bytesPerSector, uint64_t deviceSectors) {
    auto* device = new (std::nothrow) FatDevice{};
    if (!device) return nullptr;
    device->bytesPerSector = static_cast<int32_t>(bytesPerSector);
    device->length = static_cast<int64_t>(deviceSectors);
    return device;
}

int RunFatResize(HANDLE disk, uint64_t oldStart, uint64_t oldLength, uint64_t newStart, uint64_t newLength,
                 uint32_t bytesPerSector, uint64_t deviceSectors) {
    FatDevice* device = NewFatDevice(bytesPerSector, deviceSectors);
    if (!device) {
        ReplaceErrorDescription(kNoMemory);
        return -1;
    }
    // Starts as 0, so a status the engine does not set reads as stopped.
    int32_t status = 0;
    // Each region goes in as start, length and inclusive last sector: start 2048 with length 1000
    // ends at 3047.
    fat_resize_partition(&device, disk, static_cast<int64_t>(oldStart), static_cast<int64_t>(oldLength),
                         static_cast<int64_t>(oldStart + oldLength - 1), static_cast<int64_t>(newStart),
                         static_cast<int64_t>(newLength), static_cast<int64_t>(newStart + newLength - 1),
                         bytesPerSector, &g_u64StepDone, &g_u64OverallDone, &status, nullptr);
    delete device;
    return status;
}

void ReportEngineReason() {
    const char* reason = g_pszEngineMessage;
    // At most 256 characters are read. With no message the earlier description stays, but the
    // error flag is raised either way.
    if (reason && reason[0]) ReplaceErrorDescription(std::string(reason, strnlen(reason, 256)));
    g_bErrorOccurred = 1;
}
