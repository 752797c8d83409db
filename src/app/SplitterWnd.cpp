#include "app/SplitterWnd.h"

#include <QResizeEvent>
#include <QSplitterHandle>

#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"

namespace {
void FixHandle(QSplitter* splitter) {
    // The bar stays where the layout puts it: the mouse cannot move it.
    if (splitter->count() > 1) splitter->handle(1)->setEnabled(false);
}
}  // namespace

CSplitterWnd_2::CSplitterWnd_2(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(4);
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
    setHandleWidth(1);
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
    if (height > 40) setSizes({kScanButtonRowHeight, std::max(0, height - kScanButtonRowHeight)});
}

CSplitterWnd_4::CSplitterWnd_4(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    setHandleWidth(1);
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
