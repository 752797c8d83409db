// A report list with a skinned look: selected rows white on navy in place of the system
// highlight, the bitmap header of CSkinHeaderCtrl and the two bitmap scroll bars, which the list
// creates beside itself in its parent and gives itself to drive.
#pragma once

#include <utility>

#include "controls/SkinHeaderCtrl.h"
#include "controls/SkinHorizontalScrollbar.h"
#include "controls/SkinVerticleScrollbar.h"
#include "platform/qt/ListCtrl.h"

class CSkinListCtrl : public CListCtrl {
public:
    explicit CSkinListCtrl(QWidget* parent = nullptr);
    ~CSkinListCtrl() override;

    // Disables the list's own scroll bars, which the bitmap bars stand in for.
    void InitFlatScrollBars();
    // The strips beside the list in its parent's client coordinates: the vertical bar's at the right
    // (r, t, r + 12, b + 12) and the horizontal bar's below (l, b, r + 1, b + 12).
    std::pair<CRect, CRect> PlaceScrollBars() const;
    static BOOL IsRowSelected(const CListCtrl* list, int item);
    static void SetRowSelected(CListCtrl* list, int item, BYTE on);

    CSkinVerticleScrollbar& VerticalBar() { return m_SkinVerticleScrollbar; }
    CSkinHorizontalScrollbar& HorizontalBar() { return m_SkinHorizontalScrollbar; }

protected:
    void PreSubclassWindow() override;
    bool SelectedRowColours(int item, COLORREF* text, COLORREF* back) const override;

private:
    COLORREF m_clrSelectedText = RGB(255, 255, 255);
    COLORREF m_clrSelectedBack = RGB(0, 0, 128);
    CSkinHeaderCtrl* m_pHeader = nullptr;  // a Qt child of the list once in place
    CSkinVerticleScrollbar m_SkinVerticleScrollbar;
    CSkinHorizontalScrollbar m_SkinHorizontalScrollbar;
};
