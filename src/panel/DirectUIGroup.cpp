/*
 * Keeps one collapsible group of the side bar: a caption band with an expand button and, below it,
 * the items the group owns. Adding or removing items and collapsing or expanding only mark the
 * height as stale; RecalcHeight must run before the height is used again. Draw places the items
 * with the same spacing that RecalcHeight adds up, so the two have to change together. It also
 * stores the rectangle that HitTestButton tests, so button hits follow the last drawing. The draw
 * style is read through a pointer at each use and can change between calls.
 */
#include "panel/DirectUIGroup.h"

#include <algorithm>

#include "controls/CaptionPainter.h"

namespace {

// A COLORREF holds its bytes as blue, green, red from the top, so this one is red D8, green F5,
// blue F1.
constexpr COLORREF kBandFill = 0x00F1F5D8;
constexpr COLORREF kBandFrame = 0x00CE9D6D;
constexpr COLORREF kSideBarBack = 0x00F8F7F6;
constexpr COLORREF kCaptionHot = 0x00C85050;
constexpr COLORREF kCaption = 0x00505050;
constexpr COLORREF kButtonEdge = 0x00F3CCB0;

// Bitmap 225 goes to the caption painter with the expand button's gradient; loaded once.
CBitmap* ButtonBitmap() {
    static CBitmap bitmap;
    if (!bitmap.IsCreated()) bitmap.LoadBitmap(225);
    return &bitmap;
}

}  // namespace

// Moves each channel towards 255 by `share`, which must lie between 0 (unchanged) and 1 (white)
// for the result to fit a byte. Fractions are cut off: 100 with a share of 0.5 gives 177.
COLORREF LightenColour(COLORREF colour, double share) {
    auto channel = [share](BYTE c) { return int(c + share * (255 - c)); };
    return RGB(channel(GetRValue(colour)), channel(GetGValue(colour)), channel(GetBValue(colour)));
}

CDirectUIGroup::CDirectUIGroup(const QString& caption, CImageList* images, int* drawStyle)
    : m_pImages(images), m_strCaption(caption), m_pDrawStyle(drawStyle) {
    m_bitmap.LoadBitmap(200);
}

CDirectUIGroup::~CDirectUIGroup() {
    RemoveAllItems();
    m_bitmap.DeleteObject();
}

// The group takes ownership and later deletes the item, so it must come from new, not be null and
// be added only once. The returned index serves GetItem until the items are removed.
int CDirectUIGroup::AddItem(CDirectUIItem* item) {
    m_items.push_back(item);
    m_bNeedsMeasuring = TRUE;
    return int(m_items.size()) - 1;
}

void CDirectUIGroup::RemoveAllItems() {
    std::vector<CDirectUIItem*> items;
    // The list is emptied before the items are deleted, because a destructor can have side
    // effects: an edit item closes its editor, which may move the focus. Code that reaches the
    // group meanwhile finds no items rather than dangling pointers.
    items.swap(m_items);
    for (CDirectUIItem* item : items) delete item;
    m_bNeedsMeasuring = TRUE;
}

BOOL CDirectUIGroup::SetExpanded(BOOL expand) {
    // The two flags have opposite meanings, so differing values mean there is nothing to do:
    // expand TRUE with m_bCollapsed FALSE is already expanded. The casts make any nonzero BOOL
    // count as true.
    if (bool(expand) != bool(m_bCollapsed)) return FALSE;  // already so
    m_bCollapsed = !expand;
    m_bNeedsMeasuring = TRUE;
    return TRUE;
}

void CDirectUIGroup::Toggle() {
    m_bCollapsed = !m_bCollapsed;
    m_bNeedsMeasuring = TRUE;
}

BOOL CDirectUIGroup::HitTestButton(CPoint point) const { return *m_pDrawStyle != 2 && m_rcButton.PtInRect(point); }

CDirectUIItem* CDirectUIGroup::HitTestItem(CPoint point) const {
    // Items keep their rectangles from the last time they were drawn, so a collapsed group must
    // not test them.
    if (m_bCollapsed) return nullptr;
    for (CDirectUIItem* item : m_items)
        if (item->HitTest(point)) return item;
    return nullptr;
}

// Updates every item with this command, even in a collapsed group, so the state is right when it
// expands. While collapsed it reports FALSE, as no item is on show.
BOOL CDirectUIGroup::EnableCommand(int commandId, BOOL enable) {
    BOOL changed = FALSE;
    for (CDirectUIItem* item : m_items)
        if (item->GetCommandId() == commandId) changed |= item->Enable(enable);
    return m_bCollapsed ? FALSE : changed;
}

void CDirectUIGroup::UpdateImages(CToolBar* toolbar) {
    for (CDirectUIItem* item : m_items) item->UpdateImage(toolbar);
}

CDirectUIItem* CDirectUIGroup::GetItem(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[size_t(index)] : nullptr;
}

// Compares addresses only and never dereferences `item`; null is never owned.
bool CDirectUIGroup::Owns(const CDirectUIItem* item) const {
    return item && std::find(m_items.begin(), m_items.end(), item) != m_items.end();
}

