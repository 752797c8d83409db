// A static text shown as a web link: drawn in the link colour, red (and underlined) while the
// mouse is over it, with its target as tool tip; a click opens the target through the URL opener
// and the link is then drawn in the visited colour. A target that cannot be opened beeps and says
// why.
#pragma once

#include <QCursor>
#include <QFont>
#include <QString>

#include "platform/qt/Static.h"

class CHyperLink : public CStatic {
public:
    explicit CHyperLink(QWidget* parent = nullptr);

    // Also the tool tip; refits the window to its text.
    void SetURL(const QString& url);
    QString GetURL() const { return m_strURL; }
    // CLR_INVALID (-1) as hover colour takes the system's highlight colour.
    void SetColours(COLORREF link, COLORREF visited, COLORREF hover = CLR_INVALID);
    COLORREF GetLinkColour() const { return m_crLinkColour; }
    COLORREF GetVisitedColour() const { return m_crVisitedColour; }
    COLORREF GetHoverColour() const { return m_crHoverColour; }
    void SetVisited(bool visited = true);
    bool GetVisited() const { return m_bVisited; }
    // Kept for the caller; the cursor shown over the link is the application's cursor 146.
    void SetLinkCursor(const QCursor& cursor) { m_linkCursor = cursor; }
    QCursor GetLinkCursor() const { return m_linkCursor; }
    // -1: underlined only while hovered; 0: never; 1: always.
    void SetUnderline(int mode);
    int GetUnderline() const { return m_nUnderline; }
    void SetAutoSize(bool autoSize = true);
    bool GetAutoSize() const { return m_bAdjustToFit; }

    // Opens the target through the URL opener, as one argument and never through a shell.
    // Above 32 on success, else the reason's code (31: nothing takes the target).
    static int OpenLink(const QString& target, int showCommand);
    // "Unable to open hyperlink:\n\n" and the reason of an opening result of 32 or below.
    static QString OpenErrorText(int result);

    bool IsHovering() const { return m_bOverControl; }
    // The colour the text is drawn in now.
    COLORREF CurrentColour() const;
    bool IsUnderlinedNow() const { return font().underline(); }

protected:
    void PreSubclassWindow() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnClicked();
    void StartHover();
    void EndHover();
    void PositionWindow();
    void ReportError(int result);

    COLORREF m_crLinkColour = RGB(0, 0, 238);
    COLORREF m_crVisitedColour = RGB(85, 26, 139);
    COLORREF m_crHoverColour = RGB(255, 0, 0);
    bool m_bOverControl = false;
    bool m_bVisited = false;
    int m_nUnderline = -1;
    bool m_bAdjustToFit = true;
    bool m_bPressed = false;
    QString m_strURL;
    QFont m_underlineFont;
    QFont m_standardFont;
    QCursor m_linkCursor;
};
