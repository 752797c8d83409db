// The modal "Operation Progress" dialog of the partition operations: it follows the apply worker
// through the pending list, with the rows of the operation being applied, a bar for that operation,
// one for the whole list, a phase bar while the worker prepares, and the shut-down box. It owns no
// work; a 10 ms timer polls what the worker publishes and ends the dialog when the busy flag falls
// or the finished flag is raised. Cancel asks the worker to stop and closes once it has returned.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <string>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/ListMakeSure.h"
#include "dialogs/ProgressListRows.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Static.h"

class CDLGMultyProcess : public CProgressDialogFrame {
public:
    static constexpr int kTableRows = 1024;
    static constexpr int kTimerMs = 10;

    explicit CDLGMultyProcess(QWidget* parent = nullptr);

    // Runs the dialog; IDOK after the busy flag fell, the finished flag was seen or Cancel.
    int DoModal();

    // The name a WipeMethod value is shown with ("Simple(Erase data with 0)" outside 1 to 12).
    static const char* WipeMethodName(int method);

    // The rows of the operation the worker published last, and those of an image copied to a disk.
    void BuildOperationText();
    void FillImageCopyRows();

    QString CellText(int row, int column) const { return m_rows.Cell(row, column); }
    bool IsPreparingForm() const { return m_phaseBar.isVisibleTo(this); }
    QString PhaseText() const { return m_phaseText.text(); }
    QString StepPercentText() const { return m_stepPercent.text(); }
    QString TotalPercentText() const { return m_totalPercent.text(); }
    QProgressBar* StepBar() { return &m_stepBar; }
    QProgressBar* TotalBar() { return &m_totalBar; }
    QProgressBar* PhaseBar() { return &m_phaseBar; }
    QCheckBox* ShutdownBox() { return &m_shutdown; }
    CBtnSTAst* CancelButton() { return &m_cancel; }
    CListMakeSure* List() { return &m_list; }

    // Asks the apply worker to stop; the dialog closes once the worker has returned.
    void OnCancel() override;

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnInitDialog();
    void OnTick();
    void ShowForm(bool preparing);
    void ShowPreparing();
    void ShowOperating();
    void UpdatePercent(CStatic* text, uint64_t done, uint64_t total, bool beepOnMinus);
    void SetPhaseText(const QString& text);
    void EndDialog();
    bool WorkerStillRunning() const;

    bool m_bInitialised = false;
    bool m_bCancelling = false;
    int m_nTimer = 0;
    int m_nPhaseCounter = 0;
    uint64_t m_u64LastStepDone = 0;
    uint64_t m_u64LastOverallDone = 0;
    CProgressListRows m_rows{kTableRows};
    QFont m_font;

    CStatic m_picture;
    CListMakeSure m_list;
    CStatic m_stepLabel;
    CStatic m_stepPercent;
    QProgressBar m_stepBar;
    CStatic m_totalLabel;
    CStatic m_totalPercent;
    QProgressBar m_totalBar;
    CStatic m_phaseText;
    QProgressBar m_phaseBar;
    QCheckBox m_shutdown;
    CBtnSTAst m_cancel;
};
