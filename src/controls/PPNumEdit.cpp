/*
 * Edits one number as hex, decimal, binary, octal or a single character and reports to its parent
 * what the user asks for. SetValue fixes format, range and text; after that the text itself holds
 * the value, and GetValue parses it afresh. A text change runs OnUpdate, which checks the range
 * and swaps the colours when validity flips. A key press goes first to PreTranslateKey, then to
 * OnKeyDown and OnChar; a key that means an action becomes a number, which SendNotify turns into a
 * record. The parent decides what happens next, including whether the editor closes.
 */
#include "controls/PPNumEdit.h"

#include <QKeyEvent>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>

namespace {

int BaseOf(int format) {
    switch (format) {
    case PPNUM_FORMAT_HEX: return 16;
    case PPNUM_FORMAT_BIN: return 2;
    case PPNUM_FORMAT_OCT: return 8;
    // Decimal; the character format is dealt with by its callers before they need a base.
    default: return 10;
    }
}

int DigitsOf(UINT value, int base) {
    int digits = 0;
    // 255 has 2 digits in hex, 3 in decimal and octal and 8 in binary; 0 has none.
    for (; value != 0; value /= UINT(base)) ++digits;
    return digits;
}

// Whether a typed character (upper-cased where the check asks for it) is a digit of the format.
bool Accepts(int format, QChar c) {
    // A character outside Latin-1 becomes 0 here and so matches none of the digit ranges.
    char ch = c.toLatin1();
    switch (format) {
    case PPNUM_FORMAT_DEC: return ch >= '0' && ch <= '9';
    case PPNUM_FORMAT_HEX: return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
    case PPNUM_FORMAT_BIN: return ch == '0' || ch == '1';
    case PPNUM_FORMAT_OCT: return ch >= '0' && ch <= '7';
    default: return true;
    }
}

int DigitValue(QChar c) {
    char ch = c.toLatin1();
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    // Larger than any base in use, so ParseValue stops at such a character.
    return 99;
}

}  // namespace

CPPNumEdit::CPPNumEdit(QWidget* parent) : CEdit(parent) {
    // Its digits are centred in the cell it edits in, which is just wide enough for them.
    SetNonClientEdge(0);
    SetMargins(0, 0);
    document()->setDocumentMargin(0);
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(Qt::AlignHCenter);
    document()->setDefaultTextOption(option);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { OnUpdate(); });
    SetDefaultColors(FALSE);
}

BOOL CPPNumEdit::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    // Upper case is forced at creation, whatever the caller passes; SetValue takes it off again
    // for the character format.
    return CEdit::Create((style & ~ES_LOWERCASE) | ES_UPPERCASE, rect, parent, id);
}

// For hex and binary, nMaxDigits is the width to fill with zeros: 10 in hex with 2 digits gives
// "0A", and 261 in binary with 16 gives "00000001-00000101". The other formats ignore it.
QString CPPNumEdit::FormatText(UINT nValue, int nFormat, int nMaxDigits) {
    switch (nFormat) {
    case PPNUM_FORMAT_HEX: {
        char text[16];
        std::snprintf(text, sizeof text, "%.*X", nMaxDigits, nValue);
        return QString::fromLatin1(text);
    }
    case PPNUM_FORMAT_BIN: {
        QString text;
        for (int i = nMaxDigits - 1; i >= 0; --i) {
            text += (nValue >> i) & 1 ? '1' : '0';
            if (i > 0 && i % 8 == 0) text += '-';
        }
        return text;
    }
    case PPNUM_FORMAT_OCT: return QString::asprintf("%o", nValue);
    // Control codes have no visible form and are shown as a dot.
    case PPNUM_FORMAT_CHAR: return nValue < 32 ? QString(".") : QString(QChar(char16_t(nValue & 0xFFFF)));
    default: return QString::asprintf("%d", int(nValue));
    }
}

// The run-time library's unsigned conversion: leading blanks and a sign, then digits of the base
// up to the first other character; a value past 32 bits saturates as on a 32-bit long. Binary
// texts carry "-" between their groups of eight, which is not part of the number.
UINT CPPNumEdit::ParseValue(const QString& text, int nFormat) {
    if (nFormat == PPNUM_FORMAT_CHAR) {
        if (text.isEmpty()) return 0;
        char16_t code = text[0].unicode();
        // The character format yields one byte, so a code from 256 up counts as a question mark.
        return code < 256 ? code : UINT('?');
    }
    QString digits = nFormat == PPNUM_FORMAT_BIN ? QString(text).remove('-') : text;
    int base = BaseOf(nFormat);
    qsizetype i = 0;
    while (i < digits.size() && (digits[i] == ' ' || digits[i] == '\t')) ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    if (base == 16 && i + 1 < digits.size() && digits[i] == '0' && (digits[i + 1] == 'x' || digits[i + 1] == 'X'))
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < digits.size(); ++i) {
        int d = DigitValue(digits[i]);
        if (d >= base) break;
        value = value * uint64_t(base) + uint64_t(d);
        // Cutting back to 32 bits at each digit keeps the next multiplication within 64 bits,
        // however long the text is.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
    }
    if (overflow) return 0xFFFFFFFFu;
    // A minus sign wraps as in unsigned arithmetic: "-1" gives 0xFFFFFFFF, which the range of a
    // byte or word then refuses.
    return negative ? UINT(0u - UINT(value)) : UINT(value);
}

