// The class library's static text (CStatic) over a QLabel: created with a text, a style (SS_LEFT,
// SS_CENTER, SS_RIGHT, SS_CENTERIMAGE, SS_NOTIFY), a rectangle, a parent and a control id.
#pragma once

#include <QLabel>
#include <QString>

#include "platform/qt/CDC.h"
#include "platform/qt/Window.h"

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

private:
    void ApplyAlignment();
};
