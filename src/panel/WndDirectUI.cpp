/*
 * Draws and operates a bar of collapsible groups of command links, painted off screen and scrolled
 * by a child scroll bar. The window owns its groups, which receive pointers to its image list and
 * draw style. Changes to the content ask for a repaint, and paintEvent measures the groups, stacks
 * them and settles whether the scroll bar is needed. Mouse moves pick a hot caption band or a hot
 * line, and presses and releases act on that choice, so hit-testing happens in one place. Hot
 * pointers must be cleared before the group behind them is deleted.
 */
#include "panel/WndDirectUI.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QPainter>

#include <algorithm>
#include <cassert>
#include <memory>

#include "panel/memdc_sidebar.h"
#include "platform/qt/Menu.h"
#include "platform/qt/Resources.h"
#include "platform/qt/ToolBar.h"
#include "platform/qt/WindowClass.h"

namespace {

constexpr COLORREF kStyle3Back = 0x00F8F7F6;
constexpr int kGroupMargin = 10;
constexpr UINT kImageToolbarId = 42;

// One page click moves by nine eighths of a menu's height, not by the visible page: a height of 24
// gives 24 * 9 / 8 = 27 pixels.
int PageStep() { return MulDiv(GetSystemMetrics(SM_CYMENU), 9, 8); }

}  // namespace

CWndDirectUI::CWndDirectUI() : CWindowStyle(WS_CHILD | WS_VISIBLE) {
    std::optional<QCursor> hand = LoadResourceCursor(146);
    assert(hand && "cursor resource 146");
    m_hHandCursor = hand.value_or(QCursor(Qt::PointingHandCursor));
    m_images.Create(1, 1, 0, 1, 1);
    m_bitmap.CreateBitmap(1, 1);
    RegisterWindowClass("WndDirectUI");
    SetWindowClass(this, "WndDirectUI");
    setAttribute(Qt::WA_OpaquePaintEvent);  // no erasing behind the off-screen picture
    // Without tracking, moves arrive only while a button is held, and nothing would turn hot under
    // a free mouse.
    setMouseTracking(true);
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->hide();
    m_pScroll->setFocusPolicy(Qt::NoFocus);
    m_pScroll->setSingleStep(1);
    // Qt emits this before the new position reaches value(), so OnVScroll still sees the old value
    // and can replace Qt's step by its own.
    connect(m_pScroll, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnVScroll(kSbLineUp, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: OnVScroll(kSbLineDown, 0); break;
        case QAbstractSlider::SliderPageStepSub: OnVScroll(kSbPageUp, 0); break;
        case QAbstractSlider::SliderPageStepAdd: OnVScroll(kSbPageDown, 0); break;
        case QAbstractSlider::SliderToMinimum: OnVScroll(kSbTop, 0); break;
        case QAbstractSlider::SliderToMaximum: OnVScroll(kSbBottom, 0); break;
        case QAbstractSlider::SliderMove: OnVScroll(kSbThumbTrack, m_pScroll->sliderPosition()); break;
        default: break;
        }
    });
}

CWndDirectUI::~CWndDirectUI() {
    RemoveAllGroups();
    m_images.DeleteImageList();
    m_bitmap.DeleteObject();
}

BOOL CWndDirectUI::Create(const RECT& rect, QWidget* parent, UINT id) {
    CreateChild(this, parent, rect, id, WS_CHILD | WS_VISIBLE, [] {});
    return TRUE;
}

void CWndDirectUI::Redraw() { update(); }

// ---- Groups --------------------------------------------------------------------------------------

int CWndDirectUI::AddGroup(const QString& caption) {
    // The group gets the addresses of m_images and m_nDrawStyle, not copies, so it can follow
    // later changes to either.
    m_groups.push_back(new CDirectUIGroup(caption, &m_images, &m_nDrawStyle));
    Redraw();
    return GetGroupCount() - 1;
}

void CWndDirectUI::DeleteGroup(CDirectUIGroup* group) {
    // The mouse may rest on the group or one of its lines: forget them before they go.
    if (m_pHotGroup == group) m_pHotGroup = nullptr;
    if (group->Owns(m_pHotItem)) m_pHotItem = nullptr;
    delete group;
}

// Later groups move down one index: removing 1 of 0, 1, 2 turns the old 2 into 1, so callers must
// not keep indexes across this call.
BOOL CWndDirectUI::RemoveGroup(int index) {
    CDirectUIGroup* group = GetGroup(index);
    if (!group) return FALSE;
    m_groups.erase(m_groups.begin() + index);
    DeleteGroup(group);
    // The deleted group may have been the hot one, and its cursor would otherwise stay until the
    // next mouse move.
    UpdateCursor();
    Redraw();
    return TRUE;
}

