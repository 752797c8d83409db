// The column header of the skinned list, painted from bitmaps through an off-screen buffer: a
// gradient background (188), the first item's left edge (198), a separator at each item's right
// edge (187) and each title centred on one line in 15-pixel Arial, cut with an ellipsis.
#pragma once

#include <QHeaderView>

#include "platform/qt/Button.h"
#include "platform/qt/CDC.h"

class CSkinHeaderCtrl : public QHeaderView {
public:
    explicit CSkinHeaderCtrl(QWidget* parent = nullptr);
    // Called for each item after its bitmaps, before its title; draws nothing here.
    virtual void DrawItem(LPDRAWITEMSTRUCT drawItem);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CRect ItemRect(int item) const;
};
