// The one top-level window: status bar, text table, busy notice and tips popup, the skin from the
// registry, the recovery engine's preparation and work buffers, placement by the work area, the
// four recovery panes in their splitters, and the close that ends the process with exit code 90.
#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QRect>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>

#include "app/BusyNotice.h"
#include "app/MainFrameStatusBar.h"
#include "app/SplitterWnd.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"

class CViewDaraRecoveryTopButton;


// Work buffers the frame allocates for the partition explorer and the system-information utilities.
extern uint8_t* g_pExplorerBuffer;
// Scan range: whether the disk-range dialog's range applies (the frame starts with 1).
extern int32_t g_bRangeSpecified;

// Menu 521's commands.
constexpr UINT ID_MENU_EXIT = 33081, ID_MENU_FAST_SCAN = 33082, ID_MENU_FULL_SCAN = 33083, ID_MENU_VOLUME_SCAN = 33084,
               ID_MENU_DISK_DEEP_SCAN = 33085, ID_MENU_COMPARE_CHOOSE = 33088, ID_MENU_CHECK_UPDATE = 33091,
               ID_MENU_ABOUT = 33092, ID_MENU_COPY_DISK = 33103, ID_MENU_PARTITION_RECOVERY = 33104,
               ID_MENU_HELP = 33109, ID_MENU_VIEW_EULA = 33110;
// The eight product items in menu order.
constexpr UINT kProductCommands[8] = {33027, 33107, 33108, 33111, 33106, 33112, 33113, 33114};
constexpr UINT IDR_MAINFRAME_MENU = 521;
// The menu table of resource 521; registered by the frame.
void RegisterMainMenu();

// Menu 128, the partition manager's commands: the links of the partition-manager view post these
// ids to the frame. 507 and 508 are its right-click menus of a disk and of a partition. The frame
// loads and keeps the three but shows none of them.
constexpr UINT IDR_PARTITION_MANAGER_MENU = 128, IDR_DISK_CONTEXT_MENU = 507, IDR_PARTITION_CONTEXT_MENU = 508;
// "Wizard"
constexpr UINT ID_PM_DISK_COPY_WIZARD = 32913, ID_PM_PARTITION_COPY_WIZARD = 32914,
               ID_PM_PARTITION_RECOVERY_WIZARD = 32915;
// "Disk Operations"
constexpr UINT ID_PM_CLONE_DISK = 32930, ID_PM_DELETE_ALL_PARTITIONS = 32790, ID_PM_MAKE_RAW_DISK = 32920,
               ID_PM_REBUILD_MBR = 32791, ID_PM_INITIALIZE_DISK = 32792, ID_PM_CONVERT_MBR_GPT = 32793,
               ID_PM_CONVERT_DYNAMIC_TO_BASIC = 33001, ID_PM_WIPE_DISK = 32811, ID_PM_DISK_SURFACE_TEST = 32794,
               ID_PM_DISK_PARTITION_RECOVERY = 32795, ID_PM_DISK_PROPERTIES = 32796;
// "Partition Operations"; "Convert To Logical" and "Convert To Primary" share one id.
constexpr UINT ID_PM_MOVE_RESIZE = 32797, ID_PM_CREATE_PARTITION = 32801, ID_PM_DELETE_PARTITION = 32802,
               ID_PM_COPY_PARTITION = 32934, ID_PM_EXPLORE_PARTITION = 32800, ID_PM_FORMAT_PARTITION = 32803,
               ID_PM_CHANGE_LABEL = 32804, ID_PM_CHANGE_LETTER = 32805, ID_PM_SET_ACTIVE = 32998,
               ID_PM_SET_INACTIVE = 33006, ID_PM_CONVERT_LOGICAL_PRIMARY = 32923, ID_PM_HIDE_PARTITION = 32919,
               ID_PM_CHECK_FILE_SYSTEM = 32806, ID_PM_CONVERT_FAT_TO_NTFS = 32807,
               ID_PM_PARTITION_SURFACE_TEST = 32808, ID_PM_WIPE_PARTITION = 32812, ID_PM_PARTITION_PROPERTIES = 32810;
