// One control of a run-time dialog (CDynDialogEx): by window-class name or by type code, either
// written into the dialog's in-memory template or created as a child when the dialog window is
// created and then placed by its rectangle in dialog units. Its data is the dialog's variable that
// the control exchanges, or, for a data control, the caller's control object that becomes the window.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <concepts>
#include <cstdint>
#include <variant>
#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/DataExchange.h"
#include "platform/qt/Gdi.h"

class CDynDialogEx;

// What an item's data points to: an int (radio index, check state, scroll or slider position), a
// text, a date and time, or a control object of the caller. Typed, so that a value given where a
// control is expected (or the other way round) is caught instead of being used as the wrong thing.
class DynDialogData {
public:
    DynDialogData() = default;
    DynDialogData(std::nullptr_t) {}
    DynDialogData(int* value) : m_data(value) {}
    DynDialogData(QString* value) : m_data(value) {}
    DynDialogData(QDateTime* value) : m_data(value) {}
    template <class Control>
        requires std::derived_from<Control, QWidget>
    DynDialogData(Control* control) : m_data(static_cast<QWidget*>(control)) {}

    bool IsNull() const;
    int* Int() const { return Get<int*>(); }
    QString* Text() const { return Get<QString*>(); }
    QDateTime* Time() const { return Get<QDateTime*>(); }
    QWidget* Control() const { return Get<QWidget*>(); }

private:
    template <class T>
    T Get() const {
        const T* p = std::get_if<T>(&m_data);
        return p ? *p : nullptr;
    }
    std::variant<std::monostate, int*, QString*, QDateTime*, QWidget*> m_data;
};

class CDynDialogItemEx {
public:
    CDynDialogItemEx() = default;
    virtual ~CDynDialogItemEx();
    CDynDialogItemEx(const CDynDialogItemEx&) = delete;
    CDynDialogItemEx& operator=(const CDynDialogItemEx&) = delete;

    // Store the values; the class name follows from the type code or the type code from the class
    // name. Id 0 takes the next automatic id. Return the id.
    UINT SetDlgItem(UINT typeCode, DWORD style, DWORD exStyle, const RECT* rect, const QString& caption, UINT id,
                    BOOL inTemplate, DynDialogData data);
    UINT SetDlgItem(const QString& className, DWORD style, DWORD exStyle, const RECT* rect, const QString& caption,
                    UINT id, BOOL inTemplate, DynDialogData data);

    // Creates the window as a child of the dialog at the rectangle taken as pixels (placed later by
    // SetWindowPos). A data control with a control object makes that object the window. Type 0 is
    // left for SetWindowPos. FALSE when no window could be made.
    virtual BOOL CreateEx(CDynDialogEx* dialog);
    // Moves the window to the rectangle converted to pixels; for type 0 creates the ActiveX control,
    // which this system cannot host (FALSE).
    virtual BOOL SetWindowPos(CDynDialogEx* dialog);
    // On the data object's window for a data control, else on the item's own window.
    void SetFont(const CFont* font, BOOL redraw = TRUE);
    // Pads the block to a multiple of 4 and appends this item's template bytes.
    void WriteTemplate(std::vector<uint8_t>& block) const;
    // TRUE when the data names a control object rather than a value.
    BOOL IsDataControl() const;
    virtual void DoDataExchange(CDataExchange* pDX);
    // The dialog is closing: the caller's control is handed back, the item's own window goes.
    void DestroyWindow();

    QString GetClassName() const { return m_strClassName; }
    int GetCaptionLength() const { return int(m_strCaption.size()); }
    BOOL IsInTemplate() const { return m_bInTemplate; }
    UINT GetType() const { return m_dwType; }
    UINT GetControlID() const { return m_nID; }
    DWORD GetStyle() const { return m_dwStyle; }
    DWORD GetExStyle() const { return m_dwStyleEx; }
    CRect GetRect() const { return m_ControlRect; }
    QString GetCaption() const { return m_strCaption; }
    // The control's window: the data object for a data control with one, else the item's own.
    QWidget* GetControlWindow() const;

    static QString GetClassNameByType(UINT typeCode);
    // By prefix, case-sensitive, in the fixed order of the class table; 0 when none matches.
    static UINT GetClassTypeByName(const QString& className);
    // Makes the Qt control of a type code as a child of `parent` at `rect` (pixels); nullptr for a
    // type with no control (0 and unknown codes).
    static QWidget* CreateControlWindow(UINT typeCode, const QString& caption, DWORD style, const CRect& rect,
                                        QWidget* parent, UINT id);

    // The process-wide counter of automatic control ids.
    static UINT s_nNextAutomaticId;

private:
    BOOL AdoptDataControl(QWidget* parent);

    QString m_strClassName;
    UINT m_dwType = 0;
    UINT m_nID = 0;
    DWORD m_dwStyle = 0;
    DWORD m_dwStyleEx = 0;
    CRect m_ControlRect;
    QString m_strCaption;
    DynDialogData m_pData;
    BOOL m_bInTemplate = FALSE;
    QPointer<QWidget> m_window;  // the item's own window
    QPointer<QWidget> m_adopted;  // the caller's control while the dialog shows it
};
