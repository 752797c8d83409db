// The link item and the text item of the side bar.
#include <QHash>

#include <utility>

#include "controls/CaptionPainter.h"
#include "panel/DirectUIGroup.h"
#include "panel/SideBarCommand.h"
#include "platform/qt/Resources.h"
#include "platform/qt/ToolBar.h"

namespace {

constexpr COLORREF kLinkText = 0x00303030;
// A COLORREF keeps red in its lowest byte, so 0x00F3CCB0 is red 0xB0, green 0xCC, blue 0xF3: a
// light blue.
constexpr COLORREF kHotFrame = 0x00F3CCB0;
constexpr COLORREF kHotInnerFrame = 0x00FDFDFD;

// The icons of the links, by their exact captions.
const std::pair<const char*, UINT> kLinkIcons[] = {
    {"Apply Changes", 253},
    {"Undo Last Change", 256},
    {"Discard All Changes", 260},
    {"Reload Disk", 262},
    {"Copy Disk To Disk", 487},
    {"Copy Disk To Mirror File(s)", 265},
    {"Make A Raw Disk", 486},
    {"Delete All Partitions", 484},
    {"Rebuild MBR", 485},
    {"Initialize Disk", 483},
    {"Convert MBR\\GPT", 479},
    {"Surface Test", 472},
    {"Partition Recovery", 473},
    {"Wipe Disk", 466},
    {"Properties", 474},
    {"Move/Resize Partition", 458},
    {"Create Partition", 460},
    {"Delete Partition", 459},
    {"Copy Partition", 461},
    {"Explore Partition", 470},
    {"Format Partition", 469},
    {"Change Label", 462},
    {"Add/Change Letter", 283},
    {"Convert To Logical", 475},
    {"Convert To Primary", 475},
    {"Hide Partition", 463},
    {"Check File System", 464},
    {"Convert FAT To NTFS", 465},
    {"Wipe Partition", 466},
    {"Data Recovery Wizard", 467},
    {"Disk Copy Wizard", 487},
    {"Partition Copy Wizard", 461},
    {"Partition Recovery Wizard", 473},
    {"Make Bootable CD", 278},
    {"Set Active Partition", 477},
    {"Convert Dynamic Disk To Basic Disk", 478},
};

// Icons are drawn at 16 x 16 whatever their own size; loaded once each.
const QImage& SmallIcon(UINT id) {
    static QHash<UINT, QImage> icons;
    auto found = icons.find(id);
    if (found == icons.end()) {
        // A failed load is stored as a null image too, so a missing icon is tried once and not on
        // every repaint; the caller has to test for null.
        QImage image = LoadResourceIconImage(id);
        if (!image.isNull() && image.size() != QSize(16, 16))
            image = image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        found = icons.insert(id, image);
    }
    // The reference points into the hash, and a later insert may move its entries, so use the
    // image before asking for another icon.
    return *found;
}

// The hand over links, loaded once for the process.
const QCursor& HandCursor() {
    static const QCursor hand = LoadResourceCursor(146).value_or(QCursor(Qt::PointingHandCursor));
    return hand;
}

// Draw style 4 with the visual styles and an open theme.
bool IsThemedStyle4WithTheme(int drawStyle, HTHEME theme) { return theme && IsThemedStyle4(drawStyle); }

// The caller owns the font and must select the previous one back before its CFont goes out of
// scope.
void CreateItemFont(CFont* font, int weight) {
    font->CreateFont(15, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
}

// The rounded highlight box of a hot link.
void DrawHotBox(CDC* dc, const CRect& box) {
    CDC scratch;
    g_captionPainter.SetStyle(0);
    // The fill is inset by two pixels to leave one ring for each frame. For a box of 6,1 to 192,20
    // the fill covers 8,3 to 190,18, the inner frame starts at 7,2 and the outer at 6,1.
    g_captionPainter.Paint(dc, &scratch, CRect(box.left + 2, box.top + 2, box.right - 2, box.bottom - 2), CRect(),
                           nullptr, QString(), QString(), 0, 0x00F3E9E5, 0x00FEFDFC, 0, 0, 0);
    CBrush inner(kHotInnerFrame), outer(kHotFrame);
    dc->FrameRect(CRect(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1), &inner);
    dc->FrameRect(box, &outer);
    // Each corner: the corner pixel and its two edge neighbours white, then inward along the
    // diagonal one frame-coloured and one white pixel.
    const struct {
        int x, y, dx, dy;
    } corners[] = {{box.left, box.top, 1, 1},
                   {box.right - 1, box.top, -1, 1},
                   {box.left, box.bottom - 1, 1, -1},
                   {box.right - 1, box.bottom - 1, -1, -1}};
    // The corners come after both frames because they overwrite frame pixels. dx and dy point into
    // the box, and right and bottom are exclusive, hence the - 1: for a box ending at 192,20 the
    // last corner starts at 191,19 and steps to 190,18 and 189,17.
    for (const auto& c : corners) {
        dc->SetPixel(c.x, c.y, kWhite);
        dc->SetPixel(c.x + c.dx, c.y, kWhite);
        dc->SetPixel(c.x, c.y + c.dy, kWhite);
        dc->SetPixel(c.x + c.dx, c.y + c.dy, kHotFrame);
        dc->SetPixel(c.x + 2 * c.dx, c.y + 2 * c.dy, kWhite);
    }
}

}  // namespace

// ---- Link item ---------------------------------------------------------------------------------

CDirectUIItem::CDirectUIItem(const QString& caption, int commandId, int image)
    : m_strCaption(caption), m_nImage(image), m_nCommandId(commandId) {}

// The match is exact and case-sensitive, so a reworded caption loses its icon until the table is
// changed with it; Draw then leaves the icon's place empty.
UINT CDirectUIItem::IconForCaption(const QString& caption) {
    for (const auto& [text, icon] : kLinkIcons)
        if (caption == QLatin1String(text)) return icon;
    return 0;
}

QCursor CDirectUIItem::GetCursor() const { return HandCursor(); }

int CDirectUIItem::OnClick(CPoint, int, int) {
    PostSideBarCommand(UINT(m_nCommandId));
    return 0;
}

int CDirectUIItem::OnButtonDown(CPoint, int, int) { return 0; }

int CDirectUIItem::OnMouseLeave(CPoint, int, int) {
    m_nState &= ~kDirectUIItemHot;
    return 1;
}

int CDirectUIItem::OnMouseEnter(CPoint, int, int) {
    m_nState |= kDirectUIItemHot;
    return 1;
}

// Disabling keeps the hot bit while enabling drops it: a hot item goes from 0x1 to 0x5 when
// disabled and to 0 when enabled again.
BOOL CDirectUIItem::Enable(BOOL enable) {
    if (bool(enable) != IsDisabled()) return FALSE;  // already in that state
    if (enable) m_nState = 0;
    else m_nState |= kDirectUIItemDisabled;
    return TRUE;
}

void CDirectUIItem::UpdateImage(CToolBar* toolbar) {
    const int image = toolbar ? int(toolbar->OnWindowMessage(TB_GETBITMAP, WPARAM(m_nCommandId), 0)) : -1;
    m_nImage = image > 0 ? image : -1;
}

// A disabled item is not hit at all. The rectangle is the one left by the last Draw that got past
// its style check, so it is only as fresh as that drawing.
BOOL CDirectUIItem::HitTest(CPoint point) const { return !IsDisabled() && m_rcHit.PtInRect(point); }

void CDirectUIItem::SetCaption(const QString& caption) {
    m_strCaption = caption;
    m_nHeight = -1;
}

// The height follows the system menu height, nine eighths of it: 24 gives 27. It is kept until
// SetCaption resets it to -1, so a later change of the metric alone has no effect.
int CDirectUIItem::GetHeight(CDC*, int, HTHEME) {
    if (m_nHeight < 0) m_nHeight = MulDiv(GetSystemMetrics(SM_CYMENU), 9, 8);
    return m_nHeight;
}

// For a row from 0 to 200 the icon starts at 10, the text runs from 37 to 190 and the hit
// rectangle ends up as 17 to 190. The early return leaves the previous hit rectangle in place.
void CDirectUIItem::Draw(CDC* dc, CRect rect, CImageList*, int drawStyle, HTHEME theme, int, CWndDirectUI*) {
    if (drawStyle == 2 || IsThemedStyle4WithTheme(drawStyle, theme)) return;
    const CPoint icon(rect.left + 10, rect.top + 3);
    const CRect text(rect.left + 37, rect.top, rect.right - 10, rect.bottom);
    m_rcHit = text;
    const COLORREF oldColour = dc->SetTextColor(kLinkText);
    CFont font;
    CreateItemFont(&font, FW_LIGHT);
    CFont* oldFont = dc->SelectObject(&font);
    // The box is filled, so it has to be painted before the text and the icon or it would cover
    // them.
    if (IsHot()) DrawHotBox(dc, CRect(rect.left + 6, rect.top + 1, rect.right - 8, rect.bottom));
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->DrawText(m_strCaption, text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    dc->SetBkMode(oldMode);
    // The local font is destroyed on return and must not still be selected in the context then.
    dc->SelectObject(oldFont);
    dc->SetTextColor(oldColour);
    m_rcHit.left = rect.left + 17;  // the icon is part of the link
    if (UINT id = IconForCaption(m_strCaption)) {
        const QImage& image = SmallIcon(id);
        if (!image.isNull()) dc->DrawImage(CRect(icon.x, icon.y, icon.x + 16, icon.y + 16), image);
    }
}

// ---- Text item ---------------------------------------------------------------------------------

CDirectUITextItem::CDirectUITextItem(const QString& caption) : CDirectUIItem(caption, -1, -1) {}

QCursor CDirectUITextItem::GetCursor() const { return QCursor(Qt::ArrowCursor); }

// The first call decides how the text is measured, and the result is kept until SetCaption resets
// it. The 10 added pixels match the two offsets of 5 that Draw puts above the text: a 13-pixel
// line gives 23, and Draw places it from 10 to 23.
int CDirectUITextItem::GetHeight(CDC* dc, int drawStyle, HTHEME theme) {
    if (m_nHeight >= 0) return m_nHeight;
    if (IsThemedStyle4WithTheme(drawStyle, theme)) {
        const std::u16string text = m_strCaption.toStdU16String();
        const RECT bounds{0, 0, 1000, 1000};
        RECT extent{0, 0, 0, 0};
        g_xpStyle.GetThemeTextExtent(theme, dc, 5, 0, text.c_str(), int(text.size()), DT_END_ELLIPSIS, &bounds,
                                     &extent);
        m_nHeight = extent.bottom - extent.top + 10;
        return m_nHeight;
    }
    CFont stock;
    stock.CreateStockObject(ANSI_VAR_FONT);
    CFont* old = dc->SelectObject(&stock);
    RECT bounds{0, 0, 1000, 1000};
    m_nHeight = dc->DrawText(m_strCaption, &bounds, DT_END_ELLIPSIS | DT_CALCRECT) + 10;
    dc->SelectObject(old);
    return m_nHeight;
}

void CDirectUITextItem::Draw(CDC* dc, CRect rect, CImageList*, int drawStyle, HTHEME theme, int, CWndDirectUI*) {
    rect.top += 5;
    if (drawStyle == 2 || IsThemedStyle4WithTheme(drawStyle, theme)) return;
    const CRect text(rect.left + 10, rect.top + 5, rect.right - 10, rect.bottom);
    const COLORREF oldColour = dc->SetTextColor(GetSysColor(COLOR_HIGHLIGHT));
    CFont font;
    CreateItemFont(&font, FW_LIGHT);
    CFont* oldFont = dc->SelectObject(&font);
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->DrawText(m_strCaption, text, DT_END_ELLIPSIS);
    RECT measured = text;
    // DT_CALCRECT draws nothing and shrinks the rectangle to the text, so the hit area is the
    // words and not the whole row. It must run while the item font is still selected, or it would
    // measure another font.
    dc->DrawText(m_strCaption, &measured, DT_END_ELLIPSIS | DT_CALCRECT);
    m_rcHit = measured;
    dc->SetBkMode(oldMode);
    dc->SelectObject(oldFont);
    dc->SetTextColor(oldColour);
}
