// Model, layout and painting of the dump control; PPDumpCtrlInput.cpp holds selection, keys,
// mouse, editing and notifications.
#include "controls/PPDumpCtrl.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/BitMath.h"
#include "controls/MemDC.h"
#include "platform/qt/WindowClass.h"

// Turns the caller's byte buffers into rows of cells. Setters change the model (buffers, style
// bits, offset, font, top element) and ask for a repaint. OnPaint then measures the font, lays out
// columns and info bar, draws them and sets the scroll bar. The rectangles, character width, line
// height and per-line count it stores are what GetCellRect, HitColumn and HitTest work from, so
// before the first paint those find no column cell. Drawing and hit testing repeat the same cell
// arithmetic and must be changed together.
const QString g_strDumpColumnTitles[6] = {"Addr", "Hex", "Dec", "Bin", "Oct", "Ascii"};

// Can be called repeatedly, as each constructor does: a class that is already registered counts as
// success. The :: is needed because the method's own name hides the free function.
BOOL CPPDumpCtrl::RegisterWindowClass() {
    if (IsWindowClassRegistered(kClassName)) return TRUE;
    return ::RegisterWindowClass(kClassName) ? TRUE : FALSE;
}

CPPDumpCtrl::CPPDumpCtrl() : CSurfaceWnd(nullptr) { RegisterWindowClass(); }

// A control that never got through Create has m_bWindow false and skips the cleanup, because
// InitControl never ran for it.
CPPDumpCtrl::~CPPDumpCtrl() {
    if (!m_bWindow) return;
    m_pMenu.reset();
    EndEdit();
}

// Fails without a parent and on a second call. InitControl runs from the callback handed to
// CreateChild, and until it has run the setters that test m_bWindow return without doing anything.
BOOL CPPDumpCtrl::Create(const RECT& rect, QWidget* pParentWnd, UINT nID, DWORD dwStyle) {
    if (!pParentWnd || m_bWindow) return FALSE;
    CreateChild(this, pParentWnd, rect, nID, dwStyle, [this] {
        SetWindowClass(this, kClassName);
        InitControl();
    });
    return TRUE;
}

// The first values of every member, once per window (PreSubclassWindow).
void CPPDumpCtrl::InitControl() {
    // Has to come before the SetDefault calls below: the setters they lead to return at once while
    // m_bWindow is false, which would leave the control without font and colours.
    m_bWindow = true;
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    m_pData = m_pOriginal = nullptr;
    m_pEdit = nullptr;
    m_pMenu.reset();
    m_hNotify = nullptr;
    m_nLength = m_nOffset = m_nTop = 0;
    m_nHoverIndex = m_nEditedIndex = m_nTipIndex = -1;
    m_nHoverArea = m_nEditedArea = DUMP_AREA_NONE;
    m_nSelStart = m_nSelEnd = m_nSelAnchor = 0;
    m_rcHover.SetRectEmpty();
    RecalcDigits();
    m_bTracking = m_bFocus = m_bDragging = FALSE;
    m_strTipFormat.clear();
    m_chUnprintable = 0;
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->setGeometry(0, 0, 100, 100);
    m_pScroll->hide();
    // Without a focus policy, clicking the bar leaves the keyboard focus with the dump.
    m_pScroll->setFocusPolicy(Qt::NoFocus);
    m_pScroll->setAutoFillBackground(true);
    // User actions on the bar are translated into scroll codes. Qt raises this signal after it has
    // moved the slider position but before value() follows, which is why the thumb case reads
    // sliderPosition(). The reference for the view remains m_nTop; UpdateScrollBar sets the bar
    // from it at each paint.
    connect(m_pScroll, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnVScroll(SB_LINEUP, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: OnVScroll(SB_LINEDOWN, 0); break;
        case QAbstractSlider::SliderPageStepSub: OnVScroll(SB_PAGEUP, 0); break;
        case QAbstractSlider::SliderPageStepAdd: OnVScroll(SB_PAGEDOWN, 0); break;
        case QAbstractSlider::SliderToMinimum: OnVScroll(SB_TOP, 0); break;
        case QAbstractSlider::SliderToMaximum: OnVScroll(SB_BOTTOM, 0); break;
        case QAbstractSlider::SliderMove: OnVScroll(SB_THUMBTRACK, m_pScroll->sliderPosition()); break;
        default: break;
        }
    });
    SetDefaultStyles(FALSE);
    SetDefaultFont(FALSE);
    SetDefaultColors(FALSE);
    m_crDisabledText = GetSysColor(COLOR_BTNSHADOW);
    m_crDisabledBack = GetSysColor(COLOR_BTNFACE);
}

// ---- Data model ----------------------------------------------------------------------------------

void CPPDumpCtrl::RecalcCount() { m_nCount = (m_dwStyles & DUMP_WORD) ? m_nLength / 2 : m_nLength; }

