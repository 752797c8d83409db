// The "Partition Recovery" wizard: page 1 picks a disk and a sector range, page 2 the search
// method, page 3 runs the lost-partition search, lists what it finds and shows the layout the
// ticked rows make; Finish queues that layout as a partition-recovery operation.
//
// The search thread fills a FoundPartitionList and atomic flags of the wizard; the wizard's 10 ms
// timer copies the rows into its list and sets its buttons, so no window is touched off the GUI
// thread. A stopped or abandoned search is joined before the wizard goes on or goes away.
#pragma once

#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/ListCtrlEx.h"
#include "controls/ButtonST/BtnSTast.h"
#include "controls/EditDiskPicBk.h"
#include "controls/EditEx.h"
#include "controls/StaticEx_Disk.h"
#include "controls/StaticEx_Disk_Partitioin_Recovery.h"
#include "dialogs/DLGRecoveryDiskRange.h"
#include "dialogs/DiskRangeGroup.h"
#include "disk/PartitionSearch.h"
#include "platform/qt/ComboBox.h"
#include "platform/qt/Static.h"

class CDLGPartitionRecover : public QDialog {
public:
    enum ControlId : UINT {
        kIdDiskCombo = 1258,
        kIdList = 1167,
        kIdFullDisk = 1090,
        kIdSpecifiedRange = 1091,
        kIdFullScan = 1093,
        kIdQuickScan = 1094,
        kIdStartEdit = kIdRangeStartEdit,
        kIdEndEdit = kIdRangeEndEdit,
        kIdTotalLabel = kIdRangeTotalLabel,
        kIdBack = 1100,
        kIdNext = 1101,
        kIdCancel = 1102,
        kIdProgress = 1103,
        kIdStop = 1104,
        kIdDiskMap = kIdRangeDiskMap,
    };
    enum Column { kColLabel, kColState, kColFileSystem, kColFirst, kColLast, kColCapacity };

    // What a double click on a found row opens (the row's first byte and length in bytes); tests
    // replace it. Empty restores the explorer.
    using ExplorerOpener = std::function<int(QWidget* parent, int disk, unsigned long long byteOffset,
                                             const QString& fileSystem, const QString& name,
                                             unsigned long long byteLength)>;
    static void SetExplorerOpener(ExplorerOpener opener);
    // Runs in each timer tick after the found rows and their states are taken, before the progress
    // or the review is shown; tests end a search there.
    static void SetBeforeProgressHook(std::function<void()> hook);

    explicit CDLGPartitionRecover(QWidget* parent = nullptr);
    ~CDLGPartitionRecover() override;

    // IDOK after Finish, IDCANCEL after Cancel or the close box.
    int DoModal();

    void OnNext();
    void OnBack();
    void OnStop();
    void OnRangeOption1090();
    void OnRangeOption1091();
    void OnRangeOption1092();
    void OnFullScan();
    void OnQuickScan();
    void OnTimer();
    // Rebuilds the disk model's search list from the ticked rows. -1 for a negative disk, else 0.
    int FillLayoutList(int disk, int tickedRows, int diskStyle, CListCtrlEx* list);
    bool HasSelectedRow();

    // The controls and state, for tests that drive the wizard as a user would.
    int Page() const { return m_nPage; }
    int Disk() const { return m_nDisk; }
    bool Searching() const { return m_bSearching != 0; }
    bool SearchIncomplete() const { return m_bSearchIncomplete != 0; }
    CDiskRangeCombo* DiskCombo() { return &m_cboDisk; }
    CStaticEx_Disk* DiskMap() { return &m_range.map; }
    CStaticEx_Disk_Partitioin_Recovery* ReviewMap() { return &m_reviewMap; }
    CEditEx* StartEdit() { return &m_range.startEdit; }
    CEditEx* EndEdit() { return &m_range.endEdit; }
    QRadioButton* FullDiskRadio() { return &m_range.fullDisk; }
    QRadioButton* SpecifiedRangeRadio() { return &m_range.specified; }
    QRadioButton* QuickScanRadio() { return &m_radQuick; }
    QRadioButton* FullScanRadio() { return &m_radFull; }
    QGroupBox* RangeGroup() { return &m_range.range; }
    CListCtrlEx* List() { return &m_list; }
    QProgressBar* ProgressBar() { return &m_progress; }
    CStatic* ProgressText() { return &m_stcProgress; }
    CStatic* ReviewText() { return &m_stcReview; }
    CStatic* TotalLabel() { return &m_range.total; }
    CBtnSTAst* BackButton() { return &m_btnBack; }
    CBtnSTAst* NextButton() { return &m_btnNext; }
    CBtnSTAst* CancelButton() { return &m_btnCancel; }
    CBtnSTAst* StopButton() { return &m_btnStop; }

