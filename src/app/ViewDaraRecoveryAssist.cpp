/*
 * Builds a scrolling column of six tips and eleven links, and turns each link click into a call on
 * the scan-button view or an opened page. Four tables describe the arrangements, and ApplyLayout
 * turns one of them into widget geometry, captions and a content height. Showing the pane only
 * sets a flag; a running timer sees it and applies the default arrangement. Scrolling moves the
 * child widgets themselves, so m_scrollPosition and their y coordinates must change together,
 * which ScrollTo does. Content height, pane height and scroll bar visibility feed one another,
 * hence the fixed order of measuring, updating the bar and fitting the widths.
 */
#include "app/ViewDaraRecoveryAssist.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/RecoveryDialogs.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/WebSite.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "platform/qt/CDC.h"
#include "platform/qt/UrlOpener.h"

namespace {
// An entry's index in kLinks is also its index in m_links: OnCreate fills the array in table order
// and Link() searches by it, so the table and the array must keep the same length and order.
struct LinkSpec {
    UINT id;
    int captionSlot;  // -1: the fixed caption
    const char* caption;
    UINT icon;
    COLORREF colour;
};

// In declaration order.
const LinkSpec kLinks[11] = {
    {1515, 146, "Fast Scan", 367, RGB(98, 62, 188)},
    {1516, 145, "Full Scan", 368, RGB(10, 87, 195)},
    {1518, 142, "Disk Deep Scan", 372, RGB(216, 85, 43)},
    {1517, 143, "Volume Deep Scan", 370, RGB(2, 162, 2)},
    {1521, -1, "Change search filter and try again", 376, RGB(98, 62, 188)},
    {1520, -1, "Copy Disk", 576, RGB(161, 1, 167)},
    {1519, -1, "Partition Recovery", 575, RGB(27, 160, 225)},
    {1524, 141, "What is Deep Scan?", 375, RGB(2, 162, 2)},
    {1523, 140, "How to look for another file type?", 375, RGB(10, 87, 195)},
    {1522, -1, "Why you can not see original file names?", 375, RGB(98, 62, 188)},
    {1526, -1, "FEED BACK", 374, RGB(46, 136, 240)},
};

// The sign is tested first, so slot -1 goes to the fallback without indexing UiText. A null entry
// in UiText takes the fallback as well.
QString SlotText(int slot, const char* fallback) {
    return slot >= 0 && UiText[slot] ? QString(UiText[slot]) : QString(fallback);
}

QColor PaneBackground(int skin) {
    switch (skin) {
    case 2: return QColor(59, 109, 162);
    case 4: case 6: return QColor(69, 68, 79);
    case 7: return QColor(97, 139, 197);
    case 9: return QColor(222, 236, 245);
    default: return QColor(250, 250, 250);
    }
}

}  // namespace

// A layout names each of the 17 windows once, either in the column or among the collapsed ones. A
// window left out of both would keep the geometry of the arrangement before it. In a row, tip 0
// marks a link row.
struct CViewDaraRecoveryAssist::Layout {
    // One row of the column: a tip (number 1 to 6) or a link (id), its text slot (-1: none; for a
    // link its caption), its gap above and its height.
    struct ColumnRow {
        int tip;
        UINT link;
        int textSlot;
        int gap, height;
    };
    std::vector<ColumnRow> column;
    std::vector<UINT> collapsedLinks;
    std::vector<int> collapsedTips;
    bool emptyTip5;
};

