/*
 * Lays out, draws and runs the popup around two selections: m_chosenSelection, the entry that
 * matches the starting colour, and m_currentSelection, the one highlighted now. Create fixes the
 * size before it makes the tool tips, because they use the boxes SetWindowSize computes. Mouse
 * moves and arrow keys go through ChangeSelection, which records the colour and tells the picker.
 * A mouse release, a confirming or cancelling key, a lost activation or a closed window goes
 * through EndSelection, where m_ended lets only one end be reported. Entries are cell indexes from
 * 0 up, with negative constants for the two boxes and for no entry.
 */
#include "controls/ColourPopup.h"

#include <QApplication>
#include <QColorDialog>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "util/BitMath.h"

namespace {

struct NamedColour {
    COLORREF colour;
    const char* name;
};

// The order is the layout, read row by row: with 8 columns, entry 10 is the third cell of the
// second row. The size 40 is repeated in GetColourCount, GetColour and GetColourName, so all of
// them change together.
const NamedColour kColours[40] = {
    {RGB(0, 0, 0), "Black"},           {RGB(165, 42, 0), "Brown"},         {RGB(0, 64, 64), "Dark Olive Green"},
    {RGB(0, 85, 0), "Dark Green"},     {RGB(0, 0, 94), "Dark Teal"},       {RGB(0, 0, 139), "Dark blue"},
    {RGB(75, 0, 130), "Indigo"},       {RGB(40, 40, 40), "Dark grey"},     {RGB(139, 0, 0), "Dark red"},
    {RGB(255, 104, 32), "Orange"},     {RGB(139, 139, 0), "Dark yellow"},  {RGB(0, 147, 0), "Green"},
    {RGB(56, 142, 142), "Teal"},       {RGB(0, 0, 255), "Blue"},           {RGB(123, 123, 192), "Blue-grey"},
    {RGB(102, 102, 102), "Grey - 40"}, {RGB(255, 0, 0), "Red"},            {RGB(255, 173, 91), "Light orange"},
    {RGB(50, 205, 50), "Lime"},        {RGB(60, 179, 113), "Sea green"},   {RGB(127, 255, 212), "Aqua"},
    {RGB(125, 158, 192), "Light blue"}, {RGB(128, 0, 128), "Violet"},      {RGB(127, 127, 127), "Grey - 50"},
    {RGB(255, 192, 203), "Pink"},      {RGB(255, 215, 0), "Gold"},         {RGB(255, 255, 0), "Yellow"},
    {RGB(0, 255, 0), "Bright green"},  {RGB(64, 224, 208), "Turquoise"},   {RGB(192, 255, 255), "Skyblue"},
    {RGB(72, 0, 72), "Plum"},          {RGB(192, 192, 192), "Light grey"}, {RGB(255, 228, 225), "Rose"},
    {RGB(210, 180, 140), "Tan"},       {RGB(255, 255, 224), "Light yellow"}, {RGB(152, 251, 152), "Pale green "},
    {RGB(175, 238, 238), "Pale turquoise"}, {RGB(104, 131, 139), "Pale blue"}, {RGB(230, 230, 250), "Lavender"},
    {RGB(255, 255, 255), "White"},
};

// One chooser shared by every popup. It starts as an empty function, which EndSelection takes as
// the request for the system dialog.
ColourChooser& Chooser() {
    static ColourChooser chooser;
    return chooser;
}

bool SystemColourDialog(QWidget* parent, COLORREF initial, COLORREF* chosen) {
    const QColor colour = QColorDialog::getColor(ToQColor(initial), parent);
    // A cancelled QColorDialog returns an invalid colour; *chosen is then left untouched.
    if (!colour.isValid()) return false;
    *chosen = FromQColor(colour);
    return true;
}

// Rounds down where plain division rounds towards zero. With 18-pixel cells, -1 / 18 would be 0
// and a point just outside the grid would hit the first row or column; here it gives -1, and -19
// gives -2.
int FloorDiv(int value, int by) { return value >= 0 ? value / by : -((-value + by - 1) / by); }

}  // namespace

