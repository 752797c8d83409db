#include "dialogs/SkinnedDialogFrame.h"

#include <QPainter>
#include <QWidget>

#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kSkinnedDialogFrameCaptionBand = 49;
constexpr COLORREF kSkinnedDialogFrameBody = RGB(248, 248, 248);

// The 2-pixel strip at the band's right edge by skin (skin 8 draws its bitmap instead).
COLORREF CaptionStrip(int skin) {
    switch (skin) {
    case 1: return RGB(57, 180, 144);
    case 2:
    case 3:
    case 6:
    case 9: return CaptionGradientForSkin(skin).to;
    default: return RGB(255, 255, 255);
    }
}

}  // namespace

void PaintSkinnedDialogFrame(QWidget* dialog, int bottomBar, const QString& title, unsigned iconId) {
    QPainter painter(dialog);
    const QRect r = dialog->rect();
    const int line = r.height() - bottomBar;
    painter.fillRect(QRect(0, 0, r.width(), line), ToQColor(kSkinnedDialogFrameBody));
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(220, 220, 220));
    CDC dc(&painter);
    CDC scratch;
    const CaptionGradient gradient = CaptionGradientForSkin(g_skinIndex);
    const CRect band(0, 0, r.width(), kSkinnedDialogFrameCaptionBand);
    const CRect icon(24, 8, 56, 40);
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, icon, nullptr, title, QString(), icon.right + 8, gradient.from,
                           gradient.to, 2, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kSkinnedDialogFrameCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kSkinnedDialogFrameCaptionBand));
        WriteSkin8CaptionTitle(&dc, title);
    } else {
        dc.FillSolidRect(r.width() - 1, 0, 2, kSkinnedDialogFrameCaptionBand, CaptionStrip(g_skinIndex));
    }
    painter.drawPixmap(icon.left, icon.top, LoadResourceIcon(iconId).pixmap(32, 32));
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, 50, r.width(), 50);
    painter.setPen(Qt::white);
    painter.drawLine(0, 51, r.width(), 51);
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