namespace {
// Worked through ApplyLayout: tip 6 spans y 27 to 84, link 1515 starts 3 lower at 87 and ends at
// 127, tip 5 starts at 137, and so on until tip 1 ends at 746. With the gap of 10 below, the
// content height is 756.
const CViewDaraRecoveryAssist::Layout kDefaultLayout{
    {{6, 0, 133, 0, 57}, {0, 1515, -1, 3, 40}, {5, 0, 132, 10, 90}, {0, 1516, -1, 3, 40}, {4, 0, 131, 10, 80},
     {0, 1519, -1, 3, 40}, {3, 0, 130, 10, 60}, {0, 1520, -1, 3, 40}, {2, 0, 138, 10, 80}, {0, 1526, -1, 20, 40},
     {1, 0, 129, 10, 70}},
    {1517, 1518, 1521, 1522, 1523, 1524},
    {},
    false};
const CViewDaraRecoveryAssist::Layout kFastScanLayout{
    {{6, 0, 125, 0, 97}, {0, 1516, -1, 5, 40}, {2, 0, 138, 10, 80}, {0, 1526, -1, 20, 40}, {1, 0, 129, 10, 70}},
    {1515, 1517, 1518, 1519, 1520, 1521, 1522, 1523, 1524},
    {3, 4, 5},
    true};
// Slot 144 on link 1516 is more than a caption: OnFullScanLink compares the link's text with that
// slot to decide whether to ask for a search filter first.
const CViewDaraRecoveryAssist::Layout kFullScanLayout{
    {{6, 0, 128, 0, 97}, {0, 1518, -1, 3, 40}, {0, 1517, -1, 5, 40}, {0, 1524, -1, 3, 40}, {5, 0, 127, 10, 50},
     {0, 1516, 144, 5, 40}, {2, 0, 138, 10, 80}, {0, 1526, -1, 20, 40}, {1, 0, 129, 10, 70}},
    {1515, 1519, 1520, 1521, 1522, 1523},
    {3, 4},
    false};
const CViewDaraRecoveryAssist::Layout kDeepScanLayout{
    {{6, 0, 126, 0, 57}, {0, 1523, -1, 3, 40}, {0, 1522, -1, 3, 40}, {0, 1524, -1, 3, 40}, {5, 0, 135, 10, 160},
     {0, 1521, -1, 3, 40}, {2, 0, 138, 10, 80}, {0, 1526, -1, 20, 40}, {1, 0, 129, 10, 70}},
    {1515, 1516, 1517, 1518, 1519, 1520},
    {3, 4},
    false};
}  // namespace

CViewDaraRecoveryAssist::CViewDaraRecoveryAssist(QWidget* parent, const QRect& rect)
    : QWidget(parent), m_scrollBar(Qt::Vertical, this) {
    // The geometry comes first because OnCreate derives the provisional rectangle from width().
    setGeometry(rect);
    OnCreate();
}

// Gives null for an id that kLinks lacks. ApplyLayout uses the result without a test, so the ids
// in the layout tables must all be in kLinks.
CBtnSTAst* CViewDaraRecoveryAssist::Link(UINT id) {
    for (size_t i = 0; i < m_links.size(); ++i)
        if (kLinks[i].id == id) return m_links[i];
    return nullptr;
}

