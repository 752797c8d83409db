/*
 * Paints a combo box by hand along two paths. The closed face goes from paintEvent to DrawFace; a
 * list row goes from the delegate, which wraps Qt's painter in a CDC and a DRAWITEMSTRUCT, to
 * DrawItem and PaintItem. Rows are found by index in m_items, so that vector has to stay in step
 * with Qt's own item list, which AddItem sees to. The mouse handlers just set flags, and DrawFace
 * reads the pressed and hover ones when the face is next painted.
 */
#include "controls/ComboBoxCheck.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "platform/qt/Resources.h"

namespace {

constexpr UINT kArrowPressed = 310;
constexpr UINT kArrowHover = 311;
constexpr UINT kArrowNormal = 312;

void DrawIcon(CDC* dc, int x, int y, UINT id) {
    const QImage picture = LoadResourceIconImage(id);
    // An icon that cannot be loaded leaves the background as it is.
    if (!picture.isNull()) dc->DrawImage(CRect(x, y, x + 16, y + 16), picture);
}

// The list's items are the combo box's own drawing.
class ComboCheckDelegate : public QStyledItemDelegate {
public:
    // The combo box is both the Qt parent, which deletes the delegate, and the target of the paint
    // callback.
    explicit ComboCheckDelegate(CComboBoxCheck* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    // 30 pixels high; a drop-down list gives every item its own width, whatever the measure says.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(1, 30); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The background has to be filled here: PaintItem draws its text transparently and clears
        // nothing.
        painter->fillRect(option.rect, (option.state & QStyle::State_Selected) ? option.palette.highlight() : option.palette.base());
        CDC dc(painter);
        DRAWITEMSTRUCT draw{};
        draw.itemState = (option.state & QStyle::State_Selected) ? ODS_SELECTED : 0;
        draw.hwndItem = m_combo;
        // Both dc and draw live on this stack frame, so a DrawItem override must not keep the
        // pointers.
        draw.hDC = &dc;
        draw.rcItem = CRect(option.rect);
        draw.itemID = UINT(index.row());
        m_combo->DrawItem(&draw);
    }

private:
    CComboBoxCheck* m_combo;
};

}  // namespace

