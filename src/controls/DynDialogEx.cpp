/*
 * Builds a dialog at run time from controls added in code. Adding a control records an item and
 * widens the dialog's rectangle; no window exists yet. DoModal writes the header and the template
 * items into a byte block, and CreateIndirect reads that block back, sets title, font and size,
 * creates the windows and then lets OnInitDialog place them and load their data. Button clicks
 * arrive in OnCommand. Closing destroys the windows but keeps the item records, so the same dialog
 * can be shown again.
 */
#include "controls/DynDialogEx.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <new>

#include "controls/Tools.h"
#include "platform/qt/Static.h"

namespace {

constexpr DWORD kDialogStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT;  // 0x10C80040
constexpr DWORD kSystemButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;            // 0x50010000
constexpr int kRowHeight = 12;
constexpr int kRightByType = 120;
constexpr int kRightByClass = 270;
constexpr WORD kDefaultFontHeight = 15;
constexpr WORD kBnClicked = 0;

// Packs as WM_COMMAND does, id in the low word and code in the high word: id 5 with code 1 gives
// 0x10005.
WPARAM CommandWParam(UINT id, WORD code) { return WPARAM((id & 0xFFFF) | (DWORD(code) << 16)); }

// A LOGFONT height (pixels at 96 dots per inch; negative for a character height) in points.
WORD PointsOf(LONG height) {
    if (height < 0) height = -height;
    if (height == 0) return 8;  // no height asked: the 8-point dialog font
    // Adding 48, half of 96, rounds to the nearest point: 13 pixels give (936 + 48) / 96 = 10,
    // where 9.75 would be exact.
    return WORD((height * 72 + 48) / 96);
}

}  // namespace

CDynDialogEx::CDynDialogEx(QWidget* parent)
    : QDialog(parent), m_pParentWnd(parent), m_DialogTemplate{kDialogStyle, WS_EX_DLGMODALFRAME, 0, 0, 0, 0, 0} {}

CDynDialogEx::~CDynDialogEx() {
    // Runs while the items still exist, since it cuts the button links and destroys the windows
    // through them.
    DestroyControls();
    // The items go last first, as they were added on top of one another.
    while (!m_arrDlgItems.empty()) m_arrDlgItems.pop_back();
}

void CDynDialogEx::GetDlgRect(RECT* rect) const {
    if (!rect) return;
    rect->left = m_DialogTemplate.x;
    rect->top = m_DialogTemplate.y;
    // The template stores a size, not a right and bottom edge, so these are added up here and
    // taken apart again in SetDlgRect.
    rect->right = m_DialogTemplate.x + m_DialogTemplate.cx;
    rect->bottom = m_DialogTemplate.y + m_DialogTemplate.cy;
}

void CDynDialogEx::SetDlgRect(const RECT* rect) {
    if (!rect) return;
    // Template fields are 16 bits wide; larger coordinates would be cut.
    m_DialogTemplate.x = short(rect->left);
    m_DialogTemplate.y = short(rect->top);
    m_DialogTemplate.cx = short(rect->right - rect->left);
    m_DialogTemplate.cy = short(rect->bottom - rect->top);
}

void CDynDialogEx::ExtendDlgRect(const RECT* controlRect) {
    if (!controlRect) return;
    RECT dialog;
    GetDlgRect(&dialog);
    dialog.left = std::min(dialog.left, controlRect->left);
    // The 5 units of margin are added only when a control passes the edge: with the edge at 100, a
    // control ending at 120 moves it to 125, and a later one ending at 123 leaves it there. Left
    // and top get no margin.
    if (controlRect->right > dialog.right) dialog.right = controlRect->right + 5;
    dialog.top = std::min(dialog.top, controlRect->top);
    if (controlRect->bottom > dialog.bottom) dialog.bottom = controlRect->bottom + 5;
    SetDlgRect(&dialog);
}

UINT CDynDialogEx::AddItem(UINT typeCode, const QString* className, const QString& caption, DWORD style,
                           DWORD exStyle, const RECT* rect, DynDialogData data, UINT id, BOOL inTemplate,
                           int defaultRight) {
    // Without a rectangle the control takes the next free row, from 10 to defaultRight and 12
    // high.
    const CRect place = rect ? CRect(*rect) : CRect(10, m_nCurRow, defaultRight, m_nCurRow + kRowHeight);
    // The row advances even when a rectangle was given, so the next control without one moves down
    // as well.
    m_nCurRow += kRowHeight;
    ExtendDlgRect(&place);
    auto item = std::make_unique<CDynDialogItemEx>();
    // The id returned is the one SetDlgItem reports, so callers should go by it and not by the id
    // they passed.
    const UINT used = className ? item->SetDlgItem(*className, style, exStyle, &place, caption, id, inTemplate, data)
                                : item->SetDlgItem(typeCode, style, exStyle, &place, caption, id, inTemplate, data);
    if (inTemplate) ++m_DialogTemplate.cdit;
    m_arrDlgItems.push_back(std::move(item));
    return used;
}

