// Selection, keys, mouse, wheel and scrolling, in-place editing, tooltips, the context menu and
// the notifications of the dump control.
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/BitMath.h"
#include "controls/PPDumpCtrl.h"

namespace {
// Covers the hex to character columns and leaves out the address column, so a hit here stands on a
// value that can be selected.
bool IsDataColumn(int area) {
    return area >= DUMP_AREA_COLUMN(DUMP_KIND_HEX) && area <= DUMP_AREA_COLUMN(DUMP_KIND_ASCII);
}
// The low four bits of an area hold its kind plus one and the higher bits tell bar from column, so
// one test covers the address in both. The sign is tested first because a negative area such as
// -15 would also give 1 after the mask.
bool IsAddressArea(int area) { return area >= 0 && (area & 0xF) == 1; }
}  // namespace

// ---- Notifications -------------------------------------------------------------------------------

LRESULT CPPDumpCtrl::SendNotify(UINT nCode, int nFirst, int nSecond) {
    if (!m_bWindow || !m_hNotify) return 0;
    // The record lives on the stack, so the receiver may use its address only until SendMessage
    // returns.
    DUMPNOTIFY record{};
    record.hdr.hwndFrom = static_cast<QWidget*>(this);
    record.hdr.idFrom = GetDlgCtrlID();
    record.hdr.code = nCode;
    record.iFirst = nFirst;
    record.iSecond = nSecond;
    return SendMessage(m_hNotify, WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}

// TRUE takes the parent as it is at this call; a later change of parent is not followed.
void CPPDumpCtrl::SetNotify(BOOL bNotify) { SetNotify(bNotify ? parentWidget() : nullptr); }

void CPPDumpCtrl::SetNotify(QWidget* hWnd) {
    if (m_bWindow) m_hNotify = hWnd;
}

// ---- Selection -----------------------------------------------------------------------------------

void CPPDumpCtrl::SetSelection(int nStart, int nEnd, BOOL bEnsureVisible) {
    if (!m_bWindow) return;
    nStart = std::max(nStart, 0);
    // A negative end, or a control without DUMP_MULTISELECT, gives a single element. With multiple
    // selection on, (9, 4) becomes 4 to 9 and (9, -1) becomes 9 to 9.
    if (!(m_dwStyles & DUMP_MULTISELECT) || nEnd < 0) nEnd = nStart;
    if (nEnd < nStart) std::swap(nStart, nEnd);
    // A range that reaches past the data is refused whole, and the old selection and any open
    // editor stay. With no data every call ends here.
    if (nStart >= m_nCount || nEnd >= m_nCount) return;
    EndEdit();
    m_nSelAnchor = m_nSelStart = nStart;
    m_nSelEnd = nEnd;
    // The repaint comes from EnsureVisible, so a caller that passes FALSE has to see to it, as
    // MoveSelection does.
    if (bEnsureVisible) EnsureVisible(m_nSelStart);
}

void CPPDumpCtrl::GetSelection(int* pStart, int* pEnd) const {
    if (pStart) *pStart = m_nSelStart;
    if (pEnd) *pEnd = m_nSelEnd;
}

// Returns TRUE only when the top line had to move, and only then tells the receiver; the repaint
// is asked for either way.
BOOL CPPDumpCtrl::EnsureVisible(int nIndex) {
    if (!m_bWindow || m_nPerLine <= 0) return FALSE;
    const int oldTop = m_nTop;
    // A page shorter than one line still shows the line that holds the element.
    const int page = std::max(m_nPerPage, m_nPerLine);
    // An index past the data shows the last element: the top never leaves the data.
    int line = (std::clamp(nIndex, 0, std::max(m_nCount - 1, 0)) / m_nPerLine) * m_nPerLine;
    if (line < m_nTop) m_nTop = line;
    else if (line >= m_nTop + page) m_nTop = line - page + m_nPerLine;
    bool scrolled = m_nTop != oldTop;
    if (scrolled) SendNotify(DUMPN_TOP_CHANGED, m_nTop, 0);
    Invalidate(FALSE);
    return scrolled;
}

void CPPDumpCtrl::SetReadOnly(BOOL bReadOnly) {
    if (bReadOnly) ModifyStyles(DUMP_READONLY, 0, TRUE);
    else ModifyStyles(0, DUMP_READONLY, TRUE);
}

void CPPDumpCtrl::SetMultiSelect(BOOL bMulti) {
    if (!m_bWindow) return;
    if (bMulti) {
        m_dwStyles |= DUMP_MULTISELECT;
    } else {
        m_dwStyles &= ~DUMP_MULTISELECT;
        // OnMouseMove looks only at m_bDragging, so a drag still under way would go on widening
        // the selection after the style is gone.
        m_bDragging = FALSE;
        SetSelection(m_nSelStart, -1, TRUE);
    }
    Invalidate(FALSE);
}

void CPPDumpCtrl::SetHoverFrame(BOOL bOn, BOOL bRedraw) {
    // The masked style is the flag's own bit, not 1, so both sides are turned into bool before
    // they are compared.
    if (!m_bWindow || bool(bOn) == bool(m_dwStyles & DUMP_HOVER_FRAME)) return;
    if (bOn) m_dwStyles |= DUMP_HOVER_FRAME;
    else m_dwStyles &= ~DUMP_HOVER_FRAME;
    if (bRedraw) Invalidate(TRUE);
}

// Id 0 removes the menu and counts as success. The old menu goes before the new one is loaded, so
// a failed load leaves the control with none.
BOOL CPPDumpCtrl::SetContextMenu(UINT nMenuId, BOOL bRedraw) {
    if (!m_bWindow) return FALSE;
    m_pMenu.reset();
    BOOL result = TRUE;
    if (nMenuId != 0) {
        m_pMenu = LoadMenuResource(nMenuId);
        result = m_pMenu != nullptr;
    }
    if (bRedraw) Invalidate(TRUE);
    return result;
}

// ---- Tooltip -------------------------------------------------------------------------------------

void CPPDumpCtrl::EnsureToolTip() {
    if (m_tooltip.IsCreated()) return;
    m_tooltip.Create(this);
    m_tooltip.Activate(TRUE);
    m_tooltip.SetMaxTipWidth(400);
}

// The pointer leads to a member of the control, so the caller must not delete it.
CToolTipCtrl* CPPDumpCtrl::GetTooltip() {
    EnsureToolTip();
    return &m_tooltip;
}

void CPPDumpCtrl::SetTooltipText(const QString& strFormat, BOOL bActivate) {
    if (!m_bWindow) return;
    EnsureToolTip();
    m_strTipFormat = strFormat;
    if (strFormat.isEmpty()) bActivate = FALSE;
    // A single tool with id 1 covers the client area; OnMouseMove changes the text of that tool as
    // the mouse goes from cell to cell.
    if (m_tooltip.GetToolCount() == 0) m_tooltip.AddTool(1, GetClientRect(), QString());
    m_tooltip.Activate(bActivate);
}

void CPPDumpCtrl::ActivateTooltip(BOOL bActivate) {
    if (m_tooltip.GetToolCount() > 0) m_tooltip.Activate(bActivate);
}

// Expands a format in which "%" is followed by optional marks and one letter: + or - picks the
// byte order, 0 to 4 the byte count, R the address and H, D, B, O, A the value in the matching
// kind. So "%2H" reads two bytes and prints them in hex. %n and %t are a line break and a tab,
// another character stands for itself, and a "%" with no letter before the end adds nothing.
QString CPPDumpCtrl::FormatTooltip(int nIndex) const {
    QString text;
    qsizetype lineStart = 0;
    const QString& format = m_strTipFormat;
    for (qsizetype i = 0; i < format.size(); ++i) {
        QChar c = format[i];
        if (c != '%') {
            text += c;
            continue;
        }
        int order = 0, bytes = 0;
        while (++i < format.size()) {
            char e = format[i].toLatin1();
            if (e == '+') order = 1;
            else if (e == '-') order = 2;
            else if (e >= '0' && e <= '4') bytes = e - '0';
            else {
                static const char kLetters[] = "RHDBOA";
                // toLatin1 gives 0 for a character outside Latin-1, and strchr would find that 0
                // at the end of kLetters, hence the test first. The position of a letter in
                // kLetters is its DUMP_KIND number, so the order matters.
                const char* letter = e ? std::strchr(kLetters, e) : nullptr;
                if (letter && e == 'R') {
                    // Without a count the address is as wide as its column: two digits make a
                    // byte, so 5 digits give 3 bytes.
                    int count = bytes ? bytes : int(DivRoundUp(m_nDigits[DUMP_KIND_ADDRESS], 2));
                    text += FormatValue(DUMP_KIND_ADDRESS, nIndex, count);
                } else if (letter) {
                    int read = 0;
                    int value = ReadValue(nIndex, TRUE, order, bytes, &read);
                    // Bytes past the end of the data are left out of the text.
                    if (read > 0) text += FormatValue(int(letter - kLetters), value, read);
                } else if (e == 'n') {
                    text += "\r\n";
                    lineStart = text.size();
                } else if (e == 't') {
                    // Pads to the next multiple of four counted from the last %n: 6 characters on
                    // the line get 2 blanks, 8 get 4.
                    text += QString(4 - (text.size() - lineStart) % 4, ' ');
                } else {
                    text += format[i];
                }
                break;
            }
        }
    }
    return text;
}

// ---- Editing -------------------------------------------------------------------------------------

BOOL CPPDumpCtrl::IsAreaShown(int nArea) const {
    if (nArea >= DUMP_AREA_BAR(0) && nArea <= DUMP_AREA_BAR(DUMP_KIND_ASCII)) return IsBarShown(nArea - 1);
    if (nArea >= DUMP_AREA_COLUMN(0) && nArea <= DUMP_AREA_COLUMN(DUMP_KIND_ASCII))
        return IsColumnShown(nArea - DUMP_AREA_COLUMN(0));
    return FALSE;
}

// Steps through the low part 2 to 6, hex to character, and wraps from 6 to 2; the address is never
// returned unless it was passed in and no data area is shown. The higher bits stay, so a bar field
// leads to a bar field and a column to a column. Five steps try each data kind once.
int CPPDumpCtrl::NextArea(int nArea) const {
    int area = nArea;
    for (int step = 0; step < 5; ++step) {
        int low = (area & 0xF) + 1;
        if (low > 6) low = 2;
        area = (area & ~0xF) | low;
        if (IsAreaShown(area)) return area;
    }
    return nArea;
}

int CPPDumpCtrl::PrevArea(int nArea) const {
    int area = nArea;
    for (int step = 0; step < 5; ++step) {
        // From the address, low part 1, this gives 0 and so wraps to 6, the last data kind.
        int low = (area & 0xF) - 1;
        if (low < 2) low = 6;
        area = (area & ~0xF) | low;
        if (IsAreaShown(area)) return area;
    }
    return nArea;
}

// A negative index or area keeps the one last edited. An editor that is already open is replaced
// without committing its text, so callers that want the text must commit it first.
void CPPDumpCtrl::SetEditedValue(int nIndex, int nArea) {
    if (nIndex >= 0) m_nEditedIndex = nIndex;
    if (nArea >= 0) m_nEditedArea = nArea;
    // A read-only control still opens the address editor, because that one only moves the
    // selection.
    if ((m_dwStyles & DUMP_READONLY) && !IsAddressArea(m_nEditedArea)) return;
    // Only an element that exists can be edited.
    if (m_nEditedIndex < 0 || m_nEditedIndex >= m_nCount || !IsAreaShown(m_nEditedArea)) return;
    // A column cell must be scrolled into view before its rectangle is asked for, since the editor
    // is placed there. The bar does not scroll with the data.
    if (m_nEditedArea >= DUMP_AREA_COLUMN(0)) EnsureVisible(m_nEditedIndex);
    CRect rc = GetCellRect(m_nEditedIndex, m_nEditedArea);
    if (rc.IsRectEmpty()) return;
    EndEdit();
    auto* edit = new CPPNumEdit(this);
    // The id 1 is what OnWindowMessage expects in the records of the editor.
    edit->Create(WS_CHILD | WS_VISIBLE | ES_CENTER, rc, this, 1);
    edit->setFont(m_qFont);
    for (int i = 0; i < 4; ++i) edit->SetColor(i, m_crColor[DUMP_CLR_EDIT_TEXT + i], i == 3);
    const int kind = (m_nEditedArea & 0xF) - 1;
    const int bytes = (m_dwStyles & DUMP_WORD) ? 2 : 1;
    if (kind == DUMP_KIND_ADDRESS) {
        // The address is shown with the offset added, and CommitEdit takes it off again. With
        // offset 0x1000 and 256 elements the accepted range is 1000 to 10FF.
        edit->SetValue(UINT(m_nEditedIndex) + UINT(m_nOffset), PPNUM_FORMAT_HEX, 0, UINT(m_nOffset),
                       UINT(m_nOffset) + UINT(m_nCount) - 1u);
    } else {
        static const int kFormats[] = {0, PPNUM_FORMAT_HEX, PPNUM_FORMAT_DEC, PPNUM_FORMAT_BIN, PPNUM_FORMAT_OCT,
                                       PPNUM_FORMAT_CHAR};
        // kFormats is indexed by kind, and entry 0 only keeps the places aligned as the address
        // was handled above. The byte count sets the range here, so the two zeros are not used.
        edit->SetValue(UINT(GetDataValue(m_nEditedIndex)), kFormats[kind], bytes, 0, 0);
    }
    m_pEdit = edit;
    edit->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the first typed character replaces it; otherwise the full
    // field would refuse the character.
    edit->selectAll();
}

// Returns FALSE when there is no editor or its text is out of range, and the editor then stays
// open. Unchanged text counts as success but sends nothing.
BOOL CPPDumpCtrl::CommitEdit(UINT nValue, BOOL bClose) {
    if (!m_pEdit || !m_pEdit->IsValidate()) return FALSE;
    if (m_pEdit->IsChanged()) {
        if (IsAddressArea(m_nEditedArea)) {
            // The 64-bit difference lets an address below the offset come out negative instead of
            // wrapping round. With offset 0x1000, the address 0x1010 selects element 16.
            int64_t element = int64_t(nValue) - m_nOffset;
            if (element >= 0 && element < m_nCount) SetSelection(int(element), -1, TRUE);
        } else {
            // Nothing is written to the data here: the receiver gets the index and the new value
            // and has to store it.
            SendNotify(DUMPN_VALUE_EDITED, m_nEditedIndex, int(nValue));
        }
    }
    if (bClose) {
        EndEdit();
        Invalidate(FALSE);
    }
    return TRUE;
}

BOOL CPPDumpCtrl::EndEdit() {
    if (!m_pEdit) return FALSE;
    CPPNumEdit* edit = m_pEdit;
    // Cleared before the focus moves, so a nested EndEdit returns at once and a late record from
    // this editor fails the sender test in OnWindowMessage.
    m_pEdit = nullptr;
    // The editor may be in the middle of sending the record that ends it: it goes once the
    // event loop is back, and the keyboard stays with the control.
    if (edit->hasFocus() && m_bWindow) setFocus(Qt::OtherFocusReason);
    edit->hide();
    edit->deleteLater();
    return TRUE;
}

// Hot key actions 14 to 18 stand for the bar fields hex to character: 14 - 13 = 1 is the hex kind.
// Text pending in another field is dropped, not committed.
void CPPDumpCtrl::SetEditArea(int nAction, BOOL bFromEditor) {
    if (m_dwStyles & DUMP_READONLY) return;
    if (nAction < 14 || nAction > 18) return;
    int area = DUMP_AREA_BAR(nAction - 13);
    if (!IsAreaShown(area)) return;
    // The hot key of the field being edited leaves the editor and its text alone.
    if (bFromEditor && m_pEdit && area == m_nEditedArea) return;
    EndEdit();
    // From the control, editing starts at the selection; from an open editor it stays on the
    // element being edited.
    if (!bFromEditor) m_nEditedIndex = m_nSelStart;
    m_nEditedArea = area;
    RedrawInfoBar(nullptr, !isEnabled(), m_nEditedIndex);
    SetEditedValue(m_nEditedIndex, m_nEditedArea);
}

// Actions 2 to 13 are shared with keyPressEvent and the editor: 2 and 3 go to the ends of the
// data, 4 and 5 to the ends of the line, 6 to 9 by one element or line, 10 and 11 change the
// edited area, 12 and 13 go by a page. bCommit marks a move out of the editor: invalid text stops
// it, and valid text is committed before the editor opens again at the new place.
void CPPDumpCtrl::MoveSelection(int nAction, BOOL bCommit, UINT nValue) {
    if (bCommit) {
        if (!CommitEdit(nValue, TRUE)) return;
    } else {
        EndEdit();
    }
    // Tested after the commit, whose receiver may have changed the data, and before the divisions
    // by m_nPerLine.
    if (m_nPerLine <= 0 || m_nCount <= 0) return;
    const int start = m_nSelStart;
    const int lineStart = (start / m_nPerLine) * m_nPerLine;
    int p = start;
    switch (nAction) {
    case 2: p = 0; break;
    case 3: p = m_nCount - 1; break;
    case 4: p = lineStart; break;
    case 5: p = std::min(lineStart + m_nPerLine - 1, m_nCount - 1); break;
    case 6: p = start - 1; break;
    case 7: p = start + 1; break;
    case 8: p = start - m_nPerLine; break;
    case 9: p = start + m_nPerLine; break;
    case 10: m_nEditedArea = NextArea(m_nEditedArea); break;
    case 11: m_nEditedArea = PrevArea(m_nEditedArea); break;
    case 12:
        p = start - m_nPerPage;
        // A page up past the start keeps the column: from element 37 with 16 per line it lands on
        // 37 % 16 = 5.
        if (p < 0) p = start % m_nPerLine;
        break;
    case 13: p = start + m_nPerPage; break;
    default: break;
    }
    // Only a target inside the data moves the selection. One past the end scrolls to the last
    // element if there is a line below the current one, and one before the start scrolls to the
    // top.
    if (p >= m_nCount) {
        p = lineStart + m_nPerLine < m_nCount ? m_nCount - 1 : start;
    } else if (p >= 0) {
        SetSelection(p, -1, FALSE);
    } else {
        p = 0;
    }
    EnsureVisible(p);
    // Uses m_nSelStart and not p, which may be an element that was only scrolled to.
    if (bCommit) SetEditedValue(m_nSelStart, m_nEditedArea);
}

// ---- Messages ------------------------------------------------------------------------------------

LRESULT CPPDumpCtrl::OnWindowMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_NOTIFY || !lParam) return 0;
    const auto* record = reinterpret_cast<const NUMEDITNOTIFY*>(lParam);
    // An ended editor lives on until the event loop deletes it, so a record counts only if it
    // comes from the current one.
    if (record->hdr.idFrom != 1 || !m_pEdit || record->hdr.hwndFrom != static_cast<QWidget*>(m_pEdit.data()))
        return 0;
    switch (record->hdr.code) {
    case PPNUMEDIT_CANCEL: EndEdit(); break;
    case PPNUMEDIT_ENTER: CommitEdit(record->nValue, TRUE); break;
    case PPNUMEDIT_MOVE:
        // Moves are ignored while an address is edited; Enter is what makes it jump.
        if (!IsAddressArea(m_nEditedArea)) MoveSelection(record->iEvent, TRUE, record->nValue);
        break;
    case PPNUMEDIT_HOTKEY: SetEditArea(record->iEvent, TRUE); break;
    default: break;
    }
    return 0;
}

