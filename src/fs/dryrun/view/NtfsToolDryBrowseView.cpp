// The write-free directory browser's calls that fill a tree control: the explorer's, entered with
// the device layer write-free.
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/dryrun/ntfs/WriteFreeScope.h"

// Forwards tree and directory calls to CNtfsTool's code of the same name. The three directory
// reads hold a WriteFreeScope until the engine call has returned, and since the scope puts back
// the mode it found, one of them may run inside another. The two tree calls take no scope and run
// in whatever mode is set.
int CNtfsToolDry::FillTreeControl(CTreeCtrl* tree) { return CNtfsTool::FillTreeControl(tree); }

int CNtfsToolDry::BuildSelectedPath(CTreeCtrl* tree, TREEITEM_HANDLE* item) {
    return CNtfsTool::BuildSelectedPath(tree, item);
}

int CNtfsToolDry::ReadSelectedDirectory(int disk, int64_t partitionOffset, CTreeCtrl* tree, TREEITEM_HANDLE* item) {
    // Needs a name: an unnamed temporary would end before the engine call.
    WriteFreeScope scope;
    return CNtfsTool::ReadSelectedDirectory(disk, partitionOffset, tree, item);
}

int64_t CNtfsToolDry::ReadDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record, CTreeCtrl* tree,
                                    TREEITEM_HANDLE* item) {
    WriteFreeScope scope;
    return CNtfsTool::ReadDirectory(vol, partitionOffset, record, tree, item);
}

int64_t CNtfsToolDry::ReadDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                          NtfsAttr* bitmap, uint32_t blockSize, CTreeCtrl* tree, TREEITEM_HANDLE* item) {
    WriteFreeScope scope;
    return CNtfsTool::ReadDirectoryBlocks(vol, partitionOffset, allocation, bitmap, blockSize, tree, item);
}