    // "1,234,567": the digits with a comma before every group of three from the right.
    static QString GroupThousands(uint64_t value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int kWidth = 700, kHeight = 560;
    static constexpr int kBottomBar = 50;  // the button strip under the body

    bool OnInitDialog();
    void OnDestroy();
    void CreatePage1(const CRect& panel);
    void CreatePage2(const CRect& panel);
    void CreatePage3(const CRect& client);
    void CreateSkinButton(CBtnSTAst& button, UINT id, const QString& caption, const CRect& rect);
    void BuildDiskMap(int disk);
    // Empties the search list for m_nDisk and sets the review map up for that disk, hidden.
    void SetupReview();
    void ShowPage(int page);
    bool ReadRange();
    void StartSearch();
    void Finish();
    void SetEdits(int64_t start, int64_t end);
    void SetNextByStyle(int style, bool dynamicDisabled);
    // Timer steps.
    void CopyFoundRows();
    void FollowRowStates();
    void AfterListClick();
    void ChangeDisk();
    void ShowProgress();
    bool SearchShownAsRunning() const;
    void FollowMapSelection();
    // List notifications.
    void OnListClick();
    void OnListRClick();
    void OnListDblClick();
    void SetButtonsForSearch(bool running);

    QFont m_font;
    QTimer m_timer;
    CRect m_reviewRect;
    int m_nDisk = 0;
    int m_nPage = 1;
    uint8_t m_bWholeDisk = 0;
    uint8_t m_bQuickScan = 1;
    uint64_t m_u64StartLba = 0;
    uint64_t m_u64EndLba = 0;
    uint64_t m_u64SectorCount = 0;
    uint8_t m_bDiskComboClosed = 0;
    uint8_t m_bListClicked = 0;
    int m_nClickedRow = -1;
    uint8_t m_bReviewDirty = 0;
    bool m_bInitialised = false;
    bool m_bDestroyed = false;
    bool m_bSearchStarted = false;
    // From the start of a search until the tick that took its last rows: the progress stays up,
    // so the review never shows a list the search has not finished filling.
    bool m_bFinishPending = false;
    uint64_t m_u64ShownRevision = 0;

    std::atomic<uint8_t> m_bSearching{0};
    std::atomic<uint8_t> m_bSearchIncomplete{0};
    std::atomic<uint8_t> m_bSearchFinished{0};
    std::atomic<uint64_t> m_u64SectorsDone{0};
    std::atomic<uint64_t> m_u64CurrentLba{0};
    FoundPartitionList m_found;

    CDiskRangeCombo m_cboDisk;
    CListCtrlEx m_list;
    DiskRangeGroup<CEditEx> m_range;
    QRadioButton m_radQuick;
    CStatic m_stcQuick;
    QRadioButton m_radFull;
    CStatic m_stcFull;
    CStatic m_stcSelect;
    CEditDiskPicBk m_listFrame;
    QProgressBar m_progress;
    CStatic m_stcProgress;
    CStatic m_stcReview;
    CStaticEx_Disk_Partitioin_Recovery m_reviewMap;
    CBtnSTAst m_btnStop;
    CBtnSTAst m_btnBack;
    CBtnSTAst m_btnNext;
    CBtnSTAst m_btnCancel;
};
