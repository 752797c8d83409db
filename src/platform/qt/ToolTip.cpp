/*
 * Holds a window's tools in the order they were added; where rectangles overlap, the first one
 * with a text supplies the tip.
 */
#include "platform/qt/ToolTip.h"

#include <QToolTip>

BOOL CToolTipCtrl::Create(QWidget* window) {
    if (!window) return FALSE;
    m_window = window;
    return TRUE;
}

BOOL CToolTipCtrl::AddTool(UINT id, const RECT& rect, const QString& text) {
    if (!m_window) return FALSE;
    m_tools.push_back({id, CRect(rect), text});
    return TRUE;
}

// Changes all tools with this id, whereas GetText answers from the first one.
void CToolTipCtrl::UpdateTipText(const QString& text, UINT id) {
    for (Tool& tool : m_tools)
        if (tool.id == id) tool.text = text;
}

QString CToolTipCtrl::GetText(UINT id) const {
    for (const Tool& tool : m_tools)
        if (tool.id == id) return tool.text;
    return QString();
}

void CToolTipCtrl::Activate(BOOL active) {
    m_active = active;
    if (!active && m_window && QToolTip::isVisible()) QToolTip::hideText();
}

bool CToolTipCtrl::ShowTip(QHelpEvent* event) {
    if (!m_window || !m_active) return false;
    for (const Tool& tool : m_tools) {
        if (tool.text.isEmpty() || !tool.rect.PtInRect(CPoint(event->pos()))) continue;
        QString text = tool.text;
        text.replace("\r\n", "\n");
        // Given the tool's rectangle, Qt hides the tip by itself once the pointer leaves it.
        QToolTip::showText(event->globalPos(), text, m_window, tool.rect.ToQRect());
        return true;
    }
    QToolTip::hideText();
    return false;
}
