// The scan-button row at the top right of the recovery window: seven tab-style buttons (four scans,
// partition recovery, disk backup, the skin menu), the busy-notice requests of the scan commands
// and the forwarders through which the frame's menu and the task links start the same jobs.
#pragma once

#include <QFont>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "controls/ButtonST/BtnSTtab.h"
#include "recovery/SearchFilter.h"

class CDC;
class CDiskRangeDialog;
class CJobProgressDialog;
class CSplitterWnd_3;
class CTreeCtrl;
class CViewDaraRecoveryAssist;
class CViewDaraRecoveryListTree;
class CVolumeChooserDialog;
class QMenu;

// The busy-notice requests the main frame's timer turns into its notice.
extern uint8_t g_bShowLoadDrivesNotice;
extern uint8_t g_bShowSyncNotice;

constexpr int kScanButtonRowHeight = 136;
constexpr UINT IDC_FAST_SCAN = 1500;
constexpr UINT IDC_FULL_SCAN = 1501;
constexpr UINT IDC_VOLUME_DEEP_SCAN = 1502;
constexpr UINT IDC_DISK_DEEP_SCAN = 1503;
constexpr UINT IDC_CHANGE_SKINS = 1506;
// The skin menu's commands by skin 1 to 9.
constexpr UINT kSkinCommands[10] = {0, 33034, 33035, 33036, 33040, 33093, 33094, 33095, 33096, 33097};
// The product's display name that the scan row's painters draw; the frame fills it.
extern QString g_strProductTitle;

class CViewDaraRecoveryTopButton : public QWidget {
public:
    explicit CViewDaraRecoveryTopButton(QWidget* parent = nullptr, const QRect& rect = QRect());

    // Only these three write the notice requests, and never leave both raised.
    static void RequestLoadDrivesNotice();
    static void RequestSyncNotice();
    static void ClearNoticeRequests();

    // Forwarders of the menu and the task links: each only calls its button's handler.
    void DoFastScan() { OnFastScan(); }
    void DoFullScan() { OnFullScan(); }
    // The Full Scan whose range dialog opens on this search filter instead of the defaults (the
    // task links' "New Scan", after its filter dialog).
    void DoFullScanWithSearchFilter(const SearchFilter& filter) { FullScanCommand(&filter); }
    // The search filter the last Full Scan used (the defaults before any).
    const SearchFilter& LastFullScanFilter() const { return m_lastFullScanFilter; }
    void DoVolumeDeepScan() { OnVolumeDeepScan(); }
    void DoDiskDeepScan() { OnDiskDeepScan(); }
    void DoPartitionRecovery() { OnPartitionRecovery(); }
    void DoBackupDisk() { OnBackupDisk(); }

    CBtnSTTab* Button(UINT id);

    // The skin menu (resource 380) with the current skin checked; the caller shows and deletes it.
    QMenu* MakeSkinMenu();
    // A skin command of the menu: stores the skin, recolours the buttons and repaints the panes.
    void OnSkinCommand(int skin);

    // The painters of the nine skins: each paints the whole client area.
    void PaintVista(CDC* dc);
    void PaintCristal(CDC* dc);
    void PaintClassical(CDC* dc);
    void PaintSilver(CDC* dc);
    void PaintBlueSky(CDC* dc);
    void PaintAdroidStyle(CDC* dc);
    void PaintGray(CDC* dc);
    void PaintSpace(CDC* dc);
    void PaintCloud(CDC* dc);

protected:
    int OnCreate();
    void paintEvent(QPaintEvent* event) override;
    void OnFastScan();
    void OnFullScan();
    void OnVolumeDeepScan();
    void OnDiskDeepScan();
    // The jobs below land with their commands; until then a click does nothing.
    void OnPartitionRecovery();
    // The "Data Backup" chooser over a fresh summary table; whatever its wizards queue is discarded
    // when it closes.
    void OnBackupDisk();
    void OnChangeSkins();

private:
    // The panes the commands reach through the splitters that hold this view (null when the view
    // stands alone).
    CSplitterWnd_3* MiddleSplitter() const;
    CViewDaraRecoveryAssist* AssistPane() const;
    CViewDaraRecoveryListTree* ListPane() const;

