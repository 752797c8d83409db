// The recovery window's nested splitters: the outer one holds the task-link pane and the middle
// one; the middle one the scan-button row (held at 136 pixels) over the inner one; the inner one
// the folder tree beside the file list. Only the bar between tree and list can be dragged.
#pragma once

#include <QPointer>
#include <QSize>
#include <QSplitter>
#include <QSplitterHandle>

#include <functional>
#include <optional>
#include <vector>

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

class CSplitterWnd_2;

// The bar between tree and list. A drag moves only a tracker, the bar's rectangle inverted over
// the panes, and the panes take their new widths when the button is released; Escape ends the drag
// and leaves them as they were.
class CTrackedSplitterBar : public CSplitterBar {
public:
    explicit CTrackedSplitterBar(CSplitterWnd_2* parent);
    // The tracker's left edge in the splitter's coordinates while a drag runs.
    std::optional<int> TrackerPosition() const { return m_tracking; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StopTracking(bool apply);
    CSplitterWnd_2* m_splitter;
    int m_pressOffset = 0;
    std::optional<int> m_tracking;
};

// Paints a splitter's inverted rectangles (in the splitter's coordinates) over its panes and bars.
// A child of the window laid over the splitter, since a splitter takes each child for a pane.
class CSplitterTracker : public QWidget {
public:
    explicit CSplitterTracker(QWidget* splitter);
    // Inverting a rectangle again puts its pixels back, as a second inversion does.
    void Toggle(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_splitter;
    std::vector<QRect> m_inverted;
};

class CSplitterWnd_2 : public QSplitter {
public:
    explicit CSplitterWnd_2(QWidget* parent);
    ~CSplitterWnd_2() override;
    // The tree column's ideal width: kept when the window resizes, the list takes the rest.
    void SetTreeWidth(int width);

    // The bar between tree and list: white with a grip of six marks, edged grey beside the panes.
    static void DrawBar(QPainter& painter, const QRect& bar);
    // Inverts the rectangle grown by one pixel on every side with the halftone pattern, over the
    // panes as well; inverting the same rectangle again erases it.
    void OnInvertTracker(const QRect& rect);
    // Where the bar would be with its left edge at x.
    QRect TrackerRect(int x) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSplitterHandle* createHandle() override;

private:
    int m_treeWidth = 200;
    bool m_laidOut = false;
    QPointer<CSplitterTracker> m_tracker;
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
    // Destroys the middle splitter with the panes it holds; the frame does so as it is destroyed.
    int DestroyInner();
    void DisableAssistLinks();
    void EnableAssistLinks();

    CViewDaraRecoveryAssist* m_pAssist = nullptr;
    CSplitterWnd_3* m_pMiddle = nullptr;
    bool m_bReady = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSplitterHandle* createHandle() override;
};
