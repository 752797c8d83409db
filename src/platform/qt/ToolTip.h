// The tooltip control (CToolTipCtrl) of a window: tools with an id, a rectangle of the window and
// a text, activated or not as a whole. Qt asks the window for its tip with a ToolTip event; the
// window passes it on to ShowTip, which shows the text of the tool under the point while the
// control is active and the text is not empty.
#pragma once

#include <QHelpEvent>
#include <QString>
#include <QWidget>

#include <vector>

#include "platform/qt/Gdi.h"

class CToolTipCtrl {
public:
    BOOL Create(QWidget* window);
    bool IsCreated() const { return m_window != nullptr; }
    BOOL AddTool(UINT id, const RECT& rect, const QString& text);
    int GetToolCount() const { return int(m_tools.size()); }
    void UpdateTipText(const QString& text, UINT id);
    QString GetText(UINT id) const;
    void Activate(BOOL active);
    bool IsActive() const { return m_active; }
    void SetMaxTipWidth(int pixels) { m_maxWidth = pixels; }
    int GetMaxTipWidth() const { return m_maxWidth; }
    // Answers the window's ToolTip event; true when a tip is shown.
    bool ShowTip(QHelpEvent* event);

private:
    struct Tool {
        UINT id;
        CRect rect;
        QString text;
    };
    QWidget* m_window = nullptr;
    std::vector<Tool> m_tools;
    bool m_active = true;
    int m_maxWidth = -1;
};
