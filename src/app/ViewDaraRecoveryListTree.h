// The file-list pane of the recovery window: the files of the folder last clicked in the folder
// tree (control 1514) with their check boxes, a search edit and its button, the preview area,
// the Filter, View and Save Files buttons and a status line with the size of the ticked files.
// Its 10 ms timer picks up the tree's clicks and refills the list from the engine's tree.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>

#include "app/FilterSettings.h"
#include "app/ListCtrlEx.h"
#include "controls/ButtonST/BtnSTast.h"
#include "controls/EditEx.h"
#include "controls/StaticPictures.h"
#include "platform/qt/Edit.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Static.h"
#include "platform/qt/TreeCtrl.h"

class CJobProgressDialog;
struct FatNode;
class CMutiTreeCtrl;

constexpr UINT IDC_FILE_LIST = 1514;
constexpr UINT IDC_FILTER = 1527;
constexpr UINT IDC_FIND_NEXT = 1528;
constexpr UINT IDC_RECOVER = 1529;
constexpr UINT IDC_VIEW_IMAGE = 1532;
constexpr UINT IDC_PREVIEW_TEXT = 1541;

// The one row of a list that has nothing to show.
inline constexpr const char* kNoDeletedFileText = "No deleted file found in this folder";
// Follows the status text while the list shows only what the filter kept.
inline constexpr const char* kListFilteredNote = "   (list filtered)";

class CViewDaraRecoveryListTree : public QWidget {
public:
    // Created at its place in the parent, as the splitter creates its panes: the list's column
    // widths follow the width at creation.
    explicit CViewDaraRecoveryListTree(QWidget* parent = nullptr, const QRect& rect = QRect());
    ~CViewDaraRecoveryListTree() override;

    // The size text of the status line: whole units by integer division, " bite" below 1024 and
    // nothing from 2^60 on.
    static QString FormatFileSize(uint64_t bytes);

    // The fillers append the rows of the engine's current node of their kind; the node kind is
    // the lookup's (32 the item stands for a file). 2; FillListDeepScan 0 without a current node.
    int FillListQuickFat(CListCtrlEx* list, CImageList* images, int kind);
    int FillListQuickNtfs(CListCtrlEx* list, CImageList* images, int kind);
    int FillListLostFat(CListCtrlEx* list, CImageList* images, int kind);
    int FillListLostNtfs(CListCtrlEx* list, CImageList* images, int kind);
    int FillListDeepScan(CListCtrlEx* list, CImageList* images);

    void OnTimer();
    // The Recover command (button 1529).
    void OnRecover();
    // NM_CLICK of the list: the clicked row previewed, or its changed box carried on.
    void OnClickList();
    // NM_RCLICK of the list at a point of its client area: a right click that moved the selection
    // to that row previews it as a left click would, its box untouched.
    void OnRClickList(int row, CPoint point);
    // LVN_KEYDOWN: the newly selected row is previewed on the next tick.
    void OnKeydownList() { m_bKeyPreviewPending = 1; }
    // Space in the list: the selected row's box ticked or unticked as a click on it does.
    void OnSpaceInList();
    // Filter (button 1527): the current folder's list rebuilt with the chosen criteria.
    void OnFilter();
    // Search (button 1528): selects the next row whose name holds the search text, wrapping.
    void OnFindNext();
    // The filtered rebuilds of the current folder: 1 when the filter is on without a criterion (the
    // list stays empty), 0 without a current folder, else 2.
    int RebuildFilteredNtfsList(const FilterSettings& filter);
    int RebuildFilteredFatList(const FilterSettings& filter);
    // View (button 1532): the shown picture in the "View As Image" window.
    void OnViewImage();
    // The row's file copied out of the scanned volume and shown as a picture or as text. 1.
    int ShowPreview(int row);
    // 1 when the file decodes as a picture.
    static int IsPictureFile(const QString& path) { return CStaticEx_Pre_Pic::IsImageFile(path); }
    CRect m_rcPreview;
    // A changed check box of a row carried into the engine's node, its folders' check bytes, the
    // tree items' state images and the ticked-file count. The items are found by the nodes they
    // show; the item argument is not needed. 2.
    int ApplyRowCheckNtfs(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item);
    int ApplyRowCheckFat(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item);
    int ApplyRowCheckDeep(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item);
    // "RecoveredFiles(" + the local time's seven numbers without separators + ")".
    static std::string RecoveredFilesFolderName(const SYSTEMTIME& time);

