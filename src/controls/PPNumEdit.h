// A one-line editor of one unsigned number, typed in decimal, hexadecimal, binary or octal, or as
// one character. Typing is limited to the digits of the base and to as many digits as the largest
// allowed value has; out of range the editor shows its warning colours. Enter, Escape, Tab, the
// arrow and paging keys and five Ctrl hot keys become WM_NOTIFY records to the owner (the parent),
// whose actions are the hex-dump control's navigation actions. The owner may delete the editor
// while it handles a record.
#pragma once

#include <QBrush>
#include <QKeyEvent>
#include <QString>

#include "platform/qt/Edit.h"
#include "platform/qt/Notify.h"

#ifndef ES_UPPERCASE
#define ES_UPPERCASE 0x0008u
#endif
#ifndef ES_LOWERCASE
#define ES_LOWERCASE 0x0010u
#endif
#ifndef ES_CENTER
#define ES_CENTER 0x0001u
#endif

// Formats of SetValue.
enum PPNumEditFormat {
    PPNUM_FORMAT_DEC = 0,
    PPNUM_FORMAT_HEX = 1,
    PPNUM_FORMAT_BIN = 2,
    PPNUM_FORMAT_OCT = 3,
    PPNUM_FORMAT_CHAR = 4,
};

// Notification codes by action: 0 cancel, 1 enter, 2 to 13 move, 14 to 18 hot key.
#define PPNUMEDIT_CANCEL 1126u
#define PPNUMEDIT_ENTER 1127u
#define PPNUMEDIT_MOVE 1128u
#define PPNUMEDIT_HOTKEY 1129u

struct NUMEDITNOTIFY {
    NMHDR hdr;
    int iEvent;   // the action
    UINT nValue;  // GetValue at sending time
};

class CPPNumEdit : public CEdit {
public:
    explicit CPPNumEdit(QWidget* parent = nullptr);

    // Creates the window as PreCreateWindow shapes the style: upper case, never lower case.
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);

    // nBytes 1 and 2 give the ranges 0..255 and 0..65535, 0 takes nMin..nMax (swapped when given
    // backwards); other counts keep the previous range. A value outside the range becomes the
    // minimum.
    void SetValue(UINT nValue, int nFormat, int nBytes, UINT nMin, UINT nMax);
    UINT GetValue();
    BOOL IsValidate();
    BOOL IsChanged() const { return m_strText != m_strOriginal; }
    BOOL IsValid() const { return m_bValid; }
    int GetFormat() const { return m_nFormat; }
    int GetMaxChars() const { return m_nMaxChars; }
    UINT GetMin() const { return m_nMin; }
    UINT GetMax() const { return m_nMax; }

    // 0 valid text, 1 valid background, 2 invalid text, 3 invalid background.
    void SetColor(int nIndex, COLORREF clr, BOOL bRedraw = TRUE);
    COLORREF GetColor(int nIndex) const;
    void SetDefaultColors(BOOL bRedraw = TRUE);
    // The colours the editor shows now (CtlColor's answer).
    COLORREF CurrentTextColor() const { return m_bValid ? m_clrText : m_clrBadText; }
    COLORREF CurrentBackColor() const { return m_bValid ? m_clrBack : m_clrBadBack; }

    // The result of the send, or 0 when nothing was sent.
    LRESULT SendNotify(UINT nAction);

    // The Ctrl hot keys, which the editor takes before any shortcut of its window.
    static bool IsOwnKey(const QKeyEvent* event);
    // Converts a text of the format as GetValue reads it.
    static UINT ParseValue(const QString& text, int nFormat);
    // The text SetValue shows for a value with maxDigits digits of the maximum.
    static QString FormatText(UINT nValue, int nFormat, int nMaxDigits);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Tab, Enter, Escape and the Ctrl hot keys; true when the key was taken.
    bool PreTranslateKey(QKeyEvent* event);
    // The navigation keys; true when the key was taken.
    bool OnKeyDown(QKeyEvent* event);
    // A typed character; true when it was dropped or inserted here.
    bool OnChar(QKeyEvent* event);
    void OnUpdate();
    void ApplyColors();
    int DigitCount() const;

    BOOL m_bNotify = TRUE;
    QString m_strText;
    QString m_strOriginal;
    UINT m_nValue = 0;
    int m_nFormat = PPNUM_FORMAT_DEC;
    UINT m_nMax = 0;
    UINT m_nMin = 0;
    int m_nMaxChars = 0;
    BOOL m_bValid = TRUE;
    COLORREF m_clrBack = 0;
    COLORREF m_clrText = 0;
    COLORREF m_clrBadText = 0;
    COLORREF m_clrBadBack = 0;
    QBrush m_brBack;
    QBrush m_brBadBack;
};
