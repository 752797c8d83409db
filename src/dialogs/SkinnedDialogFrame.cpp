#include "dialogs/SkinnedDialogFrame.h"

#include <QPainter>
#include <QWidget>

#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "dialogs/CaptionSkins.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kCaptionBand = 49;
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
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, icon, nullptr, title, QString(), icon.right + 8, colours.from,
                           colours.to, direction, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kCaptionBand));
    } else {
        dc.FillSolidRect(r.width() - 1, 0, 2, kCaptionBand, colours.strip);
    }
    painter.drawPixmap(icon.left, icon.top, LoadResourceIcon(iconId).pixmap(32, 32));
    // The bitmap covers the painted title: it is written again over the bitmap.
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
    CFont titleFont;
    titleFont.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    CFont* previous = dc->SelectObject(&titleFont);
    // Bitmap 573 is a light silver panel where the title goes: the title shows dark over it.
    const COLORREF colour = dc->SetTextColor(RGB(40, 40, 40));
    dc->TextOut(66, 18, title);
    dc->SetTextColor(colour);
    dc->SelectObject(previous);
}