void CWndDirectUI::RemoveAllGroups() {
    m_pHotItem = nullptr;
    m_pHotGroup = nullptr;
    std::vector<CDirectUIGroup*> groups;
    // The list is emptied before the deletes, so m_groups never holds a pointer to a group deleted
    // here.
    groups.swap(m_groups);
    for (CDirectUIGroup* group : groups) delete group;
}

CDirectUIGroup* CWndDirectUI::GetGroup(int index) const {
    return index >= 0 && index < GetGroupCount() ? m_groups[size_t(index)] : nullptr;
}

QString CWndDirectUI::GetGroupCaption(int index) const {
    CDirectUIGroup* group = GetGroup(index);
    return group ? group->GetCaption() : QString();
}

BOOL CWndDirectUI::SetGroupCaption(int index, const QString& caption) {
    CDirectUIGroup* group = GetGroup(index);
    if (!group) return FALSE;
    group->SetCaption(caption);
    Redraw();
    return TRUE;
}

BOOL CWndDirectUI::SetGroupExpanded(int index, BOOL expand) {
    CDirectUIGroup* group = GetGroup(index);
    if (!group) return FALSE;
    if (group->SetExpanded(expand)) Redraw();
    return TRUE;
}

// On TRUE the group has taken the item; on FALSE it still belongs to the caller.
BOOL CWndDirectUI::AddItem(int group, CDirectUIItem* item) {
    CDirectUIGroup* target = GetGroup(group);
    if (!target || !item) return FALSE;
    target->AddItem(item);
    Redraw();
    return TRUE;
}

BOOL CWndDirectUI::AddLinkItem(int group, const QString& caption, int commandId) {
    auto item = std::make_unique<CDirectUIItem>(caption, commandId, -1);
    if (!AddItem(group, item.get())) return FALSE;
    // Given up only after the group accepted it; on the early return above the unique_ptr deletes
    // it.
    item.release();
    return TRUE;
}

void CWndDirectUI::EnableCommand(int commandId, BOOL enable) {
    BOOL changed = FALSE;
    // |= rather than || so that every group is told, even after the first one reports a change.
    for (CDirectUIGroup* group : m_groups) changed |= group->EnableCommand(commandId, enable);
    if (changed) Redraw();
}

BOOL CWndDirectUI::SetDrawStyle(int style) {
    m_nDrawStyle = style;
    for (CDirectUIGroup* group : m_groups) {
        // Style 2 opens all groups; the other styles keep each group's state but mark it to be
        // measured again.
        if (style == 2) group->SetExpanded(TRUE);
        else group->SetNeedsMeasuring();
    }
    Redraw();
    return TRUE;
}

// Old groups go before the menu is looked up, so a missing menu leaves the bar without groups.
BOOL CWndDirectUI::LoadFromMenu(UINT menuId) {
    RemoveAllGroups();
    std::unique_ptr<QMenu> menu = LoadMenuResource(menuId);
    if (!menu) return FALSE;
    const QList<QAction*> popups = menu->actions();
    for (int i = 0; i < popups.size() && popups[i]->menu(); ++i) {
        auto* group = new CDirectUIGroup(popups[i]->text(), &m_images, &m_nDrawStyle);
        const QList<QAction*> items = popups[i]->menu()->actions();
        // A separator has no text: a pop-up's links end at its first one.
        for (int j = 0; j < items.size() && !items[j]->text().isEmpty(); ++j)
            group->AddItem(new CDirectUIItem(items[j]->text(), int(MenuCommandId(items[j])), -1));
        m_groups.push_back(group);
    }
    Redraw();
    return TRUE;
}

BOOL CWndDirectUI::LoadImages(UINT toolbarId, int bitmapId, UINT flags, COLORREF mask, int width) {
    CToolBar toolbar;  // hidden, gone on return
    if (!toolbar.Create(this, WS_CHILD, kImageToolbarId) || !toolbar.LoadToolBar(toolbarId)) return FALSE;
    m_images.DeleteImageList();
    if (bitmapId == -1) {
        // The toolbar's own images, masked by the button face its bitmap was mapped to.
        const CSize size = toolbar.GetImageSize();
        if (!m_images.Create(size.cx, size.cy, ILC_COLOR24 | ILC_MASK, toolbar.GetCount(), 0)) return FALSE;
        if (m_images.Add(&toolbar.GetStrip(), GetSysColor(COLOR_BTNFACE)) < 0) return FALSE;
    } else {
        CBitmap bitmap;
        // The width test also guards the division below. A bitmap 160 wide with width 16 makes 160
        // / 16 = 10 images.
        if (width <= 0 || !bitmap.LoadBitmap(UINT(bitmapId))) return FALSE;
        const CSize size = bitmap.GetSize();
        if (!m_images.Create(width, size.cy, flags | ILC_MASK, size.cx / width, 0)) return FALSE;
        if (m_images.Add(&bitmap, mask) < 0) return FALSE;
    }
    for (CDirectUIGroup* group : m_groups) group->UpdateImages(&toolbar);
    Redraw();
    return TRUE;
}