int CViewDaraRecoveryAssist::OnCreate() {
    m_linkFont = GdiFont("Arial", 15, FW_LIGHT);
    // Only a placeholder until ApplyLayout sets the real geometry. The max keeps the right edge
    // from falling left of the left edge in a pane narrower than 20.
    const CRect provisional(10, 10, std::max(10, width() - 10), 30);
    for (size_t i = 0; i < m_links.size(); ++i) {
        auto* link = new CBtnSTAst(this);
        link->Create(SlotText(kLinks[i].captionSlot, kLinks[i].caption), WS_CHILD | WS_VISIBLE, provisional, this,
                     kLinks[i].id);
        link->SetIcon(kLinks[i].icon, 0);
        link->SetAlign(0, FALSE);
        link->SetDrawBorder(FALSE, FALSE);
        link->SetFont(m_linkFont, FALSE);
        link->SetColors(kLinks[i].colour, kLinks[i].colour);
        link->SetBtnCursor(146, FALSE);
        const UINT id = kLinks[i].id;
        QObject::connect(link, &QAbstractButton::clicked, this, [this, id] { OnLink(id); });
        m_links[i] = link;
    }
    // Index 0 is tip 1 and index 5 is tip 6. These are the same slots that kDefaultLayout gives
    // the tips.
    const int tipSlots[6] = {129, 138, 130, 131, 132, 133};
    for (size_t i = 0; i < m_tips.size(); ++i) {
        auto* tip = new CBtnSTStatic(this);
        tip->Create(SlotText(tipSlots[i], ""), WS_CHILD | WS_VISIBLE, provisional, this, 0);
        tip->SetDrawBorder(FALSE, FALSE);
        tip->SetFont(m_linkFont, FALSE);
        tip->setEnabled(false);
        m_tips[i] = tip;
    }
    for (CBtnSTAst* link : m_links) link->setEnabled(true);
    // actionTriggered reports what the user does with the bar, not a setValue from code, so
    // ScrollTo can set the bar without coming back here.
    QObject::connect(&m_scrollBar, &QAbstractSlider::actionTriggered, this, [this](int action) { OnVScroll(action); });
    m_scrollPosition = 0;
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // The timer is not stopped after the first layout, since any later show sets the flag again.
    m_timer.start(10);
    return 0;
}

// Every show event, not just the first, brings back the default arrangement at the next tick,
// scrolled to the top, whichever scan arrangement was there before.
void CViewDaraRecoveryAssist::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_showPending = true;
}

void CViewDaraRecoveryAssist::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int barWidth = m_scrollBar.sizeHint().width();
    m_scrollBar.setGeometry(width() - barWidth, 0, barWidth, height());
    // Must be set before UpdateScrollBar, because ScrollRange subtracts it from the content
    // height.
    m_clientHeight = height();
    UpdateScrollBar();
    FitColumnWidth();
}

void CViewDaraRecoveryAssist::UpdateScrollBar() {
    const int range = ScrollRange();
    m_scrollBar.blockSignals(true);
    m_scrollBar.setRange(0, range);
    m_scrollBar.setPageStep(std::max(1, m_clientHeight));
    m_scrollBar.setSingleStep(kLineStep);
    m_scrollBar.blockSignals(false);
    // ClientWidth depends on this visibility, so callers run FitColumnWidth after this method, not
    // before.
    m_scrollBar.setVisible(range > 0);
    // A shrinking range pulls the column back. With content 756 and a pane growing from 500 to
    // 700, the range falls from 256 to 56; a position of 100 becomes 56 and the column moves down
    // by 44.
    ScrollTo(std::min(m_scrollPosition, range));
}

void CViewDaraRecoveryAssist::FitColumnWidth() {
    // The 6 is the margin of 3 on each side that ApplyLayout uses. Collapsed windows are skipped
    // below, so they stay empty.
    const int width = std::max(0, ClientWidth() - 6);
    for (QWidget* window : ColumnWindows())
        if (!window->geometry().isEmpty()) window->resize(width, window->height());
}

std::array<QWidget*, 17> CViewDaraRecoveryAssist::ColumnWindows() const {
    std::array<QWidget*, 17> windows{};
    std::copy(m_tips.begin(), m_tips.end(), windows.begin());
    std::copy(m_links.begin(), m_links.end(), windows.begin() + m_tips.size());
    return windows;
}

void CViewDaraRecoveryAssist::ScrollTo(int position) {
    // Widgets move by the difference and not to absolute places, so a position changed anywhere
    // else would leave the column permanently shifted. Callers pass a position already within the
    // range.
    const int delta = position - m_scrollPosition;
    m_scrollPosition = position;
    m_scrollBar.blockSignals(true);
    m_scrollBar.setValue(position);
    m_scrollBar.blockSignals(false);
    if (delta == 0) return;
    // Move the column, not the scroll bar.
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget != &m_scrollBar) widget->move(widget->x(), widget->y() - delta);
    }
    update();
}