UINT CDynDialogEx::AddDlgControl(const QString& className, const QString& caption, DWORD style, DWORD exStyle,
                                 const RECT* rect, DynDialogData data, UINT id) {
    return AddItem(0, &className, caption, style, exStyle, rect, data, id, FALSE, kRightByClass);
}

UINT CDynDialogEx::AddDlgControl(WORD typeCode, const QString& caption, DWORD style, DWORD exStyle, const RECT* rect,
                                 DynDialogData data, UINT id) {
    return AddItem(typeCode, nullptr, caption, style, exStyle, rect, data, id, FALSE, kRightByType);
}

UINT CDynDialogEx::AddTemplateControl(const QString& className, const QString& caption, DWORD style, DWORD exStyle,
                                      const RECT* rect, UINT id) {
    // Template controls have no data variable attached, hence the null.
    return AddItem(0, &className, caption, style, exStyle, rect, nullptr, id, TRUE, kRightByClass);
}

void CDynDialogEx::AddSystemButtons() {
    m_nCurRow += 6;
    CRect rect(10, m_nCurRow, 60, m_nCurRow + 14);
    // The WORD cast matches the type-code overload, not the class-name one. OK covers 10 to 60,
    // and the shift by 55 puts the second button at 65 to 115.
    AddDlgControl(WORD(128), "OK", kSystemButtonStyle, 0, &rect, nullptr, IDOK);
    rect.OffsetRect(55, 0);
    AddDlgControl(WORD(128), "Annuleren", kSystemButtonStyle, 0, &rect, nullptr, IDCANCEL);
}

std::vector<const CDynDialogItemEx*> CDynDialogEx::TemplateItems() const {
    // The pointers are borrowed from m_arrDlgItems and hold only while those items live.
    std::vector<const CDynDialogItemEx*> items;
    for (const auto& item : m_arrDlgItems)
        if (item->IsInTemplate()) items.push_back(item.get());
    return items;
}

size_t CDynDialogEx::TemplateSize(const QString& caption, const QString& face,
                                  const std::vector<const CDynDialogItemEx*>& items) {
    // The 24 bytes are the 18 of the DLGTEMPLATE header plus one word each for menu, class and
    // point size.
    size_t size = 24 + dlgtemplate::StringBytes(caption) + dlgtemplate::StringBytes(face);
    if (items.empty()) return size;
    size = dlgtemplate::RoundUp4(size);
    for (size_t i = 0; i < items.size(); ++i) {
        // An item takes 24 fixed bytes plus its caption in two-byte characters with a terminator.
        // A caption of 2 characters makes 30 bytes, rounded up to 32 when another item follows.
        size += 24 + 2 * (size_t(items[i]->GetCaptionLength()) + 1);
        if (i + 1 < items.size()) size = dlgtemplate::RoundUp4(size);
    }
    return size;
}

std::vector<uint8_t> CDynDialogEx::BuildTemplate(const DLGTEMPLATE& header, const QString& caption, WORD pointSize,
                                                 const QString& face,
                                                 const std::vector<const CDynDialogItemEx*>& items) {
    std::vector<uint8_t> block;
    block.reserve(TemplateSize(caption, face, items));
    // The order of these fields is the DLGTEMPLATE layout; dlgtemplate::Read has to find them in
    // the same sequence.
    dlgtemplate::AppendDword(block, header.style);
    dlgtemplate::AppendDword(block, header.dwExtendedStyle);
    // The count comes from the list being written, so it agrees with the items that follow.
    dlgtemplate::AppendWord(block, WORD(items.size()));
    dlgtemplate::AppendWord(block, WORD(header.x));
    dlgtemplate::AppendWord(block, WORD(header.y));
    dlgtemplate::AppendWord(block, WORD(header.cx));
    dlgtemplate::AppendWord(block, WORD(header.cy));
    dlgtemplate::AppendWord(block, 0);  // no menu
    dlgtemplate::AppendWord(block, 0);  // the standard dialog class
    dlgtemplate::AppendString(block, caption);
    dlgtemplate::AppendWord(block, pointSize);
    dlgtemplate::AppendString(block, face);
    for (const CDynDialogItemEx* item : items) item->WriteTemplate(block);
    // Ties this writer to TemplateSize: a change to the layout has to be made in both. The check
    // is gone in builds that disable Q_ASSERT.
    Q_ASSERT(block.size() == TemplateSize(caption, face, items));
    return block;
}

