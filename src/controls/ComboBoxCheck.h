// A combo box that paints its own closed face (white, a light-blue frame with rounded corners and
// a drop arrow that shows pressed, hover or normal: icons 310, 311, 312) and whose list items are
// 30 pixels high with an icon and two coloured texts; the hot item (it follows the selection)
// gets a white outline and the arrow icon. Keys are ignored. The face changes only when it is
// painted next, not when the mouse comes or goes.
#pragma once

#include <QIcon>
#include <QString>

#include <vector>

#include "platform/qt/Button.h"
#include "platform/qt/ComboBox.h"

struct ComboCheckItem {
    QIcon icon;
    QString text;
    QString secondText;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF secondTextColour = RGB(0, 0, 0);
};

class CComboBoxCheck : public CComboBox {
public:
    static constexpr int kNoItem = 666666666;

    explicit CComboBoxCheck(QWidget* parent = nullptr);
    ~CComboBoxCheck() override;

    // Appends an item, the control keeping the record; its index.
    int AddItem(const ComboCheckItem& item);
    void SetPressed(BYTE value);
    void ResetState();
    void InvalidateDropButton();
    void PaintItem(UINT flags, CRect rect, CDC* dc, int index);
    void DrawFace(CDC* dc);

    BYTE IsPressed() const { return m_pressed; }
    BYTE IsTracking() const { return m_tracking; }
    int GetHover() const { return m_hover; }
    int GetButtonDown() const { return m_buttonDown; }
    int GetHotItem() const { return m_hotItem; }

    // Every item's owner draw: the item's state (ODS_SELECTED when highlighted) goes to PaintItem.
    virtual void DrawItem(LPDRAWITEMSTRUCT draw);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<ComboCheckItem*> m_items;
    BYTE m_pressed = 0;
    BYTE m_tracking = 0;
    int m_hover = 0;
    int m_buttonDown = 0;
    CFont m_itemFont;
    int m_hotItem = kNoItem;
};