// Finds how many characters a value of each kind needs. Addresses get four digits plus one for
// each hexadecimal digit above the low 16 bits: a last address of 0x12345 leaves 1 after the
// shift, so 5 digits. With no elements and offset 0 the last address is -1, which gives 8. Run it
// after RecalcCount, since it reads m_nCount.
void CPPDumpCtrl::RecalcDigits() {
    int digits = 4;
    // The last address as a 32-bit number: past 0x7FFFFFFF it wraps to a negative one.
    int32_t last = int32_t(uint32_t(m_nOffset) + uint32_t(m_nCount) - 1u);
    int t = last >> 16;
    for (unsigned u = unsigned(t); u != 0; u >>= 4) ++digits;
    bool word = m_dwStyles & DUMP_WORD;
    m_nDigits[DUMP_KIND_ADDRESS] = BYTE(digits);
    m_nDigits[DUMP_KIND_HEX] = word ? 4 : 2;
    m_nDigits[DUMP_KIND_DEC] = word ? 5 : 3;
    m_nDigits[DUMP_KIND_BIN] = word ? 16 : 8;
    m_nDigits[DUMP_KIND_OCT] = word ? 6 : 3;
    m_nDigits[DUMP_KIND_ASCII] = 1;
}

// Word-mode binary is 16 digits plus the "-" that FormatValue puts between the two bytes, so 17.
// Layout and hit testing must use this and not m_nDigits, or binary columns would drift by one
// character per element.
int CPPDumpCtrl::CellDigits(int nKind) const {
    if (nKind == DUMP_KIND_BIN && (m_dwStyles & DUMP_WORD)) return m_nDigits[nKind] + 1;
    return m_nDigits[nKind];
}

// Keeps the pointers, not the bytes. Without an original the data is compared with itself, so no
// element is drawn as changed. A negative length counts as 0.
void CPPDumpCtrl::SetData(int nLength, const BYTE* pData, const BYTE* pOriginal, BOOL bRedraw) {
    if (!m_bWindow) return;
    EndEdit();
    m_pData = pData;
    m_pOriginal = pOriginal ? pOriginal : pData;
    m_nLength = std::max(0, nLength);
    // Set directly because SetTopIndex leaves m_nTop alone when there are no elements or no layout
    // yet, and an old top could then lie beyond the new data.
    m_nTop = 0;
    // The count comes before the digits, which depend on it. In word mode an odd last byte belongs
    // to no element: 5 bytes make 2 words.
    RecalcCount();
    RecalcDigits();
    SetTopIndex(0, FALSE);
    SetSelection(m_nTop, -1, FALSE);
    Redraw(bRedraw);
}

// The offset is added to element indices for display and does not move the data pointer; in word
// mode an address therefore advances by one per word. Negative offsets become 0.
void CPPDumpCtrl::SetAddressOffset(int nOffset, BOOL bRedraw) {
    if (!m_bWindow) return;
    EndEdit();
    m_nOffset = std::max(nOffset, 0);
    RecalcDigits();
    SetSelection(m_nTop, -1, FALSE);
    Redraw(bRedraw);
}

void CPPDumpCtrl::ModifyStyles(DWORD dwAdd, DWORD dwRemove, BOOL bRedraw) {
    if (!m_bWindow) return;
    EndEdit();
    // Removal comes before addition, so a bit present in both masks ends up set. SetStyles relies
    // on this: it removes every bit and adds the new set.
    DWORD styles = (m_dwStyles & ~dwRemove) | dwAdd;
    // Switching between bytes and words changes what an index refers to, so the old top is dropped
    // even where SetTopIndex below would decline to move it.
    if ((styles ^ m_dwStyles) & DUMP_WORD) m_nTop = 0;
    m_dwStyles = styles;
    RecalcCount();
    RecalcDigits();
    SetTopIndex(0, FALSE);
    SetSelection(m_nTop, -1, FALSE);
    Redraw(bRedraw);
}

// Returns the previous colour, or 0 for a bad index or before creation; since 0 is also black, the
// result alone does not prove failure.
COLORREF CPPDumpCtrl::SetColor(int nIndex, COLORREF clr, BOOL bRedraw) {
    if (!m_bWindow || nIndex < 0 || nIndex >= DUMP_CLR_MAX) return 0;
    COLORREF previous = m_crColor[nIndex];
    m_crColor[nIndex] = clr;
    // The four editor colours are stored here and also passed to an open editor, renumbered from
    // 3..6 to 0..3. The dump does not draw with them, so it is not repainted.
    if (nIndex >= DUMP_CLR_EDIT_TEXT && nIndex <= DUMP_CLR_EDIT_BADBACK) {
        if (m_pEdit) m_pEdit->SetColor(nIndex - DUMP_CLR_EDIT_TEXT, clr, bRedraw);
        return previous;
    }
    Redraw(bRedraw);
    return previous;
}

COLORREF CPPDumpCtrl::GetColor(int nIndex) const {
    return nIndex >= 0 && nIndex < DUMP_CLR_MAX ? m_crColor[nIndex] : 0;
}

void CPPDumpCtrl::SetDefaultColors(BOOL bRedraw) {
    // The entries are in the order of the DUMP_CLR_ indices; a new colour needs its default at the
    // matching place.
    const COLORREF defaults[DUMP_CLR_MAX] = {
        GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW), RGB(128, 128, 128), RGB(0, 0, 0),
        RGB(255, 255, 0),              RGB(255, 255, 255),        RGB(255, 0, 0),     RGB(0, 255, 255),
        RGB(0, 176, 0),                GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNSHADOW),
        GetSysColor(COLOR_BTNSHADOW),
    };
    // Just the last call may request a repaint, so setting twelve colours costs one at most.
    for (int i = 0; i < DUMP_CLR_MAX; ++i) SetColor(i, defaults[i], i == DUMP_CLR_MAX - 1 ? bRedraw : FALSE);
}

