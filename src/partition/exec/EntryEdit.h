// What the executors that take a partition's entry out and put it back share: the table as it was
// found, kept so that any failure after the deletion writes it back whole; the deletion and the
// creation steps with their update calls; the letter brought back afterwards; the first-characters
// comparison of file-system names; and the engine contexts of one executor run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk/DiskModel.h"
#include "disk/FatQuestions.h"
#include "disk/ModelSupport.h"
#include "fs/fat/FatEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/PartitionExecutors.h"
#include "platform/win32/win32.h"

class EntryEdit {
public:
    // letterText: the partition's name as the model shows it ("E: label" or "(*)label").
    EntryEdit(HANDLE disk, int slot, int style, const DiskEntry& entry, const char* letterText);
    ~EntryEdit();
    EntryEdit(const EntryEdit&) = delete;
    EntryEdit& operator=(const EntryEdit&) = delete;

    // The table as it is now, kept for Restore. False when it cannot be read (nothing was touched).
    bool Save();
    // The deleter of the style, then IOCTL_DISK_UPDATE_PROPERTIES. 1 when the entry is gone.
    int Delete(uint64_t start);
    // g_nArrivalResult := 0, the creator of the style (primary/boot only for MBR), then the update.
    int Create(uint64_t start, uint64_t length, uint8_t primary, uint8_t bootIndicator, const char* fileSystem,
               const char* letterText);
    // The saved table written back when the entry is still out, with the letter brought back to the
    // partition at oldStart. False when the write failed.
    bool Restore(uint64_t oldStart);
    // The letter hand-over of a creation at start: true when given or none was awaited.
    bool BringLetter(uint64_t start, const char* letterText);
    bool Deleted() const { return deleted_; }
    HANDLE disk() const { return disk_; }

private:
    HANDLE disk_;
    int slot_;
    int style_;
    uint32_t bytesPerSector_;
    uint64_t totalSectors_;
    std::string letterText_;
    uint8_t* saved_ = nullptr;
    bool deleted_ = false;
};

// The engine contexts an executor keeps alive while it runs (their constructors reset the engines'
// process-wide state), with the FAT engine's questions put to the user.
struct EngineContexts {
    CNtfsTool ntfs;
    CFatEngine fat;
    FatQuestionScope questions;
};

// One FAT resize/move from the old region to the new one through a FatDevice of the caller's sizes.
// The engine's status (1 done, 2 failed, 0 stopped); -1 when the device record cannot be had
// ("Can not get more memory." in the description).
int RunFatResize(HANDLE disk, uint64_t oldStart, uint64_t oldLength, uint64_t newStart, uint64_t newLength,
                 uint32_t bytesPerSector, uint64_t deviceSectors);
// A FatDevice as the callers set it up, or null.
FatDevice* NewFatDevice(uint32_t bytesPerSector, uint64_t deviceSectors);

// The slot's locked handle, or null when its entry names another slot.
inline HANDLE LockedHandleOf(const LockedDiskEntry* lockedDisks, int slot) {
    if (slot < 0 || slot >= kDiskSlots || lockedDisks[slot].disk != slot) return nullptr;
    return lockedDisks[slot].handle;
}

// Result 2 and running 0 through the parameter block.
inline void MarkApplyFailed(ApplyThreadParams* params) {
    if (params && params->result) *params->result = 2;
    if (params && params->running) *params->running = 0;
}

// The engine's last message as a description line, when it left one.
void ReportEngineReason();
