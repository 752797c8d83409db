#include "app/MainFrame.h"

#include <QCloseEvent>
#include <QStatusBar>

#include <cstring>
#include <new>

#include "app/StartupServices.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "disk/MyPartition.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "sysinfo/ConsoleRunner.h"

uint8_t* g_pExplorerBuffer = nullptr;

namespace {
constexpr size_t kExplorerBufferSize = 24576;
constexpr size_t kTextBufferSize = 32;
constexpr const char* kIdleText = "We recommend closing all other applications while running Taverlyn.";
constexpr const char* kNoMemoryForNotice =
    "Can not get more memory,process will exit.Please close some other program and try again.";
constexpr const char* kNoMemoryForBuffers =
    "Could not get more memory,process will exit.Please close some other program and try again.";
constexpr const char* kNoMemoryForWindows = "There are no enough memories.Please close some programs and try again.";

bool Allocate(FrameAllocation what) { return TheStartupServices().allocate(what); }

[[noreturn]] void FailAndExit(const char* text, UINT type, UINT code) {
    ShowMessage(text, type);
    ExitProcess(code);
}

// The search filter's extensions before the user changes them.
void SetDefaultSearchExtensions() {
    static const char* const kDefaults[kSearchExtSlots] = {"jpg", "png", "bmp",  "gif", "mp3", "mp4", "wma",
                                                           "flv", "wav", "doc",  "docx", "xls", "xlsx", "ppt",
                                                           "pptx", "zip", "rar", "cdr", "txt", "exe"};
    for (int i = 0; i < kSearchExtSlots; ++i) {
        std::memset(g_szSearchExt[i], 0, 10);
        std::strncpy(g_szSearchExt[i], kDefaults[i], kSearchExtChars - 1);
    }
}
}  // namespace

QRect FramePlacement(const QRect& workArea) {
    if (workArea.width() > 1024) return QRect(200, 40, workArea.width() - 400, workArea.height() - 40);
    return QRect(0, 0, workArea.width(), workArea.height());
}

int ReadSkinSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 8;
    // A one-byte buffer: a value stored with its terminating zero does not fit and reads as 8.
    BYTE value[1] = {0};
    DWORD size = 1;
    int skin = 8;
    if (RegQueryValueExA(key, "skin", nullptr, nullptr, value, &size) == ERROR_SUCCESS && value[0] >= '1' &&
        value[0] <= '9')
        skin = value[0] - '0';
    RegCloseKey(key);
    return skin;
}

CMainFrame::CMainFrame() {
    setMinimumSize(kFrameMinWidth, kFrameMinHeight);
    OnCreate();
    OnCreateClient();
}

CMainFrame::~CMainFrame() {
    delete m_pTipsPopup;
    delete m_pBusyNotice;
    delete[] g_pExplorerBuffer;
    g_pExplorerBuffer = nullptr;
}

int CMainFrame::OnCreate() {
    statusBar()->showMessage(kIdleText);
    g_MyPartition.CleanUpStaleDriveLetters();
    // The start-up scan's log is dropped: the window starts with a clean error report.
    g_strErrorCaption = std::string();
    g_strEngineLog = std::string();
    g_strErrorDescription = std::string();
    if (g_pszEngineMessage) g_pszEngineMessage[0] = '\0';
    g_bErrorOccurred = 0;
    g_bRangeSpecified = 1;
    g_nConsoleAnswerMode = 0;
    return 0;
}