BOOL CPPDumpCtrl::SetFont(const LOGFONT* pLogFont, BOOL bRedraw) {
    if (!m_bWindow) return FALSE;
    EndEdit();
    // The old font object is released before the new one is created in the same member. Character
    // width and line height are not touched here; OnPaint measures them from m_qFont, so the
    // geometry stays that of the old font until the next paint.
    m_font.DeleteObject();
    BOOL created = m_font.CreateFontIndirect(pLogFont);
    m_qFont = m_font.ToQFont();
    m_qFont.setHintingPreference(QFont::PreferFullHinting);
    Redraw(bRedraw);
    return created;
}

BOOL CPPDumpCtrl::SetFont(CFont* pFont, BOOL bRedraw) {
    LOGFONT lf{};
    // Reads the description into a local copy, so the caller's font object is not kept and may
    // even be the font about to be replaced.
    if (!pFont || !pFont->GetLogFont(&lf)) return FALSE;
    return SetFont(&lf, bRedraw);
}

BOOL CPPDumpCtrl::SetFont(const char* lpszFaceName, int nPointSize, BOOL bUnderline, BOOL bBold, BOOL bStrikeOut,
                          BOOL bItalic, BOOL bRedraw) {
    LOGFONT lf{};
    // lf starts zeroed and at most LF_FACESIZE - 1 characters are copied, so a longer face name is
    // cut but stays terminated.
    if (lpszFaceName) std::strncpy(lf.lfFaceName, lpszFaceName, LF_FACESIZE - 1);
    // Points become pixels at the widget's resolution, and the negative sign asks for character
    // height rather than cell height: 8 points at 96 dpi give -11.
    lf.lfHeight = -MulDiv(nPointSize, logicalDpiY(), 72);
    lf.lfUnderline = BYTE(bUnderline);
    lf.lfWeight = bBold == 1 ? FW_BOLD : FW_DONTCARE;
    lf.lfStrikeOut = BYTE(bStrikeOut);
    lf.lfItalic = BYTE(bItalic);
    return SetFont(&lf, bRedraw);
}

void CPPDumpCtrl::SetDefaultFont(BOOL bRedraw) { SetFont("Courier", 8, FALSE, FALSE, FALSE, FALSE, bRedraw); }

void CPPDumpCtrl::SetUnprintableChar(char ch, BOOL bRedraw) {
    if (!m_bWindow) return;
    m_chUnprintable = ch;
    Redraw(bRedraw);
}

// Rounds down to the start of a row, so m_nTop is a multiple of the per-line count in use: with 16
// per line, index 35 gives 32. An index past the end, or a call before any layout exists, keeps
// the current top.
void CPPDumpCtrl::SetTopIndex(int nIndex, BOOL bRedraw) {
    if (!m_bWindow) return;
    nIndex = std::max(nIndex, 0);
    if (nIndex < m_nCount && m_nPerLine != 0) {
        EndEdit();
        m_nTop = (nIndex / m_nPerLine) * m_nPerLine;
    }
    Redraw(bRedraw);
}

// Reads nBytes from the element's first byte, never past the end of the data; *pRead tells how
// many bytes were there.
int CPPDumpCtrl::ReadValue(int nIndex, BOOL bCurrent, int nOrder, int nBytes, int* pRead) const {
    bool word = m_dwStyles & DUMP_WORD;
    if (nBytes == 0) nBytes = word ? 2 : 1;
    // Order 1 takes the first byte as most significant, order 2 the last. Bytes 12 34 read as a
    // word give 0x1234 with order 1 and 0x3412 with order 2.
    if (nOrder == 0) nOrder = (m_dwStyles & DUMP_LITTLE_ENDIAN) ? 2 : 1;
    const BYTE* source = bCurrent ? m_pData : m_pOriginal;
    *pRead = 0;
    if (!source || nIndex < 0) return 0;
    // Widened to 64 bits before doubling, so a large word index cannot overflow and pass the range
    // check below.
    int64_t position = word ? int64_t(nIndex) * 2 : nIndex;
    unsigned value = 0;
    for (int i = 0; i < nBytes; ++i) {
        int64_t at = nOrder == 2 ? position + nBytes - 1 - i : position + i;
        // A byte outside the data is skipped, not read as zero: a two-byte read with one byte left
        // yields that byte alone, and *pRead is 1.
        if (at < 0 || at >= m_nLength) continue;
        value = (value << 8) + source[at];
        ++*pRead;
    }
    return int(value);
}

// A result of 0 may be a real zero, missing data or an index past the end; ReadValue's count is
// what tells them apart.
int CPPDumpCtrl::GetDataValue(int nIndex, BOOL bCurrent, int nOrder, int nBytes) const {
    int read;
    return ReadValue(nIndex, bCurrent, nOrder, nBytes, &read);
}

