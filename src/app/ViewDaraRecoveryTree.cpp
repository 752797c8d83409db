/*
 * Builds the folder-tree pane and keeps its control as large as the pane. The constructor sets the
 * geometry before OnCreate, because the control takes its first size from it; later sizes arrive
 * through resizeEvent.
 */
#include "app/ViewDaraRecoveryTree.h"

#include <QResizeEvent>

#include "platform/qt/CheckStateImages.h"
#include "platform/qt/Resources.h"
#include "platform/qt/TreeIcons.h"

CViewDaraRecoveryTree::CViewDaraRecoveryTree(QWidget* parent, const QRect& rect) : QWidget(parent) {
    setGeometry(rect);
    OnCreate();
}

int CViewDaraRecoveryTree::OnCreate() {
    m_treeCtrl.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES, CRect(rect()), this,
                      IDC_RECOVERY_TREE);
    m_treeCtrl.show();
    m_imageList.Create(16, 16, ILC_COLOR8 | ILC_MASK, 4, 0);
    // Icons are added in the order of kTreeIconIds, so a position in that array is also the image
    // index.
    for (UINT icon : kTreeIconIds) m_imageList.Add(LoadResourceIcon(icon));
    CreateCheckStateImages(m_stateImageList);
    m_treeCtrl.SetImageList(&m_imageList, TVSIL_NORMAL);
    m_treeCtrl.SetImageList(&m_stateImageList, TVSIL_STATE);
    // With the pane as context object, the connection ends when the pane is destroyed.
    QObject::connect(&m_treeCtrl, &CTreeCtrl::NotifyItemExpanded, this, [this](HTREEITEM item) { OnItemExpanding(item); });
    return 0;
}

void CViewDaraRecoveryTree::OnSize() { m_treeCtrl.setGeometry(rect()); }

void CViewDaraRecoveryTree::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CViewDaraRecoveryTree::OnItemExpanding(HTREEITEM item) { m_treeCtrl.LoadOpenedFolder(item); }
