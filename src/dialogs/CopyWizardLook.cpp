#include "dialogs/CopyWizardLook.h"

#include "base/UiText.h"
#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "dialogs/CaptionSkins.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kCaptionBand = 49;
constexpr int kBottomBand = 50;
}  // namespace

void PaintCopyWizardBody(QPainter& painter, const QRect& r, COLORREF body) {
    const int line = r.height() - kBottomBand;
    painter.fillRect(QRect(0, 0, r.width(), line), ToQColor(body));
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(220, 220, 220));
}

void PaintCopyWizardCaption(QPainter& painter, const QRect& r, int titleSlot, UINT iconId) {
    CDC dc(&painter);
    CDC scratch;
    const CaptionColours colours = CaptionColoursFor(g_skinIndex);
    const CRect band(0, 0, r.width(), kCaptionBand);
    const CRect icon(24, 8, 56, 40);
    const QString title = UiTextOrEmpty(titleSlot);
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, icon, nullptr, title, QString(), 64, colours.from, colours.to, 2, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kCaptionBand));
    } else {
        dc.FillSolidRect(r.width() - 1, 0, 2, kCaptionBand, colours.strip);
    }
    painter.drawPixmap(icon.left, icon.top, LoadResourceIcon(iconId).pixmap(32, 32));
    // The bitmap covers the painted title; it is written again, light over the dark bitmap.
    if (g_skinIndex == 8) WriteSkin8CaptionTitle(&dc, title);
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, 50, r.width(), 50);
    painter.setPen(Qt::white);
    painter.drawLine(0, 51, r.width(), 51);
}
