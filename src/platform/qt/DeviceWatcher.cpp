/*
 * Detects new disks by comparing each listing of the disk table with the previous one. A timer
 * drives the poll, and the listing kept in the watcher is the only state between polls.
 */
#include "platform/qt/DeviceWatcher.h"

#include <QDir>

#include <algorithm>
#include <cstdlib>

#include "platform/win32/win32.h"

std::vector<std::string> DiskTableEntries() {
    std::vector<std::string> entries;
    if (const char* configured = std::getenv("KORVALUNE_DISKS")) {
        const std::string list = configured;
        size_t start = 0;
        // Empty entries are skipped: "a::b" gives a and b. At the last entry end equals the size,
        // so start passes it and the loop stops.
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) entries.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return entries;
    }
    for (const QString& name : QDir("/sys/block").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name))
        if (win32::IsWholeDiskName(name.toStdString())) entries.push_back(name.toStdString());
    return entries;
}

// The initial listing is taken here, so disks already present are not reported as arrivals.
CDeviceWatcher::CDeviceWatcher(QObject* parent, std::function<void()> onArrival, int intervalMs)
    : QObject(parent), m_onArrival(std::move(onArrival)), m_known(DiskTableEntries()) {
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start(intervalMs);
}

bool CDeviceWatcher::Poll() {
    std::vector<std::string> now = DiskTableEntries();
    const bool arrived = std::any_of(now.begin(), now.end(), [&](const std::string& entry) {
        return std::find(m_known.begin(), m_known.end(), entry) == m_known.end();
    });
    // Replaced even without an arrival, so a disk that is seen to vanish and then returns counts
    // as new.
    m_known = std::move(now);
    if (arrived) QMetaObject::invokeMethod(this, [this] { if (m_onArrival) m_onArrival(); }, Qt::QueuedConnection);
    return arrived;
}