// Qt emits the action after moving the slider position but before taking it over as the value, so
// the position set here replaces Qt's own step. With a pane of 500 a page is 480; from 100 in a
// range of 256 that gives 580, clamped to 256.
void CViewDaraRecoveryAssist::OnVScroll(int action) {
    const int range = ScrollRange();
    int position = m_scrollPosition;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: position -= kLineStep; break;
    case QAbstractSlider::SliderSingleStepAdd: position += kLineStep; break;
    case QAbstractSlider::SliderPageStepSub: position -= PageStep(); break;
    case QAbstractSlider::SliderPageStepAdd: position += PageStep(); break;
    case QAbstractSlider::SliderMove: ScrollTo(m_scrollBar.sliderPosition()); return;
    default: m_scrollBar.setSliderPosition(m_scrollPosition); return;  // top, bottom: ignored
    }
    position = std::clamp(position, 0, range);
    m_scrollBar.setSliderPosition(position);
    ScrollTo(position);
}

void CViewDaraRecoveryAssist::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_contentHeight < m_clientHeight) return;
    m_dragging = true;
    m_lastDragPoint = event->position().toPoint();
    // The grab keeps the moves and the release coming here when the pointer leaves the pane;
    // mouseReleaseEvent gives it back.
    grabMouse(Qt::ClosedHandCursor);
}

void CViewDaraRecoveryAssist::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    const QPoint point = event->position().toPoint();
    // The column follows the pointer: a move from y 200 to 180 adds 20 to the position. The last
    // point is updated even when the clamp holds the column, so reversing the drag at an end takes
    // effect at once.
    const int position = std::clamp(m_scrollPosition + (m_lastDragPoint.y() - point.y()), 0, ScrollRange());
    m_lastDragPoint = point;
    ScrollTo(position);
}

void CViewDaraRecoveryAssist::mouseReleaseEvent(QMouseEvent*) {
    if (!m_dragging) return;
    m_dragging = false;
    releaseMouse();
}

void CViewDaraRecoveryAssist::OnTimer() {
    if (!m_showPending) return;
    m_showPending = false;
    LayoutPanel();
}

void CViewDaraRecoveryAssist::LayoutPanel() { ApplyLayout(kDefaultLayout); }
void CViewDaraRecoveryAssist::LayoutLinks() { ApplyLayout(kFastScanLayout); }
void CViewDaraRecoveryAssist::LayoutFullScanLinks() { ApplyLayout(kFullScanLayout); }
void CViewDaraRecoveryAssist::LayoutDeepScanLinks() { ApplyLayout(kDeepScanLayout); }

void CViewDaraRecoveryAssist::ApplyLayout(const Layout& layout) {
    // The rows below are placed in unscrolled coordinates, so the position must be 0 before they
    // are set.
    ScrollTo(0);
    HideLinks();
    // Takes back a "New Scan" caption from the Full Scan arrangement; a row with its own text slot
    // can set it again further down.
    Link(1516)->setText(SlotText(145, "Full Scan"));
    for (UINT id : layout.collapsedLinks) Link(id)->setGeometry(0, 0, 0, 0);
    for (int tip : layout.collapsedTips) Tip(tip)->setGeometry(0, 0, 0, 0);
    if (layout.emptyTip5) Tip(5)->setText("");
    const int left = 3, right = ClientWidth() - 3;
    int top = 27;
    bool first = true;
    for (const Layout::ColumnRow& row : layout.column) {
        QAbstractButton* window = row.tip ? static_cast<QAbstractButton*>(Tip(row.tip)) : Link(row.link);
        // The gap of the first row is ignored, so the column starts at 27 in every arrangement.
        if (!first) top += row.gap;
        first = false;
        window->setGeometry(left, top, std::max(0, right - left), row.height);
        // Slot -1 leaves the text the window already has.
        if (row.textSlot >= 0) window->setText(SlotText(row.textSlot, row.link == 1516 ? "New Scan" : ""));
        top += row.height;
    }
    Tip(3)->setText(SlotText(130, ""));
    Tip(4)->setText(SlotText(131, ""));
    // Windows the layout leaves where they were count too: they stay visible there.
    int bottom = 0;
    for (QWidget* window : ColumnWindows())
        if (!window->geometry().isEmpty()) bottom = std::max(bottom, window->geometry().bottom() + 1);
    m_contentHeight = bottom + 10;
    // The rows were placed with the bar's former visibility. The bar is settled first and the
    // widths are then fitted to what it leaves free.
    UpdateScrollBar();
    FitColumnWidth();
    ShowLinks();
}

