// An edit that shows only a sunken three-pixel frame in its client area, whatever text it holds;
// the wizards put one around a list as its frame.
#pragma once

#include "platform/qt/Edit.h"

class CEditDiskPicBk : public CEdit {
public:
    explicit CEditDiskPicBk(QWidget* parent = nullptr);

protected:
    bool PaintClient(CDC* dc) override;
};