void SetColourChooser(ColourChooser chooser) { Chooser() = std::move(chooser); }

CColourPopup::CColourPopup() { Initialise(); }

CColourPopup::CColourPopup(QPoint position, COLORREF colour, CColourPicker* parent, const QString& defaultText,
                           const QString& customText) {
    Initialise();
    m_initialColour = m_colour = colour;
    Create(position, colour, parent, defaultText, customText);
}

CColourPopup::~CColourPopup() = default;

void CColourPopup::Initialise() {
    m_count = GetColourCount();
    m_margin = GetSystemMetrics(SM_CXEDGE);
    // A swatch loses the margin and one pixel on each side, so this keeps at least 5 pixels of
    // colour. A margin of 2 leaves 18 - 4 - 2 = 12 and the size stays; a margin of 6 leaves 4, so
    // the box becomes 19 and the swatch 5.
    if (m_boxSize - 2 * m_margin - 2 < 5) m_boxSize = 2 * m_margin + 7;
    LOGFONTA message = CFont::FromQFont(QApplication::font());
    m_font.CreateFontIndirect(&message);
    // close() also deletes the object, so a popup must be made with new, and nothing may use it
    // once its closing has been handled.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, Qt sends move events only while a button is held, and the highlight would
    // not follow the pointer.
    setMouseTracking(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, ToQColor(GetSysColor(COLOR_BTNFACE)));
    setPalette(face);
    setAutoFillBackground(true);
    // Losing the application's activation ends the choice, as a click elsewhere would.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });
}

BOOL CColourPopup::Create(QPoint position, COLORREF colour, CColourPicker* parent, const QString& defaultText,
                          const QString& customText) {
    if (!parent) return FALSE;
    m_parent = parent;
    m_initialColour = m_colour = colour;
    // Changing the parent and flags moves and hides a widget, so the position is set after this
    // and show() comes last. The size of 100 by 100 is only provisional: SetWindowSize keeps the
    // top left corner and replaces the rest.
    setParent(parent, Qt::Popup | Qt::FramelessWindowHint);
    setGeometry(position.x(), position.y(), 100, 100);
    m_defaultText = defaultText;
    m_customText = customText;
    SetWindowSize();
    CreateToolTips();
    FindCellFromColour(colour);
    show();
    setFocus();
    return TRUE;
}

COLORREF CColourPopup::GetColour(int index) { return index >= 0 && index < 40 ? kColours[index].colour : CLR_DEFAULT; }
QString CColourPopup::GetColourName(int index) { return index >= 0 && index < 40 ? QString(kColours[index].name) : QString(); }

// A box constant as row or column gives that box back, provided it has a text. Other positions
// outside the grid, or past the last colour in a partly filled row, give kNoEntry.
int CColourPopup::GetIndex(int row, int column) const {
    if ((row == kCustomBox || column == kCustomBox) && !m_customText.isEmpty()) return kCustomBox;
    if ((row == kDefaultBox || column == kDefaultBox) && !m_defaultText.isEmpty()) return kDefaultBox;
    if (row < 0 || column < 0 || row >= m_rows || column >= m_columns) return kNoEntry;
    if (row * m_columns + column >= m_count) return kNoEntry;
    return row * m_columns + column;
}

// The reverse of GetIndex together with GetColumn: a box is its own row and its own column, so the
// pair leads back to it. The test for zero columns prevents a division by zero before
// SetWindowSize has run.
int CColourPopup::GetRow(int index) const {
    if ((index == kCustomBox && !m_customText.isEmpty()) || (index == kDefaultBox && !m_defaultText.isEmpty())) return index;
    if (index < 0 || index >= m_count || m_columns == 0) return kNoEntry;
    return index / m_columns;
}

