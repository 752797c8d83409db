#include "controls/SkinListCtrl.h"

#include <QScrollBar>

CSkinListCtrl::CSkinListCtrl(QWidget* parent) : CListCtrl(parent) {}

// The bars are children of the parent but members of the list: they go first, then the header with
// the list.
CSkinListCtrl::~CSkinListCtrl() = default;

void CSkinListCtrl::PreSubclassWindow() {
    if ((GetStyle() & LVS_TYPEMASK) == LVS_REPORT && !m_pHeader) {
        m_pHeader = new CSkinHeaderCtrl(this);
        SetHeaderCtrl(m_pHeader);
    }
    CListCtrl::PreSubclassWindow();
    if (!parentWidget()) return;
    auto [vertical, horizontal] = PlaceScrollBars();
    m_SkinVerticleScrollbar.Create(WS_CHILD | WS_VISIBLE, vertical, parentWidget(), 0);
    m_SkinHorizontalScrollbar.Create(WS_CHILD | WS_VISIBLE, horizontal, parentWidget(), 0);
    m_SkinVerticleScrollbar.m_pList = this;
    m_SkinHorizontalScrollbar.m_pList = this;
}

void CSkinListCtrl::InitFlatScrollBars() {
    verticalScrollBar()->setEnabled(false);
    horizontalScrollBar()->setEnabled(false);
}

std::pair<CRect, CRect> CSkinListCtrl::PlaceScrollBars() const {
    QRect g = geometry();
    int l = g.left(), t = g.top(), r = g.left() + g.width(), b = g.top() + g.height();
    return {CRect(r, t, r + 12, b + 12), CRect(l, b, r + 1, b + 12)};
}

BOOL CSkinListCtrl::IsRowSelected(const CListCtrl* list, int item) {
    return list->GetItemState(item, LVIS_SELECTED) != 0 ? 1 : 0;
}

void CSkinListCtrl::SetRowSelected(CListCtrl* list, int item, BYTE on) {
    list->SetItemState(item, on ? 0xFFu : 0u, LVIS_SELECTED);
}

// Selected rows are coloured as they are drawn; no row is unselected for painting, so painting
// raises no selection change.
bool CSkinListCtrl::SelectedRowColours(int, COLORREF* text, COLORREF* back) const {
    *text = m_clrSelectedText;
    *back = m_clrSelectedBack;
    return true;
}
