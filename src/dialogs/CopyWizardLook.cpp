#include "dialogs/CopyWizardLook.h"

#include "base/UiText.h"
#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kCaptionBand = 49;
constexpr int kBottomBand = 50;

struct BandColours {
    COLORREF from, to, strip;
};

// Any skin number outside 1 to 9 paints like skin 5.
BandColours BandColoursFor(int skin) {
    switch (skin) {
    case 1: return {RGB(168, 231, 222), RGB(240, 251, 250), RGB(57, 180, 144)};
    case 2: return {RGB(159, 183, 244), RGB(216, 245, 241), RGB(216, 245, 241)};
    case 3: return {RGB(177, 218, 239), RGB(248, 248, 248), RGB(248, 248, 248)};
    case 4: return {RGB(200, 200, 200), RGB(250, 250, 250), RGB(255, 255, 255)};
    case 6: return {RGB(144, 144, 144), RGB(240, 251, 250), RGB(240, 251, 250)};
    case 7: return {RGB(97, 139, 197), RGB(255, 255, 255), RGB(255, 255, 255)};
    case 8: return {RGB(110, 110, 110), RGB(110, 110, 110), 0};
    case 9: return {RGB(54, 184, 246), RGB(53, 127, 180), RGB(53, 127, 180)};
    default: return {RGB(141, 198, 244), RGB(250, 250, 254), RGB(255, 255, 255)};
    }
}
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
    const BandColours colours = BandColoursFor(g_skinIndex);
    const CRect band(0, 0, r.width(), kCaptionBand);
    const CRect icon(24, 8, 56, 40);
    const QString title = UiTextOrEmpty(titleSlot);
    const COLORREF textBefore = dc.GetTextColor();
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, icon, nullptr, title, QString(), 64, colours.from, colours.to, 2, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kCaptionBand));
    } else {
        dc.FillSolidRect(r.width() - 1, 0, 2, kCaptionBand, colours.strip);
    }
    painter.drawPixmap(icon.left, icon.top, LoadResourceIcon(iconId).pixmap(32, 32));
    if (g_skinIndex == 8) {
        // The bitmap covers the painted title; it is written again in the colours from before.
        dc.SetTextColor(textBefore);
        dc.TextOut(66, 18, title);
    }
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, 50, r.width(), 50);
    painter.setPen(Qt::white);
    painter.drawLine(0, 51, r.width(), 51);
}