int CColourPopup::GetColumn(int index) const {
    if ((index == kCustomBox && !m_customText.isEmpty()) || (index == kDefaultBox && !m_defaultText.isEmpty())) return index;
    if (index < 0 || index >= m_count || m_columns == 0) return kNoEntry;
    return index % m_columns;
}

BOOL CColourPopup::GetCellRect(int index, RECT* rect) const {
    if (!rect) return FALSE;
    if (index == kCustomBox) {
        *rect = m_customBox;
        return TRUE;
    }
    if (index == kDefaultBox) {
        *rect = m_defaultBox;
        return TRUE;
    }
    if (index < 0 || index >= m_count) return FALSE;
    // In client coordinates. With a margin of 2 and no default box, entry 10 is in column 2 of row
    // 1 and starts at 38, 20; a default box pushes the grid down by its height and one more
    // margin.
    CRect cell;
    cell.left = GetColumn(index) * m_boxSize + m_margin;
    cell.top = GetRow(index) * m_boxSize + m_margin;
    if (!m_defaultText.isEmpty()) cell.top += m_margin + m_defaultBox.Height();
    cell.right = cell.left + m_boxSize;
    cell.bottom = cell.top + m_boxSize;
    *rect = cell;
    return TRUE;
}

// Stacks the default box, the grid and the custom box, growing the window as it goes. With a
// margin of 2, cells of 18 and text 13 high, text.cy becomes 23 and the grid alone needs 148 by
// 94. The default box then spans 2 to 27 and makes the height 123; the custom box spans 123 to 148
// and makes it 152.
void CColourPopup::SetWindowSize() {
    CSize text(0, 0);
    if (!m_defaultText.isEmpty() || !m_customText.isEmpty()) {
        QImage scratch(1, 1, QImage::Format_ARGB32);
        CImageDC dc(&scratch);
        CFont* old = dc.SelectObject(&m_font);
        text = dc.GetTextExtent(m_customText);
        const CSize other = dc.GetTextExtent(m_defaultText);
        // The larger extent serves both boxes, so any widening happens at the first box present
        // and the two get the same width.
        text.cx = std::max(text.cx, other.cx);
        text.cy = std::max(text.cy, other.cy);
        dc.SelectObject(old);
        text.cx += 2 * m_margin;
        text.cy += 2 * m_margin;
        text.cy += 2 * m_margin + 2;
    }
    m_columns = 8;
    m_rows = static_cast<int>(DivRoundUpSigned(m_count, m_columns));
    const QPoint topLeft = pos();
    CRect window(topLeft.x(), topLeft.y(), topLeft.x() + m_columns * m_boxSize + 2 * m_margin,
                 topLeft.y() + m_rows * m_boxSize + 2 * m_margin);
    if (!m_defaultText.isEmpty()) {
        if (text.cx > window.Width()) window.right = window.left + text.cx;
        const int width = window.Width() - 2 * m_margin;
        m_defaultBox = CRect(m_margin, m_margin, m_margin + width, text.cy + 2 * m_margin);
        window.bottom += m_defaultBox.Height() + 2 * m_margin;
    }
    if (!m_customText.isEmpty()) {
        if (text.cx > window.Width()) window.right = window.left + text.cx;
        const int width = window.Width() - 2 * m_margin;
        const int h = window.Height();
        m_customBox = CRect(m_margin, h, m_margin + width, h + m_margin + text.cy);
        window.bottom += m_customBox.Height() + 2 * m_margin;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->geometry().size() : QSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // The left edge is corrected last, so a popup wider than the screen still shows its left side.
    // The upward move is the button's height plus the popup's: below a button 21 high, a popup
    // from 921 to 1073 goes to 748 to 900, ending where the button starts.
    if (window.right > area.width()) window.OffsetRect(area.width() - window.right, 0);
    if (window.left < 0) window.OffsetRect(-window.left, 0);
    // Past the bottom it opens above the picker instead.
    if (window.bottom > area.height() && m_parent) window.OffsetRect(0, -(m_parent->height() + window.Height()));
    m_windowRect = window;
    setGeometry(window.ToQRect());
}

void CColourPopup::CreateToolTips() {
    if (!m_toolTips.Create(this)) return;
    for (int i = 0; i < m_count; ++i) {
        CRect cell;
        if (GetCellRect(i, &cell)) m_toolTips.AddTool(1, cell, GetColourName(i));
    }
}

// Sets only the chosen entry; nothing is highlighted or reported yet. The first equal colour wins,
// and one not in the table marks the custom box, or no entry when that box has no text.
void CColourPopup::FindCellFromColour(COLORREF colour) {
    if (colour == CLR_DEFAULT && !m_defaultText.isEmpty()) {
        m_chosenSelection = kDefaultBox;
        return;
    }
    for (int i = 0; i < m_count; ++i)
        if (GetColour(i) == colour) {
            m_chosenSelection = i;
            return;
        }
    m_chosenSelection = m_customText.isEmpty() ? kNoEntry : kCustomBox;
}

void CColourPopup::ChangeSelection(int entry) {
    if (entry > m_count) entry = kCustomBox;
    m_currentSelection = entry;
    update();
    if (!m_parent) return;
    // The custom box has no colour of its own until the chooser has run, so the picker is told the
    // starting colour meanwhile. kNoEntry clears the highlight and sends nothing.
    if (entry == kCustomBox) {
        SendMessage(m_parent, CPN_SELCHANGE, WPARAM(m_initialColour), 0);
    } else if (entry == kDefaultBox) {
        m_colour = CLR_DEFAULT;
        SendMessage(m_parent, CPN_SELCHANGE, WPARAM(m_colour), 0);
    } else if (entry >= 0 && entry < m_count) {
        m_colour = GetColour(entry);
        SendMessage(m_parent, CPN_SELCHANGE, WPARAM(m_colour), 0);
    }
}

// Accepting the custom box first runs the chooser, and cancelling that dialog turns the whole
// choice into a cancel. With nothing highlighted, an accept reports the starting colour. A lost
// activation can call this method again while the dialog is up: that inner call reports the cancel
// but leaves the window open, since closing it would let the popup be deleted while the outer call
// still needs it.
void CColourPopup::EndSelection(UINT message) {
    if (m_ended) return;
    if (message == CPN_SELENDOK && m_currentSelection == kCustomBox) {
        m_chooserOpen = TRUE;
        COLORREF chosen = m_initialColour;
        const bool ok = Chooser() ? Chooser()(this, m_initialColour, &chosen) : SystemColourDialog(this, m_initialColour, &chosen);
        m_chooserOpen = FALSE;
        // The choice may have ended while the dialog was up (the application lost its
        // activation): that end stands, and only the window is left to close.
        if (m_ended) {
            close();
            return;
        }
        if (ok) m_colour = chosen;
        else message = CPN_SELENDCANCEL;
    }
    if (message == CPN_SELENDCANCEL) m_colour = m_initialColour;
    // Must be set before the message and close(), because closeEvent would otherwise start a
    // second end.
    m_ended = true;
    if (m_parent) SendMessage(m_parent, message, WPARAM(m_colour), 0);
    if (!m_chooserOpen) close();
}

void CColourPopup::OnActivateApp(BOOL active) {
    if (!active) EndSelection(CPN_SELENDCANCEL);
}

// ---- Painting -------------------------------------------------------------------------------------
void CColourPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    dc.FillSolidRect(CRect(rect()), GetSysColor(COLOR_3DFACE));
    if (!m_defaultText.isEmpty()) DrawCell(&dc, kDefaultBox);
    for (int i = 0; i < m_count; ++i) DrawCell(&dc, i);
    if (!m_customText.isEmpty()) DrawCell(&dc, kCustomBox);
    // The border comes last so that the fills before it cannot cover it.
    DrawEdge(&dc, CRect(rect()), EDGE_RAISED);
}

