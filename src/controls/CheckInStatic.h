// A static with a 16 x 16 picture check box (a check-box-mode CBtnST with icons 214 and 215)
// followed by a caption on a solid background. The check box is made on the first tick of a
// 10 ms timer after the static is created; a click anywhere on the static toggles it.
#pragma once

#include <QTimer>

#include "controls/ButtonST/BtnST.h"
#include "platform/qt/Static.h"

// Icons of the check box: unchecked and checked.
constexpr UINT IDI_CHECKINSTATIC_OFF = 214;
constexpr UINT IDI_CHECKINSTATIC_ON = 215;

class CCheckInStatic : public CStatic {
public:
    explicit CCheckInStatic(QWidget* parent = nullptr);

    // Call before the first paint and the first tick; only the rectangle's size is used.
    void SetCaption(const QString& caption, const CRect& rect, COLORREF background);
    int GetCheck() const { return m_check.GetCheck(); }
    // 1 checks, any other value unchecks; the check box repaints only when its state changes.
    void SetCheck(BYTE check);

    CRect GetWholeRect() const { return m_rcWhole; }
    CRect GetCheckRect() const { return m_rcCheck; }
    CRect GetTextRect() const { return m_rcText; }
    // The check box, once the first tick has made it.
    CBtnST* CheckBox() { return m_bFirstTick ? nullptr : &m_check; }

protected:
    void PreSubclassWindow() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnTimer();

    CFont m_font;
    QString m_caption;
    CRect m_rcWhole;
    CRect m_rcCheck;
    CRect m_rcText;
    BYTE m_bFirstTick = 1;
    CBtnST m_check;
    COLORREF m_crBackground = RGB(255, 255, 255);
    QTimer m_timer;
};

// 'a' to 'z' and 'A' to 'Z'; every other byte (digits, '_', bytes above 127) is no letter.
BYTE IsAsciiLetter(char c);
