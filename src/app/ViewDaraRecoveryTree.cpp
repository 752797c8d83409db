#include "app/ViewDaraRecoveryTree.h"

#include <QResizeEvent>

#include "platform/qt/Resources.h"

namespace {
constexpr UINT kTreeIcons[] = {145, 206, 207, 208, 209, 210, 335};
constexpr UINT kStateImagesBitmap = 327;
constexpr int kStateImageWidth = 13;

// The bitmap's white is the mask colour of the check-box pictures.
QImage WhiteAsTransparent(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 255, 255)) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image;
}
}  // namespace

CViewDaraRecoveryTree::CViewDaraRecoveryTree(QWidget* parent, const QRect& rect) : QWidget(parent) {
    setGeometry(rect);
    OnCreate();
}

int CViewDaraRecoveryTree::OnCreate() {
    m_treeCtrl.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES, CRect(rect()), this,
                      IDC_RECOVERY_TREE);
    m_treeCtrl.show();
    m_imageList.Create(16, 16, ILC_COLOR8 | ILC_MASK, 4, 0);
    for (UINT icon : kTreeIcons) m_imageList.Add(LoadResourceIcon(icon));
    m_stateImageList.Create(kStateImageWidth, kStateImageWidth, ILC_COLOR8 | ILC_MASK, 4, 1);
    const QImage states = WhiteAsTransparent(LoadResourceBitmap(kStateImagesBitmap));
    for (int x = 0; x + kStateImageWidth <= states.width(); x += kStateImageWidth)
        m_stateImageList.Add(states.copy(x, 0, kStateImageWidth, states.height()));
    m_treeCtrl.SetImageList(&m_imageList, TVSIL_NORMAL);
    m_treeCtrl.SetImageList(&m_stateImageList, TVSIL_STATE);
    QObject::connect(&m_treeCtrl, &CTreeCtrl::NotifyItemExpanded, this, [this](HTREEITEM item) { OnItemExpanding(item); });
    return 0;
}

void CViewDaraRecoveryTree::OnSize() { m_treeCtrl.setGeometry(rect()); }

void CViewDaraRecoveryTree::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CViewDaraRecoveryTree::OnItemExpanding(HTREEITEM item) { m_treeCtrl.LoadOpenedFolder(item); }
