// Opening and release of the disks that queued operations touch; the open handle is the lock.
#include <cstdio>

#include "disk/MyPartition.h"
#include "base/ProcessServices.h"
#include "base/DiskPath.h"

namespace {

// Opens the physical disks named by the queued operations, and the dynamic disks too, and holds
// their handles until release. The table has one entry per disk slot, where disk -1 means not
// tried yet. This reset forgets handles without closing them, so UnlockAllVolumes has to run
// before LockDisk is called again.
void ResetLockedDisks(LockedDiskEntry* entries) {
    for (int slot = 0; slot < kDiskSlots; ++slot) entries[slot] = LockedDiskEntry{-1, nullptr};
}

bool OpenLockedDisk(LockedDiskEntry& entry, int slot) {
    entry.disk = slot;
    HANDLE handle = OpenPhysicalDrive(slot);
    if (handle == INVALID_HANDLE_VALUE) {
        // The error code has to be read straight after the failed open, before another system call
        // can replace it.
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            ShowMessage("Lock device failed. Please make sure the device is ready and close other disk manage "
                        "software and try again.");
        else
            ShowMessage("Lock disk error.Operation abort.");
        return false;
    }
    entry.handle = handle;
    return true;
}

}  // namespace

// Returns 1 when the needed disks are open, and 0 without a pending chain or at the first failure.
// Disks opened before a failure stay open until UnlockAllVolumes.
int CMyPartition::LockDisk() {
    ResetLockedDisks(m_LockedDisks);
    if (!m_pPendingChain) return 0;
    for (LayoutSnapshot* snapshot = m_pPendingChain->next; snapshot; snapshot = snapshot->next) {
        if (!snapshot->record) continue;  // a scratch snapshot queues nothing
        for (int slot : {snapshot->record->nSourceDisk, snapshot->record->nTargetDisk}) {
            // An operation within one disk names the same slot twice; the second pass finds the
            // entry filled and skips it.
            if (slot < 0 || slot >= kDiskSlots || m_LockedDisks[slot].disk != -1) continue;
            if (!OpenLockedDisk(m_LockedDisks[slot], slot)) return 0;
        }
    }
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        bool dynamic = IsDynamicStyle(g_DiskStyle[slot]);
        if (!dynamic || m_LockedDisks[slot].handle) continue;
        if (!OpenLockedDisk(m_LockedDisks[slot], slot)) return 0;
    }
    return 1;
}

int CMyPartition::UnlockAllVolumes() {
    for (LockedDiskEntry& entry : m_LockedDisks) {
        if (entry.handle && entry.handle != INVALID_HANDLE_VALUE) {
            DWORD returned = 0;
            DeviceIoControl(entry.handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
            CloseHandle(entry.handle);
        }
    }
    ResetLockedDisks(m_LockedDisks);
    return 1;
}