void CPPNumEdit::SetValue(UINT nValue, int nFormat, int nBytes, UINT nMin, UINT nMax) {
    m_nFormat = nFormat;
    // One or two bytes set the full unsigned range and ignore nMin and nMax. With 0 the two limits
    // are used, in either order.
    if (nBytes == 1) {
        m_nMin = 0, m_nMax = 0xFF;
    } else if (nBytes == 2) {
        m_nMin = 0, m_nMax = 0xFFFF;
    } else if (nBytes == 0) {
        m_nMin = nMax < nMin ? nMax : nMin;
        m_nMax = nMax < nMin ? nMin : nMax;
    }
    // A value outside the range is replaced by the lowest one allowed.
    if (nValue < m_nMin || nValue > m_nMax) nValue = m_nMin;
    m_nValue = nValue;
    // The longest value sets the field length: a byte takes 2 hex, 3 decimal or 8 binary digits.
    m_nMaxChars = nFormat == PPNUM_FORMAT_CHAR ? 1 : DigitsOf(m_nMax, BaseOf(nFormat));
    QString text = FormatText(nValue, nFormat, m_nMaxChars);
    if (nFormat == PPNUM_FORMAT_HEX) ChangeStyle(0, ES_UPPERCASE);
    else if (nFormat == PPNUM_FORMAT_CHAR) ChangeStyle(ES_UPPERCASE, 0);
    // Character text must keep its case, since "a" and "A" are different values, while hex is
    // shown in capitals.
    m_strText = text;
    m_strOriginal = text;
    // Changing the text can already run OnUpdate, so format and range must be set before it. The
    // call that follows covers a text that did not change.
    SetWindowText(text);
    OnUpdate();
}

UINT CPPNumEdit::GetValue() {
    // DigitCount relies on m_strText, which stays current because OnUpdate comes through here
    // after a text change.
    m_strText = GetWindowText();
    return ParseValue(m_strText, m_nFormat);
}

// Empty text parses as 0, so it is valid wherever the range starts at 0.
BOOL CPPNumEdit::IsValidate() {
    UINT value = GetValue();
    return m_nMin <= value && value <= m_nMax;
}

void CPPNumEdit::OnUpdate() {
    BOOL valid = IsValidate();
    // Only a flip of validity touches the palette, not each typed digit.
    if (valid == m_bValid) return;
    m_bValid = valid;
    ApplyColors();
}

// Indexes 0 and 1 are text and background of a valid value, 2 and 3 those of an invalid one;
// others are ignored.
void CPPNumEdit::SetColor(int nIndex, COLORREF clr, BOOL bRedraw) {
    switch (nIndex) {
    case 0: m_clrText = clr; break;
    case 1: m_clrBack = clr, m_brBack = QBrush(ToQColor(clr)); break;
    case 2: m_clrBadText = clr; break;
    case 3: m_clrBadBack = clr, m_brBadBack = QBrush(ToQColor(clr)); break;
    default: return;
    }
    ApplyColors();
    if (bRedraw) Invalidate();
}

COLORREF CPPNumEdit::GetColor(int nIndex) const {
    switch (nIndex) {
    case 0: return m_clrText;
    case 1: return m_clrBack;
    case 2: return m_clrBadText;
    case 3: return m_clrBadBack;
    default: return 0;
    }
}

void CPPNumEdit::SetDefaultColors(BOOL bRedraw) {
    SetColor(0, GetSysColor(COLOR_WINDOWTEXT), FALSE);
    SetColor(1, GetSysColor(COLOR_WINDOW), FALSE);
    SetColor(2, RGB(255, 255, 255), FALSE);
    SetColor(3, RGB(255, 0, 0), bRedraw);
}

// What WM_CTLCOLOR answers: the text and background of the current validity.
void CPPNumEdit::ApplyColors() {
    QPalette palette = this->palette();
    // Set for all three groups, so the colours stay the same when the window loses focus or the
    // editor is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, m_bValid ? m_brBack : m_brBadBack);
        palette.setColor(group, QPalette::Text, ToQColor(CurrentTextColor()));
    }
    setPalette(palette);
    viewport()->setPalette(palette);
    Invalidate();
}

