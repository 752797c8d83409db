#include "platform/qt/Edit.h"

#include <QContextMenuEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

#include "platform/qt/Input.h"

namespace {
// The edit's vertical scroll bar, drawn as the system draws it: a raised button-face thumb on a
// lighter checkered track, which reads as the thumb whatever the style's colours (the style's own
// thumb is lighter than its track, and the track looked like a thumb moving against the text).
class CEditScrollBar : public QScrollBar {
public:
    CEditScrollBar(std::function<int()> lastTopLine, QWidget* parent)
        : QScrollBar(Qt::Vertical, parent), m_lastTopLine(std::move(lastTopLine)) {}
    // The edit is going: its text is no longer asked for.
    void Detach() { m_lastTopLine = nullptr; }

protected:
    // The text view's own limit keeps room for the text's bottom margin below the last line, while
    // the cursor keys stop as soon as the last line shows: the thumb stopped short of the bottom
    // at the end of the text. The limit is lowered to the line that shows the last one whole.
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        if (change != SliderRangeChange || !m_lastTopLine) return;
        const int limit = std::max(minimum(), m_lastTopLine());
        if (limit < maximum()) setMaximum(limit);
    }

    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        QPainter painter(this);
        const QRect track = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
        const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        option.subControls = QStyle::SC_ScrollBarAddLine | QStyle::SC_ScrollBarSubLine;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        painter.fillRect(track, ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
        painter.fillRect(track, QBrush(ToQColor(GetSysColor(COLOR_BTNFACE)), Qt::Dense4Pattern));
        if (maximum() <= minimum()) return;
        CDC dc(&painter);
        CRect face(thumb);
        dc.FillSolidRect(face, GetSysColor(COLOR_BTNFACE));
        dc.Draw3dRect(face, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
        face.DeflateRect(1, 1);
        dc.Draw3dRect(face, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
    }

private:
    std::function<int()> m_lastTopLine;
};
}  // namespace

CEdit::CEdit(QWidget* parent) : QPlainTextEdit(parent), CWindowStyle(WS_CHILD | WS_VISIBLE) {
    setFrameStyle(QFrame::NoFrame);
    PlaceViewport();
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new CEditScrollBar([this] { return LastTopLine(); }, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

CEdit::~CEdit() {
    if (auto* bar = dynamic_cast<CEditScrollBar*>(verticalScrollBar())) bar->Detach();
}

int CEdit::LastTopLine() const {
    const qreal room = viewport()->height();
    const QTextDocument* text = document();
    int fitting = 0;
    qreal used = 0;
    for (QTextBlock block = text->lastBlock(); block.isValid(); block = block.previous()) {
        blockBoundingRect(block);  // lays the block out: the view lays out only what it has shown
        const QTextLayout* layout = block.layout();
        for (int line = layout->lineCount() - 1; line >= 0; --line) {
            used += layout->lineAt(line).height();
            if (used > room) return text->lineCount() - fitting;
            ++fitting;
        }
    }
    // Every line fits; the top line's margin may still push the last one out.
    return used + text->documentMargin() > room ? 1 : 0;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    bool multiLine = style & ES_MULTILINE;
    setLineWrapMode(multiLine && !(style & WS_HSCROLL) && !(style & ES_AUTOHSCROLL) ? QPlainTextEdit::WidgetWidth
                                                                                   : QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(multiLine && (style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setReadOnly(style & ES_READONLY);
    // A one-line edit is laid out as tall as its text: the document's own margin would push the
    // line below the bottom and cut its letters.
    if (!multiLine) document()->setDocumentMargin(0);
    if (!multiLine && !m_marginsSet) {
        m_margins = QMargins(kOneLineEditMargin, 0, kOneLineEditMargin, 0);
        PlaceViewport();
    }
    CreateChild(this, parent, rect, id, style, [] {});
    return TRUE;
}

void CEdit::SetWindowText(const QString& text) {
    // A one-line edit shows line breaks as nothing, as the system's edit does.
    setPlainText((m_style & ES_MULTILINE) ? text : QString(text).remove('\r').remove('\n'));
}

CRect CEdit::GetClientRect() const { return CRect(0, 0, viewport()->width(), viewport()->height()); }

void CEdit::SetNonClientEdge(int pixels) {
    m_edge = std::max(0, pixels);
    PlaceViewport();
    update();
}

void CEdit::SetMargins(UINT left, UINT right) {
    m_margins = QMargins(int(left), 0, int(right), 0);
    m_marginsSet = true;
    PlaceViewport();
    update();
}

void CEdit::PlaceViewport() {
    setViewportMargins(QMargins(m_edge, m_edge, m_edge, m_edge) + m_margins);
}

void CEdit::Invalidate() {
    update();
    viewport()->update();
}

void CEdit::DrawNonClient(CDC* dc, const CRect& window) {
    CBrush edge(GetSysColor(COLOR_BTNSHADOW));
    for (int i = 0; i < m_edge; ++i) {
        CRect ring = window;
        ring.DeflateRect(i, i);
        dc->FrameRect(ring, &edge);
    }
}

bool CEdit::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter: OnMouseEnter(); break;
    case QEvent::Leave: OnMouseLeave(); break;
    default: break;
    }
    bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && (m_edge > 0 || !m_margins.isNull())) {
        // The widget's own paint event covers only the edge and the margins: the viewport paints
        // the client area.
        QPainter painter(this);
        const QRect inside = rect().marginsRemoved(QMargins(m_edge, m_edge, m_edge, m_edge));
        painter.fillRect(QRect(inside.left(), inside.top(), m_margins.left(), inside.height()), palette().base());
        painter.fillRect(QRect(inside.right() + 1 - m_margins.right(), inside.top(), m_margins.right(), inside.height()),
                         palette().base());
        CDC dc(&painter);
        if (m_edge > 0) DrawNonClient(&dc, CRect(rect()));
    }
    return handled;
}

void CEdit::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    CDC dc(&painter);
    if (PaintClient(&dc)) return;
    painter.end();
    QPlainTextEdit::paintEvent(event);
}

void CEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    OnSetFocus();
}

void CEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    OnKillFocus();
}

void CEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown(VirtualKeyFromQt(event->key()))) return;
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (!(m_style & ES_MULTILINE) || !(m_style & ES_WANTRETURN))) {
        event->ignore();  // the dialog's default button takes it
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CEdit::mousePressEvent(QMouseEvent* event) {
    if (OnMouseButton(event->button(), false, CPoint(event->position().toPoint()))) return;
    QPlainTextEdit::mousePressEvent(event);
}

void CEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnMouseButton(event->button(), true, CPoint(event->position().toPoint()))) return;
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void CEdit::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(MouseFlagsFromQt(event), CPoint(event->position().toPoint()));
    QPlainTextEdit::mouseMoveEvent(event);
}

void CEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The menu opens on the right button; a handler that swallows that button keeps it shut.
    if (event->reason() == QContextMenuEvent::Mouse && OnMouseButton(Qt::RightButton, false, CPoint(event->pos())))
        return;
    QPlainTextEdit::contextMenuEvent(event);
}

void CEdit::insertFromMimeData(const QMimeData* source) {
    if ((m_style & ES_MULTILINE) || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(source->text().remove('\r').remove('\n'));
}