// Hexadecimal is zero-padded to two digits per byte. Decimal and octal have no padding here;
// CellText aligns them.
QString CPPDumpCtrl::FormatValue(int nKind, int nValue, int nBytes) const {
    if (nBytes == 0) nBytes = (m_dwStyles & DUMP_WORD) ? 2 : 1;
    switch (nKind) {
    case DUMP_KIND_ADDRESS:
    case DUMP_KIND_HEX: return QString::asprintf("%.*X", 2 * nBytes, unsigned(nValue));
    case DUMP_KIND_DEC: return QString::asprintf("%d", nValue);
    case DUMP_KIND_BIN: {
        QString text;
        for (int bit = 8 * nBytes - 1; bit >= 0; --bit) {
            text += (bit < 32 && ((unsigned(nValue) >> bit) & 1)) ? '1' : '0';
            // Separates the bytes but adds nothing after the last one: 0x0102 as a word becomes
            // 00000001-00000010.
            if (bit > 0 && bit % 8 == 0) text += '-';
        }
        return text;
    }
    case DUMP_KIND_OCT: return QString::asprintf("%o", unsigned(nValue));
    default:
        // The substitute character replaces values below 32 if one has been set; 0 means none.
        // Otherwise the low byte is shown as a character code, so the word 0x4142 appears as "B".
        if (nValue < 32 && m_chUnprintable) return QString(QChar(char16_t(uint8_t(m_chUnprintable))));
        return QString(QChar(char16_t(uint8_t(nValue))));
    }
}

// Each text is exactly CellDigits + 2 characters for elements in the data, one blank on either
// side. DrawTextCell derives the cell width from the text length, so a text of another length
// would shift the cells after it away from the layout.
QString CPPDumpCtrl::CellText(int nKind, int nIndex) const {
    switch (nKind) {
    case DUMP_KIND_ADDRESS: {
        int digits = m_nDigits[DUMP_KIND_ADDRESS];
        // The sum is unsigned so that it wraps without signed overflow. Formatting works in whole
        // bytes, so five digits are produced as "012345" and right() cuts that to "12345".
        QString text = FormatValue(DUMP_KIND_ADDRESS, int(uint32_t(nIndex) + uint32_t(m_nOffset)), int(DivRoundUp(digits, 2)));
        return " " + text.right(digits) + " ";
    }
    case DUMP_KIND_DEC:
    case DUMP_KIND_OCT: {
        // Pads on the left with blanks and keeps the right end, which aligns the numbers: the byte
        // 7 in decimal becomes three blanks, "7" and one blank, five characters in all.
        QString text = "        " + FormatValue(nKind, GetDataValue(nIndex)) + " ";
        return text.right(m_nDigits[nKind] + 2);
    }
    default: return " " + FormatValue(nKind, GetDataValue(nIndex)) + " ";
    }
}

// ---- Layout --------------------------------------------------------------------------------------

void CPPDumpCtrl::CalcLayout(CDC*, CRect rc) {
    const int w = m_nCharWidth;
    const int S = GetSystemMetrics(SM_CXVSCROLL);
    m_rcDump = rc;
    if (IsColumnShown(DUMP_KIND_ADDRESS)) {
        m_rcColumn[DUMP_KIND_ADDRESS] = rc;
        m_rcColumn[DUMP_KIND_ADDRESS].right = rc.left + (m_nDigits[DUMP_KIND_ADDRESS] + 2) * w;
        rc.left = m_rcColumn[DUMP_KIND_ADDRESS].right;
    }
    // Width for the scroll bar is reserved whether or not it is shown, so its appearing does not
    // change the number of elements per line.
    int chars = w > 0 ? (rc.Width() - S) / w : 0;
    double avail = rc.Width() - S, perElement = 0;
    int digitSum = 0;
    for (int kind = DUMP_KIND_HEX; kind <= DUMP_KIND_OCT; ++kind) {
        if (!IsColumnShown(kind)) continue;
        digitSum += CellDigits(kind) + 1;
        chars -= 1;
        // Neighbouring cells share one blank, so an element takes its digits plus one character,
        // and the column one more character at its start.
        perElement += (CellDigits(kind) + 1) * w;
        avail -= w;
    }
    if (IsColumnShown(DUMP_KIND_ASCII)) {
        digitSum += 1;
        chars -= 2;
        // Character cells stand one pixel apart, hence w + 1 per element, with a blank of one
        // character at each end of the column.
        perElement += w + 1;
        avail -= 2 * w - 1;
    }
    // Too narrow a window, no measured font or no value column ends here, which also keeps the
    // division below from dividing by zero. The rectangles may then be stale; a per-line count of
    // 0 tells drawing and hit testing to ignore them.
    if (chars <= 0 || digitSum == 0) {
        m_nPerLine = 0;
        return;
    }
    // With hexadecimal and character columns in byte mode, w = 7 and 341 pixels left beside the
    // scroll bar, an element takes 21 + 8 = 29 pixels and 341 - 7 - 13 = 321 are available, so 11
    // fit. The columns then take 238 + 102 = 340 pixels.
    m_nPerLine = std::max(0, int(avail / perElement));
    for (int kind = DUMP_KIND_HEX; kind <= DUMP_KIND_OCT; ++kind) {
        if (!IsColumnShown(kind)) continue;
        m_rcColumn[kind] = rc;
        m_rcColumn[kind].right = rc.left + ((CellDigits(kind) + 1) * m_nPerLine + 1) * w;
        rc.left = m_rcColumn[kind].right;
    }
    if (IsColumnShown(DUMP_KIND_ASCII)) {
        m_rcColumn[DUMP_KIND_ASCII] = rc;
        m_rcColumn[DUMP_KIND_ASCII].right = rc.left + (m_nPerLine + 2) * w + m_nPerLine;
    }
}