CComboBoxCheck::CComboBoxCheck(QWidget* parent) : CComboBox(parent) {
    setEditable(false);
    // Without tracking, move events would arrive only while a button is held and m_hover would
    // miss a plain hover.
    setMouseTracking(true);
    setItemDelegate(new ComboCheckDelegate(this));
    m_itemFont.CreateFont(16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // An index of -1 (no selection) becomes kNoItem, which matches no row. Connected before any
    // item exists, so the selection Qt makes on the first insertion is caught too.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) { m_hotItem = index < 0 ? kNoItem : index; });
}

CComboBoxCheck::~CComboBoxCheck() {
    for (ComboCheckItem* item : m_items) delete item;
}

int CComboBoxCheck::AddItem(const ComboCheckItem& item) {
    // The record goes in before addItem, because Qt may signal a new current index from inside
    // that call.
    m_items.push_back(new ComboCheckItem(item));
    addItem(item.text);
    return count() - 1;
}

void CComboBoxCheck::SetPressed(BYTE value) {
    m_pressed = value;
    // A nonzero press ends tracking; a zero value leaves m_tracking as it was.
    if (value) m_tracking = 0;
}

void CComboBoxCheck::ResetState() {
    m_tracking = 0;
    m_pressed = 0;
}

void CComboBoxCheck::InvalidateDropButton() {
    QRect r = rect();
    // For a control 100 pixels wide, right() is 99 and the area covers columns 81 to 96, the 16
    // columns where DrawFace puts the arrow.
    update(QRect(QPoint(r.right() + 1 - 3 - 16, 3), QPoint(r.right() - 3, r.bottom() - 3)));
}

void CComboBoxCheck::DrawFace(CDC* dc) {
    const CRect client(rect());
    dc->FillSolidRect(client, RGB(255, 255, 255));
    // Pressed wins over hover.
    DrawIcon(dc, client.right - 19, client.top + 3, m_pressed ? kArrowPressed : m_hover ? kArrowHover : kArrowNormal);
    CBrush frame(RGB(164, 185, 227));
    dc->FrameRect(client, &frame);
    const COLORREF corner = RGB(248, 248, 248);
    // The corner pixels go on after the frame, since they overwrite its corners to make it look
    // rounded.
    dc->SetPixel(client.left, client.top, corner);
    dc->SetPixel(client.right - 1, client.top, corner);
    dc->SetPixel(client.left, client.bottom - 1, corner);
    dc->SetPixel(client.right - 1, client.bottom - 1, corner);
}

void CComboBoxCheck::DrawItem(LPDRAWITEMSTRUCT draw) {
    if (!draw || !draw->hDC) return;
    PaintItem(draw->itemState, CRect(draw->rcItem), draw->hDC, int(draw->itemID));
}

void CComboBoxCheck::PaintItem(UINT flags, CRect rect, CDC* dc, int index) {
    // An itemID made from row -1 turns back into -1 in DrawItem and is refused here.
    if (index < 0 || size_t(index) >= m_items.size()) return;
    const ComboCheckItem* item = m_items[size_t(index)];
    dc->SetBkMode(TRANSPARENT);
    // Bit 1 is ODS_SELECTED: painting a highlighted row also asks for a repaint of the arrow on
    // the closed control.
    if (flags & 1) InvalidateDropButton();
    const bool hot = index == m_hotItem;
    if (hot) {
        CPen pen(PS_SOLID, 1, RGB(255, 255, 255));
        CBrush hollow;
        // The hollow brush keeps RoundRect from filling over the row's background.
        hollow.CreateStockObject(NULL_BRUSH);
        CPen* oldPen = dc->SelectObject(&pen);
        CBrush* oldBrush = dc->SelectObject(&hollow);
        dc->RoundRect(rect, CPoint(5, 5));
        dc->SelectObject(oldPen);
        dc->SelectObject(oldBrush);
    }
    if (!item->icon.isNull()) dc->DrawImage(CRect(rect.left, rect.top + 4, rect.left + 16, rect.top + 20), item->icon.pixmap(16, 16).toImage());
    CFont* oldFont = dc->SelectObject(&m_itemFont);
    dc->SetTextColor(item->textColour);
    // In a row from 0 to 300 the first text gets columns 26 to 200 and the second 208 to 300, an
    // 8-pixel gap between them.
    dc->DrawText(item->text, CRect(rect.left + 26, rect.top, rect.right - 100, rect.bottom), DT_VCENTER | DT_SINGLELINE);
    dc->SetTextColor(item->secondTextColour);
    dc->DrawText(item->secondText, CRect(rect.right - 92, rect.top, rect.right, rect.bottom), DT_VCENTER | DT_SINGLELINE);
    dc->SelectObject(oldFont);
    // Drawn last, so the arrow lies over the end of the second text's column.
    if (hot) DrawIcon(dc, rect.right - 18, rect.top + 3, kArrowPressed);
}

// The style's hover tracking would repaint the face when the mouse comes and goes; the face
// changes only at its next paint.
bool CComboBoxCheck::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove: return QWidget::event(event);
    default: return CComboBox::event(event);
    }
}

void CComboBoxCheck::paintEvent(QPaintEvent*) {
    // The base paintEvent is not called, so DrawFace has to cover the whole control; the current
    // item's text does not appear on the closed face.
    QPainter painter(this);
    CDC dc(&painter);
    DrawFace(&dc);
}

void CComboBoxCheck::mouseMoveEvent(QMouseEvent* event) {
    m_hover = 1;
    if (!m_tracking) m_tracking = 1;
    CComboBox::mouseMoveEvent(event);
}

void CComboBoxCheck::leaveEvent(QEvent* event) {
    m_hover = 0;
    CComboBox::leaveEvent(event);
}

void CComboBoxCheck::mousePressEvent(QMouseEvent* event) {
    m_buttonDown = 1;
    CComboBox::mousePressEvent(event);
}

void CComboBoxCheck::mouseReleaseEvent(QMouseEvent* event) {
    m_buttonDown = 0;
    CComboBox::mouseReleaseEvent(event);
}

// Key-down messages never reach the control.
void CComboBoxCheck::keyPressEvent(QKeyEvent* event) { event->accept(); }
