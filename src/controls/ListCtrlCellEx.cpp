/*
 * Edits list cells in place and paints the header's sort arrow. Each editor is created on first
 * use by GetInstance, then placed over a cell by its show method, which stores row, column and
 * start text. Enter and Escape only move the focus to the parent; the loss of focus is what ends
 * the edit, sends the text to the list and queues the close. m_bWindow marks an editor as shown
 * and m_bEnding one whose end is already reported, so each showing reports once. The header paints
 * columns that have been sorted itself and leaves the rest to Qt.
 */
#include "controls/ListCtrlCellEx.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

#include "controls/ListSort.h"
#include "platform/qt/Beep.h"
#include "platform/qt/Input.h"

namespace {

// GetInstance fills these pointers and the destructors clear them, so an editor destroyed together
// with its parent is simply created again at the next request.
CListCtrlExInPlaceCombo* g_pInPlaceCombo = nullptr;
CListCtrlExInPlaceEdit* g_pInPlaceEdit = nullptr;

// LVN_ENDLABELEDIT to the parent as if the list had raised it: from the list itself, with the
// editor's id, the row, the column and the text.
void SendEndLabelEdit(QWidget* editor, UINT id, int row, int column, const QString& text) {
    QWidget* parent = editor->parentWidget();
    if (!parent) return;
    // The message points into this local buffer, so the text is valid only until the function
    // returns; a receiver that keeps it must copy it. cchTextMax counts bytes in the local
    // encoding, not characters.
    QByteArray bytes = text.toLocal8Bit();
    LV_DISPINFO info{};
    info.hdr.hwndFrom = parent;
    info.hdr.idFrom = id;
    info.hdr.code = UINT(LVN_ENDLABELEDIT);
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = column;
    info.item.pszText = bytes.constData();
    info.item.cchTextMax = int(bytes.size());
    UINT parentId = 0;
    // A parent that is no CWindowStyle sends with id 0.
    if (auto* style = dynamic_cast<CWindowStyle*>(parent)) parentId = style->GetDlgCtrlID();
    SendMessage(parent, WM_NOTIFY, WPARAM(parentId), LPARAM(&info));
}

// Shows a singleton editor over a cell of its parent, as creating its window does.
void Place(QWidget* editor, const RECT& rect, QWidget* parent) {
    // setParent hides a widget in Qt, so show() has to follow it. The font is taken from the new
    // parent so that the editor matches the cells.
    editor->setParent(parent);
    editor->setGeometry(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    if (parent) editor->setFont(parent->font());
    editor->show();
}

// A window posts itself WM_CLOSE: it goes once the end notification has been handled.
template <class Editor>
void PostClose(Editor* editor) {
    // The queued call runs from the event loop, after the focus handler that asked for it has
    // returned. The editor is also the context object, so Qt drops the call if the editor is
    // deleted first.
    QMetaObject::invokeMethod(editor, [editor] { editor->CloseWindowNow(); }, Qt::QueuedConnection);
}

}  // namespace

// ---- Combo --------------------------------------------------------------------------------------
CListCtrlExInPlaceCombo::CListCtrlExInPlaceCombo() : CComboBox(nullptr) {
    hide();
    // The line edit of an editable combo receives events of its own; the filter brings its Enter,
    // Escape and loss of focus to the combo's handlers.
    if (lineEdit()) lineEdit()->installEventFilter(this);
}

// A combo that goes with its parent window leaves no dangling singleton behind.
CListCtrlExInPlaceCombo::~CListCtrlExInPlaceCombo() {
    if (g_pInPlaceCombo == this) g_pInPlaceCombo = nullptr;
}

CListCtrlExInPlaceCombo* CListCtrlExInPlaceCombo::GetInstance() {
    if (!g_pInPlaceCombo) g_pInPlaceCombo = new CListCtrlExInPlaceCombo;
    return g_pInPlaceCombo;
}

void CListCtrlExInPlaceCombo::DeleteInstance() {
    if (!g_pInPlaceCombo) return;
    CListCtrlExInPlaceCombo* combo = g_pInPlaceCombo;
    // Closing first detaches the combo from its parent. No end notification goes out on this path,
    // so text being edited is dropped.
    if (combo->m_bWindow) combo->CloseWindowNow();
    delete combo;
    g_pInPlaceCombo = nullptr;
}

BOOL CListCtrlExInPlaceCombo::ShowComboCtrl(DWORD, const RECT& rect, QWidget* parent, UINT id, int row, int column,
                                            const std::vector<QString>* entries, QString currentText,
                                            int currentIndex) {
    m_nRow = row;
    m_nColumn = column;
    m_bCancelled = FALSE;
    m_entries = entries ? *entries : std::vector<QString>();
    if (currentIndex == -1 && !currentText.isEmpty()) m_strStartText = currentText;
    // Placing, filling and focusing happen only when the combo is not yet shown. m_bWindow is set
    // before setFocus, so a loss of focus from then on counts as the end of the edit.
    if (!m_bWindow) {
        m_nId = id;
        Place(this, rect, parent);
        clear();
        for (const QString& entry : m_entries) AddString(entry);
        m_bWindow = true;
        setFocus();
    }
    // A valid index wins over currentText: the start text, which Escape reports, becomes that
    // entry's own text.
    if (currentIndex != -1 && currentIndex >= 0 && currentIndex < count()) m_strStartText = GetLBText(currentIndex);
    if (currentIndex >= 0 && currentIndex < count()) {
        setCurrentIndex(currentIndex);
        return TRUE;
    }
    // As CB_SELECTSTRING from index 0: the entries after it first, entry 0 last.
    for (int step = 1; step <= count(); ++step) {
        // With 3 entries the steps 1, 2, 3 visit the indexes 1, 2, 0. An empty currentText is a
        // prefix of every entry, so the first one visited is selected. An empty list never enters
        // the loop, which also keeps the modulo from dividing by zero, and without a match the
        // selection stays.
        int index = step % count();
        if (GetLBText(index).startsWith(currentText, Qt::CaseInsensitive)) {
            setCurrentIndex(index);
            break;
        }
    }
    return TRUE;
}

bool CListCtrlExInPlaceCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::KeyPress && EndsWithKey(static_cast<QKeyEvent*>(event))) return true;
        // The event still goes on to the line edit afterwards. Should the combo get a focus loss
        // of its own as well, m_bEnding makes EndEdit ignore the second one.
        if (event->type() == QEvent::FocusOut) focusOutEvent(static_cast<QFocusEvent*>(event));
    }
    return CComboBox::eventFilter(watched, event);
}