std::vector<uint8_t> CDynDialogEx::CreateTemplate() {
    LOGFONTA logFont{};
    // The face comes from the dialog's own font, else from the parent or main window, else it is
    // Arial.
    bool chosen = m_pFont && m_pFont->GetLogFont(&logFont);
    if (!chosen) {
        QWidget* owner = m_pParentWnd ? m_pParentWnd : FindMainWindow();
        if (owner) {
            logFont = CFont::FromQFont(owner->font());
            chosen = true;
        }
    }
    const QString face = chosen ? QString::fromLocal8Bit(logFont.lfFaceName) : QString("Arial");
    // A size already set wins. A computed one is stored, so later showings keep it.
    if (m_wFontSize == 0) m_wFontSize = chosen ? PointsOf(logFont.lfHeight) : kDefaultFontHeight;
    return BuildTemplate(m_DialogTemplate, m_strCaption, m_wFontSize, face, TemplateItems());
}

int CDynDialogEx::DoModal() {
    // Once per dialog: a second showing keeps the buttons of the first instead of stacking a copy.
    if (m_bAddSystemButtons && !m_bSystemButtonsAdded) {
        AddSystemButtons();
        m_bSystemButtonsAdded = true;
    }
    std::vector<uint8_t> block;
    try {
        block = CreateTemplate();
    } catch (const std::bad_alloc&) {
        MessageBoxA(nullptr, "CDynDialogEx::DoModal() : LocalAllock Failed", nullptr, MB_OK);
        return -1;
    }
    // From here on, -1 tells the caller that no dialog was shown.
    if (!CreateIndirect(block)) return -1;
    // A modeless dialog returns at once; its controls stay until OnOK or OnCancel destroys them.
    if (m_bModelessDlg) {
        show();
        return TRUE;
    }
    const int result = exec();
    // The values were already read back by UpdateData in OnOK, so the windows can go now.
    DestroyControls();
    return result;
}

BOOL CDynDialogEx::CreateIndirect(const std::vector<uint8_t>& block) {
    // Clears the windows and links of an earlier showing, which would otherwise be doubled.
    DestroyControls();
    const std::optional<dlgtemplate::Contents> contents = dlgtemplate::Read(block);
    if (!contents) return FALSE;
    setWindowTitle(contents->caption);
    QFont font(contents->face);
    font.setStyleHint(QFont::SansSerif);
    if (contents->pointSize > 0) font.setPointSize(contents->pointSize);
    setFont(font);
    // Taken from the font just set, and needed before the sizes below are turned from dialog units
    // into pixels.
    m_baseUnits = DialogBaseUnits(font);
    const DLGTEMPLATE& header = contents->header;
    const CRect client = MapDialogRect(CRect(0, 0, header.cx, header.cy));
    setFixedSize(client.Width(), client.Height());

    // Items outside the template get their windows first, so they come earlier among the dialog's
    // children.
    if (OnCreate() == -1) return FALSE;
    // The template's own controls follow, as the dialog manager creates them after the window.
    for (const dlgtemplate::Item& item : contents->items) {
        // A template names a class by ordinal or by text; ordinal 0 means the text is to be looked
        // up.
        const UINT type = item.classOrdinal ? item.classOrdinal : CDynDialogItemEx::GetClassTypeByName(item.className);
        const CRect rect = MapDialogRect(CRect(item.x, item.y, item.x + item.cx, item.y + item.cy));
        QWidget* control = CDynDialogItemEx::CreateControlWindow(type, item.caption, item.style, rect, this, item.id);
        // A control that cannot be created is left out and the dialog still opens.
        if (!control) continue;
        m_templateWindows.emplace_back(item.id, control);
        WireCommands(control, item.id);
    }
    // Comes last because it places the item windows and fills them with data, so they have to
    // exist.
    OnInitDialog();
    return TRUE;
}

int CDynDialogEx::OnCreate() {
    // The default font is made once; later showings find m_pFont set.
    if (!m_pFont) {
        LOGFONTA logFont{};
        logFont.lfHeight = kDefaultFontHeight;
        std::strcpy(logFont.lfFaceName, "Arial");
        m_ownFont = std::make_unique<CFont>();
        m_ownFont->CreateFontIndirect(&logFont);
        m_pFont = m_ownFont.get();
        m_bIsFontCreated = TRUE;
    }
    for (const auto& item : m_arrDlgItems) {
        if (item->IsInTemplate()) continue;
        // A failure is reported and the loop goes on, so one bad control does not stop the dialog.
        if (!item->CreateEx(this)) MessageBoxA(nullptr, "Failed to create DlgItem.", "", MB_OK);
        if (QWidget* control = item->GetControlWindow()) {
            // Data controls take the dialog font as well, so that the whole dialog shares one face.
            item->SetFont(m_pFont, FALSE);
            WireCommands(control, item->GetControlID());
        }
    }
    return 0;
}

