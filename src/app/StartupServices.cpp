#include "app/StartupServices.h"

#include <QGuiApplication>
#include <QScreen>

#include "base/ProcessServices.h"
#include "disk/MyPartition.h"

namespace {
StartupServices StartupServicesDefaults() {
    StartupServices services;
    services.initSharedBuffers = [] { return InitSharedBuffers(); };
    services.detectOsVersion = [](int* minor) {
        int major = DetectOsVersion();
        *minor = g_nOsMinor;
        return major;
    };
    services.detectWow64 = [] { return CMyPartition::DetectWow64(); };
    services.startDiskScan = [] { return g_MyPartition.StartDiskScan(); };
    services.workArea = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    };
    services.fullScreenArea = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    };
    services.allocate = [](FrameAllocation) { return true; };
    return services;
}
}  // namespace

StartupServices& TheStartupServices() {
    static StartupServices services = StartupServicesDefaults();
    return services;
}

void ResetStartupServices() { TheStartupServices() = StartupServicesDefaults(); }
