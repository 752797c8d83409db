/*
 * Turns a static text into a clickable link. PreSubclassWindow prepares target, text, fonts and
 * cursor; mouse events then drive m_bOverControl, which StartHover and EndHover switch together
 * with the font, and m_bPressed, which pairs a left press with its release. A completed click runs
 * OnClicked, which opens the target through OpenLink and reads the result as a code, where above
 * 32 means success. CurrentColour derives the pen from the flags at paint time, so a new colour
 * state needs only an update() to show.
 */
#include "controls/HyperLink.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "base/ProcessServices.h"
#include "platform/qt/Beep.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"

namespace {
// The smallest result that OnClicked takes as success, which is anything above 32.
constexpr int kOpenSucceeded = 33;
constexpr int kNoAssociation = 31;
}  // namespace

CHyperLink::CHyperLink(QWidget* parent) : CStatic(parent) {}

// Target and text stand in for each other when one is empty. The fonts are built before
// PositionWindow, because it measures with m_underlineFont.
void CHyperLink::PreSubclassWindow() {
    ModifyStyle(0, SS_NOTIFY);
    if (m_strURL.isEmpty()) m_strURL = GetWindowText();
    if (GetWindowText().isEmpty()) SetWindowText(m_strURL);
    m_standardFont = font();
    m_standardFont.setUnderline(false);
    m_underlineFont = m_standardFont;
    m_underlineFont.setUnderline(true);
    PositionWindow();
    // An arrow, the default QCursor, counts as no cursor chosen and becomes the pointing hand.
    // Even a chosen cursor shows only if resource 146 does not load.
    if (m_linkCursor.shape() == Qt::ArrowCursor) m_linkCursor = QCursor(Qt::PointingHandCursor);
    std::optional<QCursor> appCursor = LoadResourceCursor(146);
    setCursor(appCursor ? *appCursor : m_linkCursor);
    setFont(m_nUnderline == 1 ? m_underlineFont : m_standardFont);
    setToolTip(m_strURL);
    setMouseTracking(true);
}

// The visible text does not change here; PositionWindow measures that text, not the target.
void CHyperLink::SetURL(const QString& url) {
    m_strURL = url;
    PositionWindow();
    setToolTip(url);
}

void CHyperLink::SetColours(COLORREF link, COLORREF visited, COLORREF hover) {
    m_crLinkColour = link;
    m_crVisitedColour = visited;
    m_crHoverColour = hover == CLR_INVALID ? GetSysColor(COLOR_HIGHLIGHT) : hover;
    update();
}

void CHyperLink::SetVisited(bool visited) {
    m_bVisited = visited;
    update();
}

void CHyperLink::SetUnderline(int mode) {
    if (mode == m_nUnderline) return;
    m_nUnderline = mode;
    // A switch to mode -1 while the mouse is over the link underlines at once, without waiting for
    // the next hover.
    setFont(mode == 1 || (mode == -1 && m_bOverControl) ? m_underlineFont : m_standardFont);
    update();
}

void CHyperLink::SetAutoSize(bool autoSize) {
    m_bAdjustToFit = autoSize;
    PositionWindow();
}

COLORREF CHyperLink::CurrentColour() const {
    // Hover wins over visited, and visited over the plain link colour.
    return m_bOverControl ? m_crHoverColour : m_bVisited ? m_crVisitedColour : m_crLinkColour;
}

// Fits the window to its text in the underlined font, anchored by the text alignment.
void CHyperLink::PositionWindow() {
    // Measuring in the underlined font keeps the size the same whether or not the hover underline
    // is on.
    if (!m_bAdjustToFit || !parentWidget()) return;
    QSize text = QFontMetrics(m_underlineFont).size(Qt::TextShowMnemonic, GetWindowText());
    QRect old = geometry();
    QRect fitted(old.topLeft(), text);
    DWORD style = GetStyle();
    // Centres the new height in the old one: top 10, height 30 and a text 16 high give 10 + 7 =
    // 17.
    if (style & SS_CENTERIMAGE) fitted.moveTop(old.top() + (old.height() - text.height()) / 2);
    // With left 20, width 100 and a text 60 wide, centring gives left 40. For right alignment
    // QRect::right() is the last pixel, 119, so the + 1 makes the edge 120 and left becomes 60.
    if ((style & 0x3) == SS_CENTER) fitted.moveLeft(old.left() + (old.width() - text.width()) / 2);
    else if ((style & 0x3) == SS_RIGHT) fitted.moveLeft(old.right() + 1 - text.width());
    setGeometry(fitted);
}

