#include "dialogs/SkinnedDialogFrame.h"

#include <QPainter>
#include <QWidget>

#include "controls/ButtonST/ButtonFaces.h"
#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "dialogs/CaptionSkins.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kCaptionBand = 49;

// A caption title as the caption painter writes it (bold "Arial" of height 16), in `colour`.
void WriteCaptionTitle(CDC* dc, const QString& title, CPoint at, COLORREF colour) {
    CFont titleFont;
    titleFont.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    CFont* previous = dc->SelectObject(&titleFont);
    const COLORREF before = dc->SetTextColor(colour);
    dc->TextOut(at.x, at.y, title);
    dc->SetTextColor(before);
    dc->SelectObject(previous);
}
}  // namespace

void PaintDialogBody(QPainter& painter, const QRect& r, int bottomBar, COLORREF body) {
    const int line = r.height() - bottomBar;
    painter.fillRect(QRect(0, 0, r.width(), line), ToQColor(body));
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(220, 220, 220));
}

void PaintCaptionBand(QPainter& painter, const QRect& r, const QString& title, UINT iconId, int direction) {
    CDC dc(&painter);
    CDC scratch;
    const CaptionColours colours = CaptionColoursFor(g_skinIndex);
    const CRect band(0, 0, r.width(), kCaptionBand);
    const CRect icon(24, 8, 56, 40);
    // The painter lays the gradient only. The title takes the painter's dark grey where that stands
    // out from both ends of the gradient, else black or white (the blue ends of Gray and Cloud, the
    // mid grey of Adroid Style).
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, icon, nullptr, QString(), QString(), icon.right + 8, colours.from,
                           colours.to, direction, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kCaptionBand));
    } else {
        const COLORREF ink = ReadableCaptionColour(CCaptionPainter::TextColour(0), colours.from, colours.to);
        WriteCaptionTitle(&dc, title, CPoint(icon.right + 8, band.top + 16), ink);
        dc.FillSolidRect(r.width() - 1, 0, 2, kCaptionBand, colours.strip);
    }
    painter.drawPixmap(icon.left, icon.top, LoadResourceIcon(iconId).pixmap(32, 32));
    // Skin 8's title goes over its bitmap.
    if (g_skinIndex == 8) WriteSkin8CaptionTitle(&dc, title);
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, 50, r.width(), 50);
    painter.setPen(Qt::white);
    painter.drawLine(0, 51, r.width(), 51);
}

void PaintSkinnedDialogFrame(QWidget* dialog, int bottomBar, const QString& title, unsigned iconId) {
    QPainter painter(dialog);
    PaintDialogBody(painter, dialog->rect(), bottomBar, kSkinnedDialogBody);
    PaintCaptionBand(painter, dialog->rect(), title, iconId, 2);
}

void WriteSkin8CaptionTitle(CDC* dc, const QString& title) {
    // Bitmap 573 is a light silver panel where the title goes: the title shows dark over it.
    WriteCaptionTitle(dc, title, CPoint(66, 18), RGB(40, 40, 40));
}
