// What the class library's child windows share in their Qt form: the control id, the style bits
// and creation as a child of a parent at a rectangle, shown and enabled by WS_VISIBLE and
// WS_DISABLED.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/qt/Gdi.h"

class CWindowStyle {
public:
    explicit CWindowStyle(DWORD style) : m_style(style) {}
    UINT GetDlgCtrlID() const { return m_id; }
    void SetDlgCtrlID(UINT id) { m_id = id; }
    DWORD GetStyle() const { return m_style; }

protected:
    // Places `self` in `parent` with the id and style, runs `attach` (where the control reads its
    // style, as it does when a window is attached) and then shows and enables it by the style.
    void CreateChild(QWidget* self, QWidget* parent, const RECT& rect, UINT id, DWORD style,
                     const std::function<void()>& attach);
    // True when the style changed.
    bool ChangeStyle(DWORD remove, DWORD add);

    DWORD m_style;

private:
    UINT m_id = 0;
};