// Actions run from 0 to 18: 0 cancels, 1 enters, 2 to 13 move and 14 to 18 are hot keys. The
// number also goes along in iEvent, where the dump control reads it.
LRESULT CPPNumEdit::SendNotify(UINT nAction) {
    if (nAction >= 19) return 0;
    // Only a cancel gets out while the text is invalid, so the user has to correct or abandon it.
    if (nAction != 0 && !IsValidate()) return 0;
    if (!m_bNotify) return 0;
    NUMEDITNOTIFY record{};
    record.nValue = GetValue();
    record.iEvent = int(nAction);
    record.hdr.code = nAction == 0 ? PPNUMEDIT_CANCEL
                      : nAction == 1 ? PPNUMEDIT_ENTER
                      : nAction <= 13 ? PPNUMEDIT_MOVE
                                      : PPNUMEDIT_HOTKEY;
    record.hdr.hwndFrom = static_cast<QWidget*>(this);
    record.hdr.idFrom = GetDlgCtrlID();
    QWidget* owner = parentWidget();
    if (!owner) return 0;
    // The owner may delete this editor while it handles the record: nothing here is touched after.
    return SendMessage(owner, WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}

bool CPPNumEdit::event(QEvent* event) {
    // Tab and the hot keys must reach the editor before focus handling and shortcuts see them.
    if (event->type() == QEvent::KeyPress && PreTranslateKey(static_cast<QKeyEvent*>(event))) return true;
    if (event->type() == QEvent::ShortcutOverride && IsOwnKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return CEdit::event(event);
}

// The dump control asks this too, so both claim the same Ctrl keys ahead of shortcuts.
bool CPPNumEdit::IsOwnKey(const QKeyEvent* event) {
    static const int kHotKeys[] = {Qt::Key_H, Qt::Key_D, Qt::Key_B, Qt::Key_O, Qt::Key_A};
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    return std::find(std::begin(kHotKeys), std::end(kHotKeys), event->key()) != std::end(kHotKeys);
}

bool CPPNumEdit::PreTranslateKey(QKeyEvent* event) {
    bool ctrl = event->modifiers() & Qt::ControlModifier;
    int action = -1;
    switch (event->key()) {
    case Qt::Key_Tab: action = (event->modifiers() & Qt::ShiftModifier) ? 11 : 10; break;
    case Qt::Key_Backtab: action = 11; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: action = 1; break;
    case Qt::Key_Escape: action = 0; break;
    case Qt::Key_H: action = ctrl ? 14 : -1; break;
    case Qt::Key_D: action = ctrl ? 15 : -1; break;
    case Qt::Key_B: action = ctrl ? 16 : -1; break;
    case Qt::Key_O: action = ctrl ? 17 : -1; break;
    case Qt::Key_A: action = ctrl ? 18 : -1; break;
    default: break;
    }
    if (action < 0) return false;
    event->accept();
    // The key is used up even if SendNotify holds the record back, so Tab cannot leave a field
    // with invalid text.
    SendNotify(UINT(action));
    return true;
}

bool CPPNumEdit::OnKeyDown(QKeyEvent* event) {
    QTextCursor cursor = textCursor();
    bool nothingSelected = !cursor.hasSelection();
    bool ctrl = event->modifiers() & Qt::ControlModifier;
    int action = -1;
    switch (event->key()) {
    case Qt::Key_Down: action = 9; break;
    case Qt::Key_Up: action = 8; break;
    case Qt::Key_Right:
        // Right leaves for the next element only from the end of the text with nothing selected,
        // or with Ctrl; otherwise it moves the caret. Left mirrors this at the start.
        if ((nothingSelected && cursor.position() == GetWindowText().size()) || ctrl) action = 7;
        break;
    case Qt::Key_Left:
        if ((nothingSelected && cursor.position() == 0) || ctrl) action = 6;
        break;
    case Qt::Key_PageUp: action = 12; break;
    case Qt::Key_PageDown: action = 13; break;
    // Plain Home and End stay with the caret; with Ctrl they go to the ends of the line.
    case Qt::Key_Home: action = ctrl ? 4 : -1; break;
    case Qt::Key_End: action = ctrl ? 5 : -1; break;
    default: break;
    }
    if (action < 0) return false;
    event->accept();
    SendNotify(UINT(action));
    return true;
}

int CPPNumEdit::DigitCount() const {
    QString text = m_strText;
    // The dashes between groups are not digits: "00000001-00000101" counts as 16.
    if (m_nFormat == PPNUM_FORMAT_BIN) text.remove('-');
    return int(text.size());
}

bool CPPNumEdit::OnChar(QKeyEvent* event) {
    QString typed = event->text();
    // Backspace and other control characters go on to the base class.
    if (typed.size() != 1 || typed[0].unicode() < 32 || (event->modifiers() & Qt::ControlModifier)) return false;
    QChar c = typed[0];
    QChar upper = (c >= 'a' && c <= 'f') ? c.toUpper() : c;
    event->accept();
    // A full field takes a character only in place of selected text. From here on a refused
    // character is swallowed, as the event is already accepted.
    if (DigitCount() >= m_nMaxChars && !textCursor().hasSelection()) return true;
    if (!Accepts(m_nFormat, upper)) return true;
    insertPlainText((m_style & ES_UPPERCASE) ? QString(c.toUpper()) : QString(c));
    return true;
}

void CPPNumEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown(event) || OnChar(event)) return;
    CEdit::keyPressEvent(event);
}