void CViewDaraRecoveryAssist::ShowLinks() {
    for (CBtnSTStatic* tip : m_tips) tip->show();
    for (CBtnSTAst* link : m_links) link->show();
    update();
}

void CViewDaraRecoveryAssist::HideLinks() {
    for (CBtnSTStatic* tip : m_tips) tip->hide();
    for (CBtnSTAst* link : m_links) link->hide();
}

// The tips follow too: OnCreate starts them disabled, but EnableLinks enables them along with the
// links.
void CViewDaraRecoveryAssist::SetAllEnabled(bool enabled) {
    for (CBtnSTStatic* tip : m_tips) tip->setEnabled(enabled);
    for (CBtnSTAst* link : m_links) link->setEnabled(enabled);
}

void CViewDaraRecoveryAssist::SetScanButtonView(CViewDaraRecoveryTopButton* view) { m_scanButtons = view; }

void CViewDaraRecoveryAssist::OnLink(UINT id) {
    // The QPointer reads as null once the view is destroyed. The scan links then do nothing, while
    // the links that open pages still work.
    CViewDaraRecoveryTopButton* view = m_scanButtons;
    switch (id) {
    case 1515: if (view) view->DoFastScan(); break;
    case 1516: OnFullScanLink(); break;
    case 1517: if (view) view->DoVolumeDeepScan(); break;
    case 1518: if (view) view->DoDiskDeepScan(); break;
    case 1519: if (view) view->DoPartitionRecovery(); break;
    case 1520: if (view) view->DoBackupDisk(); break;
    case 1521:
        // The default arrangement returns before the scan starts, so what the scan does to the
        // pane afterwards is not overwritten by this call.
        LayoutPanel();
        if (view) view->DoFastScan();
        break;
    case 1522:
    case 1524: OpenUrl(QString::fromStdString(WebSitePage("manual.htm"))); break;
    case 1523: OpenUrl(kSupportMailLink); break;
    case 1526: OpenUrl(QString::fromStdString(WebSitePage("sendfeedback.html"))); break;
    default: break;
    }
}

// After a Full Scan the link reads "New Scan": the user sets the search filter first, and the
// scan starts whatever the dialog's answer. The dialog opens on the last Full Scan's filter, and
// the range dialog opens on the filter it ends with: after OK the one set, after the close box the
// one that was shown.
void CViewDaraRecoveryAssist::OnFullScanLink() {
    // Both sides come from SlotText with slot 144, so the test holds whatever text that slot
    // carries.
    const bool newScan = Link(1516)->text() == SlotText(144, "New Scan");
    SearchFilter filter = m_scanButtons ? m_scanButtons->LastFullScanFilter() : SearchFilter();
    if (newScan)
        if (const auto run = RecoveryDialogs().runSearchFilter) run(nullptr, &filter);
    // Tested after the dialog and not only before it, since the view can be destroyed while the
    // dialog is open.
    if (!m_scanButtons) return;
    if (newScan) m_scanButtons->DoFullScanWithSearchFilter(filter);
    else m_scanButtons->DoFullScan();
}

void CViewDaraRecoveryAssist::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PaneBackground(g_skinIndex));
}
