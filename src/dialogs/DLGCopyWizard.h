// The modal "Data Backup" chooser: copy a whole disk or a partition. OK runs the chosen copy
// wizard modally and ends with IDOK whatever the wizard did; what the wizard queues goes to the
// disk model's pending-operation list, which the opener discards afterwards.
#pragma once

#include <QDialog>
#include <QRadioButton>

#include <functional>

#include "controls/ButtonST/BtnSTast.h"
#include "platform/qt/Gdi.h"

class CDLGCopyWizard : public QDialog {
public:
    enum ControlId : UINT { kIdOk = 1, kIdCancel = 2, kIdCopyDisk = 1078, kIdCopyPartition = 1081 };

    explicit CDLGCopyWizard(QWidget* parent = nullptr);

    // IDOK after OK (the chosen wizard has run), IDCANCEL after Cancel or the close box.
    int DoModal();

    QRadioButton* CopyDiskRadio() { return &m_radCopyDisk; }
    QRadioButton* CopyPartitionRadio() { return &m_radCopyPartition; }
    CBtnSTAst* OkButton() { return &m_btnOk; }
    CBtnSTAst* CancelButton() { return &m_btnCancel; }

    void OnOK();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kWidth = 300, kHeight = 200;
    static constexpr COLORREF kBody = RGB(250, 250, 250);

    void OnInitDialog();

    CBtnSTAst m_btnOk;
    CBtnSTAst m_btnCancel;
    QRadioButton m_radCopyDisk;
    QRadioButton m_radCopyPartition;
};
