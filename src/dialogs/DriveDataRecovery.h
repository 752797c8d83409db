// The modal "Devices" dialog in which the user picks the volume to scan from the recovery
// engine's volume table; the opener fills the table first and reads the choice after IDOK.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>

#include "app/RecoveryDialogs.h"
#include "controls/ButtonST/BtnSTast.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/ListCtrl.h"

class CRecoveryEngine;

class CDLGDriveDataRecovery : public QDialog, public CVolumeChooserDialog {
public:
    // engine: the volume table to list; the main engine when null.
    explicit CDLGDriveDataRecovery(QWidget* parent = nullptr, CRecoveryEngine* engine = nullptr);

    // IDOK after OK with a selected volume, IDCANCEL after Cancel or the close box.
    int DoModal() override;
    // Writes the two-character drive name and a terminating zero into out (at least 3 chars).
    int GetSelectedDrive(char* out) const override;

    // The capacity column's text: bite, KB, MB, GB and TB on divisors 1,024 and 1,024 x 1,000^n.
    static QString CapacityText(uint64_t bytes);

    CListCtrl* List() { return &m_list; }
    CBtnSTAst* OkButton() { return &m_ok; }
    CBtnSTAst* CancelButton() { return &m_cancel; }

    void OnOK();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void FillVolumes();
    void SelectFirstItem();
    void LayOutControls();

    CRecoveryEngine* m_engine;
    QFont m_font;
    CImageList m_images;
    char m_szSelectedDrive[3] = {0, 0, 0};
    CBtnSTAst m_ok;
    CBtnSTAst m_cancel;
    CListCtrl m_list;
};
