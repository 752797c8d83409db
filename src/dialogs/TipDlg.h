// The modal "Tip of the Day" dialog: one tip at a time from "Tips.txt" in the program's folder,
// continuing after the last tip shown (the position is kept in the profile section "Tip") and
// starting again from the top when the file has been replaced. Close records whether tips are to be
// shown at start-up, in the profile and in the 512-byte flag file "vol.rg" beside the program.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QString>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/qt/Button.h"

class CTipDlg : public QDialog {
public:
    explicit CTipDlg(QWidget* parent = nullptr);
    ~CTipDlg() override;
    CTipDlg(const CTipDlg&) = delete;
    CTipDlg& operator=(const CTipDlg&) = delete;

    int DoModal();
    void OnNextTip();
    void OnTellMeMore();

    QString Header() const { return m_strHeader; }
    QString Tip() const { return m_strTip; }
    QString Footer() const { return m_strFooter; }
    int HelpId() const { return m_nHelpId; }
    QLabel* HeaderControl() { return &m_header; }
    QLabel* TipControl() { return &m_tip; }
    QLabel* FooterControl() { return &m_footer; }
    CButton* NextButton() { return &m_next; }
    CButton* MoreButton() { return &m_more; }
    CButton* CloseButton() { return &m_close; }
    QCheckBox* StartUpBox() { return &m_startUpBox; }

    // The program's folder, ending in '/'; replaceable for tests.
    static std::function<std::string()> s_programFolder;
    // Shows "Tell Me More"'s help topic for a context id: the manual page, opened through the URL
    // opener. Replaceable.
    static std::function<void(int)> s_showHelp;

protected:
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();
    void GetNextTipString();
    void UpdateControls();

    QLabel m_header;
    QLabel m_tip;
    QLabel m_footer;
    QCheckBox m_startUpBox;      // written to the flag file
    QCheckBox m_startUpProfile;  // hidden; exchanged with m_bStartup
    CButton m_more;
    CButton m_next;
    CButton m_close;
    QRect m_panel;    // the tip panel's frame
    QRect m_picture;  // where the picture band ends

    bool m_bStartup = true;
    QString m_strTip, m_strFooter, m_strHeader;
    std::FILE* m_pStream = nullptr;
    int m_nHelpId = 0;
    bool m_bNoTips = false;
};
