// A child window whose picture stays as drawn between paints, as a Win32 window's does: OnPaint
// draws the invalid part into the window's surface (the paint DC's clip box is the invalid
// rectangle), and a CClientDC draws into the surface at any time, outside a paint, touching only
// the pixels it draws. Qt then shows the surface as it is.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/qt/CDC.h"
#include "platform/qt/Window.h"

class CSurfaceWnd : public QWidget, public CWindowStyle {
public:
    explicit CSurfaceWnd(QWidget* parent = nullptr);

    // Marks the whole client area (or a part of it) for the next OnPaint. Erasing changes nothing
    // here: the surface is never cleared behind OnPaint's back.
    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(const RECT& rect);
    CRect GetClientRect() const { return CRect(0, 0, width(), height()); }
    // The part OnPaint has still to draw (empty when the surface is up to date).
    CRect InvalidRect() const { return m_invalid; }
    // Runs OnPaint now when a part is invalid, as UpdateWindow does.
    void UpdateWindow();
    // The window's picture as it is now.
    const QImage& Surface() const { return m_surface; }

protected:
    // Draws the invalid part; the context clips to it.
    virtual void OnPaint(CDC* dc) = 0;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CClientDC;
    void EnsureSurface();

    QImage m_surface;
    CRect m_invalid;
};

// Draws straight onto a surface window's picture, outside its paint; shown when it goes.
class CClientDC : public CImageDC {
public:
    explicit CClientDC(CSurfaceWnd* window);
    ~CClientDC() override;

private:
    CSurfaceWnd* m_window;
};
