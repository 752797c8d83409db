/*
 * Runs the start-up sequence and the shutdown of the program. InitInstance prepares shared buffers
 * and globals, refuses unsuitable systems, and starts the disk scan before the modal splash holds
 * it up. The main frame is built after the splash has closed, when the scan's thread handle is no
 * longer needed.
 */
#include "app/KorvaluneApp.h"

#include "app/MainFrame.h"
#include "app/SplashDlg.h"
#include "app/StartupServices.h"
#include "base/ProcessServices.h"
#include "controls/MenuXP.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "recovery/RecoveryEngine.h"

namespace {
constexpr const char* kVersionUnreadable = "One error happened while getting windows version.Process will exit!";
constexpr const char* kVersionUnsupported =
    "We are so sorry we do not support this windows operating system.Minimum supported client is Windows XP,"
    "Minimum supported server is Windows Server 2003.Process will exit!";
}  // namespace

CKorvaluneApp::CKorvaluneApp() = default;
CKorvaluneApp::~CKorvaluneApp() = default;

bool CKorvaluneApp::InitInstance() {
    StartupServices& services = TheStartupServices();
    CSplashDlg splash;
    g_nScanState = 1;
    g_bScanFinished = 0;
    if (!services.initSharedBuffers()) ShowMessageAndExit("Initialize global variables failed.", MB_OK, 99);
    g_nSystemDirDisk = -1;
    g_MyPartition.Init();
    CRecoveryEngine::ClearBootExecute();
    int minor = 0;
    const int major = services.detectOsVersion(&minor);
    if (major == 0) ShowMessageAndExit(kVersionUnreadable, MB_OK, 99);
    // Version 5.0 is refused and 5.1 is accepted.
    if (major < 5 || (major == 5 && minor == 0)) ShowMessageAndExit(kVersionUnsupported, MB_OK, 99);
    g_bIsWow64 = services.detectWow64();
    // The value -2 reports a failed detection, not an answer.
    if (g_bIsWow64 == -2) ShowMessageAndExit(kVersionUnreadable, MB_OK, 99);
    CMyPartition::DetectGptSupport();
    services.startDiskScan();
    splash.DoModal();
    // The handle is closed once and nulled, so later code cannot close it again.
    if (g_hScanThread != nullptr && g_hScanThread != INVALID_HANDLE_VALUE) {
        CloseHandle(g_hScanThread);
        g_hScanThread = nullptr;
    }
    InstallMenuXPHook();
    m_document = std::make_unique<CKorvaluneDoc>();
    m_document->OnNewDocument();
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();
    m_frame->setWindowTitle(kFrameTitle);
    return true;
}

int CKorvaluneApp::ExitInstance() {
    // The frame goes before the shared buffers, so its panes do not outlive them.
    m_frame.reset();
    FreeSharedBuffers();
    return 0;
}
