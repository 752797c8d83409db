// The error dialog (dialog 239): the process-wide error report in one modal window. The report
// box shows the title, the description and the system's text for the last device error; the log
// box below it shows the engine log and hides when the log is empty. The report is read once,
// when the dialog opens.
#pragma once

#include <QDialog>

#include <string>

#include "controls/EditError.h"
#include "controls/XPButton.h"
#include "platform/qt/Edit.h"
#include "platform/qt/Static.h"

class CDLGError : public QDialog {
public:
    explicit CDLGError(QWidget* parent = nullptr);
    // IDOK after OK, IDCANCEL after the close box.
    int DoModal();

    // The report as the globals give it now: title, description and device-error line, each
    // followed by "\r\n" when present.
    static std::string BuildReportText();
    // "Device read write error(code %d): %s." with the system's text for the code, cut to 255
    // characters; "" for code 0.
    static std::string DeviceErrorLine(DWORD code);

    CEditError* ReportBox() { return &m_report; }
    CEdit* LogBox() { return &m_log; }
    CEdit* TitleBox() { return &m_title; }
    CStatic* Icon() { return &m_icon; }
    CXPButton* OkButton() { return &m_ok; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();

    CEdit m_title;      // 1240, not visible
    CStatic m_icon;     // 240
    CEdit m_log;        // 1172
    CXPButton m_ok;     // 1
    CEditError m_report;  // 1074
    CStatic m_static;   // 1178, not visible
};
