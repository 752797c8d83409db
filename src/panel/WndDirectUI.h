// The task-pane side bar: a child window with a vertical stack of collapsible groups of links,
// texts and edit boxes (panel/DirectUIGroup.h). It lays the groups out 10 pixels apart and 10
// pixels in from its sides, paints them off-screen and copies the picture in one go, scrolls
// vertically (a line is one pixel) when the groups are taller than the window, tracks the item and
// the caption band under the mouse, and passes clicks to the items. Groups are filled by code or
// from a menu resource; a toolbar gives the items their image indexes.
//
// Draw styles: 3 is the painted look (background 0xF8F7F6, groups with bands and links); 2 (plain
// window colour) and 4 (themed explorer bar, or a light highlight colour without a theme) lay the
// groups out but draw none of them. Theme calls go through g_xpStyle.
#pragma once

#include <QCursor>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <vector>

#include "panel/DirectUIGroup.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Window.h"

// Scroll request codes of OnVScroll (as WM_VSCROLL carries them).
constexpr UINT kSbLineUp = 0, kSbLineDown = 1, kSbPageUp = 2, kSbPageDown = 3, kSbThumbPosition = 4,
               kSbThumbTrack = 5, kSbTop = 6, kSbBottom = 7, kSbEndScroll = 8;

class CWndDirectUI : public QWidget, public CWindowStyle {
public:
    CWndDirectUI();
    ~CWndDirectUI() override;

    // A visible child of the parent at the rectangle, of window class "WndDirectUI".
    BOOL Create(const RECT& rect, QWidget* parent, UINT id);

    // Appends an expanded group; its index.
    int AddGroup(const QString& caption);
    // FALSE when there is no such group; else deletes it with its items.
    BOOL RemoveGroup(int index);
    // Deletes every group without redrawing.
    void RemoveAllGroups();
    CDirectUIGroup* GetGroup(int index) const;
    int GetGroupCount() const { return int(m_groups.size()); }
    // An empty text when there is no such group.
    QString GetGroupCaption(int index) const;
    BOOL SetGroupCaption(int index, const QString& caption);
    BOOL SetGroupExpanded(int index, BOOL expand);
    // The group takes the item; FALSE (the caller keeps it) when there is no such group.
    BOOL AddItem(int group, CDirectUIItem* item);
    BOOL AddLinkItem(int group, const QString& caption, int commandId);
    void EnableCommand(int commandId, BOOL enable);
    // One group per pop-up of the menu, its items up to the pop-up's first separator.
    BOOL LoadFromMenu(UINT menuId);
    // The image list from the toolbar's images (bitmapId -1) or from a bitmap strip of the given
    // image width; then every item takes its image index from the toolbar.
    BOOL LoadImages(UINT toolbarId, int bitmapId, UINT flags, COLORREF mask, int width);
    BOOL SetDrawStyle(int style);
    int GetDrawStyle() const { return m_nDrawStyle; }

    CImageList* GetImageList() { return &m_images; }
    CDirectUIItem* GetHotItem() const { return m_pHotItem; }
    CDirectUIGroup* GetHotGroup() const { return m_pHotGroup; }
    // Whether the vertical scroll bar is shown (WS_VSCROLL), its position, and the bar itself.
    bool HasScrollBar() const { return (m_style & WS_VSCROLL) != 0; }
    int GetScrollOffset() const;
    QScrollBar* GetScrollBar() const { return m_pScroll; }
    // WM_VSCROLL with a kSb code (and the thumb position for the thumb codes).
    void OnVScroll(UINT code, int position);
    // WM_THEMECHANGED.
    LRESULT OnThemeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Redraw();
    void OnMouseMove(CPoint point);
    void UpdateCursor();
    void ShowScrollBar(bool show);
    void PlaceScrollBar();
    void DeleteGroup(CDirectUIGroup* group);

    CBitmap m_bitmap;
    int m_nDrawStyle = 4;
    CImageList m_images;
    QCursor m_hHandCursor;
    CDirectUIItem* m_pHotItem = nullptr;
    CDirectUIGroup* m_pHotGroup = nullptr;
    std::vector<CDirectUIGroup*> m_groups;
    QScrollBar* m_pScroll = nullptr;
};
