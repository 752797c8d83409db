// The recovery window's nested splitters: the outer one holds the task-link pane and the middle
// one; the middle one the scan-button row (held at 136 pixels) over the inner one; the inner one
// the folder tree beside the file list. Only the bar between tree and list can be dragged.
#pragma once

#include <QSize>
#include <QSplitter>
#include <QSplitterHandle>

#include <functional>

class CViewDaraRecoveryAssist;
class CViewDaraRecoveryTopButton;
class CViewDaraRecoveryTree;
class CViewDaraRecoveryListTree;

// A split bar painted by its splitter's own function instead of the style's handle.
class CSplitterBar : public QSplitterHandle {
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;
    CSplitterBar(Qt::Orientation orientation, QSplitter* parent, Painter paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter m_paint;
};

class CSplitterWnd_2 : public QSplitter {
public:
    explicit CSplitterWnd_2(QWidget* parent);
    // The tree column's ideal width: kept when the window resizes, the list takes the rest.
    void SetTreeWidth(int width);

    // The bar between tree and list: white with a grip of six marks, edged grey beside the panes.
    static void DrawBar(QPainter& painter, const QRect& bar);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSplitterHandle* createHandle() override;

private:
    int m_treeWidth = 200;
    bool m_laidOut = false;
};

class CSplitterWnd_3 : public QSplitter {
public:
    explicit CSplitterWnd_3(QWidget* parent);
    void CreateViews(QSize scanButtons, QSize tree, QSize list);

    CViewDaraRecoveryTopButton* m_pTopButton = nullptr;
    CSplitterWnd_2* m_pInner = nullptr;
    CViewDaraRecoveryTree* m_pTree = nullptr;
    CViewDaraRecoveryListTree* m_pList = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSplitterHandle* createHandle() override;
};

class CSplitterWnd_4 : public QSplitter {
public:
    explicit CSplitterWnd_4(QWidget* parent);

    // Pane sizes, set by the frame before CreateViews.
    QSize m_taskLinks, m_scanButtons, m_tree, m_list;
    void CreateViews();
    void DisableAssistLinks();
    void EnableAssistLinks();

    CViewDaraRecoveryAssist* m_pAssist = nullptr;
    CSplitterWnd_3* m_pMiddle = nullptr;
    bool m_bReady = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSplitterHandle* createHandle() override;
};
