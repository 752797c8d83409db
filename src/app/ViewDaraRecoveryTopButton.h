// The scan-button row at the top right of the recovery window: seven tab-style buttons (four scans,
// partition recovery, disk backup, the skin menu), the busy-notice requests of the scan commands
// and the forwarders through which the frame's menu and the task links start the same jobs.
#pragma once

#include <QFont>
#include <QWidget>

#include <array>
#include <cstdint>

#include "controls/ButtonST/BtnSTtab.h"

// The busy-notice requests the main frame's timer turns into its notice.
extern uint8_t g_bShowLoadDrivesNotice;
extern uint8_t g_bShowSyncNotice;

constexpr int kScanButtonRowHeight = 136;
constexpr UINT IDC_FAST_SCAN = 1500;
constexpr UINT IDC_CHANGE_SKINS = 1506;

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
    void DoVolumeDeepScan() { OnVolumeDeepScan(); }
    void DoDiskDeepScan() { OnDiskDeepScan(); }
    void DoPartitionRecovery() { OnPartitionRecovery(); }
    void DoBackupDisk() { OnBackupDisk(); }

    CBtnSTTab* Button(UINT id);

protected:
    int OnCreate();
    void paintEvent(QPaintEvent* event) override;
    // The jobs land with their commands; until then a click does nothing.
    void OnFastScan() {}
    void OnFullScan() {}
    void OnVolumeDeepScan() {}
    void OnDiskDeepScan() {}
    void OnPartitionRecovery() {}
    void OnBackupDisk() {}
    void OnChangeSkins() {}

private:
    std::array<CBtnSTTab*, 7> m_buttons{};  // ids 1500 to 1506
    QFont m_buttonFont, m_titleFont, m_subtitleFont;
};
