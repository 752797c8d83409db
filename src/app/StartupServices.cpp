/*
 * Builds the default start-up services as function objects and keeps one shared set that callers
 * may change in place. A reset assigns new defaults into that same object, so references already
 * held stay valid.
 */
#include "app/StartupServices.h"

#include <QGuiApplication>
#include <QScreen>

#include "base/ProcessServices.h"
#include "disk/MyPartition.h"

namespace {
StartupServices DefaultStartupServices() {
    StartupServices services;
    services.initSharedBuffers = [] { return InitSharedBuffers(); };
    services.detectOsVersion = [](int* minor) {
        int major = DetectOsVersion();
        *minor = g_nOsMinor;
        return major;
    };
    services.detectWow64 = [] { return CMyPartition::DetectWow64(); };
    services.startDiskScan = [] { return g_MyPartition.StartDiskScan(); };
    const auto availableArea = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen, callers still get a usable area of 1024 by 768.
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    };
    services.workArea = availableArea;
    services.fullScreenArea = availableArea;
    services.allocate = [](FrameAllocation) { return true; };
    return services;
}
}  // namespace

StartupServices& TheStartupServices() {
    static StartupServices services = DefaultStartupServices();
    return services;
}

void ResetStartupServices() { TheStartupServices() = DefaultStartupServices(); }

void ShowMessageAndExit(const char* text, UINT type, UINT code) {
    // The message must come first, since ExitProcess does not return.
    ShowMessage(text, type);
    ExitProcess(code);
}