// What every message to the control passes first: the tooltip, the Ctrl hot keys, Enter and the
// context menu. True when the message was taken.
bool CPPDumpCtrl::PreTranslateMessage(QEvent* event) {
    EnsureToolTip();
    if (event->type() == QEvent::MouseButtonPress) {
        m_tooltip.Activate(FALSE);
        // Forgetting the element makes the next move over the same cell build the tip again.
        m_nTipIndex = -1;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool ctrl = key->modifiers() & Qt::ControlModifier;
        if (ctrl) {
            static const std::pair<int, int> kHotKeys[] = {
                {Qt::Key_H, 14}, {Qt::Key_D, 15}, {Qt::Key_B, 16}, {Qt::Key_O, 17}, {Qt::Key_A, 18}};
            for (auto [qtKey, action] : kHotKeys) {
                if (key->key() != qtKey) continue;
                // The key counts as taken even when SetEditArea refuses it, for a read-only
                // control or a hidden field.
                SetEditArea(action, FALSE);
                return true;
            }
        } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !m_pEdit) {
            // Starting from the address column, NextArea gives the first data column that is
            // shown.
            SetEditedValue(m_nSelStart, NextArea(DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)));
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
        m_pMenu && !m_rcHover.IsRectEmpty() && IsDataColumn(m_nHoverArea)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QMenu* popup = GetSubMenu(m_pMenu.get(), 0);
        if (m_hNotify) {
            DUMPMENUNOTIFY record{};
            record.hdr.hwndFrom = static_cast<QWidget*>(this);
            record.hdr.idFrom = GetDlgCtrlID();
            // The receiver gets the popup and the cell before the menu opens, so it can still
            // adapt the items.
            record.hdr.code = DUMPN_CONTEXT_MENU;
            record.hMenu = popup;
            record.iArea = m_nHoverArea;
            record.iIndex = m_nHoverIndex;
            SendMessage(m_hNotify, WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
        }
        if (popup && m_pMenu) {
            UINT command = TrackPopupMenuReturnCmd(popup, mouse->globalPosition().toPoint());
            // The command is posted, not sent, so the receiver handles it after this event.
            if (command && m_hNotify) PostMessage(m_hNotify, WM_COMMAND, command & 0xFFFF, 0);
            CPoint pt(mapFromGlobal(mouse->globalPosition().toPoint()));
            m_nHoverArea = HitTest(pt, &m_nHoverIndex);
            m_rcHover = GetCellRect(m_nHoverIndex, m_nHoverArea);
            Invalidate(TRUE);
        }
        return true;
    }
    return false;
}

