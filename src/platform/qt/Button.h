// The class library's button (CButton) over a QPushButton: created with a caption, a style, a
// rectangle, a parent and a control id, with the style bits the skinned buttons read and change.
// An owner-drawn button (BS_OWNERDRAW) paints through DrawItem with a draw-item record of its
// state; other styles keep Qt's own painting.
//
// Window messages arrive as virtual handlers: the mouse entering or moving over the button calls
// OnMouseMove, the mouse leaving it OnMouseLeave, and so on. A click is handed to OnClicked (the
// reflected click notification) before the owner's slots connected to clicked() run.
#pragma once

#include <QPushButton>
#include <QString>

#include "platform/qt/CDC.h"
#include "platform/qt/Window.h"

struct DRAWITEMSTRUCT {
    UINT CtlID;
    UINT itemState;  // ODS_ flags
    QWidget* hwndItem;
    CDC* hDC;
    RECT rcItem;
    UINT itemID = 0;  // the item of a list or header control
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

class CButton : public QPushButton, public CWindowStyle {
public:
    explicit CButton(QWidget* parent = nullptr);

    // WS_VISIBLE shows the button, WS_DISABLED disables it; the rest of the style is kept for
    // GetStyle. Runs PreSubclassWindow, as attaching a window does.
    BOOL Create(const QString& caption, DWORD style, const RECT& rect, QWidget* parent, UINT id);
    BOOL ModifyStyle(DWORD remove, DWORD add);
    // BM_SETSTYLE: the new button type bits; a (default) push button becomes (not) Qt's default
    // button.
    virtual void SetButtonStyle(UINT style, BOOL redraw = TRUE);

    QString GetWindowText() const { return text(); }
    void SetWindowText(const QString& caption) { setText(caption); }
    CRect GetClientRect() const { return CRect(rect()); }
    void Invalidate() { update(); }
    BOOL EnableWindow(BOOL enable);
    BOOL ShowWindow(int command);
    void SetFont(const QFont& font, BOOL redraw = TRUE);

protected:
    virtual void PreSubclassWindow() {}
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnMouseLeave() {}
    virtual void OnKillFocus() {}
    virtual void OnEnable(BOOL enable);
    virtual void OnActivate(BOOL active);
    // The reflected click; the owner's slots run afterwards whatever it returns.
    virtual BOOL OnClicked() { return FALSE; }
    UINT CurrentItemState() const;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
};
