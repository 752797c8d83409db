// An owner-drawn push button that shows a colour and, when clicked, drops down the colour grid
// popup (CColourPopup) below itself: 40 named colours, the "Automatic" box and "More Colours...".
// It takes the picked colour as its face colour (or its text colour in selection mode 1) and tells
// its parent of every step with CPN_ messages (wParam the colour, lParam its control id):
// CPN_SELCHANGE for each highlight, CPN_DROPDOWN when the popup opens, CPN_CLOSEUP when it closes,
// then CPN_SELENDOK or CPN_SELENDCANCEL.
#pragma once

#include <QString>

#include "platform/qt/Button.h"
#include "platform/qt/DataExchange.h"
#include "platform/qt/Messages.h"

#define CPN_SELCHANGE (WM_USER + 1001)
#define CPN_DROPDOWN (WM_USER + 1002)
#define CPN_CLOSEUP (WM_USER + 1003)
#define CPN_SELENDOK (WM_USER + 1004)
#define CPN_SELENDCANCEL (WM_USER + 1005)
#ifndef CLR_DEFAULT
#define CLR_DEFAULT 0xFF000000u
#endif
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT

// Borders of the classic 3-D look, drawn inside the rectangle.
#define BDR_RAISEDOUTER 0x0001u
#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define BDR_SUNKENINNER 0x0008u
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
void DrawEdge(CDC* dc, const RECT& rect, UINT edge);

class CColourPicker : public CButton, public CMessageTarget {
public:
    CColourPicker();

    COLORREF GetColour() const;
    void SetColour(COLORREF colour);
    void SetBkColour(COLORREF colour);
    void SetTextColour(COLORREF colour);
    COLORREF GetBkColour() const { return m_faceColour; }
    COLORREF GetTextColour() const { return m_textColour; }
    // An empty (or null) text takes that box out of the popup.
    void SetDefaultText(const char* text);
    void SetCustomText(const char* text);
    BOOL IsPopupOpen() const { return m_popupOpen; }
    CRect GetArrowRect() const { return m_arrowRect; }

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT draw) override;
    BOOL OnClicked() override;

private:
    void SetWindowSize();
    void Redraw();
    void SendToParent(UINT message, COLORREF colour);

    BOOL m_popupOpen = FALSE;
    BOOL m_trackSelection = FALSE;
    COLORREF m_faceColour;
    COLORREF m_textColour;
    int m_selectionMode = 2;
    CRect m_arrowRect;
    QString m_defaultText = "Automatic";
    QString m_customText = "More Colours...";
};

// Moves the colour between the picker with that control id among the dialog's children and the
// variable.
void DDX_ColourPicker(CDataExchange* pDX, int id, COLORREF& value);
