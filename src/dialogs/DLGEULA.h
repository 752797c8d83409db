// The licence-text viewer (dialog 578): the program's licence (resource 579) read-only in a rich-text
// control that follows the window's size, and Close. Esc and Enter do nothing.
#pragma once

#include <QDialog>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/RichEditCtrlGS.h"

constexpr UINT IDR_LICENCE_RTF = 579;

class CDLGEULA : public QDialog {
public:
    explicit CDLGEULA(QWidget* parent = nullptr);
    int DoModal();

    CRichEditCtrlGS* TextControl() { return &m_text; }
    CBtnSTAst* CloseButton() { return &m_close; }
    // Selects the first "source code" (case ignored), or the whole text when it has none.
    static void SelectSourceCode(CRichEditCtrlGS& text);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void PlaceControls(int closeWidth);

    bool m_bInitialised = false;
    CBtnSTAst m_close;
    CRichEditCtrlGS m_text;
};
