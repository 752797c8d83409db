// What the recovery engine's result trees share with the tree controls that show them: the item
// images, the insertion of a folder item with its placeholder child, which folders are shown, the
// path list of an item, the children tests of the check propagation and the ticked totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qt/TreeCtrl.h"
#include "recovery/RecoveryEngine.h"

// Number and total size in bytes of the ticked files of the tree on screen. Kept by the check
// propagation and the file list's check handling on the user-interface thread; the scan commands
// reset them.
extern uint64_t g_u64CheckedFileCount;
extern uint64_t g_u64CheckedBytes;

// The tree's item images, in the order of its image list.
enum ResultTreeImage : int {
    kTreeImageDrive = 0,
    kTreeImageFolder = 1,
    kTreeImageDeletedFolder = 2,
    kTreeImageQuestionFolder = 3,
    kTreeImageOpenFolder = 4,
    kTreeImageOpenDeletedFolder = 5,
    kTreeImageDeletedFile = 6,
};

// Appends a folder item below parent (struck-through images when deleted) with a placeholder
// child. stateIndex 1 to 3 sets its check box; any other value leaves the control's default.
HTREEITEM InsertResultFolderItem(CTreeCtrl* tree, HTREEITEM parent, const std::string& name, bool deleted,
                                 int stateIndex = 0);
inline UINT StateImageBits(int index) { return UINT(index) << 12; }

// Folders the tree shows: FAT folders that still begin with "." and ".."; NTFS folders (and "Lost
// Files") whose index was not lost, in a Fast Scan only those with a deleted file below them.
bool IsShownFatFolder(const FatNode& node);
bool IsShownVfsFolder(const VfsNode& node, bool deletedBelowOnly);

// Replaces the engine's path list by the texts given, top item first.
void ReplacePathList(CRecoveryEngine& engine, const std::vector<std::string>& topFirst);

// 1 when no child of the node is ticked (also for a node without children), else 0.
int FatSiblingsNoneChecked(CRecoveryEngine& engine, const FatNode* node);
int VfsSiblingsNoneChecked(CRecoveryEngine& engine, const VfsNode* node);
int CarveSiblingsNoneChecked(CRecoveryEngine& engine, const CarveNode* node);
