// The class library's edit control (CEdit) over a QPlainTextEdit: one line unless the style has
// ES_MULTILINE (then Enter starts a line only with ES_WANTRETURN), read-only with ES_READONLY,
// a vertical scroll bar with WS_VSCROLL (drawn as the system's, its thumb at the bottom when the
// last line shows). The client area is the text viewport; around it lies a non-client edge (one
// pixel unless changed) that DrawNonClient paints.
//
// Window messages arrive as virtual handlers; a handler that returns true has taken the message,
// so the edit's own processing does not run (a key or click that "does nothing").
#pragma once

#include <QMargins>
#include <QPlainTextEdit>
#include <QString>

#include "platform/qt/CDC.h"
#include "platform/qt/Window.h"

// What the system's one-line edit leaves between its frame and its text.
constexpr int kOneLineEditMargin = 2;

class CEdit : public QPlainTextEdit, public CWindowStyle {
public:
    explicit CEdit(QWidget* parent = nullptr);
    ~CEdit() override;

    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return toPlainText(); }
    // The viewport in client coordinates: (0, 0, width, height).
    CRect GetClientRect() const;
    // The width of the edge around the client area.
    void SetNonClientEdge(int pixels);
    int NonClientEdge() const { return m_edge; }
    // The blank strips left and right of the text, inside the edge and outside the client area,
    // in the text area's background. A one-line edit gets kOneLineEditMargin on each side at
    // Create unless margins were set before.
    void SetMargins(UINT left, UINT right);
    QMargins Margins() const { return m_margins; }
    void Invalidate();
    // The top line of the text scrolled to its end, the scroll bar's limit: the first line from
    // which every line to the last shows whole (line 1 when all lines fit but for the margin
    // above the first).
    int LastTopLine() const;

protected:
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    virtual void OnMouseMove(UINT, CPoint) {}
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}
    virtual bool OnKeyDown(UINT /*virtualKey*/) { return false; }
    // Any mouse button going down or double-clicked in the client area.
    virtual bool OnMouseButton(Qt::MouseButton /*button*/, bool /*doubleClick*/, CPoint) { return false; }
    // The edge: the window rectangle (0, 0, width, height) with the client area inside it.
    virtual void DrawNonClient(CDC* dc, const CRect& window);
    // Replaces the edit's own painting of the client area when it returns true.
    virtual bool PaintClient(CDC*) { return false; }

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void PlaceViewport();

    int m_edge = 1;
    QMargins m_margins;
    bool m_marginsSet = false;
};
