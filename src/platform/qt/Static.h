// The class library's static text (CStatic) over a QLabel: created with a text, a style (SS_LEFT,
// SS_CENTER, SS_RIGHT, SS_CENTERIMAGE, SS_NOTIFY), a rectangle, a parent and a control id. With
// SS_NOTIFY a left click sends WM_COMMAND (id | STN_CLICKED << 16, the static) to the parent, a left
// double click STN_DBLCLK.
#pragma once

#include <QLabel>
#include <QString>

#include "platform/qt/CDC.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Window.h"

#define STN_CLICKED 0u
#define STN_DBLCLK 1u

class CStatic : public QLabel, public CWindowStyle {
public:
    explicit CStatic(QWidget* parent = nullptr);

    // Runs PreSubclassWindow, as attaching a window does.
    BOOL Create(const QString& text, DWORD style, const RECT& rect, QWidget* parent, UINT id);
    BOOL ModifyStyle(DWORD remove, DWORD add);
    QString GetWindowText() const { return text(); }
    void SetWindowText(const QString& caption) { setText(caption); }
    CRect GetClientRect() const { return CRect(rect()); }
    void Invalidate() { update(); }

protected:
    virtual void PreSubclassWindow() {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyAlignment();
    void Notify(UINT code);
};
