/*
 * Builds a modal window that shows rich text loaded from a resource. The constructor does the
 * whole setup and ends in OnInitDialog, so the text is loaded and a passage selected before
 * DoModal starts the event loop. After that the show and resize handlers place both controls
 * through PlaceControls. Key presses are filtered twice, at the two controls and at the dialog
 * itself.
 */
#include "dialogs/DLGEULA.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Resources.h"

namespace {
constexpr UINT IDC_LICENCE_TEXT = 1164;
constexpr UINT kApplicationIcon = 128;

// The type test comes first because the cast is valid only for key events. Qt reports the main
// Enter key as Key_Return and the keypad's as Key_Enter, so both are listed.
bool IsSwallowedKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}
}  // namespace

CDLGEULA::CDLGEULA(QWidget* parent) : QDialog(parent), m_text(this) {
    setWindowTitle("END-USER LICENSE AGREEMENT");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    const QSize units = DialogBaseUnits(GdiFont("Arial", -12, FW_NORMAL));
    resize(MapDialogRect(CRect(0, 0, 321, 193), units).ToQRect().size());
    m_text.setObjectName(QString::number(IDC_LICENCE_TEXT));
    m_text.setReadOnly(true);
    m_text.setLineWrapMode(QTextEdit::WidgetWidth);
    m_text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_close.Create("Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 80, 30), this, IDCANCEL);
    m_close.setAutoDefault(false);
    QObject::connect(&m_close, &QPushButton::clicked, this, &QDialog::reject);
    // Esc and Enter never end the dialog, whichever control has the focus.
    m_text.installEventFilter(this);
    m_close.installEventFilter(this);
    OnInitDialog();
}

void CDLGEULA::OnInitDialog() {
    m_text.LoadRTFResource(IDR_LICENCE_RTF);
    m_text.setEnabled(true);
    SelectSourceCode(m_text);
    m_bInitialised = true;
    m_close.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_close.SetFlat(TRUE, TRUE);
    m_close.SetDrawBorder(FALSE, TRUE);
}

void CDLGEULA::SelectSourceCode(CRichEditCtrlGS& text) {
    QTextCursor whole(text.document());
    whole.select(QTextCursor::Document);
    const QTextCursor found = text.document()->find("source code", 0);
    text.setTextCursor(found.isNull() ? whole : found);
}

int CDLGEULA::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// The edges are left plus width and top plus height because QRect::right() and bottom() lie one
// pixel short of them. In a 500 by 400 client area the text spans 10 to 490 across and 10 to 350
// down; a Close of width 80 spans 410 to 490 and 360 to 390.
void CDLGEULA::PlaceControls(int closeWidth) {
    const QRect client = rect();
    const int L = client.left(), T = client.top(), R = client.left() + client.width(), B = client.top() + client.height();
    m_text.setGeometry(CRect(L + 10, T + 10, R - 10, B - 50).ToQRect());
    m_close.setGeometry(CRect(R - 10 - closeWidth, B - 40, R - 10, B - 10).ToQRect());
}

void CDLGEULA::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setWindowIcon(LoadResourceIcon(kApplicationIcon));
    PlaceControls(80);
}

void CDLGEULA::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Until OnInitDialog has set the flag, a size change leaves the controls where they are.
    if (m_bInitialised) PlaceControls(60);
}

void CDLGEULA::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(247, 247, 247));
}

void CDLGEULA::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedKey(event)) return;
    QDialog::keyPressEvent(event);
}

bool CDLGEULA::eventFilter(QObject* watched, QEvent* event) {
    if (IsSwallowedKey(event)) return true;
    return QDialog::eventFilter(watched, event);
}
