// The layer's device watcher: polls the disk table (the entries of KORVALUNE_DISKS, or the
// whole-disk block devices of /sys/block when it is unset) and, when a disk has appeared since the
// last poll, posts the arrival to the GUI thread, where `onArrival` runs as the handler of
// WM_DEVICECHANGE with DBT_DEVICEARRIVAL would.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// The disk table's entries now, in the layer's order.
std::vector<std::string> DiskTableEntries();

class CDeviceWatcher : public QObject {
public:
    CDeviceWatcher(QObject* parent, std::function<void()> onArrival, int intervalMs = 1000);

    // One poll: true when a disk appeared since the last one (the arrival is then posted).
    bool Poll();

private:
    std::function<void()> m_onArrival;
    std::vector<std::string> m_known;
    QTimer m_timer;
};
