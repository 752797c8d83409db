// The edit item of the side bar and its in-place editor.
#include <QFocusEvent>
#include <QKeyEvent>

#include <cstring>

#include "panel/DirectUIGroup.h"
#include "panel/WndDirectUI.h"

namespace {

constexpr int kColorWindowFrame = 6;
constexpr DWORD kWsBorder = 0x00800000u;
constexpr UINT kEditorId = 4001;

}  // namespace

// ---- In-place editor ---------------------------------------------------------------------------

CSelfCommitEdit::CSelfCommitEdit(const QString& text, CDirectUIEditItem* owner) : m_strStart(text), m_pOwner(owner) {}

// Does nothing once DestroyWindow has run, because that already cleared m_pOwner. The text can
// still be read here since the CEdit base is destroyed only after this body.
CSelfCommitEdit::~CSelfCommitEdit() {
    // Deleted with its parent before it was closed: the text still goes back.
    if (m_pOwner) {
        CDirectUIEditItem* owner = m_pOwner;
        m_pOwner = nullptr;
        owner->SetCaption(GetWindowText());
        owner->m_pEditor = nullptr;
    }
}

// On failure the font, text and focus are left alone and the caller has to close the editor. On
// success the start text is wholly selected, so the first typed character replaces it.
BOOL CSelfCommitEdit::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    if (!CEdit::Create(style, rect, parent, id)) return FALSE;
    CFont font;
    font.CreateStockObject(ANSI_VAR_FONT);
    setFont(font.ToQFont());
    SetWindowText(m_strStart);
    setFocus();
    selectAll();
    return TRUE;
}

// Commits the text and closes the editor; a second call returns at once because m_pOwner marks an
// editor that is still attached. Clearing it before anything else matters: hide() can bring
// focusOutEvent, which calls back in here.
void CSelfCommitEdit::DestroyWindow() {
    if (!m_pOwner) return;
    CDirectUIEditItem* owner = m_pOwner;
    m_pOwner = nullptr;
    owner->SetCaption(GetWindowText());
    owner->m_pEditor = nullptr;
    hide();  // a focused editor loses the focus here; the owner is already detached
    // Deletion is deferred because this can run inside the editor's own focusOutEvent, where
    // deleting it directly would leave Qt working on a destroyed widget.
    deleteLater();
}

// Accepting a ShortcutOverride makes Qt deliver the key to the editor as an ordinary key press
// instead of firing a matching shortcut. Without it, a window shortcut on Delete or Ctrl+C would
// take the key away from the text being edited.
bool CSelfCommitEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool own = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                         key->key() == Qt::Key_Delete || key->key() == Qt::Key_Escape ||
                         (key->modifiers() & Qt::ControlModifier);
        if (own) {
            event->accept();
            return true;
        }
    }
    return CEdit::event(event);
}

void CSelfCommitEdit::focusOutEvent(QFocusEvent* event) {
    CEdit::focusOutEvent(event);
    DestroyWindow();
}

// ---- Edit item ---------------------------------------------------------------------------------

CDirectUIEditItem::CDirectUIEditItem(const QString& caption, QWidget* parent)
    : CDirectUIItem(caption, -1, -1), m_pParent(parent) {}

// Closing the editor here detaches it while the item is still alive; its deferred deletion would
// otherwise write the caption into a destroyed item.
CDirectUIEditItem::~CDirectUIEditItem() {
    if (m_pEditor) m_pEditor->DestroyWindow();
}

QCursor CDirectUIEditItem::GetCursor() const { return QCursor(Qt::IBeamCursor); }

int CDirectUIEditItem::OnMouseLeave(CPoint, int, int) {
    if (m_pEditor) m_pEditor->DestroyWindow();
    return 0;
}

// Opens at most one editor, placed over the box that Draw last stored in m_rcHit. The scroll
// offsets turn that position into one within the parent: a box at top 300 with scrollY 120 gives
// an editor at 180.
int CDirectUIEditItem::OnMouseEnter(CPoint, int scrollX, int scrollY) {
    if (m_pEditor || !m_pParent) return 0;
    auto* editor = new CSelfCommitEdit(m_strCaption, this);
    m_pEditor = editor;
    CRect at = m_rcHit;
    at.OffsetRect(-scrollX, -scrollY);
    if (!editor->Create(WS_CHILD | WS_VISIBLE | kWsBorder | ES_AUTOHSCROLL, at, m_pParent, kEditorId)) {
        editor->DestroyWindow();
    }
    return 0;
}