// Escape (which cancels) and Enter hand the focus to the list, which ends the edit; the keys go no
// further, so no dialog button takes them.
bool CListCtrlExInPlaceCombo::EndsWithKey(QKeyEvent* event) {
    bool escape = event->key() == Qt::Key_Escape;
    if (!escape && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // Has to be set before the focus moves, because the focus loss runs EndEdit, which reads the
    // flag to choose between start text and current text.
    if (escape) m_bCancelled = TRUE;
    if (parentWidget()) parentWidget()->setFocus();
    return true;
}

void CListCtrlExInPlaceCombo::keyPressEvent(QKeyEvent* event) {
    if (!EndsWithKey(event)) CComboBox::keyPressEvent(event);
}

void CListCtrlExInPlaceCombo::focusOutEvent(QFocusEvent* event) {
    // Opening the drop-down list takes the focus too, but the edit goes on.
    if (event->reason() == Qt::PopupFocusReason || (view() && view()->isVisible())) return;
    EndEdit();
}

// Closing the drop-down list ends the edit; the move of the focus waits until the combo has taken
// the chosen entry, which it does after closing the list.
void CListCtrlExInPlaceCombo::hidePopup() {
    CComboBox::hidePopup();
    // m_bWindow is tested when the queued call runs, not when it is queued, as the edit may have
    // ended in between.
    QMetaObject::invokeMethod(
        this, [this] { if (m_bWindow && parentWidget()) parentWidget()->setFocus(); }, Qt::QueuedConnection);
}

void CListCtrlExInPlaceCombo::EndEdit() {
    // From here until the queued close the combo still counts as shown, so m_bEnding has to block
    // a second report if handling the notification moves the focus again.
    if (!m_bWindow || m_bEnding) return;
    m_bEnding = true;
    SendEndLabelEdit(this, m_nId, m_nRow, m_nColumn, m_bCancelled ? m_strStartText : currentText());
    PostClose(this);
}

// m_bWindow is cleared before hide(), so a focus loss caused by hiding makes EndEdit return at
// once. Without a parent the singleton outlives the list and can be shown over another one.
void CListCtrlExInPlaceCombo::CloseWindowNow() {
    m_bWindow = false;
    m_bEnding = false;
    hide();
    setParent(nullptr);
}

LRESULT CListCtrlExInPlaceCombo::OnWindowMessage(UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE && m_bWindow) CloseWindowNow();
    return 0;
}

