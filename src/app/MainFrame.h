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

constexpr int kFrameMinWidth = 900, kFrameMinHeight = 620;
constexpr const char* kFrameTitle = "Kelmoria";

// Where the frame goes on a work area: inset on a work area wider than 1,024 pixels, else all of it.
QRect FramePlacement(const QRect& workArea);
// The skin stored under HKEY_LOCAL_MACHINE\SOFTWARE\drovanel, value "skin": "1" to "9" as one byte,
// 8 for anything else.
int ReadSkinSetting();

class CMainFrame : public QMainWindow {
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
    // The connectivity test of the comparison page: the update-check host resolves.
    bool CheckInternet();
    bool ShowCompareDialog();

    // WM_DEVICECHANGE with DBT_DEVICEARRIVAL gives the arrived volumes their pending letters.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    CSplitterWnd_4* Splitter() const { return m_pSplitter; }
    const CImageList& MenuImages() const { return m_menuImages; }
    CDLGReading* BusyNotice() const { return m_pBusyNotice; }
    CDLGPromote2* TipsPopup() const { return m_pTipsPopup; }

protected:
    int OnCreate();
    bool OnCreateClient();
    void OnTimer();
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowBusyPopup(const QString& text);
    void InitMenuSkin();
    void OnInitMenuPopup(QMenu* popup);
    void OnDeviceArrival();
    CViewDaraRecoveryTopButton* TopButtonView() const;

    std::unique_ptr<QMenu> m_menu;
    CImageList m_menuImages;
    class CDeviceWatcher* m_pDeviceWatcher = nullptr;

    CDLGPromote2* m_pTipsPopup = nullptr;
    CDLGReading* m_pBusyNotice = nullptr;
    bool m_bClientReady = false;
    CSplitterWnd_4* m_pSplitter = nullptr;
    QTimer m_timer;
    std::array<std::unique_ptr<char[]>, 4> m_textBuffers;
};
