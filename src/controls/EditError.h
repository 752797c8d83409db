// A display-only edit: keys and mouse buttons do nothing, so the caret cannot be placed or moved,
// no text can be selected and no context menu opens. The error dialog shows its report in one.
#pragma once

#include "platform/qt/Edit.h"

class CEditError : public CEdit {
public:
    explicit CEditError(QWidget* parent = nullptr);

protected:
    bool OnKeyDown(UINT) override { return true; }
    bool OnMouseButton(Qt::MouseButton, bool, CPoint) override { return true; }
};