// ---- Edit ---------------------------------------------------------------------------------------
CListCtrlExInPlaceEdit::CListCtrlExInPlaceEdit() : CEdit(nullptr) { hide(); }

CListCtrlExInPlaceEdit::~CListCtrlExInPlaceEdit() {
    if (g_pInPlaceEdit == this) g_pInPlaceEdit = nullptr;
}

CListCtrlExInPlaceEdit* CListCtrlExInPlaceEdit::GetInstance() {
    if (!g_pInPlaceEdit) g_pInPlaceEdit = new CListCtrlExInPlaceEdit;
    return g_pInPlaceEdit;
}

void CListCtrlExInPlaceEdit::DeleteInstance() {
    if (!g_pInPlaceEdit) return;
    CListCtrlExInPlaceEdit* edit = g_pInPlaceEdit;
    if (edit->m_bWindow) edit->CloseWindowNow();
    delete edit;
    g_pInPlaceEdit = nullptr;
}

BOOL CListCtrlExInPlaceEdit::ShowEditCtrl(DWORD, const RECT& rect, QWidget* parent, UINT id, int row, int column,
                                          const QString& validChars, const QString& text) {
    m_nRow = row;
    m_nColumn = column;
    m_strValidChars = validChars;
    m_strStartText = text;
    m_bCancelled = FALSE;
    // An edit that is already shown keeps its place, id and typed text; the row, column, valid
    // characters and start text above are replaced all the same.
    if (m_bWindow) return TRUE;
    m_nId = id;
    Place(this, rect, parent);
    m_bWindow = true;
    SetWindowText(m_strStartText);
    // Selecting the whole text lets the first typed character replace it.
    selectAll();
    setFocus();
    return TRUE;
}

bool CListCtrlExInPlaceEdit::OnKeyDown(UINT virtualKey) {
    if (virtualKey != VK_ESCAPE && virtualKey != VK_RETURN) return false;
    // As in the combo, the flag must precede the focus change, since OnKillFocus picks the
    // reported text by it.
    if (virtualKey == VK_ESCAPE) m_bCancelled = TRUE;
    if (parentWidget()) parentWidget()->setFocus();
    return true;
}

// An empty valid set allows every text, and an empty text passes any set.
bool CListCtrlExInPlaceEdit::IsValid(const QString& text) const {
    return m_strValidChars.isEmpty() ||
           std::all_of(text.begin(), text.end(), [&](QChar c) { return m_strValidChars.contains(c); });
}

// Typed characters outside the valid set are dropped with a beep; Backspace and the clipboard
// shortcuts always pass, and keys that type nothing are the edit's own.
void CListCtrlExInPlaceEdit::keyPressEvent(QKeyEvent* event) {
    QString typed = event->text();
    bool shortcut = event->modifiers() & Qt::ControlModifier;
    // Enter, Escape and Tab carry a character below 32, so they count as control keys and reach
    // CEdit unchecked. With the valid set "0123456789", a typed 7 goes through while an a beeps
    // and is dropped.
    bool control = typed.isEmpty() || typed[0] < QChar(32) || event->key() == Qt::Key_Backspace;
    if (!shortcut && !control && !IsValid(typed.left(1)) && !OnKeyDown(VirtualKeyFromQt(event->key()))) {
        GuiBeep(MB_ICONEXCLAMATION);
        return;
    }
    CEdit::keyPressEvent(event);
}

void CListCtrlExInPlaceEdit::insertFromMimeData(const QMimeData* source) {
    // A paste that holds one character outside the valid set is dropped whole, silently.
    if (!source || !source->hasText() || !IsValid(source->text())) return;
    CEdit::insertFromMimeData(source);
}

void CListCtrlExInPlaceEdit::OnKillFocus() {
    if (!m_bWindow || m_bEnding) return;
    // Guards against a second report while the parent handles the notification and the close is
    // still queued.
    m_bEnding = true;
    SendEndLabelEdit(this, m_nId, m_nRow, m_nColumn, m_bCancelled ? m_strStartText : GetWindowText());
    PostClose(this);
}

// Same order as in the combo: the flag falls before hide(), so OnKillFocus stays quiet.
void CListCtrlExInPlaceEdit::CloseWindowNow() {
    m_bWindow = false;
    m_bEnding = false;
    hide();
    setParent(nullptr);
}

LRESULT CListCtrlExInPlaceEdit::OnWindowMessage(UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE && m_bWindow) CloseWindowNow();
    return 0;
}

