// The loaders of an unloaded folder item. In a FAT Fast Scan only the root level was read by the
// scan, so a folder is read from the volume when it is first opened; the other trees are complete
// and only their folders are copied into items.
#include "app/MutiTreeCtrl.h"
#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "recovery/view/ResultTreeItems.h"

void CMutiTreeCtrl::InsertFatFolders(HTREEITEM item, const FatNode* folder) {
    for (const FatNode* child = folder ? folder->firstChild : nullptr; child; child = child->next)
        if (IsShownFatFolder(*child))
            InsertResultFolderItem(this, item, child->name, child->deleted == 1, child, CheckBoxIndex(child));
}

void CMutiTreeCtrl::InsertVfsFolders(HTREEITEM item, const VfsNode* folder, bool deletedBelowOnly) {
    for (const VfsNode* child = folder ? folder->firstChild : nullptr; child; child = child->next)
        if (IsShownVfsFolder(*child, deletedBelowOnly))
            InsertResultFolderItem(this, item, child->name, child->deleted != 0, child, CheckBoxIndex(child));
}

// A folder that cannot be read (the volume gone, a copy cut short) says so and stays empty.
// Files made ticked count in the totals as if ticked one by one.
int CMutiTreeCtrl::LoadFastFatFolder(HTREEITEM item, BYTE ticked) {
    FatNode* folder = g_RecoveryEngine.m_pFatCurrent;
    const bool unread = folder && !folder->childrenLoaded && !folder->firstChild;
    const int result = g_RecoveryEngine.LoadFastFatChildren(folder, ticked ? 1 : 0);
    DeletePlaceholderChild(item);
    if (result < 0) {
        ShowMessage(UiTextOrEmpty(kUiTextReadFailed));
        return 2;
    }
    if (result == 0) return 0;
    if (unread && ticked) {
        for (const FatNode* child = folder->firstChild; child; child = child->next) {
            if (child->kind != kNodeFile) continue;
            ++g_u64CheckedFileCount;
            g_u64CheckedBytes += child->size;
        }
    }
    InsertFatFolders(item, folder);
    return 2;
}

int CMutiTreeCtrl::LoadFat32Children(HTREEITEM item, BYTE ticked) { return LoadFastFatFolder(item, ticked); }
int CMutiTreeCtrl::LoadFat16Children(HTREEITEM item, BYTE ticked) { return LoadFastFatFolder(item, ticked); }

int CMutiTreeCtrl::LoadNtfsChildren(HTREEITEM item, BYTE) {
    DeletePlaceholderChild(item);
    InsertVfsFolders(item, g_RecoveryEngine.m_pVfsCurrent, true);
    return 2;
}

int CMutiTreeCtrl::LoadLostNtfsChildren(HTREEITEM item, BYTE) {
    DeletePlaceholderChild(item);
    InsertVfsFolders(item, g_RecoveryEngine.m_pVfsCurrent, false);
    return 2;
}

int CMutiTreeCtrl::LoadLostFatChildren(HTREEITEM item, BYTE) {
    DeletePlaceholderChild(item);
    InsertFatFolders(item, g_RecoveryEngine.m_pFatCurrent);
    return 2;
}
