// The start-up window: the splash picture with the start-up disk scan's status line, shown modally
// until the scan reports completion. The keyboard cannot dismiss it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <string>

#include "controls/PictureEx.h"

constexpr int IDC_SPLASH_STATUS = 1180;
constexpr int IDB_SPLASH = 355;

class CSplashDlg : public QDialog {
public:
    explicit CSplashDlg(QWidget* parent = nullptr);

    // Runs until the scan has finished (QDialog::Accepted).
    int DoModal() { return exec(); }
    QString StatusText() const { return m_status.text(); }
    // How often the status line changed: an unchanged text costs no repaint.
    int StatusUpdates() const { return m_statusUpdates; }
    CPictureEx* Picture() { return &m_picture; }

protected:
    void OnTimer();
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}  // only the scan's completion closes the splash
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_strPrevious;
    std::string m_strCurrent;
    CPictureEx m_picture;
    QLabel m_status;
    QTimer m_timer;
    int m_statusUpdates = 0;
};