bool CMainFrame::OnCreateClient() {
    SetDefaultSearchExtensions();
    CViewDaraRecoveryTopButton::ClearNoticeRequests();
    g_strProductTitle = "Korvalune";
    InitUiTextTable(ReadLanguageSetting());

    if (!Allocate(FrameAllocation::kBusyNotice)) FailAndExit(kNoMemoryForNotice, MB_OK, 9);
    m_pBusyNotice = new CDLGReading(this);
    m_pBusyNotice->hide();

    for (std::unique_ptr<char[]>& buffer : m_textBuffers) {
        if (!Allocate(FrameAllocation::kTextBuffers)) FailAndExit(kNoMemoryForBuffers, MB_OK, 0);
        buffer = std::make_unique<char[]>(kTextBufferSize);
    }
    if (!Allocate(FrameAllocation::kExplorerBuffer)) FailAndExit(kNoMemoryForBuffers, MB_OK, 0);
    g_pExplorerBuffer = new uint8_t[kExplorerBufferSize]();

    // No update helper ships with this program, so nothing is started here.
    g_skinIndex = ReadSkinSetting();

    g_RecoveryEngine.ResetVolumeCount();
    g_RecoveryEngine.ClearVolumeTable();
    g_RecoveryEngine.Init();
    g_RecoveryEngine.ClearBootFields();
    g_RecoveryEngine.ClearSource();

    if (!g_pBlockBuffer) {
        if (!Allocate(FrameAllocation::kBlockBuffer)) FailAndExit("Get memories failed.", MB_ICONEXCLAMATION, 101);
        g_pBlockBuffer = new (std::nothrow) uint8_t[kBlockBufferSize]();
        if (!g_pBlockBuffer) FailAndExit("Get memories failed.", MB_ICONEXCLAMATION, 101);
    }
    setWindowTitle(kFrameTitle);

    const QRect workArea = TheStartupServices().workArea();
    const int paneWidth = workArea.width() > 1024 ? workArea.width() - 200 : workArea.width();
    const int paneHeight = workArea.width() > 1024 ? workArea.height() - 40 : workArea.height();
    if (!Allocate(FrameAllocation::kSplitter)) FailAndExit(kNoMemoryForWindows, MB_OK, 99);
    m_pSplitter = new CSplitterWnd_4(this);
    m_pSplitter->m_taskLinks = QSize(kTaskPaneWidth, paneHeight);
    m_pSplitter->m_scanButtons = QSize(paneWidth - kTaskPaneWidth, kScanButtonRowHeight);
    m_pSplitter->m_tree = QSize(200, paneHeight - kScanButtonRowHeight);
    m_pSplitter->m_list = QSize(paneWidth - 400, paneHeight - kScanButtonRowHeight);
    m_pSplitter->CreateViews();
    setCentralWidget(m_pSplitter);

    setGeometry(FramePlacement(workArea));
    m_bClientReady = true;
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start(10);
    return true;
}

void CMainFrame::OnTimer() {
    if (g_bShowLoadDrivesNotice) ShowLoadDrivesPopup();
    else if (g_bShowSyncNotice) ShowSyncPopup();
    else HideBusyPopup();
}

void CMainFrame::ShowLoadDrivesPopup() { ShowBusyPopup("Load drives,it might take few seconds."); }

void CMainFrame::ShowSyncPopup() { ShowBusyPopup("Waiting for system synchronization,it might take few seconds."); }

void CMainFrame::ShowBusyPopup(const QString& text) {
    if (!m_pBusyNotice || m_pBusyNotice->isVisible()) return;
    const QRect client = centralWidget() ? centralWidget()->geometry() : rect();
    const QPoint centre(client.width() / 2, client.height() / 2);
    const QPoint topLeft = mapToGlobal(client.topLeft() + centre - QPoint(210, 40));
    m_pBusyNotice->SetText(text);
    m_pBusyNotice->setGeometry(QRect(topLeft, QSize(420, 80)));
    m_pBusyNotice->show();
    m_pBusyNotice->update();
    if (m_pSplitter) m_pSplitter->DisableAssistLinks();
}

void CMainFrame::HideBusyPopup() {
    if (!m_pBusyNotice || !m_pBusyNotice->isVisible()) return;
    m_pBusyNotice->hide();
    // Else the task links would stay dead after the first scan.
    if (m_pSplitter) m_pSplitter->EnableAssistLinks();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ShowTipsPopup();
}

void CMainFrame::ShowTipsPopup() {
    delete m_pTipsPopup;
    m_pTipsPopup = nullptr;
    if (!Allocate(FrameAllocation::kTipsPopup)) FailAndExit(kNoMemoryForWindows, MB_OK, 99);
    m_pTipsPopup = new CDLGPromote2(this);
    const QRect screen = TheStartupServices().fullScreenArea();
    m_pTipsPopup->setGeometry(QRect(QPoint(screen.width() - 277, screen.height() - 362),
                                    QPoint(screen.width() - 2 - 1, screen.height() - 2 - 1)));
    m_pTipsPopup->show();
}

void CMainFrame::OnClose() {
    g_nJobKind = 5;
    g_u64ScanDone = 0;
    g_u64ScanTotal = 100;
    g_bJobRunning = 1;
    delete m_pBusyNotice;
    m_pBusyNotice = nullptr;
    if (g_RecoveryEngine.HasScanResults()) {
        g_RecoveryEngine.Cleanup();
        // The release threads run in the background; the window shows them until none is pending,
        // and the engine waits for them before it frees the slots.
        if (RecoveryDialogs().runReleaseProgress) RecoveryDialogs().runReleaseProgress(this, &g_RecoveryEngine);
        g_RecoveryEngine.WaitForWorker();
    }
    g_RecoveryEngine.FreeReleaseSlots();
    ExitProcess(90);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}