    // Steps the scan commands share, in the order they run.
    enum class NewScanAnswer { kNoResults, kClear, kKeep };
    bool ScanStartGuard();
    NewScanAnswer AskStartNewScan();
    void ResetForNewScan(const char* mode);
    void SwitchScanMode(UINT button, const char* mode, BOOL filterEnabled);
    void ResetPanesForChoice(void (CViewDaraRecoveryAssist::*layout)());
    // The device line: the drive letter's text, or "Hard disk N" when disk is 0 or more.
    void RunJobDialog(CJobProgressDialog* dialog, int jobKind, const char* driveLetter, int disk = -1);
    void EndScanCommand(CVolumeChooserDialog* chooser, CJobProgressDialog* job, CDiskRangeDialog* range = nullptr);
    // The allocation step: the dialogs made in the order given (null makers skipped); false, with
    // the message shown and every dialog made released, when one cannot be made.
    bool AllocateScanDialogs(CVolumeChooserDialog** chooser, CJobProgressDialog** job, CDiskRangeDialog** range,
                             bool chooserFirst);
    // The shared frame of a scan command: the guard, the job texts, its heap dialogs (the chooser
    // first when it has one), the results question, the reset and the mode switch, then `body`
    // unless the user kept the old results, and the release of the dialogs.
    struct ScanDialogs {
        CVolumeChooserDialog* chooser = nullptr;
        CJobProgressDialog* job = nullptr;
        CDiskRangeDialog* range = nullptr;
    };
    void RunScanCommand(UINT button, const char* mode, BOOL filterEnabled, bool withChooser, bool withRange,
                        const std::function<void(const ScanDialogs&)>& body);
    static int ViewMessage(const char* text, const char* caption, UINT type);
    static void ShowWaitCursor();
    // The wizards' opening step: the last job's times, texts and counts cleared, the wait cursor up.
    static void ClearJobTextsForWizard();
    CTreeCtrl* FolderTreeCtrl() const;
    CViewDaraRecoveryListTree* EnableRecover();

    // The Fast Scan after its shared opening steps.
    void FillVolumeTable();
    void FastScanOnChosenVolume(CVolumeChooserDialog* chooser, CJobProgressDialog* job);
    void FastScanFat(bool fat16);
    void FastScanNtfs(CJobProgressDialog* job, const char* root);
    // A boot-sector read whose device did not open (the engine showed "Open device failed."): the
    // scan ends failed with no second message, and the window keeps what it shows.
    static void EndScanWithoutDevice();
    // After an NTFS read that ended failed: where the volume's master file table could not be read
    // (the engine said so), the task pane shows its general links again, not the advice that
    // follows a scan that found too little.
    void ShowPanelAfterUnreadableMft();

    // The Full Scan command; the range dialog opens on `searchFilter` when given, else on the defaults.
    void FullScanCommand(const SearchFilter* searchFilter);
    // The Full Scan after the range was chosen: the boot-sector probe and the route it picks.
    void FullScanOnChosenRange(CJobProgressDialog* job);
    // The route the file system of the boot sector at the range's start (or its copy) picks; false
    // where no volume opened there and the user is still to be told where one lies.
    bool FullScanAtRangeStart(CJobProgressDialog* job, const char* deviceText);
    bool FullScanNtfs(CJobProgressDialog* job, const char* deviceText);
    // No volume opened at the range's start: Partition Recovery's search of the range (past it, to
    // the disk's last sector, where the start shows an NTFS volume whose copy is not in the range)
    // under the job dialog. A volume it lists at the range's start that ends in the range is read as
    // its row is; else the message names where Partition Recovery finds a volume, or the deep scans.
    void FullScanWhereNothingOpened(CJobProgressDialog* job, const char* deviceText, uint64_t diskSectors);
    // "The boot sector of this volume is damaged. It was read through its copy." when the lost
    // volume's boot sector was read through its copy.
    static void ShowBootCopyNotice();
    void FullScanFat(CJobProgressDialog* job, const char* deviceText, bool fat16);
    // The deep scans after the choice: source set, scan under the job dialog, tree filled unless
    // the scan could not open its device.
    void VolumeDeepScanOnChosenVolume(CVolumeChooserDialog* chooser, CJobProgressDialog* job);
    void DiskDeepScanOnChosenRange(CJobProgressDialog* job);
    // Bytes per sector of a disk of the range (512 where the disk table holds no usable value).
    static uint32_t RangeDiskBytesPerSector(int disk);
    void RunDeepScan(CJobProgressDialog* job, uint64_t startSector, uint64_t sectors, const char* driveLetter, int disk);

    void ApplySkinColours(int skin, BOOL repaint);
    void ApplyFaceBitmaps(int skin);
    // Steps shared by the painters: lower strip, black edge, icon, texts.
    void PaintLowerStrip(CDC* dc);
    void PaintBlackEdge(CDC* dc);
    void PaintIconAndTexts(CDC* dc, QColor text);
    std::array<CBtnSTTab*, 7> m_buttons{};  // ids 1500 to 1506
    SearchFilter m_lastFullScanFilter;
    QFont m_buttonFont, m_titleFont, m_subtitleFont;
};