// Places the fields from left to right, wrapping to a new row when one does not fit, and returns
// the bottom of the last row, which becomes the bar's bottom.
int CPPDumpCtrl::LayoutInfoBar(CRect rc) {
    const int w = m_nCharWidth, h = m_nLineHeight;
    int x = rc.left + w;
    const int right = rc.right - w;
    int top = rc.top + h / 6;
    int bottom = top + h;
    const int firstWidth = right - x;
    for (CRect& field : m_rcBarField) field.SetRectEmpty();
    for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII; ++kind) {
        if (!IsBarShown(kind)) continue;
        // Room for the title, its colon and a cell of digits + 2: the byte field "Hex" needs 2 + 3
        // + 3 = 8 characters.
        int need = (CellDigits(kind) + int(g_strDumpColumnTitles[kind].size()) + 3) * w;
        // A field too wide even for a row of its own is left with an empty rectangle, which the
        // drawing code takes as not shown.
        if (firstWidth <= need) continue;
        if (x + need > right) {
            x = rc.left + w;
            top += h;
            bottom += h;
        }
        // Holds just the value part, at the right end of the space; DrawInfoBar puts the title to
        // its left.
        m_rcBarField[kind] = CRect(x + need - (CellDigits(kind) + 2) * w, top, x + need, bottom - h / 6);
        x = m_rcBarField[kind].right + w;
    }
    return bottom;
}

// Counts whole rows, after the same quarter-line gap that DrawColumn leaves under the header: 205
// pixels at a line height of 20 give 10 rows, or 160 elements at 16 per line. m_rcDump must
// already start below the header.
void CPPDumpCtrl::CalcPageSize() {
    CRect r = m_rcDump;
    r.top += m_nLineHeight / 4;
    m_nPerPage = m_nLineHeight > 0 ? std::max(0, r.Height() / m_nLineHeight) * m_nPerLine : 0;
}

// ---- Painting ------------------------------------------------------------------------------------

void CPPDumpCtrl::TextAt(CDC* pDC, int x, int y, const QString& text) const {
    QPainter* painter = pDC->Painter();
    if (!painter) return;
    painter->setFont(m_qFont);
    painter->setPen(ToQColor(pDC->GetTextColor()));
    // drawText positions by the baseline while y is the top of the cell, hence the ascent.
    painter->drawText(QPoint(x, y + QFontMetrics(m_qFont).ascent()), text);
}

int CPPDumpCtrl::DrawTextCell(CDC* pDC, CRect rc, const QString& text, BOOL bBar, BOOL bSelected, BOOL bDisabled,
                              BOOL bChar) const {
    const int w = m_nCharWidth, h = m_nLineHeight;
    // Cells are laid out in whole average widths, whatever the glyphs: a byte the face has no
    // glyph for (drawn from a fallback face) or a proportional face never shifts the cells after it.
    rc.right = rc.left + int(text.size()) * w + (bChar ? 1 : 0);
    if (!bDisabled) {
        // Info-bar fields are also repainted on their own by RedrawInfoBar, so the old value has
        // to be wiped first; column cells are drawn on a background OnPaint has already filled.
        if (bBar) pDC->FillSolidRect(rc, m_crColor[DUMP_CLR_BACK]);
        if (bSelected) {
            // The fill stays inside the blanks around the value: one character in from each side
            // for a character cell, about half a character for the others.
            CRect fill = bChar ? CRect(rc.left + w, rc.top + 1, rc.right - w - 1, rc.top + h - 1)
                               : CRect(rc.left + w / 2 + 1, rc.top + 1, rc.right - w / 2 - 2, rc.top + h - 1);
            pDC->FillSolidRect(fill, m_crColor[DUMP_CLR_SELECTION]);
        }
    }
    TextAt(pDC, rc.left, rc.top, text);
    return rc.right;
}

int CPPDumpCtrl::DrawInfoBar(CDC* pDC, CRect rc, BOOL bDisabled) {
    if (!HasInfoBar()) return rc.top;
    rc.bottom = LayoutInfoBar(rc);
    pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
    pDC->Draw3dRect(rc, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_BTNSHADOW));
    // Kept for HitTest, which looks in the bar before the columns.
    m_rcInfoBar = rc;
    const int v = CurrentIndex();
    for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII; ++kind) {
        const CRect& field = m_rcBarField[kind];
        if (!IsBarShown(kind) || field.IsRectEmpty()) continue;
        const QString& title = g_strDumpColumnTitles[kind];
        TextAt(pDC, field.left - int(title.size() + 1) * m_nCharWidth, field.top, title + ":");
        DrawTextCell(pDC, field, CellText(kind, v), TRUE, FALSE, bDisabled, kind == DUMP_KIND_ASCII);
    }
    return rc.bottom;
}