BOOL CDynDialogEx::OnInitDialog() {
    for (const auto& item : m_arrDlgItems) {
        // Template items were already placed from their template rectangle.
        if (item->IsInTemplate() || item->SetWindowPos(this)) continue;
        const QString text = QString::asprintf("Failed SetWindowPos for control %s.",
                                               item->GetClassName().toLocal8Bit().constData());
        MessageBoxA(nullptr, text.toLocal8Bit().constData(), "", MB_OK);
    }
    // FALSE loads the controls from their variables; OnOK passes TRUE for the way back.
    UpdateData(FALSE);
    CenterWindow();
    return TRUE;
}

void CDynDialogEx::CenterWindow() {
    QRect area;
    // Centres on the parent's top-level window, else on the primary screen. For a centre of (400,
    // 300), a 200 by 100 dialog moves to (300, 250).
    if (m_pParentWnd) area = m_pParentWnd->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

BOOL CDynDialogEx::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange{saveAndValidate, this};
    DoDataExchange(&exchange);
    return TRUE;
}

void CDynDialogEx::DoDataExchange(CDataExchange* pDX) {
    // Goes from the last item added to the first, so exchanges that depend on one another run in
    // that order.
    for (auto item = m_arrDlgItems.rbegin(); item != m_arrDlgItems.rend(); ++item) (*item)->DoDataExchange(pDX);
}

BOOL CDynDialogEx::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = UINT(wParam & 0xFFFF);
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    // Other ids are passed on to the parent; id 0, or a dialog without a parent, sends nothing.
    // The result is FALSE even after forwarding.
    if (id != 0 && m_pParentWnd) SendMessage(m_pParentWnd, WM_COMMAND, wParam, lParam);
    return FALSE;
}

LRESULT CDynDialogEx::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_COMMAND ? OnCommand(wParam, lParam) : 0;
}

void CDynDialogEx::OnOK() {
    // A modeless dialog has no exec loop to end, so it is hidden and its windows are released; the
    // controls' values are not read back on this path.
    if (m_bModelessDlg) {
        hide();
        DestroyControls();
        return;
    }
    // The data has to be read while the controls still exist, before the dialog ends.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDynDialogEx::OnCancel() {
    if (m_bModelessDlg) {
        hide();
        DestroyControls();
        return;
    }
    EndDialog(IDCANCEL);
}

// done() sets the value that exec() returns in DoModal.
void CDynDialogEx::EndDialog(int result) { QDialog::done(result); }

void CDynDialogEx::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        OnHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

QWidget* CDynDialogEx::GetDlgItem(UINT id) const {
    // Items are searched before template windows, and the first match wins when an id occurs
    // twice. An item without a window is passed over.
    for (const auto& item : m_arrDlgItems)
        if (item->GetControlID() == id && item->GetControlWindow()) return item->GetControlWindow();
    for (const auto& [windowId, control] : m_templateWindows)
        if (windowId == id && control) return control;
    return nullptr;
}

void CDynDialogEx::WireCommands(QWidget* control, UINT id) {
    auto* button = qobject_cast<QAbstractButton*>(control);
    // Controls that are not buttons get no link and send no commands from here.
    if (!button) return;
    // The link is kept so that DestroyControls can cut it. The button pointer travels as LPARAM,
    // where WM_COMMAND carries the control's handle.
    m_commandLinks.push_back(connect(button, &QAbstractButton::clicked, this, [this, id, button] {
        OnCommand(CommandWParam(id, kBnClicked), LPARAM(button));
    }));
}

void CDynDialogEx::DestroyControls() {
    // Links go first, so no click can reach OnCommand while the windows are being taken down.
    for (const QMetaObject::Connection& link : m_commandLinks) disconnect(link);
    m_commandLinks.clear();
    for (const auto& item : m_arrDlgItems) item->DestroyWindow();
    for (auto& [id, control] : m_templateWindows) {
        if (!control) continue;
        // A button may be ending the dialog from inside its own click: it goes once that returns.
        control->hide();
        control->deleteLater();
    }
    // With both lists empty, a second call has no links or template windows left to handle, and
    // GetDlgItem no longer finds those waiting for deletion.
    m_templateWindows.clear();
}
