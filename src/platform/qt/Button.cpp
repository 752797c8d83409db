/*
 * Turns Qt's button events into the virtual message handlers that derived buttons override, and
 * paints owner-drawn buttons through DrawItem. The mouse, focus and change overrides run Qt's own
 * handling first, so a handler sees the button after Qt has updated it. The type bits of m_style
 * decide who paints, and Create and SetButtonStyle set Qt's default-button flag from the same
 * bits.
 */
#include "platform/qt/Button.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>

#include "platform/qt/Input.h"

// Without mouse tracking Qt reports moves only while a mouse button is held. Connecting here,
// before an owner can, makes OnClicked run first, because Qt calls slots in the order they were
// connected.
CButton::CButton(QWidget* parent) : QPushButton(parent), CWindowStyle(WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON) {
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] { OnClicked(); });
}

BOOL CButton::Create(const QString& caption, DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    setText(caption);
    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) setDefault(true);
    CreateChild(this, parent, rect, id, style, [this] { PreSubclassWindow(); });
    return TRUE;
}

BOOL CButton::ModifyStyle(DWORD remove, DWORD add) {
    if (!ChangeStyle(remove, add)) return FALSE;
    update();
    return TRUE;
}

void CButton::SetButtonStyle(UINT style, BOOL redraw) {
    m_style = (m_style & ~BS_TYPEMASK) | (style & BS_TYPEMASK);
    // An owner-drawn button keeps whatever default state its owner gave it.
    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) setDefault(true);
    else if ((style & BS_TYPEMASK) == BS_PUSHBUTTON) setDefault(false);
    if (redraw) update();
}

// Returns whether the button was disabled before, not whether the call succeeded.
BOOL CButton::EnableWindow(BOOL enable) {
    bool wasDisabled = !isEnabled();
    setEnabled(enable);
    return wasDisabled;
}

BOOL CButton::ShowWindow(int command) {
    bool wasVisible = isVisible();
    setVisible(command != SW_HIDE);
    return wasVisible;
}

void CButton::SetFont(const QFont& font, BOOL redraw) {
    setFont(font);
    if (redraw) update();
}

UINT CButton::CurrentItemState() const {
    UINT state = 0;
    if (isDown()) state |= ODS_SELECTED;
    if (hasFocus()) state |= ODS_FOCUS;
    if (!isEnabled()) state |= ODS_DISABLED;
    if (isDefault()) state |= ODS_DEFAULT;
    return state;
}

void CButton::paintEvent(QPaintEvent* event) {
    if ((m_style & BS_TYPEMASK) != BS_OWNERDRAW) {
        QPushButton::paintEvent(event);
        return;
    }
    // The painter and the CDC live only for this call, so DrawItem must not keep the item or its
    // context.
    QPainter painter(this);
    CDC dc(&painter);
    DRAWITEMSTRUCT item{GetDlgCtrlID(), CurrentItemState(), this, &dc, GetClientRect()};
    DrawItem(&item);
}

void CButton::OnMouseMove(UINT, CPoint) {}

void CButton::OnEnable(BOOL enable) {
    // A disabled button hands the focus on to the next tab stop, or to its parent when it has none.
    if (enable || !hasFocus()) return;
    QWidget* next = nextInFocusChain();
    // The focus chain is a ring, so the walk ends back at this button when no other can take the
    // focus.
    while (next && next != this && !(next->isEnabled() && next->isVisible() && (next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    if (next && next != this) next->setFocus(Qt::TabFocusReason);
    else if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
}

void CButton::OnActivate(BOOL) {}

void CButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    UINT flags = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? MK_LBUTTON : 0;
    OnMouseMove(flags, CPoint(event->position().toPoint()));
}

void CButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    OnMouseLeave();
}

void CButton::mouseMoveEvent(QMouseEvent* event) {
    QPushButton::mouseMoveEvent(event);
    OnMouseMove(MouseFlagsFromQt(event), CPoint(event->position().toPoint()));
}

void CButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    OnKillFocus();
}

void CButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) OnEnable(isEnabled());
    else if (event->type() == QEvent::ActivationChange) OnActivate(isActiveWindow());
}