// Uses the columns' left and right edges from CalcLayout, but takes its top from rc because their
// tops are not set yet. The returned bottom is where the dump rows begin.
int CPPDumpCtrl::DrawHeader(CDC* pDC, CRect rc, BOOL bDisabled) {
    CRect header = rc;
    header.bottom = header.top + m_nLineHeight;
    pDC->FillSolidRect(header, bDisabled ? m_crDisabledBack : m_crColor[DUMP_CLR_BACK]);
    COLORREF oldText = pDC->SetTextColor(bDisabled ? m_crDisabledText : m_crColor[DUMP_CLR_HEADER]);
    CPen pen(PS_SOLID, 1, bDisabled ? m_crDisabledText : m_crColor[DUMP_CLR_LINES]);
    CPen* oldPen = pDC->SelectObject(&pen);
    pDC->MoveTo(header.left, header.bottom - 1);
    pDC->LineTo(header.right, header.bottom - 1);
    for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII; ++kind) {
        if (!IsColumnShown(kind)) continue;
        const CRect& column = m_rcColumn[kind];
        if (QPainter* painter = pDC->Painter()) {
            painter->setFont(m_qFont);
            painter->setPen(ToQColor(pDC->GetTextColor()));
            painter->drawText(CRect(column.left, header.top, column.right, header.bottom).ToQRect(),
                              Qt::AlignCenter | Qt::TextSingleLine, g_strDumpColumnTitles[kind]);
        }
        pDC->MoveTo(column.right, header.top);
        pDC->LineTo(column.right, header.bottom);
    }
    // The pen is a local object and must be out of the DC before it is destroyed.
    pDC->SelectObject(oldPen);
    pDC->SetTextColor(oldText);
    return header.bottom;
}

void CPPDumpCtrl::DrawColumn(CDC* pDC, int nKind, BOOL bDisabled) {
    if (!IsColumnShown(nKind)) return;
    const bool address = nKind == DUMP_KIND_ADDRESS;
    // Without a layout no row holds an element.
    if (m_nPerLine <= 0 || m_nLineHeight <= 0) return;
    const int w = m_nCharWidth, h = m_nLineHeight;
    COLORREF oldText = pDC->SetTextColor(bDisabled ? m_crDisabledText
                                                   : address ? m_crColor[DUMP_CLR_ADDRESS] : m_crColor[DUMP_CLR_TEXT]);
    CPen pen(PS_SOLID, 1, bDisabled ? m_crDisabledText : m_crColor[DUMP_CLR_LINES]);
    CPen* oldPen = pDC->SelectObject(&pen);
    CRect r = m_rcColumn[nKind];
    if (m_dwStyles & DUMP_SEPARATORS) {
        pDC->MoveTo(r.right, r.top);
        pDC->LineTo(r.right, r.bottom);
    }
    r.top += h / 4;
    // Taking one line off the bottom makes the loop stop before a row that would not fit in full.
    r.bottom -= h;
    // Cells overlap by their shared blanks. A character cell is 3w + 1 wide and steps back 2w,
    // advancing w + 1; the others advance digits + 1 characters. These steps must match
    // CalcLayout, GetCellRect and HitColumn.
    const int stepBack = nKind == DUMP_KIND_ASCII ? 2 * w : w;
    // The loop header moves only the row position; index advances in the body, by a whole line for
    // addresses and by one per cell otherwise.
    for (int index = m_nTop; index < m_nCount && r.top <= r.bottom; r.top += h) {
        if (address) {
            DrawTextCell(pDC, CRect(r.left, r.top, r.right, r.top + h), CellText(nKind, index), FALSE, FALSE,
                         bDisabled, FALSE);
            index += m_nPerLine;
            continue;
        }
        int x = r.left;
        for (int c = 0; c < m_nPerLine && index < m_nCount; ++c, ++index) {
            if (!bDisabled) {
                // Compares whole elements, so in word mode a difference in either byte colours the
                // entire word.
                bool same = GetDataValue(index, TRUE) == GetDataValue(index, FALSE);
                pDC->SetTextColor(m_crColor[same ? DUMP_CLR_TEXT : DUMP_CLR_CHANGED]);
            }
            int right = DrawTextCell(pDC, CRect(x, r.top, x, r.top + h), CellText(nKind, index), FALSE,
                                     IsInSelection(index), bDisabled, nKind == DUMP_KIND_ASCII);
            x = right - stepBack;
        }
    }
    pDC->SelectObject(oldPen);
    pDC->SetTextColor(oldText);
}

