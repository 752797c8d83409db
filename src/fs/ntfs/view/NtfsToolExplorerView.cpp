// The NTFS folder browser in the explorer's tree and list: folder items (image 1, selected image
// 4) each with a placeholder child until read, and the files of the selected folder.
#include <QString>

#include <vector>

#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsTool.h"
#include "platform/qt/ExplorerFileList.h"
#include "platform/qt/TreeCtrl.h"

namespace {

constexpr int kFolderImage = 1, kOpenFolderImage = 4;

// Walks the sibling chain from first to its end, passing over entries that are not folders.
// Starting at a later sibling leaves out those before it, which is how ShowReadFolder adds only
// new entries. A null first inserts nothing.
void InsertFolderItems(CTreeCtrl* tree, HTREEITEM parent, const NtfsDirEntry* first) {
    for (const NtfsDirEntry* entry = first; entry; entry = entry->next) {
        if (entry->kind != kNtfsDirEntryFolder) continue;
        const HTREEITEM item =
            tree->InsertItem(QString::fromStdString(entry->name), kFolderImage, kOpenFolderImage, parent, TVI_LAST);
        // Gives the folder a child before it has been read, even if it turns out to have no
        // subfolders; ShowReadFolder takes it away.
        tree->InsertPlaceholderChild(item, kFolderImage, kOpenFolderImage);
    }
}

// A folder item once read: its placeholder gone, its new subfolders under it, opened.
void ShowReadFolder(CTreeCtrl* tree, HTREEITEM item, const std::vector<NtfsDirEntry*>& added) {
    tree->DeletePlaceholderChild(item);
    // Only the first new entry is passed on, and the others are reached through its next links, so
    // added must be in chain order with nothing old behind its front.
    InsertFolderItems(tree, item, added.empty() ? nullptr : added.front());
    tree->Expand(item, TVE_EXPAND);
}

// The extension with its dot, as far as it lies after the last dot of the name.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    // "a.tar.gz" gives ".gz", ".profile" gives the whole name, and a name without a dot gives an
    // empty text.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

// Shows the root and its direct subfolders only; deeper levels come in as folders are read.
// Without a root entry the tree stays empty, and the result is 2 either way.
int CNtfsTool::FillTreeControl(CTreeCtrl* tree) {
    tree->DeleteAllItems();
    if (const NtfsDirEntry* root = RootEntry()) {
        const HTREEITEM rootItem =
            tree->InsertItem(QString::fromStdString(root->name), kFolderImage, kOpenFolderImage, TVI_ROOT, TVI_LAST);
        InsertFolderItems(tree, rootItem, root->firstChild);
        tree->Expand(rootItem, TVE_EXPAND);
    }
    tree->Invalidate(TRUE);
    return 2;
}

int CNtfsTool::BuildSelectedPath(CTreeCtrl* tree, HTREEITEM item) {
    if (!item) return 0;
    std::vector<std::string> rootFirst;
    // Climbs from the item to the root and puts each text in front, so "docs" below "Users"
    // becomes root, "Users", "docs".
    for (HTREEITEM at = item; at; at = tree->GetParentItem(at))
        rootFirst.insert(rootFirst.begin(), tree->GetItemText(at).toStdString());
    return SetSelectedPath(rootFirst);
}

// The read works on the selected path and is not given the item, so item must be the one that path
// was built from, or the subfolders land under the wrong node. A failed read leaves the tree as it
// was.
int CNtfsTool::ReadSelectedDirectory(int disk, int64_t partitionOffset, CTreeCtrl* tree, HTREEITEM item) {
    std::vector<NtfsDirEntry*> added;
    if (!ReadSelectedFolder(disk, partitionOffset, &added)) return 0;
    ShowReadFolder(tree, item, added);
    return 1;
}

int64_t CNtfsTool::ReadDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record, CTreeCtrl* tree,
                                 HTREEITEM item) {
    std::vector<NtfsDirEntry*> added;
    const int64_t result = ReadSelectedEntries(vol, partitionOffset, record, &added);
    // The result does not decide this: with a volume and a selected entry the placeholder goes
    // even when no entries were added.
    if (vol && SelectedEntry()) ShowReadFolder(tree, item, added);
    return result;
}

int64_t CNtfsTool::ReadDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                       NtfsAttr* bitmap, uint32_t blockSize, CTreeCtrl* tree, HTREEITEM item) {
    std::vector<NtfsDirEntry*> added;
    const int64_t result = ReadSelectedBlocks(vol, partitionOffset, allocation, bitmap, blockSize, &added);
    // Unlike ReadDirectory, an empty outcome leaves the placeholder in place and the item
    // unexpanded.
    if (!added.empty()) ShowReadFolder(tree, item, added);
    return result;
}

int CNtfsTool::FillFileList(CListCtrl* list, CImageList* images) {
    list->DeleteAllItems();
    const NtfsDirEntry* folder = SelectedEntry();
    // With no selected entry the list is just emptied.
    for (const NtfsDirEntry* entry = folder ? folder->firstChild : nullptr; entry; entry = entry->next) {
        if (entry->kind != kNtfsDirEntryFile) continue;
        ExplorerFileRow row;
        row.name = entry->name;
        row.sizeText = entry->sizeText;
        row.type = ExtensionOf(entry->name);
        row.iconKey = row.type;
        row.number = entry->recordNumber;
        row.created = ExplorerTimeOf(entry->created);
        row.modified = ExplorerTimeOf(entry->modified);
        InsertExplorerFileRow(list, images, row);
    }
    return 2;
}
