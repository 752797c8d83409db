/*
 * Holds the description of one dialog control and turns it into dialog template bytes or into a Qt
 * widget. SetDlgItem has to come first, because the later steps read the type, style, rectangle
 * and data it stores. For a control made as a child, CreateEx then builds or adopts the window,
 * and SetWindowPos moves it from its provisional place to real pixels. The type code picks the
 * widget, while style bits pick the button variant and help decide whether the data is a value to
 * exchange or a caller's widget. DestroyWindow ends the cycle and treats built and adopted windows
 * differently.
 */
#include "controls/DynDialogItemEx.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTextEdit>

#include <array>

#include "controls/DynDialogEx.h"
#include "controls/QuickList.h"
#include "platform/qt/Button.h"
#include "platform/qt/ComboBox.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Edit.h"
#include "platform/qt/ListCtrl.h"
#include "platform/qt/Static.h"
#include "platform/qt/TreeCtrl.h"

namespace {

// Subtracted from a type code to index kClassByType: 142 - 128 = 14 gives "RICHEDIT". Codes 128 to
// 133 are also the predefined class ordinals of Win32 dialog templates, so they cannot be
// renumbered.
constexpr UINT kFirstType = 128;
// The class of each type code from 128 on.
constexpr std::array<const char*, 20> kClassByType = {
    "BUTTON",          "EDIT",          "STATIC",          "LISTBOX",           "SCROLLBAR",
    "COMBOBOX",        "msctls_updown32", "msctls_progress32", "msctls_trackbar32", "msctls_hotkey32",
    "SysListView32",   "SysTreeView32", "SysTabControl32", "SysAnimate32",      "RICHEDIT",
    "SysDateTimePick32", "SysMonthCal32", "SysIPAddress32",  "ComboBoxEx32",      "CQuickList"};
// The order in which a class name is matched; "CQuickList" comes before the tree view.
constexpr std::array<UINT, 20> kMatchOrder = {128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
                                              138, 147, 139, 140, 141, 142, 143, 144, 145, 146};

// Runs parallel to kClassByType, so kQuickList, at index 19, is 147. A new type needs the same
// position in both, and an entry in kMatchOrder, or a lookup by name will not find it.
enum : UINT {
    kButton = 128, kEdit, kStatic, kListBox, kScrollBar, kComboBox, kUpDown, kProgress, kTrackBar, kHotKey,
    kListView, kTreeView, kTabControl, kAnimate, kRichEdit, kDateTime, kMonthCal, kIpAddress, kComboBoxEx, kQuickList
};

// Both bits of 9 must be set: BS_AUTORADIOBUTTON (9) passes, BS_RADIOBUTTON (4) does not.
// DTS_TIMEFORMAT is 9 as well, which is why the date picker can use the same test.
bool IsRadioStyle(DWORD style) { return (style & 9) == 9; }
// BS_AUTOCHECKBOX (3) passes; BS_CHECKBOX (2) and BS_AUTO3STATE (6) do not, since they lack the
// lowest bit.
bool IsCheckStyle(DWORD style) { return (style & 3) == 3; }

// The window state every control takes from its style, whatever Qt class stands for it.
void PlaceChild(QWidget* control, QWidget* parent, const CRect& rect, DWORD style) {
    // setParent hides a widget and resets its window flags, so it is called only on a real change
    // of parent, and visibility is set last.
    if (control->parentWidget() != parent) control->setParent(parent);
    control->setGeometry(rect.ToQRect());
    SetWindowStyleOf(control, style);
    control->setEnabled(!(style & WS_DISABLED));
    control->setVisible(style & WS_VISIBLE);
}

// A radio button of a group checks itself and clears the others of its group, as an automatic radio
// button does. Qt's own exclusivity spans all radio buttons of a parent, not the style's groups.
void CheckInGroup(QAbstractButton* radio) {
    QObject* parent = radio->parent();
    QAbstractButton* first = radio;
    if (parent) {
        const QObjectList& siblings = parent->children();
        // Walks back through the siblings to the button that opens the group. With A (WS_GROUP), B
        // and C in that order, a click on C moves first from C to B to A and stops there. This
        // relies on the child list keeping the order in which the controls were created.
        for (qsizetype i = siblings.indexOf(radio); i > 0 && !(WindowStyleOf(first) & WS_GROUP); --i) {
            auto* previous = qobject_cast<QRadioButton*>(siblings[i - 1]);
            if (!previous) {
                // Another kind of widget ends the group, whereas a child that is no widget, such
                // as a helper object, is stepped over.
                if (siblings[i - 1]->isWidgetType()) break;
                continue;
            }
            first = previous;
        }
    }
    // The clicked button is set explicitly too: with Qt's exclusivity off, a click on an already
    // checked radio button would otherwise leave it unchecked. setChecked does not emit clicked,
    // so this does not call itself again.
    for (QAbstractButton* button : RadioGroupOf(first)) button->setChecked(button == radio);
}

QWidget* CreateButton(const QString& caption, DWORD style, QWidget* parent) {
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
        auto* box = new QCheckBox(caption, parent);
        box->setTristate((style & BS_TYPEMASK) == BS_3STATE || (style & BS_TYPEMASK) == BS_AUTO3STATE);
        return box;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        auto* radio = new QRadioButton(caption, parent);
        radio->setAutoExclusive(false);
        QObject::connect(radio, &QAbstractButton::clicked, radio, [radio] { CheckInGroup(radio); });
        return radio;
    }
    case BS_GROUPBOX:
        return new QGroupBox(caption, parent);
    default:
        return nullptr;  // a push button: the CButton adapter
    }
}