// ---- Painting ------------------------------------------------------------------------------------

int CWndDirectUI::GetScrollOffset() const { return HasScrollBar() ? m_pScroll->value() : 0; }

void CWndDirectUI::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC paintDC(&painter);
    CRect r(0, 0, width(), height());
    const int offset = GetScrollOffset();
    if (HasScrollBar()) r.right -= GetSystemMetrics(SM_CXHTHUMB);
    // The rectangle is in content coordinates: a view 300 high scrolled by 40 reaches down to 340,
    // and Height() - offset gives 300 back.
    r.bottom += offset;

    int lastBottom = 0;
    {
        CMemDCSideBar mem(&paintDC, &r);
        const int saved = mem.SaveDC();
        painter.translate(0, -offset);  // the content drawn from y = 0 shows scrolled by the offset

        // Stays null unless style 4 manages to open a theme; a style 4 bar without one gets the
        // lightened highlight fill, as do the remaining styles.
        HTHEME theme = nullptr;
        if (m_nDrawStyle == 2) {
            mem.FillSolidRect(r, GetSysColor(COLOR_WINDOW));
        } else if (m_nDrawStyle == 3) {
            mem.FillSolidRect(r, kStyle3Back);
        } else if (m_nDrawStyle == 4 && g_xpStyle.IsAppThemed() &&
                   (theme = g_xpStyle.OpenThemeData(static_cast<QWidget*>(this), u"EXPLORERBAR")) != nullptr) {
            g_xpStyle.DrawThemeBackground(theme, &mem, 1, 0, &r, nullptr);
        } else {
            mem.FillSolidRect(r, LightenColour(GetSysColor(COLOR_HIGHLIGHT), 0.4));
        }
        if (m_nDrawStyle == 3) {
            // The scratch DC holds the bar's bitmap while the groups are drawn.
            CDC scratch;
            scratch.CreateCompatibleDC(&mem);
            scratch.SelectObject(&m_bitmap);
        }

        for (CDirectUIGroup* group : m_groups) {
            // Called at every paint, before GetHeight is read, since the next group's top follows
            // from this one's bottom.
            group->RecalcHeight(&mem, theme);
            const int top = lastBottom + kGroupMargin;
            lastBottom = top + group->GetHeight();
            group->Draw(&mem, CRect(kGroupMargin, top, r.right - kGroupMargin, lastBottom), theme, offset, this);
        }
        if (theme) g_xpStyle.CloseThemeData(theme);
        mem.RestoreDC(saved);
    }

    // With a visible height of 300 and groups ending at 350, 300 < 350 + 10 calls for the bar, and
    // the upper limit below becomes 350 + 10 - 300 + 1 = 61.
    const bool needed = r.Height() - offset < lastBottom + kGroupMargin;
    if (needed != HasScrollBar()) {
        ShowScrollBar(needed);
        // Showing or hiding the bar changes the width left for the groups, so the picture just
        // drawn is out of date.
        update();
    }
    if (needed) {
        const int page = r.Height() - offset;
        const int limit = std::max(0, lastBottom + kGroupMargin - page + 1);
        m_pScroll->setPageStep(page);
        m_pScroll->setRange(0, limit);
    }
}

void CWndDirectUI::ShowScrollBar(bool show) {
    if (show) m_style |= WS_VSCROLL;
    else m_style &= ~WS_VSCROLL;
    if (!show) m_pScroll->setValue(0);
    PlaceScrollBar();
    m_pScroll->setVisible(show);
}

void CWndDirectUI::PlaceScrollBar() {
    const int bar = GetSystemMetrics(SM_CXHTHUMB);
    m_pScroll->setGeometry(width() - bar, 0, bar, height());
}

void CWndDirectUI::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceScrollBar();
    update();
}