void CHyperLink::paintEvent(QPaintEvent*) {
    // No background: the dialog shows through around the text.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ToQColor(CurrentColour()));
    painter.drawText(rect(), int(alignment()) | Qt::TextShowMnemonic, GetWindowText());
}

void CHyperLink::StartHover() {
    if (m_bOverControl) return;
    m_bOverControl = true;
    if (m_nUnderline == -1) setFont(m_underlineFont);
    update();
}

void CHyperLink::EndHover() {
    if (!m_bOverControl) return;
    m_bOverControl = false;
    // Mode 1 keeps its underline when the hover ends; the other modes return to the plain font.
    if (m_nUnderline != 1) setFont(m_standardFont);
    update();
}

// The mouse entering or moving over the link starts the hover look; leaving it ends it.
void CHyperLink::enterEvent(QEnterEvent* event) {
    CStatic::enterEvent(event);
    StartHover();
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event) {
    CStatic::mouseMoveEvent(event);
    // Qt keeps sending moves to the pressed widget while a button is held, even from outside it;
    // the test stops such a drag from restarting the hover.
    if (rect().contains(event->position().toPoint())) StartHover();
}

void CHyperLink::leaveEvent(QEvent* event) {
    CStatic::leaveEvent(event);
    EndHover();
}

void CHyperLink::mousePressEvent(QMouseEvent* event) {
    m_bPressed = event->button() == Qt::LeftButton;
    CStatic::mousePressEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    // The press flag is read before it is cleared, and OnClicked runs last, after the base class
    // has seen the release. Releasing outside the link cancels the click.
    bool click = m_bPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_bPressed = false;
    CStatic::mouseReleaseEvent(event);
    if (click) OnClicked();
}

void CHyperLink::OnClicked() {
    m_bOverControl = false;
    int result = OpenLink(m_strURL, SW_SHOW);
    // A failed opening also clears the visited state left by an earlier success.
    m_bVisited = result > 32;
    if (m_bVisited) {
        SetVisited(true);
    } else {
        GuiBeep(MB_ICONEXCLAMATION);
        ReportError(result);
    }
    update();
}

// The show command is ignored. OpenUrl tells only success or failure, so a failed click is
// reported with the text of code 31.
int CHyperLink::OpenLink(const QString& target, int) { return OpenUrl(target) ? kOpenSucceeded : kNoAssociation; }

// Since OpenLink yields only 31 or 33, the other texts serve callers that pass a code of their
// own. Unlisted codes appear as their number.
QString CHyperLink::OpenErrorText(int result) {
    QString reason;
    switch (result) {
    case 0: reason = "The operating system is out\nof memory or resources."; break;
    case 2: reason = "The specified file was not found."; break;
    case 3: reason = "The specified path was not found."; break;
    case 5: reason = "The operating system denied\naccess to the specified file."; break;
    case 8: reason = "There was not enough memory to complete the operation."; break;
    case 11: reason = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: reason = "A sharing violation occurred. "; break;
    case 27: reason = "The filename association is\nincomplete or invalid."; break;
    case 28: reason = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: reason = "The DDE transaction failed."; break;
    case 30:
        reason = "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
        break;
    case 31: reason = "There is no application associated\nwith the given filename extension."; break;
    case 32: reason = "The specified dynamic-link library was not found."; break;
    default: reason = QString("Unknown Error (%1) occurred.").arg(result); break;
    }
    return "Unable to open hyperlink:\n\n" + reason;
}

void CHyperLink::ReportError(int result) {
    ShowMessage(OpenErrorText(result).toStdString(), MB_ICONEXCLAMATION);
}