QWidget* CreatePlainControl(UINT typeCode, const QString& caption, DWORD style, QWidget* parent) {
    switch (typeCode) {
    case kListBox:
        return new QListWidget(parent);
    case kScrollBar:
        return new QScrollBar((style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
    case kComboBox: {
        auto* combo = new CComboBox(parent);
        // The low two bits hold the combo kind; only the drop-down list (3) refuses typed text,
        // and then the caption is not used.
        combo->setEditable((style & 3) != CBS_DROPDOWNLIST);
        if (combo->isEditable()) combo->setEditText(caption);
        return combo;
    }
    case kUpDown:
        return new QSpinBox(parent);
    case kProgress: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        // A new QProgressBar stands below its minimum and shows no text; this starts it at 0
        // percent.
        bar->setValue(0);
        return bar;
    }
    case kTrackBar: {
        auto* slider = new QSlider((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        slider->setRange(0, 100);
        return slider;
    }
    case kHotKey:
        return new QKeySequenceEdit(parent);
    case kTabControl:
        return new QTabBar(parent);
    case kAnimate:
        return new QLabel(parent);
    case kRichEdit: {
        auto* rich = new QTextEdit(parent);
        rich->setPlainText(caption);
        return rich;
    }
    case kDateTime: {
        auto* picker = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
        // This test must come before the one for bit 1, because 9 contains that bit too. In the
        // time case the calendar popup stays at its default, off.
        if (IsRadioStyle(style)) picker->setDisplayFormat("HH:mm:ss");  // DTS_TIMEFORMAT
        else picker->setCalendarPopup(!(style & 1));                  // DTS_UPDOWN: arrows, no calendar
        return picker;
    }
    case kMonthCal:
        return new QCalendarWidget(parent);
    case kIpAddress: {
        auto* address = new QLineEdit(parent);
        address->setInputMask("000.000.000.000;_");
        return address;
    }
    case kComboBoxEx:
        return new QComboBox(parent);
    default:
        return nullptr;
    }
}

}  // namespace

// Grows by one for each item stored with id 0 and is not reset here. An explicit id does not move
// it, so ids chosen by a caller should stay clear of the range from 1024 up.
UINT CDynDialogItemEx::s_nNextAutomaticId = 1024;

// True only when no pointer was given. A null int* still counts as data, so users of the typed
// getters must check their result as well.
bool DynDialogData::IsNull() const { return std::holds_alternative<std::monostate>(m_data); }

// The dialog's item list is a member, so it is destroyed before the QWidget base deletes the child
// widgets. That gives DestroyWindow the chance to detach a caller's control before the dialog
// would delete it.
CDynDialogItemEx::~CDynDialogItemEx() { DestroyWindow(); }

QString CDynDialogItemEx::GetClassNameByType(UINT typeCode) {
    if (typeCode < kFirstType || typeCode >= kFirstType + kClassByType.size()) return QString();
    return QString::fromLatin1(kClassByType[typeCode - kFirstType]);
}

UINT CDynDialogItemEx::GetClassTypeByName(const QString& className) {
    // The name need only begin with a table entry: "RICHEDIT50W" gives 142, while "RichEdit20W"
    // differs in case and gives 0, as does an empty name.
    for (UINT type : kMatchOrder)
        if (className.startsWith(QLatin1String(kClassByType[type - kFirstType]), Qt::CaseSensitive)) return type;
    return 0;
}

UINT CDynDialogItemEx::SetDlgItem(UINT typeCode, DWORD style, DWORD exStyle, const RECT* rect,
                                  const QString& caption, UINT id, BOOL inTemplate, DynDialogData data) {
    m_dwType = typeCode;
    m_strClassName = GetClassNameByType(typeCode);
    m_dwStyle = style;
    m_dwStyleEx = exStyle;
    m_ControlRect = rect ? CRect(*rect) : CRect();
    m_strCaption = caption;
    m_nID = id != 0 ? id : s_nNextAutomaticId++;
    m_bInTemplate = inTemplate;
    m_pData = data;
    return m_nID;
}

UINT CDynDialogItemEx::SetDlgItem(const QString& className, DWORD style, DWORD exStyle, const RECT* rect,
                                  const QString& caption, UINT id, BOOL inTemplate, DynDialogData data) {
    const UINT id0 = SetDlgItem(GetClassTypeByName(className), style, exStyle, rect, caption, id, inTemplate, data);
    // Replaces the table's name set by the other overload, so "RICHEDIT50W" is kept in full and a
    // name of unknown type is not lost.
    m_strClassName = className;
    return id0;
}

// Judges by type and style alone and does not look at m_pData. A push button (0 or 1 in the low
// bits) is a data control, an automatic check box or radio button is not; type 0 falls to the
// default, TRUE.
BOOL CDynDialogItemEx::IsDataControl() const {
    switch (m_dwType) {
    case kButton:
        return !IsRadioStyle(m_dwStyle) && !IsCheckStyle(m_dwStyle);
    case kEdit:
    case kStatic:
    case kScrollBar:
    case kTrackBar:
    case kDateTime:
    case kMonthCal:
        return FALSE;
    default:
        return TRUE;
    }
}

QWidget* CDynDialogItemEx::CreateControlWindow(UINT typeCode, const QString& caption, DWORD style, const CRect& rect,
                                               QWidget* parent, UINT id) {
    QWidget* control = nullptr;
    // A push button comes back as nullptr from here and is then built as a CButton in the switch
    // below.
    if (typeCode == kButton) control = CreateButton(caption, style, parent);
    if (!control) {
        // The adapters take their style and id through their own Create, as a window of theirs would.
        switch (typeCode) {
        case kButton: {
            auto* button = new CButton(parent);
            button->Create(caption, style, rect, parent, id);
            control = button;
            break;
        }
        case kEdit: {
            auto* edit = new CEdit(parent);
            edit->Create(style, rect, parent, id);
            edit->SetWindowText(caption);
            control = edit;
            break;
        }
        case kStatic: {
            auto* label = new CStatic(parent);
            label->Create(caption, style, rect, parent, id);
            control = label;
            break;
        }
        case kListView: {
            auto* list = new CListCtrl(parent);
            list->Create(style, rect, parent, id);
            control = list;
            break;
        }
        case kTreeView: {
            auto* tree = new CTreeCtrl(parent);
            tree->Create(style, rect, parent, id);
            control = tree;
            break;
        }
        case kQuickList: {
            auto* list = new CQuickList(parent);
            list->Create(style, rect, parent, id);
            control = list;
            break;
        }
        default:
            control = CreatePlainControl(typeCode, caption, style, parent);
        }
    }
    // Runs for adapters and plain widgets alike, so that the plain ones also get their rectangle
    // and stored style, which CheckInGroup reads for WS_GROUP.
    if (control) PlaceChild(control, parent, rect, style);
    return control;
}

BOOL CDynDialogItemEx::AdoptDataControl(QWidget* parent) {
    // Null when the data is a variable such as an int*, or a null control pointer. CreateEx then
    // fails instead of building a substitute window.
    QWidget* control = m_pData.Control();
    if (!control) return FALSE;
    // The caller's adapters are created through their own Create; any other widget is placed.
    if (auto* button = dynamic_cast<CButton*>(control)) button->Create(m_strCaption, m_dwStyle, m_ControlRect, parent, m_nID);
    else if (auto* list = dynamic_cast<CListCtrl*>(control)) list->Create(m_dwStyle, m_ControlRect, parent, m_nID);
    else if (auto* tree = dynamic_cast<CTreeCtrl*>(control)) tree->Create(m_dwStyle, m_ControlRect, parent, m_nID);
    PlaceChild(control, parent, m_ControlRect, m_dwStyle);
    // From here GetControlWindow returns the caller's object; m_window stays unset, so
    // DestroyWindow will not delete that object.
    m_adopted = control;
    return TRUE;
}

BOOL CDynDialogItemEx::CreateEx(CDynDialogEx* dialog) {
    if (m_dwType == 0) return TRUE;  // an ActiveX control: made when the item is placed
    if (!dialog) return FALSE;
    if (IsDataControl() && !m_pData.IsNull()) return AdoptDataControl(dialog);
    m_window = CreateControlWindow(m_dwType, m_strCaption, m_dwStyle, m_ControlRect, dialog, m_nID);
    return m_window != nullptr;
}

QWidget* CDynDialogItemEx::GetControlWindow() const {
    // Both pointers are QPointers: if the adopted control is deleted elsewhere, m_adopted reads as
    // null and the item's own window, if there is one, is returned.
    return IsDataControl() && m_adopted ? m_adopted.data() : m_window.data();
}

BOOL CDynDialogItemEx::SetWindowPos(CDynDialogEx* dialog) {
    if (!dialog) return FALSE;
    // A dialog unit is a quarter of the base width and an eighth of the base height. With base
    // units of 8 by 16, a control of 50 by 14 units becomes 100 by 28 pixels.
    const CRect rect = dialog->MapDialogRect(m_ControlRect);
    // No ActiveX container here: such a control cannot be created.
    if (m_dwType == 0) return FALSE;
    QWidget* control = GetControlWindow();
    if (!control) return FALSE;
    control->setGeometry(rect.ToQRect());
    return TRUE;
}

void CDynDialogItemEx::SetFont(const CFont* font, BOOL redraw) {
    QWidget* control = GetControlWindow();
    if (!control || !font) return;
    control->setFont(font->ToQFont());
    if (redraw) control->update();
}

// The field order is that of a Win32 DLGITEMTEMPLATE, which must start on a 4-byte boundary; 22
// bytes precede the caption. CDynDialogEx::TemplateSize works out the size by formula, so a change
// of layout here must be matched there.
void CDynDialogItemEx::WriteTemplate(std::vector<uint8_t>& block) const {
    dlgtemplate::AlignTo4(block);
    dlgtemplate::AppendDword(block, m_dwStyle);
    dlgtemplate::AppendDword(block, m_dwStyleEx);
    dlgtemplate::AppendWord(block, WORD(m_ControlRect.left));
    dlgtemplate::AppendWord(block, WORD(m_ControlRect.top));
    // The template holds a size, not the far corner: a rectangle from (10, 20) to (60, 34) is
    // written as 10, 20, 50, 14.
    dlgtemplate::AppendWord(block, WORD(m_ControlRect.Width()));
    dlgtemplate::AppendWord(block, WORD(m_ControlRect.Height()));
    // Only the low 16 bits of the id fit, so ids in the template must stay below 65536.
    dlgtemplate::AppendWord(block, WORD(m_nID));
    dlgtemplate::AppendWord(block, dlgtemplate::kOrdinalMark);
    // The class goes in as a number after the ordinal mark. The stored class name is not written,
    // so a reader can recover only the type code.
    dlgtemplate::AppendWord(block, WORD(m_dwType));
    dlgtemplate::AppendString(block, m_strCaption);
    dlgtemplate::AppendWord(block, 0);  // no creation data
}

// The type code picks the exchange routine and the typed getter guards it: a QString given to a
// scroll bar makes Int() return null, and nothing is exchanged. Direction and validation are left
// to pDX and the DDX functions.
void CDynDialogItemEx::DoDataExchange(CDataExchange* pDX) {
    if (m_pData.IsNull()) return;
    QWidget* control = GetControlWindow();
    switch (m_dwType) {
    case kButton:
        if (int* value = m_pData.Int(); value && IsRadioStyle(m_dwStyle))
            DDX_Radio(pDX, qobject_cast<QAbstractButton*>(control), *value);
        else if (value && IsCheckStyle(m_dwStyle))
            DDX_Check(pDX, control, *value);
        break;  // any other button is a control object: nothing to move
    case kEdit:
    case kStatic:
        if (QString* text = m_pData.Text()) DDX_Text(pDX, control, *text);
        break;
    case kScrollBar:
        if (int* value = m_pData.Int()) DDX_Scroll(pDX, control, *value);
        break;
    case kTrackBar:
        if (int* value = m_pData.Int()) DDX_Slider(pDX, control, *value);
        break;
    case kDateTime:
        if (QDateTime* when = m_pData.Time()) DDX_DateTimeCtrl(pDX, control, *when);
        break;
    case kMonthCal:
        if (QDateTime* when = m_pData.Time()) DDX_MonthCalCtrl(pDX, control, *when);
        break;
    default:
        break;  // control objects: the object is the window
    }
}

void CDynDialogItemEx::DestroyWindow() {
    if (m_adopted) {
        m_adopted->hide();
        // Without a parent the control belongs to its caller again; left as a child, it would be
        // deleted along with the dialog. A parent it had before adoption is not restored.
        m_adopted->setParent(nullptr);
        m_adopted = nullptr;
    }
    if (m_window) {
        // The window may be a button ending the dialog from inside its own click: it goes once that
        // returns (or with the dialog, whichever comes first).
        m_window->hide();
        m_window->deleteLater();
    }
    // Clearing the pointer makes a second call, such as the one from the destructor, do nothing,
    // and GetControlWindow stops returning a widget that is only waiting for deletion.
    m_window = nullptr;
}
