// The explorer's FAT tree and file list: the folders of an opened folder below its item, the
// path of a clicked item, and the live files of the current folder.
#include <QString>

#include <vector>

#include "base/SizeText.h"
#include "platform/qt/ExplorerFileList.h"
#include "recovery/view/ResultTreeItems.h"

// Loads the current folder and adds its subfolders below the item. Whether it was unread has to be
// noted before loading, since loading may give it children: a folder that already had some gets no
// second set of items. The placeholder goes even when loading fails.
static int ExpandDirViewFolder(CRecoveryEngine& engine, CTreeCtrl* tree, HTREEITEM item, uint8_t checkState) {
    FatNode* folder = engine.m_pFatCurrent;
    const bool unread = folder && !folder->firstChild;
    const int result = engine.DirViewLoadCurrentFolder(checkState);
    tree->DeletePlaceholderChild(item);
    if (result != 2 || !unread) return result;
    // Each new item takes over the tick: any non-zero checkState gives box 3, zero gives box 1.
    for (const FatNode* child = folder->firstChild; child; child = child->next)
        if (IsShownFatFolder(*child))
            InsertResultFolderItem(tree, item, child->name, child->deleted == 1, child, checkState ? 3 : 1);
    return 2;
}

int CRecoveryEngine::DirViewExpandFat32(int, int64_t, CTreeCtrl* tree, HTREEITEM item, uint8_t checkState) {
    return ExpandDirViewFolder(*this, tree, item, checkState);
}

int CRecoveryEngine::DirViewExpandFat16(int, int64_t, CTreeCtrl* tree, HTREEITEM item, uint8_t checkState) {
    return ExpandDirViewFolder(*this, tree, item, checkState);
}

// Climbs from the item to the top, putting each text in front: C, then B C, then A B C. A null
// item still empties the path list and returns 99.
int CRecoveryEngine::GetTreeItemPath(CTreeCtrl* tree, HTREEITEM item) {
    std::vector<std::string> rootFirst;
    for (HTREEITEM at = item; at; at = tree->GetParentItem(at))
        rootFirst.insert(rootFirst.begin(), tree->GetItemText(at).toStdString());
    ReplacePathList(*this, rootFirst);
    return item ? 2 : 99;
}

// Without a current folder the list is just emptied, and the result is still 2.
int CRecoveryEngine::FillDirViewList(CListCtrl* list, CImageList* images) {
    list->DeleteAllItems();
    for (const FatNode* node = m_pFatCurrent ? m_pFatCurrent->firstChild : nullptr; node; node = node->next) {
        if (node->deleted || node->kind == kNodeFolder) continue;
        ExplorerFileRow row;
        row.name = node->name;
        row.sizeText = FormatSizeText(static_cast<double>(node->size));
        row.type = node->extension;
        // An extension "txt" gives the key ".txt"; a file without one gets an empty key rather
        // than a lone dot.
        row.iconKey = node->extension.empty() ? std::string() : "." + node->extension;
        row.number = node->firstCluster;
        row.created = ExplorerTimeOf(node->created);
        row.modified = ExplorerTimeOf(node->modified);
        InsertExplorerFileRow(list, images, row);
    }
    return 2;
}