void CPPDumpCtrl::UpdateScrollBar(CDC* pDC) {
    const int S = GetSystemMetrics(SM_CXVSCROLL);
    CRect bar(m_rcDump.right - S, m_rcDump.top, m_rcDump.right, m_rcDump.bottom);
    int maximum = 0;
    // The range is in rows, rounded up so that the last partial row can be reached: 1000 elements,
    // 160 per page and 16 per line give 840 / 16, so 53.
    if (m_nPerLine > 0 && m_nCount > m_nPerPage) maximum = static_cast<int>(DivRoundUpSigned(m_nCount - m_nPerPage, m_nPerLine));
    // Keeps the bar's own signals quiet while a paint sets its range and value.
    const QSignalBlocker blocker(m_pScroll);
    m_pScroll->setRange(0, maximum);
    m_pScroll->setPageStep(m_nPerLine > 0 ? std::max(1, m_nPerPage / m_nPerLine) : 1);
    m_pScroll->setValue(maximum > 0 ? m_nTop / m_nPerLine : 0);
    m_pScroll->setVisible(maximum > 0);
    if (maximum > 0) m_pScroll->setGeometry(bar.ToQRect());
    // Cuts the bar's strip out of the paint DC, not the memory DC, so that output reaching the
    // window through it leaves the scroll bar alone.
    if (maximum > 0 && m_nCount > 0) pDC->ExcludeClipRect(bar);
}

void CPPDumpCtrl::OnPaint(CDC* pPaintDC) {
    if (!m_bWindow) return;
    // The data may have shrunk since the selection was made; a start past the end falls back to
    // element 0.
    if (m_nSelStart >= m_nCount) m_nSelStart = m_nSelEnd = 0;
    const BOOL disabled = !isEnabled();
    if (disabled) EndEdit();
    CRect rc = GetClientRect();
    pPaintDC->SetBkColor(disabled ? m_crDisabledBack : m_crColor[DUMP_CLR_BACK]);
    CMemDC dc(pPaintDC);
    dc.FillSolidRect(rc, disabled ? m_crDisabledBack : m_crColor[DUMP_CLR_BACK]);
    CFont* oldFont = dc.SelectObject(&m_font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(disabled ? m_crDisabledText : m_crColor[DUMP_CLR_TEXT]);
    QFontMetrics metrics(m_qFont);
    // Measured afresh at each paint, before CalcLayout, because all the geometry below is in units
    // of these two values.
    m_nCharWidth = metrics.averageCharWidth();
    m_nLineHeight = int(metrics.height() * 1.2);
    CalcLayout(&dc, rc);
    rc.top = DrawInfoBar(&dc, rc, disabled);
    rc.top = DrawHeader(&dc, rc, disabled);
    // Only now are the heights of info bar and header known. Columns and dump area get their
    // vertical extent here, before page size, rows and scroll bar are worked out from it.
    for (CRect& column : m_rcColumn) column.top = rc.top, column.bottom = rc.bottom;
    m_rcDump.top = rc.top;
    m_rcDump.bottom = rc.bottom;
    CalcPageSize();
    for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII; ++kind) DrawColumn(&dc, kind, disabled);
    UpdateScrollBar(pPaintDC);
    // Comes after the columns so that the frame lies over the cells.
    DrawHoverFrame(TRUE, &dc);
    if (m_bFocus) {
        dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc.SetBkColor(GetSysColor(COLOR_WINDOW));
        dc.DrawFocusRect(GetClientRect());
    }
    dc.SelectObject(oldFont);
}

// Hiding paints the frame in the background colour and empties m_rcHover, after which CurrentIndex
// no longer follows the mouse. Without a DC it draws directly on the window.
void CPPDumpCtrl::DrawHoverFrame(BOOL bShow, CDC* pDC) {
    if (m_rcHover.IsRectEmpty() || !(m_dwStyles & DUMP_HOVER_FRAME)) return;
    std::unique_ptr<CClientDC> own;
    if (!pDC) own = std::make_unique<CClientDC>(this), pDC = own.get();
    CBrush brush(m_crColor[bShow ? DUMP_CLR_HOVER : DUMP_CLR_BACK]);
    pDC->FrameRect(m_rcHover, &brush);
    if (!bShow) m_rcHover.SetRectEmpty();
}

// Refreshes the values without a full paint, using the field rectangles of the last layout. An
// index of -1 means the current element.
void CPPDumpCtrl::RedrawInfoBar(CDC* pDC, BOOL bDisabled, int nIndex) {
    if (nIndex == -1) {
        // An editor is open on one of the bar's fields, so the bar is left as it is.
        if (m_pEdit && m_nEditedArea < DUMP_AREA_COLUMN(0)) return;
        nIndex = CurrentIndex();
    }
    std::unique_ptr<CClientDC> own;
    if (!pDC) own = std::make_unique<CClientDC>(this), pDC = own.get();
    COLORREF oldText = pDC->SetTextColor(bDisabled ? m_crDisabledText : m_crColor[DUMP_CLR_TEXT]);
    CFont* oldFont = pDC->SelectObject(&m_font);
    int mode = pDC->SetBkMode(TRANSPARENT);
    for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII; ++kind) {
        if (!IsBarShown(kind) || m_rcBarField[kind].IsRectEmpty()) continue;
        DrawTextCell(pDC, m_rcBarField[kind], CellText(kind, nIndex), TRUE, FALSE, bDisabled,
                     kind == DUMP_KIND_ASCII);
    }
    pDC->SetBkMode(mode);
    pDC->SelectObject(oldFont);
    pDC->SetTextColor(oldText);
}

// ---- Geometry ------------------------------------------------------------------------------------

int CPPDumpCtrl::CurrentIndex() const {
    if (m_pEdit && m_nEditedArea < DUMP_AREA_COLUMN(0)) return m_nEditedIndex;
    if (!m_rcHover.IsRectEmpty() && m_nHoverArea >= 16) return m_nHoverIndex;
    return m_pEdit ? m_nEditedIndex : m_nSelStart;
}

