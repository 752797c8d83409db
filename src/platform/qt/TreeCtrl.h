// The tree control of the class library (CTreeCtrl) over a QTreeWidget: items as handles,
// insertion, deletion, expansion, texts, item data, images, parent, child and sibling walks, and
// state images (bits 12-15 of the item state: 0 no check box, 1 unticked, 2 partly ticked,
// 3 ticked), drawn as the platform's check box in its three states, or as the pictures of the
// state image list (TVSIL_STATE) when the owner gives one; with such a list every index 1 to 15
// shows that picture of the list in the check box's place, where the state-icon hit test finds it.
//
// Coordinates are client coordinates. Every public operation may be called from any thread; it
// runs on the GUI thread while the caller waits. Message handlers are virtual, with Default()
// for the control's own processing; notifications to the owner are Qt signals.
#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QTreeWidget>

#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"

struct TREEITEM_HANDLE;
using HTREEITEM = TREEITEM_HANDLE*;
// Handles travel in the control's signals without ever being looked into.
Q_DECLARE_OPAQUE_POINTER(HTREEITEM)

#define TVI_ROOT (reinterpret_cast<HTREEITEM>(intptr_t(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(intptr_t(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(intptr_t(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(intptr_t(-0x0FFFD)))

// Window styles.
#define TVS_HASBUTTONS 0x0001u
#define TVS_HASLINES 0x0002u
#define TVS_LINESATROOT 0x0004u
#define TVS_SHOWSELALWAYS 0x0020u
#define TVS_CHECKBOXES 0x0100u
// Item states.
#define TVIS_SELECTED 0x0002u
#define TVIS_BOLD 0x0010u
#define TVIS_EXPANDED 0x0020u
#define TVIS_EXPANDEDONCE 0x0040u
#define TVIS_STATEIMAGEMASK 0xF000u
// Insert masks.
#define TVIF_TEXT 0x0001u
#define TVIF_IMAGE 0x0002u
#define TVIF_PARAM 0x0004u
#define TVIF_STATE 0x0008u
#define TVIF_HANDLE 0x0010u
#define TVIF_SELECTEDIMAGE 0x0020u
#define TVIF_CHILDREN 0x0040u
// Walks.
#define TVGN_ROOT 0x0000u
#define TVGN_NEXT 0x0001u
#define TVGN_PREVIOUS 0x0002u
#define TVGN_PARENT 0x0003u
#define TVGN_CHILD 0x0004u
#define TVGN_NEXTVISIBLE 0x0006u
#define TVGN_CARET 0x0009u
// Expand.
#define TVE_COLLAPSE 0x0001u
#define TVE_EXPAND 0x0002u
#define TVE_TOGGLE 0x0003u
// Hit tests.
#define TVHT_NOWHERE 0x0001u
#define TVHT_ONITEMICON 0x0002u
#define TVHT_ONITEMLABEL 0x0004u
#define TVHT_ONITEMINDENT 0x0008u
#define TVHT_ONITEMBUTTON 0x0010u
#define TVHT_ONITEMRIGHT 0x0020u
#define TVHT_ONITEMSTATEICON 0x0040u
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100u
#define TVHT_BELOW 0x0200u
// Image lists.
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2

// An item's fields for InsertItem and SetItem (TVITEM); the text is UTF-8. cChildren 1 gives the
// item an expand button before it has children, 0 takes a childless item's button away.
struct TVITEM {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    const char* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0;
};
struct TVINSERTSTRUCT {
    HTREEITEM hParent = nullptr;
    HTREEITEM hInsertAfter = nullptr;
    TVITEM item;
};

// SortChildrenCB: the comparison gets the two items' data and the caller's value, and answers
// below 0, 0 or above 0 as the first item goes before, with or after the second.
using PFNTVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM sortValue);
struct TVSORTCB {
    HTREEITEM hParent = nullptr;
    PFNTVCOMPARE lpfnCompare = nullptr;
    LPARAM lParam = 0;
};

// The text of the single child that marks a folder item whose children are not loaded yet; it
// exists so that the control draws an expand button.
inline constexpr const char* TREE_PLACEHOLDER_TEXT = "?_?_?_?_?_?_?_?_?_?_?_?_?_?_?_?_?";

class CTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTreeCtrl(QWidget* parent = nullptr);
    ~CTreeCtrl() override;

    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    UINT GetDlgCtrlID() const { return m_id; }
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);

    // ---- Items ---------------------------------------------------------------------------------
    HTREEITEM InsertItem(const QString& text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(const QString& text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(UINT mask, const QString& text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM param, HTREEITEM parent, HTREEITEM after);
    HTREEITEM InsertItem(const TVINSERTSTRUCT* insert);
    // TVIF_TEXT, TVIF_IMAGE, TVIF_SELECTEDIMAGE, TVIF_PARAM, TVIF_STATE and TVIF_CHILDREN of hItem.
    BOOL SetItem(const TVITEM* item);
    // Orders the item's children (not deeper) by the comparison; equal items keep their order.
    BOOL SortChildrenCB(const TVSORTCB* sort);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    UINT GetCount() const;
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    BOOL SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;

    QString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const QString& text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    // As the class library: the state image index less one (so ticked 3 reads 2, partly 1).
    BOOL GetCheck(HTREEITEM item) const;
    BOOL SetCheck(HTREEITEM item, BOOL check = TRUE);
    BOOL ItemHasChildren(HTREEITEM item) const;
    // Gives the descendants of item the state image index: the first child of every item always,
    // a further child only when it shows a check box (index not 0). item itself keeps its own.
    void SetDescendantStateImages(HTREEITEM item, int index);

    // ---- Walks ---------------------------------------------------------------------------------
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    // The item's children in order, in one call (a sibling walk looks each item up in its parent).
    std::vector<HTREEITEM> GetChildItems(HTREEITEM item) const;

    // ---- Placeholder children ------------------------------------------------------------------
    HTREEITEM InsertPlaceholderChild(HTREEITEM parent, int image = 2, int selectedImage = 2);
    bool HasPlaceholderChild(HTREEITEM item) const;  // the first child is the placeholder
    bool DeletePlaceholderChild(HTREEITEM item);     // true when one was deleted

    // ---- Geometry and look ---------------------------------------------------------------------
    HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
    BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;
    CImageList* SetImageList(CImageList* list, int kind);
    CImageList* GetImageList(int kind) const;
    void SetFont(const CFont& font);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();

signals:
    void NotifyClick();
    void NotifyItemExpanded(HTREEITEM item);
    void NotifySelChanged(HTREEITEM item);
    void NotifyKeyDown(UINT virtualKey);

protected:
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags);
    // Reflected TVN_ITEMEXPANDING, before an expansion or collapse (action TVE_EXPAND or
    // TVE_COLLAPSE) shows; a non-zero result refuses it and the item stays as it was.
    virtual LRESULT OnItemExpanding(HTREEITEM item, UINT action);
    // Reflected TVN_DELETEITEM: once for each item that DeleteItem or DeleteAllItems removes,
    // children before their parent, while the item still exists.
    virtual void OnDeleteItem(HTREEITEM item, LPARAM data);
    // Reflected NM_CLICK; a non-zero result stops the control from toggling a check box itself.
    virtual LRESULT OnClickReflect();
    void Default();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QPoint ViewportOffset() const;

private:
    friend struct TreeItemAccess;
    friend class SortableTreeItem;
    static QTreeWidgetItem* Item(HTREEITEM handle) { return reinterpret_cast<QTreeWidgetItem*>(handle); }
    static HTREEITEM Handle(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }
    void ApplyStyle();
    void ApplyImages(QTreeWidgetItem* item) const;
    void ApplyStateImage(QTreeWidgetItem* item, int index) const;
    int StateImageIndex(QTreeWidgetItem* item) const;
    void CycleStateImage(QTreeWidgetItem* item);
    void ItemExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded);
    void NotifyDeletion(QTreeWidgetItem* top);
    HTREEITEM HitTestOnGui(QPoint viewportPoint, UINT* flags) const;

    UINT m_id = 0;
    DWORD m_style = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
    CImageList* m_imageLists[3] = {nullptr, nullptr, nullptr};
    QEvent* m_currentEvent = nullptr;
    bool m_currentDefaulted = false;
    bool m_pressDefaulted = false;
    UINT m_pressFlags = 0;
    QPersistentModelIndex m_pressIndex;  // the item under the last press, while it exists
    bool m_undoingExpansion = false;
    const TVSORTCB* m_sort = nullptr;  // the comparison of the sort under way
};
