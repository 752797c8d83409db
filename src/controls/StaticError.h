// A static control blind to mouse clicks: left and right presses and double clicks end here, so the
// parent hears of none of them even with SS_NOTIFY; keys are handled as by a plain static.
#pragma once

#include "platform/qt/Static.h"

class CStaticError : public CStatic {
public:
    using CStatic::CStatic;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
