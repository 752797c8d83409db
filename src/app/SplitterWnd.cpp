#include "app/SplitterWnd.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"

namespace {
// Width of every split bar: the two 2-pixel pane borders and the 3-pixel bar between them.
constexpr int kSplitBarWidth = 7;
const QColor kOuterBar(246, 247, 248), kOuterBackground(250, 250, 250), kPaneFrame(170, 170, 170);

void FixHandle(QSplitter* splitter) {
    // The bar stays where the layout puts it: the mouse cannot move it, and it offers no drag cursor.
    if (splitter->count() < 2) return;
    splitter->handle(1)->setEnabled(false);
    splitter->handle(1)->unsetCursor();
}

void FillBar(QPainter& painter, const QRect& bar, const QColor& colour) { painter.fillRect(bar, colour); }

// Every other pixel white, as a checkerboard: XOR with it inverts half the pixels beneath.
const QBrush& HalftoneBrush() {
    static const QBrush brush = [] {
        QImage pattern(8, 8, QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pattern.setPixel(x, y, (x + y) % 2 ? 0xFFFFFFu : 0u);
        return QBrush(pattern);
    }();
    return brush;
}
}  // namespace

CSplitterBar::CSplitterBar(Qt::Orientation orientation, QSplitter* parent, Painter paint)
    : QSplitterHandle(orientation, parent), m_paint(std::move(paint)) {}

void CSplitterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_paint(painter, rect());
}

CTrackedSplitterBar::CTrackedSplitterBar(CSplitterWnd_2* parent)
    : CSplitterBar(Qt::Horizontal, parent, &CSplitterWnd_2::DrawBar), m_splitter(parent) {}

void CTrackedSplitterBar::mousePressEvent(QMouseEvent* event) {
    // Other buttons are swallowed, during a drag too.
    if (event->button() != Qt::LeftButton || m_tracking) return;
    m_pressOffset = int(event->position().x());
    m_tracking = x();
    m_splitter->OnInvertTracker(m_splitter->TrackerRect(*m_tracking));
    // Escape reaches the bar wherever the focus is.
    grabKeyboard();
}

void CTrackedSplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_tracking) return;
    const int wanted = m_splitter->mapFromGlobal(event->globalPosition().toPoint()).x() - m_pressOffset;
    const int position = closestLegalPosition(wanted);
    if (position == *m_tracking) return;
    m_splitter->OnInvertTracker(m_splitter->TrackerRect(*m_tracking));
    m_tracking = position;
    m_splitter->OnInvertTracker(m_splitter->TrackerRect(position));
}

void CTrackedSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) StopTracking(true);
}

void CTrackedSplitterBar::keyPressEvent(QKeyEvent* event) {
    if (!m_tracking) return CSplitterBar::keyPressEvent(event);
    // Other keys do nothing while the drag holds the keyboard.
    if (event->key() == Qt::Key_Escape) StopTracking(false);
}

void CTrackedSplitterBar::StopTracking(bool apply) {
    if (!m_tracking) return;
    const int position = *m_tracking;
    m_tracking.reset();
    releaseKeyboard();
    m_splitter->OnInvertTracker(m_splitter->TrackerRect(position));
    if (apply && position != x()) moveSplitter(position);
}

CSplitterTracker::CSplitterTracker(QWidget* splitter) : QWidget(splitter->window()), m_splitter(splitter) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void CSplitterTracker::Toggle(const QRect& rect) {
    auto found = std::find(m_inverted.begin(), m_inverted.end(), rect);
    if (found != m_inverted.end()) m_inverted.erase(found);
    else m_inverted.push_back(rect);
    update(rect);
    if (m_inverted.empty()) {
        hide();
    } else if (isHidden()) {
        // Over the panes and bars, which the splitter's own painting cannot reach.
        setGeometry(QRect(m_splitter->mapTo(parentWidget(), QPoint(0, 0)), m_splitter->size()));
        raise();
        show();
    }
}

void CSplitterTracker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const QRect& rect : m_inverted) painter.fillRect(rect, HalftoneBrush());
}

CSplitterWnd_2::CSplitterWnd_2(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(kSplitBarWidth);
}

CSplitterWnd_2::~CSplitterWnd_2() { delete m_tracker; }

QSplitterHandle* CSplitterWnd_2::createHandle() { return new CTrackedSplitterBar(this); }

void CSplitterWnd_2::OnInvertTracker(const QRect& rect) {
    // A splitter that is a window of its own has no window beneath it to paint the tracker in.
    if (rect.isEmpty() || isWindow()) return;
    if (!m_tracker) m_tracker = new CSplitterTracker(this);
    m_tracker->Toggle(rect.adjusted(-1, -1, 1, 1));
}