void CWndDirectUI::OnVScroll(UINT code, int position) {
    const int current = m_pScroll->value();
    int next = current;
    switch (code) {
    case kSbLineUp: next = current - 1; break;
    case kSbLineDown: next = current + 1; break;
    case kSbPageUp: next = current - PageStep(); break;
    case kSbPageDown: next = current + PageStep(); break;
    case kSbThumbPosition:
    case kSbThumbTrack: next = position; break;
    case kSbTop: next = 0; break;
    case kSbBottom: next = m_pScroll->maximum(); break;
    case kSbEndScroll: return;
    default: return;
    }
    // update() only queues the paint, so the new value set below is the one drawn.
    Redraw();
    next = std::clamp(next, m_pScroll->minimum(), m_pScroll->maximum());
    // The slider position must be set too: Qt copies it into value() once the actionTriggered
    // handler returns, which would undo setValue alone.
    m_pScroll->setSliderPosition(next);
    m_pScroll->setValue(next);
}

LRESULT CWndDirectUI::OnThemeChanged() {
    Redraw();
    return 0;
}

// ---- Mouse ---------------------------------------------------------------------------------------

void CWndDirectUI::OnMouseMove(CPoint point) {
    const int offset = GetScrollOffset();
    // Hit tests use content coordinates, while the item handlers get the window point and the
    // offset separately.
    CPoint content(point.x, point.y + offset);
    CDirectUIGroup* hotGroup = nullptr;
    CDirectUIItem* hotItem = nullptr;
    // Bands and lines are drawn in style 3 only; in the other styles their rectangles are those of
    // an older picture, and nothing shown is there to hit.
    for (CDirectUIGroup* group : m_nDrawStyle == 3 ? m_groups : std::vector<CDirectUIGroup*>()) {
        // The band is tried before the group's lines, and either hit ends the search, so one move
        // never makes both a band and a line hot.
        if (group->HitTestButton(content)) {
            hotGroup = group;
            break;
        }
        if ((hotItem = group->HitTestItem(content)) != nullptr) break;
    }
    // The item under the mouse is tracked whether or not the hot band changes too, so that a link
    // left for a caption band is not still hot (and clicked) there.
    if (hotItem != m_pHotItem) {
        int repaint = 0;
        if (m_pHotItem) repaint |= m_pHotItem->OnMouseLeave(point, 0, offset);
        if (hotItem) repaint |= hotItem->OnMouseEnter(point, 0, offset);
        m_pHotItem = hotItem;
        if (repaint) Redraw();
    }
    if (hotGroup != m_pHotGroup) {
        if (m_pHotGroup) m_pHotGroup->SetHot(false);
        m_pHotGroup = hotGroup;
        if (m_pHotGroup) m_pHotGroup->SetHot(true);
        update();
    }
    UpdateCursor();
}

// A line disabled while the mouse rests on it stays hot until the mouse moves; it takes no click.
bool CWndDirectUI::HotEnabledItem() const { return m_pHotItem && !m_pHotItem->IsDisabled(); }

void CWndDirectUI::UpdateCursor() {
    // An item's own cursor wins over the band's hand; with neither, unsetCursor returns to the
    // parent's.
    if (m_pHotItem) setCursor(m_pHotItem->GetCursor());
    else if (m_pHotGroup) setCursor(m_hHandCursor);
    else unsetCursor();
}

void CWndDirectUI::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(CPoint(event->position().toPoint()));
}

void CWndDirectUI::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A double click must not toggle a band twice and so appear to do nothing.
    if (IsSecondPress(event)) return;
    const CPoint point(event->position().toPoint());
    if (m_pHotGroup) {
        m_pHotGroup->Toggle();
        update();
    }
    if (HotEnabledItem() && m_pHotItem->OnButtonDown(point, 0, GetScrollOffset())) Redraw();
}

// Treats a press close in time and place to the last one as the second of a double click. With an
// interval of 400 ms, presses on one spot at 1000, 1200 and 1300 give false, true, false: the
// second resets the time to -1, so the third starts afresh.
bool CWndDirectUI::IsSecondPress(const QMouseEvent* event) {
    const qint64 now = qint64(event->timestamp());
    const QPoint at = event->position().toPoint();
    const bool second = m_lastPressTime >= 0 &&
                        now - m_lastPressTime < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                        (at - m_lastPressAt).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
    m_lastPressTime = second ? -1 : now;  // a third press starts the next pair
    m_lastPressAt = at;
    return second;
}

void CWndDirectUI::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const CPoint point(event->position().toPoint());
    if (HotEnabledItem() && m_pHotItem->OnClick(point, 0, GetScrollOffset())) Redraw();
}