// Areas 1 to 6 are bar fields and 17 to 22 columns; others give an empty rectangle, as does an
// index above the top row. An index below the last visible row is not rejected and yields a
// rectangle beneath the column.
CRect CPPDumpCtrl::GetCellRect(int nIndex, int nArea) const {
    if (nArea <= 0) return CRect();
    if (nArea <= DUMP_AREA_BAR(DUMP_KIND_ASCII)) return m_rcBarField[nArea - 1];
    int kind = nArea - DUMP_AREA_COLUMN(0);
    if (kind < 0 || kind > DUMP_KIND_ASCII || m_nPerLine <= 0 || nIndex < m_nTop) return CRect();
    const int w = m_nCharWidth, h = m_nLineHeight;
    // With top 0 and 16 per line, index 35 is row 2, column 3. For byte hexadecimal at w = 7 its
    // left edge is 3 + 3 * 21 = 66 pixels into the column.
    int row = (nIndex - m_nTop) / m_nPerLine, col = (nIndex - m_nTop) % m_nPerLine;
    CRect rc;
    rc.top = m_rcColumn[kind].top + h / 4 + row * h;
    rc.bottom = rc.top + h;
    if (kind == DUMP_KIND_ASCII) {
        rc.left = m_rcColumn[kind].left + w - 1 + col * (w + 1);
        rc.right = rc.left + w + 2;
    } else {
        rc.left = m_rcColumn[kind].left + w / 2 + col * w * (CellDigits(kind) + 1);
        rc.right = rc.left + (CellDigits(kind) + 1) * w;
    }
    return rc;
}

// The element under the point in one column, or -1.
int CPPDumpCtrl::HitColumn(int nKind, CPoint pt) const {
    const int w = m_nCharWidth, h = m_nLineHeight;
    if (w <= 0 || h <= 0 || m_nPerLine <= 0) return -1;
    CRect r = m_rcColumn[nKind];
    // Trims the rectangle to the area GetCellRect's cells cover, with the bottom cut to whole
    // rows, so a partial row at the end cannot be hit.
    r.top += h / 4;
    r.bottom = r.top + std::max(0, r.Height()) / h * h;
    int col;
    if (nKind == DUMP_KIND_ASCII) {
        r.left += w - 1;
        r.right -= w + 1;
        col = (pt.x - r.left) / (w + 1);
    } else {
        r.left += w / 2;
        r.right -= w / 2 + 1;
        col = ((pt.x - r.left) / w) / (CellDigits(nKind) + 1);
    }
    int row = (pt.y - r.top) / h;
    int64_t index = int64_t(m_nTop) + int64_t(row) * m_nPerLine + col;
    // The PtInRect test is essential: division truncates toward zero, so a point slightly left of
    // or above the cells would otherwise count as column or row 0. The count test rejects the
    // blank places after the last element.
    if (index >= m_nCount || !r.PtInRect(pt)) return -1;
    return int(index);
}

// Returns the area and stores the element. A miss inside the bar or the dump gives DUMP_AREA_NONE
// with index -1.
int CPPDumpCtrl::HitTest(CPoint pt, int* pIndex) const {
    *pIndex = -1;
    int area = DUMP_AREA_NONE;
    if (HasInfoBar() && m_rcInfoBar.PtInRect(pt)) {
        for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII && area < 0; ++kind)
            if (IsBarShown(kind) && m_rcBarField[kind].PtInRect(pt)) area = DUMP_AREA_BAR(kind);
        if (area < 0) return DUMP_AREA_NONE;
    } else if ((m_dwStyles & 0x3Fu) && m_rcDump.PtInRect(pt)) {
        for (int kind = DUMP_KIND_ADDRESS; kind <= DUMP_KIND_ASCII && area < 0; ++kind)
            if (IsColumnShown(kind) && m_rcColumn[kind].PtInRect(pt)) area = DUMP_AREA_COLUMN(kind);
        if (area < 0) return DUMP_AREA_NONE;
    }
    // Bar fields have no element of their own and report the current one. A point outside both bar
    // and dump also comes through here, with DUMP_AREA_NONE and the current index, so test the
    // area and not the index.
    if (area < DUMP_AREA_COLUMN(0)) {
        *pIndex = CurrentIndex();
        return area;
    }
    int index = HitColumn(area - DUMP_AREA_COLUMN(0), pt);
    if (index < 0) return DUMP_AREA_NONE;
    *pIndex = index;
    return area;
}

// On a hit, moves the hover index and rectangle to the cell, without drawing and without changing
// m_nHoverArea. On a miss the earlier hover state stays.
BOOL CPPDumpCtrl::HitTestColumnCell(int nKind, CPoint pt) {
    if (nKind < DUMP_KIND_ADDRESS || nKind > DUMP_KIND_ASCII) return FALSE;
    int index = HitColumn(nKind, pt);
    if (index < 0) return FALSE;
    m_nHoverIndex = index;
    m_rcHover = GetCellRect(index, DUMP_AREA_COLUMN(nKind));
    return TRUE;
}
