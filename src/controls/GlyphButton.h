// A small button that lives inside another window rather than being one: an up or down arrow, a
// spin pair (up half above down half), an ellipsis or a close cross, in the classic raised look or
// a flat look with a highlight-coloured hover and pressed face. The host window keeps the button,
// paints it with Draw, calls Track when the left button goes down over it (a modal capture loop,
// with optional auto-repeat commands for a spin pair) and OnMouseMove for the hover state.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "platform/qt/CDC.h"
#include "platform/qt/SurfaceWnd.h"

// Flag bits of the stored flags and of the state Draw takes.
constexpr UINT kGlyphKindMask = 0x00FF;
constexpr UINT kGlyphUp = 1, kGlyphDown = 2, kGlyphSpin = 5, kGlyphEllipsis = 7, kGlyphCross = 8;
constexpr UINT kGlyphDisabled = 0x0100;
constexpr UINT kGlyphLeftTopEdge = 0x0200;
constexpr UINT kGlyphNonClient = 0x0400;
constexpr UINT kGlyphFlat = 0x0800;
constexpr UINT kGlyphPressed = 0x1000;      // a spin pair: its up half
constexpr UINT kGlyphDownPressed = 0x2000;  // a spin pair's down half
constexpr UINT kGlyphHot = 0x4000;
constexpr UINT kGlyphNoRestingFace = 0x8000;

constexpr UINT kGlyphLeaveTimerId = 54321;
constexpr int kGlyphLeaveTimerMs = 300;
constexpr int kGlyphRepeatMs = 100;

// The rows of a triangle: row y + i (y - i when down) from x - i to x + i, for i below size.
void DrawGlyphTriangle(CDC* dc, int x, int y, int size, BOOL down);
// The window's rectangle in screen coordinates.
CRect GetWindowRectOf(QWidget* window);
// The repeat command: WM_COMMAND (the window's id | code << 16, the window) to its parent.
void GlyphRepeatTimerProc(QWidget* window);
// Drops a hover that the pointer left with the window: a mouse move at the cursor's place.
void GlyphLeaveTimerProc(QWidget* window);

class CGlyphButton {
public:
    CGlyphButton() = default;
    CGlyphButton(UINT flags, const CRect& rect) : m_flags(flags), m_rect(rect) {}
    virtual ~CGlyphButton() = default;

    // Paints the button in the state (0: the stored flags).
    virtual void Draw(CDC* dc, UINT state);
    // The capture loop: the kind | the pressed bit when released over the button, else 0.
    UINT Track(CSurfaceWnd* host, CPoint point, UINT repeat);
    void OnMouseMove(CSurfaceWnd* host, CPoint point);
    BOOL HitTest(CPoint point) const { return m_rect.PtInRect(point); }

    UINT m_flags = 0;
    CRect m_rect;
};
