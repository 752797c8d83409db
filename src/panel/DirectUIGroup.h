// The groups and items of the side bar (CWndDirectUI). A group is a caption band with an expand
// button over a list of items; it can be collapsed to its band. Items come in three kinds: the
// link item (CDirectUIItem), a command with a 16-pixel icon chosen by its caption that sends
// WM_COMMAND to the main window when clicked (see panel/SideBarCommand.h); the text item, a line
// of static text; and the edit item, an edit-box look-alike that opens an in-place editor
// (CSelfCommitEdit) while the mouse is over it and takes the edited text as its caption.
//
// Groups and items are drawn only in draw style 3; in the other styles they take their place in
// the layout and draw nothing. Hit rectangles are in content coordinates (scrolled content, y
// growing from the top of the first group); they are set when the item or group is drawn.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QString>

#include <vector>

#include "panel/UxThemeWrapper.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Edit.h"
#include "platform/qt/ImageList.h"

class CToolBar;
class CWndDirectUI;
class CDirectUIEditItem;

// Each channel c becomes c + share * (255 - c), truncated.
COLORREF LightenColour(COLORREF colour, double share);

// Draw style 4 with the visual styles: the style is 4 and the application is themed.
inline bool IsThemedStyle4(int drawStyle) { return drawStyle == 4 && g_xpStyle.IsAppThemed(); }

// Item state bits.
constexpr int kDirectUIItemHot = 0x1;
constexpr int kDirectUIItemDisabled = 0x4;

// The link item, and the base of the other kinds.
class CDirectUIItem {
public:
    CDirectUIItem(const QString& caption, int commandId, int image);
    virtual ~CDirectUIItem() = default;
    CDirectUIItem(const CDirectUIItem&) = delete;
    CDirectUIItem& operator=(const CDirectUIItem&) = delete;

    virtual QCursor GetCursor() const;
    // Button released over the item: posts WM_COMMAND (command id, 0); 0.
    virtual int OnClick(CPoint point, int scrollX, int scrollY);
    virtual int OnButtonDown(CPoint point, int scrollX, int scrollY);
    // These answer non-zero when the side bar has to repaint.
    virtual int OnMouseLeave(CPoint point, int scrollX, int scrollY);
    virtual int OnMouseEnter(CPoint point, int scrollX, int scrollY);
    // FALSE when the state does not change; enabling clears every state bit.
    virtual BOOL Enable(BOOL enable);
    // The image index of the command's toolbar button; none (-1) for bitmap index 0 or less.
    virtual void UpdateImage(CToolBar* toolbar);
    virtual BOOL HitTest(CPoint point) const;
    virtual void Draw(CDC* dc, CRect rect, CImageList* images, int drawStyle, HTHEME theme, int scrollY,
                      CWndDirectUI* sideBar);
    virtual int GetHeight(CDC* dc, int drawStyle, HTHEME theme);
    virtual QString GetCaption() const { return m_strCaption; }
    // Marks the height as not measured.
    virtual void SetCaption(const QString& caption);

    int GetState() const { return m_nState; }
    bool IsHot() const { return (m_nState & kDirectUIItemHot) != 0; }
    bool IsDisabled() const { return (m_nState & kDirectUIItemDisabled) != 0; }
    int GetImage() const { return m_nImage; }
    int GetCommandId() const { return m_nCommandId; }
    CRect GetHitRect() const { return m_rcHit; }

    // The icon of a link caption (0 when the caption has none).
    static UINT IconForCaption(const QString& caption);

protected:
    int m_nState = 0;
    QString m_strCaption;
    int m_nImage = -1;
    int m_nCommandId = -1;
    CRect m_rcHit;
    int m_nHeight = -1;
};

// A line of static text (the queued operations).
class CDirectUITextItem : public CDirectUIItem {
public:
    explicit CDirectUITextItem(const QString& caption);

    QCursor GetCursor() const override;
    int OnClick(CPoint, int, int) override { return 0; }
    int OnMouseLeave(CPoint, int, int) override { return 0; }
    int OnMouseEnter(CPoint, int, int) override { return 0; }
    void UpdateImage(CToolBar*) override {}
    void Draw(CDC* dc, CRect rect, CImageList* images, int drawStyle, HTHEME theme, int scrollY,
              CWndDirectUI* sideBar) override;
    int GetHeight(CDC* dc, int drawStyle, HTHEME theme) override;
};