    CRect m_rcStatus;
    CFont m_fontList;
    CFont m_fontControls;
    int m_nClickedRow = -1;
    QString m_strStatus;
    BOOL m_bPictureShown = FALSE;
    QString m_strPreviewFile;
    CImageList m_imageList;
    int m_nSelectedRow = 0;
    BYTE m_bKeyPreviewPending = 0;
    // The list shows only what the filter kept, until it is filled again.
    bool m_bListFiltered = false;
    CBtnSTAst m_btnViewImage;
    CBtnSTAst m_btnFilter;
    CBtnSTAst m_btnFindNext;
    CBtnSTAst m_btnRecover;
    CListCtrlEx m_listFiles;
    CEdit m_richPreview;
    CEditEx m_editSearch;
    CStaticEx_Pre_Pic m_staticPicture;
    QString m_strShownPreviewFile;

protected:
    int OnCreate();
    void LayoutControls();
    void OnPaint(CDC* dc);
    void OnDestroy();
    // The pending click of the folder tree: refill by the scan mode, then follow a tick.
    void OnTreeClick();
    int CreateSkinButton(CBtnSTAst& button, UINT id, UINT icon, const QString& caption, const QString& tip,
                         const CRect& rect, BOOL enable, BYTE hide, const CFont& font);

    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Enter in the search edit runs Find Next; Space in the list goes to OnSpaceInList.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RecoverTicked(CJobProgressDialog* job);
    // The row's changed check box carried to its node, the folder tree and the totals.
    void CarryRowCheck(int row);
    // The ticked folders of a FAT Fast Scan at or below `top` that were never opened, read with
    // their files ticked and counted in the totals (on the engine's worker, the window waiting).
    // True when files joined the totals.
    bool ReadUnopenedTickedFolders(FatNode* top);
    // Every row with a node shows that node's tick.
    void ShowNodeTicksInRows();
    // What a click on a row shows: the row's file, or nothing when it landed in the row's box.
    void PreviewClickedRow(int row, bool inBox);
    // The timer's keyboard preview.
    void OnPendingKeyPreview();
    // Nothing previewed: the empty text pane, no picture, View off.
    void ResetPreview();
    // Every fill of the list starts by emptying it.
    void OnListEmptied();
    void DeletePreviewCopies();
    // The engine's copy of one file for a preview; -1 when a Full Scan FAT chain took too long.
    // `deleted`: whether the row's node is deleted, which decides a FAT file's runs.
    int CopyForPreview(const std::string& target, uint64_t position, uint64_t size, bool deleted);
    // Whether the row shows a deleted FAT file; false for other rows.
    bool RowFileDeleted(int row);
    void SetPreviewControlsEnabled(BOOL enable);
    CMutiTreeCtrl* FolderTreeControl() const;
    template <class Node>
    int ApplyRowCheck(CListCtrlEx* list, int row, CMutiTreeCtrl* tree);
    // Makes the new output folder under the chosen one, exclusively; its path with a closing
    // separator, or empty when it could not be made.
    static std::string MakeOutputFolder(const std::string& chosen, const SYSTEMTIME& now);

    struct Layout {
        CRect client, list, filter, viewAndSave, view, save, edit, search, preview, status;
    };
    Layout ComputeLayout() const;
    // What a filler lists: a file item alone (when it passes), or the files of a folder that pass.
    struct FillRules {
        bool singleNeedsDeleted;  // the clicked file item is listed only when deleted
        bool ntfsFolders;         // only folders and "Lost Files" list their children (NTFS)
        bool existingToo;         // existing files are listed too (Full Scan)
    };
    template <class Node>
    int RebuildFiltered(const FilterSettings& filter, Node* folder, bool ntfs);
    template <class Node>
    int FillFromNode(CListCtrlEx* list, Node* current, int kind, const FillRules& rules);
    // The row keeps the node it was filled from (item data), so a tick reaches exactly that node.
    void AppendRow(CListCtrlEx* list, const QString& name, int image, const QString texts[6], uint8_t check,
                   const void* node);
    void AppendPlaceholderRowIfEmpty(CListCtrlEx* list);

    QTimer m_timer;
    CRect m_rcClient;
    QPointer<QWidget> m_focusBeforePreview;
};
