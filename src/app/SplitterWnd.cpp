#include "app/SplitterWnd.h"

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
}  // namespace

CSplitterBar::CSplitterBar(Qt::Orientation orientation, QSplitter* parent, Painter paint)
    : QSplitterHandle(orientation, parent), m_paint(std::move(paint)) {}

void CSplitterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_paint(painter, rect());
}

CSplitterWnd_2::CSplitterWnd_2(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(kSplitBarWidth);
}

QSplitterHandle* CSplitterWnd_2::createHandle() { return new CSplitterBar(orientation(), this, &CSplitterWnd_2::DrawBar); }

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

void CSplitterWnd_4::DisableAssistLinks() {
    if (m_pAssist) m_pAssist->DisableLinks();
}

void CSplitterWnd_4::EnableAssistLinks() {
    if (m_pAssist) m_pAssist->EnableLinks();
}