void CColourPopup::DrawBoxButton(CDC* dc, const CRect& button, int entry, const QString& text) {
    // An entry can be both; the highlight then wins, with a raised edge instead of the sunken one.
    const bool highlighted = m_currentSelection == entry, chosen = m_chosenSelection == entry;
    dc->FillSolidRect(button, GetSysColor(chosen && !highlighted ? COLOR_3DLIGHT : COLOR_3DFACE));
    if (entry == kDefaultBox) {
        CRect outline = button;
        outline.DeflateRect(2 * m_margin, 2 * m_margin);
        CBrush shadow(GetSysColor(COLOR_3DSHADOW));
        dc->FrameRect(outline, &shadow);
    }
    if (highlighted) DrawEdge(dc, button, BDR_RAISEDINNER);
    else if (chosen) DrawEdge(dc, button, BDR_SUNKENOUTER);
    CFont* old = dc->SelectObject(&m_font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc->DrawText(text, button, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc->SelectObject(old);
}

void CColourPopup::DrawCell(CDC* dc, int entry) {
    if (entry == kCustomBox && !m_customText.isEmpty()) {
        CRect box = m_customBox;
        box.top += 2 * m_margin;
        dc->FillSolidRect(box, GetSysColor(COLOR_3DFACE));
        dc->FillSolidRect(box.left + 2 * m_margin, box.top, box.Width() - 4 * m_margin, 1, GetSysColor(COLOR_3DSHADOW));
        dc->FillSolidRect(box.left + 2 * m_margin, box.top + 1, box.Width() - 4 * m_margin, 1, GetSysColor(COLOR_3DHILIGHT));
        box.DeflateRect(1, 1);
        DrawBoxButton(dc, box, entry, m_customText);
        return;
    }
    if (entry == kDefaultBox && !m_defaultText.isEmpty()) {
        dc->FillSolidRect(m_defaultBox, GetSysColor(COLOR_3DFACE));
        CRect button = m_defaultBox;
        button.DeflateRect(1, 1);
        DrawBoxButton(dc, button, entry, m_defaultText);
        return;
    }
    CRect cell;
    // Also ends the call for a box without a text, which passed both tests above with its negative
    // constant.
    if (entry < 0 || !GetCellRect(entry, &cell)) return;
    const bool highlighted = m_currentSelection == entry, chosen = m_chosenSelection == entry;
    dc->FillSolidRect(cell, GetSysColor(chosen && !highlighted ? COLOR_3DHILIGHT : COLOR_3DFACE));
    if (highlighted) DrawEdge(dc, cell, BDR_RAISEDINNER);
    else if (chosen) DrawEdge(dc, cell, BDR_SUNKENOUTER);
    CRect swatch = cell;
    swatch.DeflateRect(m_margin + 1, m_margin + 1);
    CPen pen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
    CBrush brush(GetColour(entry));
    CPen* oldPen = dc->SelectObject(&pen);
    CBrush* oldBrush = dc->SelectObject(&brush);
    dc->Rectangle(swatch);
    // The old pen and brush go back before the local ones are destroyed, so that the context does
    // not keep pointers to them.
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
}

// ---- Mouse and keys -------------------------------------------------------------------------------
void CColourPopup::mouseMoveEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint() - QPoint(m_margin, m_margin);
    int entry;
    if (!m_customText.isEmpty() && m_customBox.PtInRect(CPoint(point))) {
        entry = kCustomBox;
    } else if (!m_defaultText.isEmpty() && m_defaultBox.PtInRect(CPoint(point))) {
        entry = kDefaultBox;
    } else {
        if (!m_defaultText.isEmpty()) point.ry() -= m_defaultBox.Height();
        entry = GetIndex(FloorDiv(point.y(), m_boxSize), FloorDiv(point.x(), m_boxSize));
        // Also drops box constants that GetIndex returns for far positions: a column of -2 equals
        // kCustomBox. Off the grid the last highlight stays.
        if (entry < 0 || entry >= m_count) return;
    }
    // Moves within one entry send no further CPN_SELCHANGE.
    if (entry != m_currentSelection) ChangeSelection(entry);
}

// The popup holds the mouse: a press outside it does not close it; the release decides.
void CColourPopup::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Only the window rectangle counts, not the entry under the pointer: a release on a border accepts
// the last highlight.
void CColourPopup::mouseReleaseEvent(QMouseEvent* event) {
    // Screen positions are read signed, so that screens left of or above the first one count.
    const QPoint at = event->globalPosition().toPoint();
    EndSelection(m_windowRect.ToQRect().contains(at) ? CPN_SELENDOK : CPN_SELENDCANCEL);
}

// Where moving forward past the last cell leads: the custom box, else the default box, else cell
// 0. LastBox answers for moving back past the first cell and prefers the default box.
int CColourPopup::FirstBox() const {
    if (!m_customText.isEmpty()) return kCustomBox;
    if (!m_defaultText.isEmpty()) return kDefaultBox;
    return 0;
}

int CColourPopup::LastBox() const {
    if (!m_defaultText.isEmpty()) return kDefaultBox;
    if (!m_customText.isEmpty()) return kCustomBox;
    return m_count - 1;
}

// The arrows run in a ring: cells, custom box, default box, cells again, leaving out a box without
// a text. Right from 7 goes to 8, and from 39 GetIndex(5, 0) finds nothing, so FirstBox decides.
// With no highlight, row and column are both -1, so Down and Right also end at FirstBox, Up and
// Left at LastBox.
void CColourPopup::keyPressEvent(QKeyEvent* event) {
    const int current = m_currentSelection;
    const int row = GetRow(current), column = GetColumn(current);
    const bool onDefault = current == kDefaultBox && !m_defaultText.isEmpty();
    const bool onCustom = current == kCustomBox && !m_customText.isEmpty();
    const bool hasDefault = !m_defaultText.isEmpty(), hasCustom = !m_customText.isEmpty();
    const int last = m_count - 1;
    int next = kNoEntry;
    bool arrow = true;
    switch (event->key()) {
    case Qt::Key_Down:
        if (onDefault) next = 0;
        else if (onCustom) next = hasDefault ? kDefaultBox : 0;
        else if ((next = GetIndex(row + 1, column)) < 0) next = FirstBox();
        break;
    case Qt::Key_Up:
        if (onDefault) next = hasCustom ? kCustomBox : last;
        else if (onCustom) next = last;
        else next = row > 0 ? GetIndex(row - 1, column) : LastBox();
        break;
    case Qt::Key_Right:
        if (onDefault) next = 0;
        else if (onCustom) next = hasDefault ? kDefaultBox : 0;
        else if ((next = column < m_columns - 1 ? GetIndex(row, column + 1) : GetIndex(row + 1, 0)) == kNoEntry) next = FirstBox();
        break;
    case Qt::Key_Left:
        if (onDefault) next = hasCustom ? kCustomBox : last;
        else if (onCustom) next = last;
        else if (column > 0) next = GetIndex(row, column - 1);
        else next = row > 0 ? GetIndex(row - 1, m_columns - 1) : LastBox();
        break;
    default: arrow = false; break;
    }
    if (arrow) {
        ChangeSelection(next);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: EndSelection(CPN_SELENDOK); return;
    case Qt::Key_Escape:
        m_colour = m_initialColour;
        EndSelection(CPN_SELENDCANCEL);
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void CColourPopup::closeEvent(QCloseEvent* event) {
    // Closed by anything else than the end of the choice (the window system): a cancel.
    if (!m_ended) EndSelection(CPN_SELENDCANCEL);
    event->accept();
}

bool CColourPopup::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        m_toolTips.ShowTip(static_cast<QHelpEvent*>(event));
        return true;
    }
    // The base class hands the other events on to the paint, mouse, key and close handlers above,
    // so they must reach it.
    return QWidget::event(event);
}
