// The modal "Operation Progress" dialog under which the recovery window's scans and recoveries
// run. It owns no work: two timers poll the process-wide job state, show two bars with percent
// texts and 15 status lines, and end the dialog as soon as g_bJobRunning falls. Cancel only
// raises the stop flags; the next tick then closes the dialog like after a normal end.
#pragma once

#include <QBrush>
#include <QFont>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <string>

#include "app/RecoveryDialogs.h"
#include "base/SharedText.h"
#include "controls/ButtonST/BtnSTast.h"
#include "controls/ListMakeSure.h"
#include "dialogs/ProgressListRows.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Static.h"

// "Please wait: Updating system." while not empty; the partition operations write it.
extern SharedText g_strSystemUpdateText;


class CDLGMultyProcess2 : public CProgressDialogFrame, public CJobProgressDialog {
public:
    static constexpr int kStatusRows = 15;
    static constexpr int kFastTimerMs = 10;
    static constexpr int kSlowTimerMs = 1000;

    explicit CDLGMultyProcess2(QWidget* parent = nullptr);

    void SetDiskNumber(int disk) override;
    void SetDriveLetter(const char* path) override;
    QString DeviceText() const { return m_strDevice; }

    // Runs the dialog until the job ends; always IDOK, also after Cancel (see g_bScanAborted).
    int DoModal() override;

    // The job name of the first status row for a g_nJobKind value.
    static QString JobName(int kind);
    // done * 100 / total clamped to 0..100 (0 / 0 gives 0, done above a total of 0 gives 100).
    static float PercentOf(uint64_t done, uint64_t total);
    // "42.37%" for deep scans (kind 6), "42.4%" otherwise, "100 %" once done exceeds total.
    static QString PercentText(uint64_t done, uint64_t total, int kind);
    // Decimal digits with a comma before every group of three from 1,000 up; others plain.
    static QString FormatCount(int64_t count);
    // The scan-status marker one step on: "" -> ">" ... ">>>>>>>" -> "", anything else -> "".
    static QString NextArrow(const QString& arrow);

    // The two cells of a status row as the list is answered (rows beyond the table are empty).
    QString CellText(int row, int column) const;
    CListMakeSure* List() { return &m_list; }
    CBtnSTAst* CancelButton() { return &m_cancel; }
    QProgressBar* TotalBar() { return &m_totalBar; }
    QProgressBar* StepBar() { return &m_stepBar; }
    QString TotalPercentText() const { return m_totalPercent.text(); }
    QString StepPercentText() const { return m_stepPercent.text(); }

    // Raises the stop flags; the next tick closes the dialog.
    void OnCancel() override;

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnInitDialog();
    void LayOutControls();
    void OnTick(bool fastTimer);
    void UpdateBar(QProgressBar* bar, CStatic* percent, uint64_t done, uint64_t total, int kind);
    void FillJobRows();
    void UpdateStatusRows();
    void SetRow(int row, const std::string& column0, const std::string& column1);
    void StopTimers();

    bool m_bRowsFilled = false;
    bool m_bInitialised = false;
    int m_nFastTimer = 0;
    int m_nSlowTimer = 0;
    QString m_strDevice;
    QString m_strArrow;
    QString m_strFilesFound;
    QString m_strTotal;
    QString m_strDoneOfTotal;
    CProgressListRows m_rows{kStatusRows};
    QFont m_font;

    CStatic m_picture;
    CListMakeSure m_list;
    CStatic m_stepLabel;
    CStatic m_stepPercent;
    QProgressBar m_stepBar;
    CStatic m_totalLabel;
    CStatic m_totalPercent;
    QProgressBar m_totalBar;
    CBtnSTAst m_cancel;
};
