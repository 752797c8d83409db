// A tree of the shell namespace from the desktop down, folders and files together, whose state
// images select files and folders with more than on and off: a folder's state packs its files
// (3 all, 2 some, 0 none) in the low two bits and its subfolders (12 all fully selected, 4 some
// selected) in the next two; 8 is an empty folder that cannot be selected, 9 shows no check box,
// a file is 0 or 5. Folders are read when first expanded; every change is carried down to the
// children and up to the ancestors through per-folder counters. A folder selected before it was
// ever read is kept as a pending entry: "f" (its files), "F" (its subfolders) or "A" (all)
// followed by its path.
//
// The tree's parent is told of every click on a state image by WM_NOTIFY with code
// FILETREE_STATE_CLICKED; Space toggles the focused item without telling it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include "platform/qt/ShellNamespace.h"
#include "platform/qt/TreeCtrl.h"

#define FILETREE_STATE_CLICKED (WM_USER + 10)
#define TVS_EDITLABELS 0x0008u

// The record of each item but the root, as its item data.
struct FileTreeItem {
    IShellFolder* folder = nullptr;  // the folder that listed the item; a reference is held
    LPITEMIDLIST relativeId = nullptr;
    LPITEMIDLIST absoluteId = nullptr;
    BYTE isFolder = 0;
    int dirs = -1;  // counted subfolders; -1 until the folder is read
    int files = -1;
    int selFiles = -1;  // files in state 5
    int selDirs = -1;   // fully selected subfolders
    int partDirs = -1;  // subfolders selected, not fully
    BYTE mark = 0;
    QString displayName;
    QString path;
};

class CFileTreeCtrl : public CTreeCtrl {
public:
    explicit CFileTreeCtrl(QWidget* parent = nullptr);
    ~CFileTreeCtrl() override;

    // Creates the window and builds the tree from the desktop (a failed build leaves it empty).
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    BOOL InitTree();

    // state -1 recounts; recursion 0 this item only, 1 downwards, 2 upwards, 3 both.
    BOOL SetItemState(HTREEITEM item, int state, int recursion);
    // The logical state (-1 for a null item) and, when asked, the record.
    int GetItemState(HTREEITEM item, FileTreeItem** record = nullptr);
    using CTreeCtrl::GetItemState;  // the state bits under a mask
    BOOL SelectMore(HTREEITEM item);
    BOOL SelectLess(HTREEITEM item);
    BOOL ToggleState(HTREEITEM item);
    BOOL ToggleStateBack(HTREEITEM item);
    BOOL ClearItemState(HTREEITEM item);
    BOOL RefreshItemState(HTREEITEM item);
    BOOL RefreshStates();
    static BOOL IsFullySelected(int state, const FileTreeItem* record);

    // Sorted without regard to case; the array is the caller's (delete[]), and a pointer from an
    // earlier call passed in is deleted first. Null when there is nothing.
    int GetSelectedFiles(QString*& files);
    int GetSelectedFolders(QString*& folders);
    QString GetSelectedFilePath();
    QString GetItemInfo(HTREEITEM item);
    QString GetErrorText() const { return m_errorText; }

    void AddHiddenFolder(int csidl, const QString& path);
    void ClearHiddenFolders() { m_hiddenFolders.clear(); }
    BOOL IsHiddenFolder(const QString& path);
    virtual BOOL IncludeFile(const QString& name);

    int DeleteChildren(HTREEITEM item);
    BOOL FillItem(IShellFolder* folder, LPCITEMIDLIST absoluteId, HTREEITEM parent);
    LPITEMIDLIST GetAbsoluteItemIDList(IShellFolder* folder, LPCITEMIDLIST relativeId);
    BOOL FolderHasFiles(const QString& path);

    HTREEITEM GetRootHandle() const { return m_root; }
    // The clock of the file probe's time limit (GetTickCount unless replaced).
    void SetTickSource(std::function<DWORD()> ticks) { m_ticks = std::move(ticks); }

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags) override;
    LRESULT OnItemExpanding(HTREEITEM item, UINT action) override;
    void OnDeleteItem(HTREEITEM item, LPARAM data) override;

private:
    HTREEITEM InsertShellItem(const TVINSERTSTRUCT* insert, BOOL refresh);
    BOOL ApplyStep(HTREEITEM item, int (*step)(int state, const FileTreeItem* record));
    void UpdateSelectionMaps(FileTreeItem* record, HTREEITEM item, int state);
    BOOL CarryDown(HTREEITEM item, FileTreeItem* record, int carried, int oldState);
    BOOL CarryUp(HTREEITEM item, const FileTreeItem* record, int oldState, int newState);
    void RecountFromChildren(HTREEITEM item);
    static int CompareItems(LPARAM first, LPARAM second, LPARAM sortValue);
    static int StateFromCounters(const FileTreeItem* record);

    CImageList* m_systemImages = nullptr;  // shared, not owned
    CImageList m_stateImages;
    QString m_errorText;
    QStringList m_hiddenFolders;
    HTREEITEM m_root = nullptr;
    std::map<HTREEITEM, QString> m_selectedFiles;
    std::map<HTREEITEM, QString> m_pendingFolders;
    std::function<DWORD()> m_ticks;
    static IShellFolder* s_desktop;
    static int s_desktopUsers;
};