int CDirectUIEditItem::GetHeight(CDC*, int, HTHEME) {
    // A negative m_nHeight means not measured yet; afterwards the value is kept. A menu height of
    // 24 gives 27.
    if (m_nHeight < 0) m_nHeight = MulDiv(GetSystemMetrics(SM_CYMENU), 9, 8);
    return m_nHeight;
}

// The font is built on the first call and shared by every edit item, so the theme passed to later
// calls has no effect.
void CDirectUIEditItem::SelectThemeFont(CDC* dc, HTHEME theme) {
    static CFont font;
    if (!font.IsCreated()) {
        LOGFONTA logFont{};
        LOGFONTW themed{};
        if (g_xpStyle.GetThemeFont(theme, dc, 5, 0, 210, &themed) >= 0) {
            // The two structures agree up to the face name, whose characters differ in width. The
            // numeric fields are therefore copied as bytes and the name is converted separately.
            std::memcpy(&logFont, &themed, offsetof(LOGFONTW, lfFaceName));
            const QString face = QString::fromUtf16(themed.lfFaceName, int(std::char_traits<WCHAR>::length(
                                                                           themed.lfFaceName)));
            // At most LF_FACESIZE - 1 bytes are copied into the zeroed structure, so the name
            // stays terminated even when it is cut.
            std::strncpy(logFont.lfFaceName, face.toUtf8().constData(), LF_FACESIZE - 1);
        } else {
            CFont stock;
            stock.CreateStockObject(ANSI_VAR_FONT);
            stock.GetLogFont(&logFont);
        }
        font.CreateFontIndirect(&logFont);
    }
    dc->SelectObject(&font);
}

void CDirectUIEditItem::Draw(CDC* dc, CRect rect, CImageList*, int drawStyle, HTHEME, int, CWndDirectUI* sideBar) {
    const CRect box(rect.left + 10, rect.top, rect.right - 10, rect.bottom);
    // Mouse hits and the in-place editor use this rectangle, so it has to be refreshed on each
    // drawing. For a rect from 0 to 200 the box spans 10 to 190, the fill 11 to 189 and the text
    // 12 to 188, which leaves the one-pixel frame uncovered.
    m_rcHit = box;
    CRect inside = box;
    inside.DeflateRect(1, 1);
    CRect text = box;
    text.DeflateRect(2, 2);
    const int saved = dc->SaveDC();
    dc->SetBkMode(TRANSPARENT);
    HTHEME edit = IsThemedStyle4(drawStyle) ? g_xpStyle.OpenThemeData(static_cast<QWidget*>(sideBar), u"EDIT")
                                          : nullptr;
    if (drawStyle == 2) {
        dc->Draw3dRect(box, GetSysColor(kColorWindowFrame), GetSysColor(kColorWindowFrame));
        dc->FillSolidRect(inside, GetSysColor(COLOR_WINDOW));
        SelectThemeFont(dc, nullptr);
        dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc->DrawText(m_strCaption, text, DT_SINGLELINE);
    } else if (edit) {
        g_xpStyle.DrawThemeBackground(edit, dc, 1, 0, &box, nullptr);
        const std::u16string caption = m_strCaption.toStdU16String();
        g_xpStyle.DrawThemeText(edit, dc, 1, 0, caption.c_str(), int(caption.size()), DT_END_ELLIPSIS, 0, &inside);
        g_xpStyle.CloseThemeData(edit);
    } else {
        dc->Draw3dRect(box, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        dc->FillSolidRect(inside, LightenColour(GetSysColor(COLOR_BTNFACE), 0.5));
        SelectThemeFont(dc, nullptr);
        dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
        dc->DrawText(m_strCaption, text, DT_SINGLELINE);
    }
    dc->RestoreDC(saved);
}