bool CPPDumpCtrl::event(QEvent* event) {
    if (m_bWindow) {
        // The hot keys and Enter go to the control before any shortcut of its window.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            bool enter = !(key->modifiers() & Qt::ControlModifier) &&
                         (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // PreTranslateMessage then takes.
            if (CPPNumEdit::IsOwnKey(key) || enter) {
                event->accept();
                return true;
            }
        }
        if (PreTranslateMessage(event)) return true;
        if (event->type() == QEvent::ToolTip) {
            m_tooltip.ShowTip(static_cast<QHelpEvent*>(event));
            return true;
        }
    }
    return CSurfaceWnd::event(event);
}

void CPPDumpCtrl::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int action = -1;
    switch (event->key()) {
    case Qt::Key_Left: action = 6; break;
    case Qt::Key_Right: action = 7; break;
    case Qt::Key_Up: action = 8; break;
    case Qt::Key_Down: action = 9; break;
    case Qt::Key_PageUp: action = 12; break;
    case Qt::Key_PageDown: action = 13; break;
    case Qt::Key_Home: action = ctrl ? 2 : 4; break;
    case Qt::Key_End: action = ctrl ? 3 : 5; break;
    default: break;
    }
    if (action < 0) {
        CSurfaceWnd::keyPressEvent(event);
        return;
    }
    // FALSE means that an editor still open is closed without committing its text.
    MoveSelection(action, FALSE, 0);
}