// The in-place editor of an edit item: shows the item's caption selected, and writes its text back
// into the item when its window goes (focus lost, mouse leaving the item, item deleted).
class CSelfCommitEdit : public CEdit {
public:
    CSelfCommitEdit(const QString& text, CDirectUIEditItem* owner);
    ~CSelfCommitEdit() override;

    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    // Commits the text to the owner, detaches from it and goes away (deleted later).
    void DestroyWindow();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // Enter, Delete, Escape and every Control combination reach the editor before any shortcut
    // of the windows around it.
    bool event(QEvent* event) override;

private:
    QString m_strStart;
    CDirectUIEditItem* m_pOwner;
};

class CDirectUIEditItem : public CDirectUIItem {
public:
    CDirectUIEditItem(const QString& caption, QWidget* parent);
    // An open editor goes first and commits its text.
    ~CDirectUIEditItem() override;

    QCursor GetCursor() const override;
    int OnClick(CPoint, int, int) override { return 0; }
    // Closes the open editor, which commits its text.
    int OnMouseLeave(CPoint point, int scrollX, int scrollY) override;
    // Opens the editor over the item.
    int OnMouseEnter(CPoint point, int scrollX, int scrollY) override;
    void UpdateImage(CToolBar*) override {}
    void Draw(CDC* dc, CRect rect, CImageList* images, int drawStyle, HTHEME theme, int scrollY,
              CWndDirectUI* sideBar) override;
    int GetHeight(CDC* dc, int drawStyle, HTHEME theme) override;

    CSelfCommitEdit* GetEditor() const { return m_pEditor; }
    // Selects the theme's font into the context (the stock ANSI_VAR_FONT's without a theme).
    static void SelectThemeFont(CDC* dc, HTHEME theme);

private:
    friend class CSelfCommitEdit;
    QPointer<CSelfCommitEdit> m_pEditor;
    QPointer<QWidget> m_pParent;
};

class CDirectUIGroup {
public:
    // The image list and the draw style are the side bar's, shared by all its groups.
    CDirectUIGroup(const QString& caption, CImageList* images, int* drawStyle);
    ~CDirectUIGroup();
    CDirectUIGroup(const CDirectUIGroup&) = delete;
    CDirectUIGroup& operator=(const CDirectUIGroup&) = delete;

    // The group owns the item from now on. Returns its index.
    int AddItem(CDirectUIItem* item);
    void RemoveAllItems();
    // FALSE when the state already matches.
    BOOL SetExpanded(BOOL expand);
    void Toggle();
    // The caption band under the point (never in draw style 2).
    BOOL HitTestButton(CPoint point) const;
    // The first item under the point; none while collapsed.
    CDirectUIItem* HitTestItem(CPoint point) const;
    // Enables or disables the items of that command; the OR of their answers, 0 while collapsed.
    BOOL EnableCommand(int commandId, BOOL enable);
    void UpdateImages(CToolBar* toolbar);
    // Measures the group when it needs it.
    void RecalcHeight(CDC* dc, HTHEME theme);
    void Draw(CDC* dc, CRect rect, HTHEME theme, int scrollY, CWndDirectUI* sideBar);

    QString GetCaption() const { return m_strCaption; }
    void SetCaption(const QString& caption) { m_strCaption = caption; }
    int GetHeight() const { return m_nHeight; }
    int GetItemCount() const { return int(m_items.size()); }
    // None for an index out of range.
    CDirectUIItem* GetItem(int index) const;
    bool Owns(const CDirectUIItem* item) const;
    BOOL IsCollapsed() const { return m_bCollapsed; }
    bool IsHot() const { return (m_nState & 1) != 0; }
    void SetHot(bool hot) { m_nState = hot ? (m_nState | 1) : (m_nState & ~1); }
    bool NeedsMeasuring() const { return m_bNeedsMeasuring; }
    void SetNeedsMeasuring() { m_bNeedsMeasuring = TRUE; }
    CRect GetButtonHitRect() const { return m_rcButton; }

private:
    void DrawExpandButton(CDC* dc, const CRect& button);

    CBitmap m_bitmap;
    CDC m_dcScratch;
    CImageList* m_pImages;
    QString m_strCaption;
    int m_nHeight = 0;
    int m_nState = 0;
    std::vector<CDirectUIItem*> m_items;
    int* m_pDrawStyle;
    CRect m_rcButton;
    BOOL m_bCollapsed = FALSE;
    BOOL m_bNeedsMeasuring = TRUE;
};