QRect CSplitterWnd_2::TrackerRect(int x) const { return QRect(x, 0, handleWidth(), height()); }

void CSplitterWnd_2::DrawBar(QPainter& painter, const QRect& bar) {
    painter.fillRect(bar, Qt::white);
    // The panes' frames run along both edges of the bar.
    painter.fillRect(QRect(bar.left(), bar.top(), 1, bar.height()), kPaneFrame);
    painter.fillRect(QRect(bar.right(), bar.top(), 1, bar.height()), kPaneFrame);
    // The grip: three marks above the bar's middle and three below, each three black pixels.
    const int x0 = bar.left() + 2, y0 = bar.height() / 2 - 40;
    painter.setPen(Qt::black);
    for (int d : {3, 13, 23, 63, 73, 83}) {
        painter.drawPoint(x0 + 1, y0 + d);
        painter.drawPoint(x0 + 1, y0 + d - 1);
        painter.drawPoint(x0, y0 + d);
    }
}

void CSplitterWnd_2::SetTreeWidth(int width) {
    m_treeWidth = width;
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
}

void CSplitterWnd_2::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    // The first real size places the bar at the tree's ideal width; later the user's drag holds.
    if (m_laidOut || count() < 2 || event->size().width() <= m_treeWidth) return;
    m_laidOut = true;
    setSizes({m_treeWidth, event->size().width() - m_treeWidth - handleWidth()});
}

CSplitterWnd_3::CSplitterWnd_3(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(kSplitBarWidth);
}

QSplitterHandle* CSplitterWnd_3::createHandle() {
    return new CSplitterBar(orientation(), this, [](QPainter& painter, const QRect& bar) { FillBar(painter, bar, Qt::white); });
}

void CSplitterWnd_3::CreateViews(QSize scanButtons, QSize tree, QSize list) {
    m_pTopButton = new CViewDaraRecoveryTopButton(this, QRect(QPoint(0, 0), scanButtons));
    m_pTopButton->setMinimumHeight(kScanButtonRowHeight);
    addWidget(m_pTopButton);
    m_pInner = new CSplitterWnd_2(this);
    addWidget(m_pInner);
    m_pTree = new CViewDaraRecoveryTree(m_pInner, QRect(QPoint(0, 0), tree));
    m_pList = new CViewDaraRecoveryListTree(m_pInner, QRect(QPoint(0, 0), list));
    m_pInner->addWidget(m_pTree);
    m_pInner->addWidget(m_pList);
    m_pInner->SetTreeWidth(tree.width());
    m_pInner->setSizes({tree.width(), list.width()});
    setSizes({kScanButtonRowHeight, list.height()});
    FixHandle(this);
}

void CSplitterWnd_3::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    // The scan-button row keeps its 136 pixels whatever the frame's size.
    const int height = event->size().height();
    if (height > 40) setSizes({kScanButtonRowHeight, std::max(0, height - kScanButtonRowHeight - handleWidth())});
}

CSplitterWnd_4::CSplitterWnd_4(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(kSplitBarWidth);
}

QSplitterHandle* CSplitterWnd_4::createHandle() {
    return new CSplitterBar(orientation(), this, [](QPainter& painter, const QRect& bar) { FillBar(painter, bar, kOuterBar); });
}

void CSplitterWnd_4::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kOuterBackground);
}

void CSplitterWnd_4::CreateViews() {
    m_bReady = false;
    m_pAssist = new CViewDaraRecoveryAssist(this, QRect(QPoint(0, 0), m_taskLinks));
    m_pAssist->setFixedWidth(m_taskLinks.width());
    addWidget(m_pAssist);
    m_pMiddle = new CSplitterWnd_3(this);
    addWidget(m_pMiddle);
    m_pMiddle->CreateViews(m_scanButtons, m_tree, m_list);
    m_pAssist->SetScanButtonView(m_pMiddle->m_pTopButton);
    setSizes({m_taskLinks.width(), m_scanButtons.width()});
    FixHandle(this);
    m_bReady = true;
}

int CSplitterWnd_4::DestroyInner() {
    delete m_pMiddle;
    m_pMiddle = nullptr;
    return 1;
}

void CSplitterWnd_4::DisableAssistLinks() {
    if (m_pAssist) m_pAssist->DisableLinks();
}

void CSplitterWnd_4::EnableAssistLinks() {
    if (m_pAssist) m_pAssist->EnableLinks();
}