// ---- Mouse ---------------------------------------------------------------------------------------

void CPPDumpCtrl::OnMouseMove(CPoint pt) {
    m_ptLastMouse = pt;
    // The old frame has to be handled while m_rcHover still holds the old cell, so this comes
    // before the new hit test.
    DrawHoverFrame(FALSE, nullptr);
    m_nHoverArea = HitTest(pt, &m_nHoverIndex);
    m_rcHover = GetCellRect(m_nHoverIndex, m_nHoverArea);
    if (m_bDragging && !m_rcHover.IsRectEmpty() && IsDataColumn(m_nHoverArea)) {
        int start = std::min(m_nSelAnchor, m_nHoverIndex), end = std::max(m_nSelAnchor, m_nHoverIndex);
        if (start != m_nSelStart || end != m_nSelEnd) {
            // Set directly, because SetSelection would move the anchor to the lower end. With the
            // anchor at 20 and the mouse at 12 the range is 12 to 20, and a later move to 25 must
            // give 20 to 25. The receiver hears of it at the release of the button.
            m_nSelStart = start;
            m_nSelEnd = end;
            Invalidate(FALSE);
        }
    }
    DrawHoverFrame(TRUE, nullptr);
    bool overBar = m_nHoverArea >= DUMP_AREA_BAR(0) && m_nHoverArea <= DUMP_AREA_BAR(DUMP_KIND_ASCII);
    if (!overBar && HasInfoBar()) RedrawInfoBar(nullptr, !isEnabled(), -1);
    m_bTracking = TRUE;
    if (m_tooltip.IsCreated()) {
        if (IsDataColumn(m_nHoverArea) && m_nHoverIndex >= 0 && !m_rcHover.IsRectEmpty()) {
            // The first move into a cell sets the new text with the tip switched off; a further
            // move within the same cell switches it on.
            if (m_nHoverIndex != m_nTipIndex) {
                m_nTipIndex = m_nHoverIndex;
                m_tooltip.UpdateTipText(FormatTooltip(m_nHoverIndex), 1);
                ActivateTooltip(FALSE);
            } else {
                ActivateTooltip(TRUE);
            }
        } else {
            m_tooltip.UpdateTipText(QString(), 1);
            ActivateTooltip(FALSE);
            m_nTipIndex = -1;
        }
    } else {
        m_nTipIndex = -1;
    }
}

void CPPDumpCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (m_bWindow) OnMouseMove(CPoint(event->position().toPoint()));
    CSurfaceWnd::mouseMoveEvent(event);
}

void CPPDumpCtrl::leaveEvent(QEvent* event) {
    if (m_bWindow) {
        m_bTracking = FALSE;
        // No press inside the control matches this point, so a press without a move before it runs
        // OnMouseMove first.
        m_ptLastMouse = CPoint(-1, -1);
        DrawHoverFrame(FALSE, nullptr);
    }
    CSurfaceWnd::leaveEvent(event);
}

void CPPDumpCtrl::mousePressEvent(QMouseEvent* event) {
    if (!m_bWindow || event->button() != Qt::LeftButton) {
        CSurfaceWnd::mousePressEvent(event);
        return;
    }
    CPoint pt(event->position().toPoint());
    // A press where no move was seen first still acts on the cell under it.
    if (!(pt == m_ptLastMouse)) OnMouseMove(pt);
    setFocus(Qt::MouseFocusReason);
    if (!m_rcHover.IsRectEmpty() && IsDataColumn(m_nHoverArea)) {
        EndEdit();
        SetSelection(m_nHoverIndex, -1, TRUE);
        // SetSelection has just put the anchor on the pressed element, which is what the drag
        // measures from.
        if (m_dwStyles & DUMP_MULTISELECT) m_bDragging = TRUE;
    }
    CSurfaceWnd::mousePressEvent(event);
}

void CPPDumpCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (m_bWindow && event->button() == Qt::LeftButton) {
        // Only a drag that covers more than one element is reported. The record is a bare header,
        // so the receiver has to ask for the range with GetSelection.
        if (m_bDragging && m_hNotify && m_nSelEnd > m_nSelStart) {
            NMHDR header{static_cast<QWidget*>(this), GetDlgCtrlID(), DUMPN_SELECTION_CHANGED};
            SendMessage(m_hNotify, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
        }
        m_bDragging = FALSE;
    }
    CSurfaceWnd::mouseReleaseEvent(event);
}

void CPPDumpCtrl::OnLButtonDblClk(CPoint) {
    // A double click beside the cells gives the keyboard back to the open editor.
    if (m_pEdit && m_rcHover.IsRectEmpty()) {
        m_pEdit->setFocus(Qt::MouseFocusReason);
        return;
    }
    const bool hadEditor = m_pEdit;
    const int editedBefore = m_nEditedIndex;
    if (m_pEdit) {
        const bool address = IsAddressArea(m_nEditedArea);
        // Data text is committed if valid, while a half-typed address is dropped, since committing
        // it would move the selection. EndEdit then closes the editor in both cases.
        if (!address) CommitEdit(m_pEdit->GetValue(), FALSE);
        EndEdit();
        if (address) Invalidate(FALSE);
    }
    if (m_rcHover.IsRectEmpty() || ((m_dwStyles & DUMP_READONLY) && !IsAddressArea(m_nHoverArea))) return;
    int index;
    if (m_nHoverArea == DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)) {
        // Editing an address in its column leaves the selection where it is until the new address
        // is entered.
        index = m_nHoverIndex;
    } else if (m_nHoverArea >= DUMP_AREA_COLUMN(0)) {
        SetSelection(m_nHoverIndex, -1, TRUE);
        index = m_nSelStart;
    } else {
        // A bar field continues with the element that was being edited, and only without an editor
        // takes the selection.
        index = hadEditor ? editedBefore : m_nSelStart;
    }
    SetEditedValue(index, m_nHoverArea);
}

void CPPDumpCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_bWindow && event->button() == Qt::LeftButton) {
        CPoint pt(event->position().toPoint());
        if (!(pt == m_ptLastMouse)) OnMouseMove(pt);
        OnLButtonDblClk(pt);
        return;
    }
    CSurfaceWnd::mouseDoubleClickEvent(event);
}

void CPPDumpCtrl::wheelEvent(QWheelEvent* event) {
    // Each wheel event scrolls one line, whatever the size of its delta.
    if (m_bWindow) OnVScroll(event->angleDelta().y() < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
    event->accept();
}

void CPPDumpCtrl::OnVScroll(int nSBCode, int nPos) {
    if (!m_bWindow || !m_pScroll) return;
    // An editor in a column would stay in place while its cell scrolls away; one in the bar can
    // remain.
    if (m_pEdit && m_nEditedArea >= DUMP_AREA_COLUMN(0)) EndEdit();
    if (m_nPerLine <= 0) return;
    const int minimum = m_pScroll->minimum(), maximum = m_pScroll->maximum();
    // The scroll bar counts lines and m_nTop counts elements: position 3 with 16 per line is top
    // 48.
    int p = m_pScroll->value();
    switch (nSBCode) {
    case SB_LINEUP: p -= 1; break;
    case SB_LINEDOWN: p += 1; break;
    case SB_PAGEUP: p -= m_nPerPage / m_nPerLine; break;
    case SB_PAGEDOWN: p += m_nPerPage / m_nPerLine; break;
    case SB_THUMBTRACK: p = nPos; break;
    case SB_TOP: p = minimum; break;
    case SB_BOTTOM: p = maximum; break;
    default: break;
    }
    p = std::clamp(p, minimum, maximum);
    {
        // Signals are held back so that setting the position here does not come back as another
        // scroll.
        const QSignalBlocker blocker(m_pScroll);
        m_pScroll->setSliderPosition(p);
        m_pScroll->setValue(p);
    }
    if (p * m_nPerLine != m_nTop) {
        m_nTop = p * m_nPerLine;
        Invalidate(FALSE);
        SendNotify(DUMPN_TOP_CHANGED, m_nTop, 0);
        // The data moved under a mouse that stood still, so the hover cell, the tip and a running
        // drag are worked out again.
        OnMouseMove(CPoint(mapFromGlobal(QCursor::pos())));
    }
}

// ---- Focus, size, state --------------------------------------------------------------------------

void CPPDumpCtrl::focusInEvent(QFocusEvent*) {
    m_bFocus = TRUE;
    Invalidate(FALSE);
}

void CPPDumpCtrl::focusOutEvent(QFocusEvent* event) {
    CSurfaceWnd::focusOutEvent(event);
    m_bFocus = FALSE;
    Invalidate(FALSE);
}

void CPPDumpCtrl::resizeEvent(QResizeEvent* event) {
    // The editor was placed by the old layout, so it is closed, without a commit, before the size
    // changes.
    EndEdit();
    CSurfaceWnd::resizeEvent(event);
}

void CPPDumpCtrl::changeEvent(QEvent* event) {
    CSurfaceWnd::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) Invalidate(FALSE);
}
