// The about box (dialog 519): the product banner, name and version, two lines of text, a link to
// the maker's web page and one that starts a mail to the support address, and OK. Its outer size
// is fixed at 620 x 480 pixels.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLabel>

#include "controls/HyperLink.h"
#include "controls/XPButton.h"

constexpr int kAboutWidth = 620, kAboutHeight = 480;

class CDLGAbout : public QDialog {
public:
    explicit CDLGAbout(QWidget* parent = nullptr);
    int DoModal();

    QLabel* Banner() { return &m_banner; }
    QLabel* Static(UINT id);
    CHyperLink* WebLink() { return &m_webLink; }
    CHyperLink* MailLink() { return &m_mailLink; }
    CXPButton* OkButton() { return &m_ok; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();

    QFont m_normalFont;
    QFont m_boldFont;
    CXPButton m_ok;
    QLabel m_banner;
    CStatic m_static1549, m_static1550, m_static1546, m_static1545;
    CHyperLink m_mailLink;  // 1547
    CHyperLink m_webLink;   // 1548
};