// ---- Sort header --------------------------------------------------------------------------------
CListCtrlExSortHead::CListCtrlExSortHead(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void CListCtrlExSortHead::SetSortImage(int column, BOOL direction) {
    Q_ASSERT_X(column >= 0 && column < count(), "ListCtrlCellEx", "sort column outside the header");
    // Release builds drop the assertion, so this test is what turns a bad column away there.
    if (column < 0 || column >= count()) return;
    m_nSortColumn = column;
    m_bSortAscending = direction;
    // A column stays in the list once it has been sorted: when another takes over, it is still
    // painted by DrawItem, only without the arrow.
    if (std::find(m_ownerDrawn.begin(), m_ownerDrawn.end(), column) == m_ownerDrawn.end()) m_ownerDrawn.push_back(column);
    viewport()->update();
}

void CListCtrlExSortHead::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (std::find(m_ownerDrawn.begin(), m_ownerDrawn.end(), logicalIndex) == m_ownerDrawn.end()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    CDC dc(painter);
    dc.SetBkMode(TRANSPARENT);
    DRAWITEMSTRUCT drawItem{};
    drawItem.itemState = 0;
    // Qt declares paintSection const while DrawItem is not, hence the casts. The structure points
    // at the local dc, so it must not be kept beyond the call.
    drawItem.hwndItem = const_cast<CListCtrlExSortHead*>(this);
    drawItem.hDC = &dc;
    drawItem.rcItem = CRect(rect);
    drawItem.itemID = UINT(logicalIndex);
    const_cast<CListCtrlExSortHead*>(this)->DrawItem(&drawItem);
}

void CListCtrlExSortHead::DrawItem(LPDRAWITEMSTRUCT drawItem) {
    CDC* dc = drawItem->hDC;
    CRect item = drawItem->rcItem, label = item;
    dc->FillSolidRect(item, GetSysColor(COLOR_BTNFACE));
    // Twice the width of a space is the unit for both the margins and the arrow, so they scale
    // with the font.
    const int o = 2 * dc->GetTextExtent(" ").cx;
    int index = int(drawItem->itemID);
    QString text = model() ? model()->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString().left(255) : QString();
    int alignment = model() ? model()->headerData(index, Qt::Horizontal, Qt::TextAlignmentRole).toInt() : 0;
    UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    if (alignment & Qt::AlignHCenter) format |= DT_CENTER;
    else if (alignment & Qt::AlignRight) format |= DT_RIGHT;
    // paintSection passes state 0, so this shift applies only to a caller that hands in exactly
    // ODS_SELECTED.
    if (drawItem->itemState == ODS_SELECTED) {
        label.left += 1;
        label.top += 2;
        label.right += 1;
    }
    bool sorted = index == m_nSortColumn;
    // Keeps the arrow's room free of text: for an item from 0 to 200 with o = 8, the label runs
    // from 8 to 168 and the arrow lies between about 178 and 188.
    if (sorted) label.right -= 3 * o;
    label.left += o;
    label.right -= o;
    dc->DrawText(text, label, format);
    if (!sorted) return;
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    const int r = item.right, b = item.bottom;
    // Arrow up. With r = 200, b = 24 and o = 8 the light line runs from the tip (184, 7) to (188,
    // 16), the base goes back to (178, 16), and the dark side climbs from (179, 15) to (184, 6).
    if (!m_bSortAscending) {
        DrawPixelSegment(dc, CPoint(r - 2 * o, o - 1), CPoint(r - 3 * o / 2, b - o), light);
        DrawPixelSegment(dc, CPoint(r - 3 * o / 2, b - o), CPoint(r - 5 * o / 2 - 2, b - o), light);
        DrawPixelSegment(dc, CPoint(r - 5 * o / 2 - 1, b - o - 1), CPoint(r - 2 * o, o - 2), dark);
    } else {
        // Arrow down, with the same numbers: light from (188, 7) to the tip (183, 17), dark from
        // (183, 16) to (179, 7), then the dark top edge back to (188, 7).
        DrawPixelSegment(dc, CPoint(r - 3 * o / 2, o - 1), CPoint(r - 2 * o - 1, b - o + 1), light);
        DrawPixelSegment(dc, CPoint(r - 2 * o - 1, b - o), CPoint(r - 5 * o / 2 - 1, o - 1), dark);
        DrawPixelSegment(dc, CPoint(r - 5 * o / 2 - 1, o - 1), CPoint(r - 3 * o / 2, o - 1), dark);
    }
}