// "General": the other commands of the menu the frame answers.
constexpr UINT ID_PM_APPLY = 32770, ID_PM_UNDO = 32772, ID_PM_REDO = 32780, ID_PM_DISCARD = 32941,
               ID_PM_PROPERTIES = 32781, ID_PM_CHECK_UPDATE = 33041;
// The menu tables of resources 128, 507 and 508; registered by the frame.
void RegisterPartitionManagerMenus();
// The update handlers of menu 128's items 32794, 32795, 32796, 32800 and 32810: enabled by the
// type of the partition manager's selected row (its style text), all disabled while a conversion
// of a dynamic disk to basic is queued. Every other id is enabled.
bool IsPartitionManagerCommandEnabled(UINT id);

constexpr int kFrameMinWidth = 900, kFrameMinHeight = 620;
constexpr const char* kFrameTitle = "Kelmoria";

// Where the frame goes on a work area: inset on a work area wider than 1,024 pixels, else all of it.
QRect FramePlacement(const QRect& workArea);
// The skin stored under HKEY_LOCAL_MACHINE\SOFTWARE\drovanel, value "skin": "1" to "9" as one byte,
// 8 for anything else.
int ReadSkinSetting();

class CMainFrame : public QMainWindow, public CMessageTarget {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Ends the process with exit code 90 after the engine's results are released.
    void OnClose();
    void ShowLoadDrivesPopup();
    void ShowSyncPopup();
    void HideBusyPopup();
    // The tips popup, made afresh at every showing, at the bottom-right of the full-screen area.
    void ShowTipsPopup();
    // Starts "check_for_updates.exe" of the program's folder, hidden, when the file is there.
    static void StartUpdateHelper();

    // A command of menu 521 (or of a product item) as the frame handles it.
    void OnCommand(UINT id);
    void OnFastScan();
    void OnFullScan();
    void OnVolumeScan();
    void OnDiskDeepScan();
    void OnPartitionRecovery();
    void OnCopyDiskWizard();
    void OnExit() { OnClose(); }
    void OnHelp();
    void OnCompareChoose();
    void OnViewEULA();
    void OnCheckForUpdates();
    void OnAbout();
    void OnProductMenu(int product);
    // Menu 128's commands the frame answers.
    void OnPartitionManagerProperties();
    void OnExplorePartition();
    // The connectivity test of the comparison page: the update-check host resolves.
    bool CheckInternet();
    bool ShowCompareDialog();

    // WM_DEVICECHANGE with DBT_DEVICEARRIVAL gives the arrived volumes their pending letters.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // WM_COMMAND (the command id in the low word) runs OnCommand: the partition-manager view's
    // links post their ids here.
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The kept menus 128, 507 and 508 (null for another id).
    QMenu* KeptMenu(UINT id) const;

    CSplitterWnd_4* Splitter() const { return m_pSplitter; }
    const CImageList& MenuImages() const { return m_menuImages; }
    CDLGReading* BusyNotice() const { return m_pBusyNotice; }
    CDLGPromote2* TipsPopup() const { return m_pTipsPopup; }
    CKeyIndicatorPanes* KeyPanes() const { return m_pKeyPanes; }

protected:
    int OnCreate();
    bool OnCreateClient();
    void OnTimer();
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowBusyPopup(const QString& text);
    // The status bar's idle text, unless a menu is open or a message is shown.
    void RestoreIdleText();
    void InitMenuSkin();
    void OnInitMenuPopup(QMenu* popup);
    void OnDeviceArrival();
    CViewDaraRecoveryTopButton* TopButtonView() const;

    // Gives the kept menus' pop-ups their update handlers and their items their commands.
    void KeepMenu(std::unique_ptr<QMenu>& slot, UINT id);
    void OnUpdatePartitionManagerMenu(QMenu* popup);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QMenu> m_menuPartitionManager, m_menuDiskContext, m_menuPartitionContext;
    CImageList m_menuImages;
    class CDeviceWatcher* m_pDeviceWatcher = nullptr;

    CDLGPromote2* m_pTipsPopup = nullptr;
    CKeyIndicatorPanes* m_pKeyPanes = nullptr;
    CDLGReading* m_pBusyNotice = nullptr;
    bool m_bClientReady = false;
    CSplitterWnd_4* m_pSplitter = nullptr;
    QTimer m_timer;
    std::array<std::unique_ptr<char[]>, 4> m_textBuffers;
};
