// The one top-level window: status bar, text table, busy notice and tips popup, the skin from the
// registry, the recovery engine's preparation and work buffers, placement by the work area, the
// four recovery panes in their splitters, and the close that ends the process with exit code 90.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>

#include "app/BusyNotice.h"
#include "app/SplitterWnd.h"

// Work buffers the frame allocates for the partition explorer and the system-information utilities.
extern uint8_t* g_pExplorerBuffer;
// Scan range: whether the disk-range dialog's range applies (the frame starts with 1).
extern int32_t g_bRangeSpecified;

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

    CSplitterWnd_4* Splitter() const { return m_pSplitter; }
    CDLGReading* BusyNotice() const { return m_pBusyNotice; }
    CDLGPromote2* TipsPopup() const { return m_pTipsPopup; }

protected:
    int OnCreate();
    bool OnCreateClient();
    void OnTimer();
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowBusyPopup(const QString& text);

    CDLGPromote2* m_pTipsPopup = nullptr;
    CDLGReading* m_pBusyNotice = nullptr;
    bool m_bClientReady = false;
    CSplitterWnd_4* m_pSplitter = nullptr;
    QTimer m_timer;
    std::array<std::unique_ptr<char[]>, 4> m_textBuffers;
};
