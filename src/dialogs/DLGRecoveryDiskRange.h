// The modal "Disk Range" dialog of the Full Scan and the Disk Deep Scan: one disk from a list, then
// the whole disk or one block of the disk's row in the disk map, or a typed sector range. Scan
// publishes the range in the scan-range globals and ends with IDOK. It opens on the default search
// filter, unless the opener gives one, and keeps the filter the scan is to use; its first showing
// hands the main engine's old results to release.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRadioButton>
#include <QTimer>

#include <cstdint>

#include "app/RecoveryDialogs.h"
#include "controls/ButtonST/BtnSTast.h"
#include "controls/StaticEx_Disk.h"
#include "dialogs/DiskRangeGroup.h"
#include "platform/qt/ComboBox.h"
#include "platform/qt/Edit.h"
#include "platform/qt/Static.h"

// The disk list: a drop-down list whose closing is the dialog's cue to show the chosen disk.
class CDiskRangeCombo : public CComboBox {
public:
    explicit CDiskRangeCombo(QWidget* parent = nullptr);
    void hidePopup() override;
    std::function<void()> onCloseUp;
};

class CDLGRecoveryDiskRange : public QDialog, public CDiskRangeDialog {
public:
    enum ControlId : UINT {
        kIdScan = 1,
        kIdCancel = 2,
        kIdSearchFilter = 1053,
        kIdDiskCombo = 1173,
        kIdFullDisk = 1090,
        kIdSpecifiedRange = 1091,
        kIdStartEdit = kIdRangeStartEdit,
        kIdEndEdit = kIdRangeEndEdit,
        kIdTotalLabel = kIdRangeTotalLabel,
        kIdDiskMap = kIdRangeDiskMap,
    };

    explicit CDLGRecoveryDiskRange(QWidget* parent = nullptr);
    ~CDLGRecoveryDiskRange() override;

    void ShowSearchFilter(unsigned char show) override { m_bShowSearchFilter = show; }
    void SetSearchFilter(const SearchFilter& filter) override {
        m_searchFilter = filter;
        m_bSearchFilterGiven = 1;
    }
    SearchFilter GetSearchFilter() const override { return m_searchFilter; }
    // IDOK after Scan with a range, IDCANCEL after Cancel or the close box.
    int DoModal() override;

    // The controls, for the windows and tests that drive the dialog as a user would.
    CStaticEx_Disk* DiskMap() { return &m_range.map; }
    CEdit* StartEdit() { return &m_range.startEdit; }
    CEdit* EndEdit() { return &m_range.endEdit; }
    QRadioButton* FullDiskRadio() { return &m_range.fullDisk; }
    QRadioButton* SpecifiedRangeRadio() { return &m_range.specified; }
    CBtnSTAst* ScanButton() { return &m_btnScan; }
    CBtnSTAst* CancelButton() { return &m_btnCancel; }
    CBtnSTAst* SearchFilterButton() { return &m_btnSearchFilter; }
    CDiskRangeCombo* DiskCombo() { return &m_cboDisk; }
    CStatic* TotalLabel() { return &m_range.total; }
    int ShownDisk() const { return m_nDisk; }

    void OnOK();
    void OnCommand1090();
    void OnCommand1091();
    void OnTimer();
    void OnSearchFilter();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kWidth = 700, kHeight = 520;
    static constexpr int kBottomBar = 40;  // the button strip under the body

    bool OnInitDialog();
    void CreateControls(const CRect& client);
    void LayOutButtonsAndCombo(const CRect& client);
    bool IsFullScanMode() const;
    void SetRadios(bool fullDiskChecked, bool fullDiskEnabled);
    void SetEdits(int64_t start, int64_t end);
    // g_bRangeSpecified and the map with it: blocks to pick (header look 1), or all disabled.
    void SetRangeMode(bool specified);
    // The whole shown disk: no block selected, header look 1, 0 and its total in the edits.
    void ShowWholeDisk();
    void UpdateEditLook();

    QFont m_font;
    QTimer m_timer;
    int m_nDisk = 0;
    unsigned char m_bShown = 0;
    unsigned char m_bShowSearchFilter = 0;
    unsigned char m_bSearchFilterGiven = 0;
    SearchFilter m_searchFilter;
    unsigned char m_bDiskChanged = 0;

    CBtnSTAst m_btnSearchFilter;
    CBtnSTAst m_btnScan;
    CBtnSTAst m_btnCancel;
    CDiskRangeCombo m_cboDisk;
    DiskRangeGroup<CEdit> m_range;
};
