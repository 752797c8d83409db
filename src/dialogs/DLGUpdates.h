// The "Check For Updates" dialog (393): Check downloads the version file "ver.txt" of the web site's
// folder over a bare request line on TCP, stores the reply byte for byte as "c:\ver.txt", and reads
// the version digits after "vers" from it; a newer version opens the download page. Each step is a
// line of the log, failures show a message and the failure banner.
//
// The check runs on a worker thread. The worker touches no widget: its log lines, banners, messages
// and the download page are posted to the GUI thread in order. Check and Close (and the close box)
// are off while it runs, so two checks never share the file and the dialog never goes before the
// worker has returned.
#pragma once

#include <QDialog>
#include <QFont>
#include <QListWidget>

#include <atomic>
#include <functional>
#include <string>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/PictureEx.h"
#include "platform/qt/Static.h"

constexpr UINT IDD_UPDATES = 393;
constexpr UINT IDC_UPDATES_LOG = 32893, IDC_UPDATES_SUCCESS = 1551, IDC_UPDATES_FAILURE = 1552,
               IDC_UPDATES_IDLE = 1553;
constexpr UINT IDB_UPDATES_SUCCESS = 537, IDB_UPDATES_FAILURE = 538, IDB_UPDATES_IDLE = 539;

// The version file's text after "vers": A from bytes 4 and 5, B from bytes 7 and 8, each read as
// the C library's atoi does (so "vers04.03" gives 44 and 33). `reply` holds at least 9 bytes, the
// text followed by zeros.
struct UpdateVersion {
    bool valid = false;  // the text begins with "vers"
    int a = 0, b = 0;
    bool Newer() const { return valid && a > 4 && b > 0; }
};
UpdateVersion ReadUpdateVersion(const char* reply);

// The version file's address: WebSitePage("ver.txt"); the download page beside it.
std::string UpdateFileUrl();
std::string UpdateDownloadUrl();

class CDLGUpdates : public QDialog {
public:
    explicit CDLGUpdates(QWidget* parent = nullptr);
    ~CDLGUpdates() override;

    int DoModal();
    // Ends the dialog unless a check (a step) runs.
    void reject() override;
    // Check: empties the log and starts the worker (nothing while one runs).
    void OnOK();
    // The worker's whole check; runs on the worker thread.
    void CheckForUpdates();

    bool IsChecking() const { return m_checking.load(); }
    QListWidget* Log() { return &m_log; }
    QStringList LogLines() const;
    CBtnSTAst* CheckButton() { return &m_check; }
    CBtnSTAst* CloseButton() { return &m_close; }
    CStatic* Banner(UINT id);
    CPictureEx* Picture() { return &m_picture; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void LayOutControls();
    // Runs `call` on the GUI thread after everything posted before it.
    void Post(std::function<void()> call);
    void PostLog(const std::string& line);
    // The failure: the failure banner, then the message with "Error!".
    void PostFail(const std::string& message);
    void PostMessage(const std::string& text, const char* caption, UINT type, bool openDownloadPage = false);
    void OnWorkerEnded();
    void SetBusy(bool busy);

    QFont m_font;
    CStatic m_failure;  // 1552
    CStatic m_success;  // 1551, never shown
    CStatic m_idle;     // 1553
    CBtnSTAst m_check;
    CBtnSTAst m_close;
    QListWidget m_log;
    CPictureEx m_picture;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_checking{false};
};