// Each item adds its height and a gap of 5, and a collapsed group counts its caption part alone.
// Two items of 23 in an unthemed group give 32 + 28 + 28 = 88.
void CDirectUIGroup::RecalcHeight(CDC* dc, HTHEME theme) {
    if (!m_bNeedsMeasuring) return;
    const bool themed = *m_pDrawStyle == 4 && g_xpStyle.IsAppThemed();
    m_nHeight = themed ? MulDiv(32, 9, 8) : 32;
    if (!m_bCollapsed)
        for (CDirectUIItem* item : m_items) m_nHeight += item->GetHeight(dc, *m_pDrawStyle, themed ? theme : nullptr) + 5;
    m_bNeedsMeasuring = FALSE;
}

void CDirectUIGroup::DrawExpandButton(CDC* dc, const CRect& b) {
    CDC scratch;
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(dc, &scratch, CRect(b.left + 1, b.top + 1, b.right - 1, b.bottom - 1), CRect(),
                           ButtonBitmap(), QString(), QString(), 0, 0x00EDDDC6, 0x00FAFAFA, 0, 0, 0);
    // Light edges along the top and the right, a darker line along the bottom, soft corners.
    dc->FillSolidRect(b.left + 1, b.top, b.Width() - 2, 1, kButtonEdge);
    dc->FillSolidRect(b.right - 1, b.top + 1, 1, b.Height() - 2, kButtonEdge);
    dc->FillSolidRect(b.left + 1, b.bottom - 1, b.Width() - 2, 1, kBandFrame);
    // The corner pixels come after the edges, whose strips stop short of the corners.
    dc->SetPixel(b.right - 1, b.bottom - 1, kBandFrame);
    dc->SetPixel(b.right - 1, b.top, kSideBarBack);
    dc->SetPixel(b.right - 2, b.top + 1, 0x00F6EEE3);
    dc->SetPixel(b.right - 2, b.bottom - 2, 0x00F6EEE3);
    // Shading just inside the top edge.
    dc->FillSolidRect(b.left, b.top + 1, 23, 1, 0x00FFEFE7);
    dc->FillSolidRect(b.left, b.top + 2, 23, 1, 0x00F8F2E9);
}

void CDirectUIGroup::Draw(CDC* dc, CRect rect, HTHEME, int scrollY, CWndDirectUI* sideBar) {
    // The button rectangle and the items' rectangles are left as they were for any other style.
    if (*m_pDrawStyle != 3) return;
    const int saved = dc->SaveDC();
    m_dcScratch.CreateCompatibleDC(dc);
    m_dcScratch.SelectObject(&m_bitmap);

    // Caption band.
    const CRect band(rect.left, rect.top, rect.right - 23, rect.top + 28);
    dc->FillSolidRect(band, kBandFill);
    CBrush frame(kBandFrame);
    dc->FrameRect(band, &frame);
    dc->SetPixel(band.left, band.top, kSideBarBack);
    dc->SetPixel(band.right - 1, band.top, kSideBarBack);

    CFont font;
    font.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
    dc->SelectObject(&font);
    dc->SetTextColor(IsHot() ? kCaptionHot : kCaption);
    dc->SetBkMode(TRANSPARENT);
    dc->DrawText(m_strCaption, CRect(band.left + 5, band.top, band.right - 5, band.bottom),
                 DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

    // Expand button with two chevrons: pointing up while expanded, down while collapsed.
    const CRect button(rect.right - 24, rect.top + 4, rect.right, rect.top + 25);
    // The button's first column is the band's last one, so the band's frame serves as the button's
    // left edge, which DrawExpandButton does not draw.
    DrawExpandButton(dc, button);
    CPen pen(PS_SOLID, 1, kBandFrame);
    dc->SelectObject(&pen);
    const CPoint c = button.CenterPoint();
    // The arms run from the tip by dy. With the centre at y 14, an expanded group has tips at 14
    // and 11 and arms down to 18 and 15; a collapsed one has tips at 14 and 17 and arms up to 10
    // and 13.
    const int dy = m_bCollapsed ? -4 : 4;
    for (int shift : {0, m_bCollapsed ? 3 : -3}) {
        dc->MoveTo(c.x, c.y + shift);
        dc->LineTo(c.x - 4, c.y + shift + dy);
        dc->MoveTo(c.x, c.y + shift);
        dc->LineTo(c.x + 4, c.y + shift + dy);
    }
    // Spans the full width of the group, so a click on the caption counts as one on the button.
    m_rcButton.SetRect(rect.left, rect.top + 4, rect.right, rect.top + 25);
    m_dcScratch.DeleteDC();

    if (!m_bCollapsed) {
        CBrush window(GetSysColor(COLOR_WINDOW));
        dc->SelectObject(&window);
        // Starts on the band's bottom row so that the two frames share one line; the pen selected
        // for the chevrons draws the outline.
        dc->Rectangle(rect.left, band.bottom - 1, rect.right, rect.bottom + 5);
        int top = band.bottom + 5;
        for (CDirectUIItem* item : m_items) {
            // A null theme matches what RecalcHeight passes for this style, so both get the same
            // heights. With rect.top at 100 the first item starts at 133, and one of 23 puts the
            // next at 161.
            const int height = item->GetHeight(dc, *m_pDrawStyle, nullptr);
            item->Draw(dc, CRect(rect.left + 1, top, rect.right - 1, top + height), m_pImages, *m_pDrawStyle, nullptr,
                       scrollY, sideBar);
            top += height + 5;
        }
    }
    // Takes the font and pen out of the context before they are destroyed at the end of the
    // function.
    dc->RestoreDC(saved);
}
