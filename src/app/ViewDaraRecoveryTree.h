// The folder-tree pane of the recovery window: it holds only the check-box folder tree (control
// 1513) over its whole client area, with the item icons and the check-box pictures. Other panes
// reach the tree as a public member.
#pragma once

#include <QWidget>

#include "app/MutiTreeCtrl.h"
#include "platform/qt/ImageList.h"

constexpr UINT IDC_RECOVERY_TREE = 1513;

class CViewDaraRecoveryTree : public QWidget {
public:
    // Created at its place in the parent, as the splitter creates its panes: the list's column
    // widths follow the width at creation.
    explicit CViewDaraRecoveryTree(QWidget* parent = nullptr, const QRect& rect = QRect());

    CImageList m_stateImageList;
    CImageList m_imageList;
    CMutiTreeCtrl m_treeCtrl;

protected:
    int OnCreate();
    void OnSize();
    // An item about to open: the item the notification names (the keyboard opens folders too)
    // loses its placeholder, loaded first when it is an unloaded folder.
    void OnItemExpanding(HTREEITEM item);
    void resizeEvent(QResizeEvent* event) override;
};
