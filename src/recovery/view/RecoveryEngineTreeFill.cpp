// The result trees in the folder tree: the top node and its first level. Deeper levels are added
// by the tree control when a folder is first opened, so a large tree costs nothing until looked at.
#include <QString>

#include "recovery/view/ResultTreeItems.h"

namespace {

// Every item's data is the node it shows, so a tick anywhere can find the items to repaint.
HTREEITEM InsertTopItem(CTreeCtrl* tree, const std::string& name, const void* node) {
    HTREEITEM item =
        tree->InsertItem(QString::fromStdString(name), kTreeImageFolder, kTreeImageOpenFolder, TVI_ROOT, TVI_LAST);
    tree->SetItemData(item, reinterpret_cast<DWORD_PTR>(node));
    return item;
}

int FillFatTree(CTreeCtrl* tree, const FatNode* root) {
    tree->DeleteAllItems();
    if (const FatNode* top = root ? root->firstChild : nullptr) {
        HTREEITEM topItem = InsertTopItem(tree, top->name, top);
        for (const FatNode* child = top->firstChild; child; child = child->next)
            if (IsShownFatFolder(*child)) InsertResultFolderItem(tree, topItem, child->name, child->deleted == 1, child);
        tree->Expand(topItem, TVE_EXPAND);
    }
    tree->Invalidate(TRUE);
    return 2;
}

// Folders first, then the deleted files of the top folder as leaves.
int FillVfsTree(CTreeCtrl* tree, const VfsNode* root, bool deletedBelowOnly) {
    tree->DeleteAllItems();
    const VfsNode* top = root ? root->firstChild : nullptr;
    if (!top) return 2;
    HTREEITEM topItem = InsertTopItem(tree, top->name, top);
    for (const VfsNode* child = top->firstChild; child; child = child->next)
        if (IsShownVfsFolder(*child, deletedBelowOnly))
            InsertResultFolderItem(tree, topItem, child->name, child->deleted != 0, child);
    for (const VfsNode* child = top->firstChild; child; child = child->next) {
        if (child->kind != kNodeFile || !child->deleted) continue;
        HTREEITEM file = tree->InsertItem(QString::fromStdString(child->name), kTreeImageDeletedFile,
                                          kTreeImageDeletedFile, topItem, TVI_LAST);
        tree->SetItemData(file, reinterpret_cast<DWORD_PTR>(child));
    }
    tree->Expand(topItem, TVE_EXPAND);
    return 2;
}

}  // namespace

int CRecoveryEngine::FillFatTreeRoot(CTreeCtrl* tree) { return FillFatTree(tree, m_pFatRoot); }
int CRecoveryEngine::FillLostFatTreeRoot(CTreeCtrl* tree) { return FillFatTree(tree, m_pFatRoot); }
int CRecoveryEngine::FillDirViewTreeRoot(CTreeCtrl* tree) { return FillFatTree(tree, m_pFatRoot); }
int CRecoveryEngine::FillVfsTreeRoot(CTreeCtrl* tree) { return FillVfsTree(tree, m_pVfsRoot, true); }
// Every file of a lost partition is to be recovered, so every folder is shown.
int CRecoveryEngine::FillLostVfsTreeRoot(CTreeCtrl* tree) { return FillVfsTree(tree, m_pVfsRoot, false); }

// One folder per file type that found something; its finds are listed by the file list.
int CRecoveryEngine::FillCarveTreeRoot(CTreeCtrl* tree) {
    tree->DeleteAllItems();
    const CarveNode* top = m_pCarveRoot ? m_pCarveRoot->firstChild : nullptr;
    if (!top) return 2;
    HTREEITEM topItem = InsertTopItem(tree, top->name, top);
    for (const CarveNode* folder = top->firstChild; folder; folder = folder->next)
        if (folder->firstChild) InsertResultFolderItem(tree, topItem, folder->name, false, folder);
    tree->Expand(topItem, TVE_EXPAND);
    return 2;
}
