/*
 * Builds and runs the main window: menus and status bar first, then buffers, notices, the recovery
 * engine and the panes. Menu items end in OnCommand, which passes scans to the top button view and
 * dialogs to the RecoveryDialogs callbacks. A 10 ms timer turns global flags into the busy notice,
 * and device arrivals lead to OnDeviceArrival, which moves pending drive letters to volumes that
 * have appeared. The selected row, disk geometry and shared buffers are process-wide state.
 * Closing waits for the engine's release work and then ends the process.
 */
#include "app/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/LetterCase.h"
#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/StartupServices.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/WebSite.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "controls/MenuXP.h"
#include "controls/Skin.h"
#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "disk/PendingLetters.h"
#include "disk/PendingOperations.h"
#include "disk/RowSelection.h"
#include "platform/qt/DeviceWatcher.h"
#include "platform/qt/Menu.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "sysinfo/ConsoleRunner.h"

namespace {
constexpr size_t kExplorerBufferSize = kTypeIconCacheBytes;
constexpr size_t kTextBufferSize = 32;
constexpr const char* kIdleText = "We recommend closing all other applications while running Taverlyn.";
constexpr const char* kNoMemoryForNotice =
    "Can not get more memory,process will exit.Please close some other program and try again.";
constexpr const char* kNoMemoryForBuffers =
    "Could not get more memory,process will exit.Please close some other program and try again.";
constexpr const char* kUpdateHelper = "check_for_updates.exe";
constexpr const char* kNoMemoryForWindows = "There are no enough memories.Please close some programs and try again.";

// Asks the start-up services whether the named allocation may go ahead. The callers in this frame
// treat false as out of memory and end the process.
bool Allocate(FrameAllocation what) { return TheStartupServices().allocate(what); }

// Menu 521's icons, in the order the image list holds them.
struct MenuIcon {
    UINT command;
    UINT icon;
};
constexpr MenuIcon kMenuIcons[] = {
    {ID_MENU_FAST_SCAN, 526},      {ID_MENU_FULL_SCAN, 527},          {ID_MENU_VOLUME_SCAN, 528},
    {ID_MENU_DISK_DEEP_SCAN, 529}, {ID_MENU_PARTITION_RECOVERY, 292}, {ID_MENU_COPY_DISK, 263},
    {ID_MENU_COMPARE_CHOOSE, 437}, {ID_MENU_CHECK_UPDATE, 523},       {ID_MENU_EXIT, 299},
    {ID_MENU_HELP, 591},
};

constexpr DWORD kArrivalWaitMs = 1000;
}  // namespace

// Has to run before LoadMenuResource asks for the menu. Entries with command 0 carry no text and
// get no handler in OnCreate. The place of a product in kProductCommands fixes the number
// OnCommand passes on: the first is product 1, the last product 8.
void RegisterMainMenu() {
    RegisterMenuResource(IDR_MAINFRAME_MENU,
                         {{"General", {{ID_MENU_EXIT, "Exit"}}},
                          {"Recovery",
                           {{ID_MENU_FAST_SCAN, "Fast Scan"},
                            {0, nullptr},
                            {ID_MENU_FULL_SCAN, "Full Scan"},
                            {0, nullptr},
                            {ID_MENU_VOLUME_SCAN, "Volume Scan"},
                            {0, nullptr},
                            {ID_MENU_DISK_DEEP_SCAN, "Disk Deep Scan"},
                            {0, nullptr},
                            {ID_MENU_PARTITION_RECOVERY, "Partition Recovery"}}},
                          {"Data Backup", {{ID_MENU_COPY_DISK, "Copy Disk Wizard"}}},
                          {"Our Products",
                           {{kProductCommands[0], "Kelmoria"},
                            {kProductCommands[1], "Kelmoria Partition Manager"},
                            {kProductCommands[2], "Kelmoria Disk Copy"},
                            {kProductCommands[3], "Kelmoria Photo Rescue"},
                            {kProductCommands[4], "Kelmoria Backup"},
                            {kProductCommands[5], "Kelmoria Disk Wipe"},
                            {kProductCommands[6], "Kelmoria Server Edition"},
                            {kProductCommands[7], "Kelmoria Portable"}}},
                          {"Help",
                           {{ID_MENU_HELP, "Help"},
                            {ID_MENU_COMPARE_CHOOSE, "Compare && Choose"},
                            {0, nullptr},
                            {ID_MENU_VIEW_EULA, "View EULA"},
                            {0, nullptr},
                            {ID_MENU_CHECK_UPDATE, "Check For Update"},
                            {0, nullptr},
                            {ID_MENU_ABOUT, "&About Kelmoria..."}}}});
}

// Registers the three menus that KeepMenu loads right afterwards. They are not put on the menu
// bar; other code fetches them through KeptMenu.
void RegisterPartitionManagerMenus() {
    RegisterMenuResource(IDR_PARTITION_MANAGER_MENU,
                         {{"General",
                           {{ID_PM_APPLY, "Apply Changes"},
                            {ID_PM_UNDO, "Undo"},
                            {ID_PM_REDO, "Redo"},
                            {ID_PM_DISCARD, "Discard All Changes"},
                            {0, nullptr},
                            {ID_PM_PROPERTIES, "Properties"},
                            {0, nullptr},
                            {ID_PM_CHECK_UPDATE, "Check For Update"}}},
                          {"Wizard",
                           {{ID_PM_DISK_COPY_WIZARD, "Disk Copy Wizard"},
                            {ID_PM_PARTITION_COPY_WIZARD, "Partition Copy Wizard"},
                            {ID_PM_PARTITION_RECOVERY_WIZARD, "Partition Recovery Wizard"}}},
                          {"Disk Operations",
                           {{ID_PM_CLONE_DISK, "Clone Disk"},
                            {ID_PM_DELETE_ALL_PARTITIONS, "Delete All Partitions"},
                            {ID_PM_MAKE_RAW_DISK, "Make A Raw Disk"},
                            {ID_PM_REBUILD_MBR, "Rebuild MBR"},
                            {ID_PM_INITIALIZE_DISK, "Initialize Disk"},
                            {ID_PM_CONVERT_MBR_GPT, "Convert MBR\\GPT"},
                            {ID_PM_CONVERT_DYNAMIC_TO_BASIC, "Convert Dynamic Disk To Basic Disk"},
                            {ID_PM_WIPE_DISK, "Wipe Disk"},
                            {ID_PM_DISK_SURFACE_TEST, "Surface Test"},
                            {ID_PM_DISK_PARTITION_RECOVERY, "Partition Recovery"},
                            {ID_PM_DISK_PROPERTIES, "Properties"}}},
                          {"Partition Operations",
                           {{ID_PM_MOVE_RESIZE, "Move/Resize Partition"},
                            {ID_PM_CREATE_PARTITION, "Create Partition"},
                            {ID_PM_DELETE_PARTITION, "Delete Partition"},
                            {ID_PM_COPY_PARTITION, "Copy Partition"},
                            {ID_PM_EXPLORE_PARTITION, "Explore Partition"},
                            {ID_PM_FORMAT_PARTITION, "Format Partition"},
                            {ID_PM_CHANGE_LABEL, "Change Label"},
                            {ID_PM_CHANGE_LETTER, "Add/Change Letter"},
                            {ID_PM_SET_ACTIVE, "Set Active Partition"},
                            {ID_PM_SET_INACTIVE, "Set Inactive Partition"},
                            {ID_PM_CONVERT_LOGICAL_PRIMARY, "Convert To Logical"},
                            {ID_PM_CONVERT_LOGICAL_PRIMARY, "Convert To Primary"},
                            {ID_PM_HIDE_PARTITION, "Hide Partition"},
                            {ID_PM_CHECK_FILE_SYSTEM, "Check File System"},
                            {ID_PM_CONVERT_FAT_TO_NTFS, "Convert FAT To NTFS"},
                            {ID_PM_PARTITION_SURFACE_TEST, "Surface Test"},
                            {ID_PM_WIPE_PARTITION, "Wipe Partition"},
                            {ID_PM_PARTITION_PROPERTIES, "Properties"}}}});
    // The right-click menus hold the commands whose update handlers follow the selected row's type:
    // 507 those of a disk row, 508 those of a partition row.
    RegisterMenuResource(IDR_DISK_CONTEXT_MENU, {{"Disk",
                                                  {{ID_PM_DISK_SURFACE_TEST, "Surface Test"},
                                                   {ID_PM_DISK_PARTITION_RECOVERY, "Partition Recovery"},
                                                   {0, nullptr},
                                                   {ID_PM_DISK_PROPERTIES, "Properties"}}}});
    RegisterMenuResource(IDR_PARTITION_CONTEXT_MENU, {{"Partition",
                                                       {{ID_PM_EXPLORE_PARTITION, "Explore Partition"},
                                                        {0, nullptr},
                                                        {ID_PM_PARTITION_PROPERTIES, "Properties"}}}});
}

namespace {
// Exact and case-sensitive, so "RAW Disk" and "Raw" stay different texts; the caller relies on
// that to tell disk rows from partition rows.
bool IsOneOf(const std::string& text, std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        if (text == t) return true;
    return false;
}
}  // namespace

// Judges a command by the style text of the selected row, not by the menu it sits in. The long
// texts mark a disk row and the short ones a partition row; as the two sets share no text, the
// disk commands and the partition commands here are not enabled together. A queued dynamic
// conversion turns off the five listed commands, and a command not listed stays enabled.
bool IsPartitionManagerCommandEnabled(UINT id) {
    const std::string& style = g_strCurrentStyleText;
    const bool basicDisk = IsOneOf(style, {"Basic MBR Disk", "Basic GPT Disk", "RAW Disk"});
    // A partition row carries its disk's short style text.
    const bool partitionRow = IsOneOf(style, {"MBR", "GPT", "Dynamic", "Raw"});
    switch (id) {
    case ID_PM_DISK_SURFACE_TEST:
    case ID_PM_DISK_PROPERTIES: return !g_bDynamicConversionQueued && basicDisk;
    case ID_PM_DISK_PARTITION_RECOVERY:
        // A GPT disk also needs GPT support in the running system; MBR and raw disks do not.
        return !g_bDynamicConversionQueued &&
               (IsOneOf(style, {"Basic MBR Disk", "RAW Disk"}) || (style == "Basic GPT Disk" && g_bGptSupported));
    case ID_PM_EXPLORE_PARTITION:
    case ID_PM_PARTITION_PROPERTIES: return !g_bDynamicConversionQueued && partitionRow;
    default: return true;
    }
}

// A work area of 1920 x 1040 gives a frame at (200, 40) of 1520 x 1000, which leaves 200 pixels
// free on both sides and touches the lower edge. A width of exactly 1024 still fills the whole
// area.
QRect FramePlacement(const QRect& workArea) {
    if (workArea.width() > 1024) return QRect(200, 40, workArea.width() - 400, workArea.height() - 40);
    return QRect(0, 0, workArea.width(), workArea.height());
}

int ReadSkinSetting() {
    HKEY key = nullptr;
    // Asks for full access, so a user who may not write to this key also ends up with skin 8.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 8;
    // A one-byte buffer: a value stored with its terminating zero does not fit and reads as 8.
    BYTE value[1] = {0};
    DWORD size = 1;
    int skin = 8;
    // One character from '1' to '9' is accepted: a stored "3" without terminator gives 3, while
    // "0" or a letter leaves 8.
    if (RegQueryValueExA(key, "skin", nullptr, nullptr, value, &size) == ERROR_SUCCESS && value[0] >= '1' &&
        value[0] <= '9')
        skin = value[0] - '0';
    RegCloseKey(key);
    return skin;
}

// OnCreate goes first: it builds the menus and clears the global error report, and OnCreateClient
// then sets up the engine and panes on that clean state.
CMainFrame::CMainFrame() {
    setMinimumSize(kFrameMinWidth, kFrameMinHeight);
    OnCreate();
    OnCreateClient();
}

CMainFrame::~CMainFrame() {
    // The popups belong to m_menu; the bar must not paint them after they are gone.
    menuBar()->clear();
    // The panes go before the buffers and notices they use.
    if (m_pSplitter) m_pSplitter->DestroyInner();
    delete m_pSplitter;
    m_pSplitter = nullptr;
    // Either popup pointer may be null here, which delete accepts.
    delete m_pTipsPopup;
    delete m_pBusyNotice;
    delete[] g_pExplorerBuffer;
    // The buffer is global and outlives this frame, so the pointer must not keep the freed
    // address.
    g_pExplorerBuffer = nullptr;
}

// The order matters: a menu is registered before it is loaded, and the bar is filled before
// InitMenuSkin converts it. The popups stay owned by m_menu, and the bar merely shows them.
int CMainFrame::OnCreate() {
    statusBar()->showMessage(kIdleText);
    // The menus' items have no prompts: the empty prompt of the item under the pointer clears the
    // message while a menu is open, and the idle text comes back once no menu is open.
    QObject::connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        // Deferred, so the status bar finishes its own change before a new message is set from
        // within its signal.
        if (text.isEmpty()) QTimer::singleShot(0, this, [this] { RestoreIdleText(); });
    });
    m_pKeyPanes = new CKeyIndicatorPanes(statusBar());
    RegisterMainMenu();
    m_menu = LoadMenuResource(IDR_MAINFRAME_MENU);
    for (QAction* popup : m_menu->actions()) {
        menuBar()->addMenu(popup->menu());
        QObject::connect(popup->menu(), &QMenu::aboutToShow, this, [this, menu = popup->menu()] { OnInitMenuPopup(menu); });
        QObject::connect(popup->menu(), &QMenu::aboutToHide, this,
                         [this] { QTimer::singleShot(0, this, [this] { RestoreIdleText(); }); });
        // Lets eventFilter see the letters typed into an open popup.
        popup->menu()->installEventFilter(this);
        for (QAction* item : popup->menu()->actions()) {
            // Items without a command, such as separators, yield 0 and get no handler. The id is
            // captured by value because the loop variable is gone when the item is clicked.
            if (const UINT id = MenuCommandId(item))
                QObject::connect(item, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
    }
    RegisterPartitionManagerMenus();
    KeepMenu(m_menuPartitionManager, IDR_PARTITION_MANAGER_MENU);
    KeepMenu(m_menuDiskContext, IDR_DISK_CONTEXT_MENU);
    KeepMenu(m_menuPartitionContext, IDR_PARTITION_CONTEXT_MENU);
    g_bPanelSelectionChanged = 0;
    InitMenuSkin();
    // The watcher reports an arrival in the form of the window message, so both share the path
    // through DefWindowProc.
    m_pDeviceWatcher = new CDeviceWatcher(this, [this] { DefWindowProc(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0); });
    g_MyPartition.CleanUpStaleDriveLetters();
    // The start-up scan's log is dropped: the window starts with a clean error report.
    g_strErrorCaption = std::string();
    g_strEngineLog = std::string();
    g_strErrorDescription = std::string();
    // The message buffer may not exist yet; if it does, it is emptied in place.
    if (g_pszEngineMessage) g_pszEngineMessage[0] = '\0';
    g_bErrorOccurred = 0;
    g_bRangeSpecified = 1;
    g_nConsoleAnswerMode = 0;
    return 0;
}

// Failures in here end the process instead of returning, so the result is true whenever it comes
// back. The notice and the buffers come before the panes that use them, and the timer is started
// last.
bool CMainFrame::OnCreateClient() {
    ResetSearchExtensions();
    CViewDaraRecoveryTopButton::ClearNoticeRequests();
    g_strProductTitle = "Korvalune";
    g_bSystemDiskOpsAllowed = 0;
    InitUiTextTable(ReadLanguageSetting());

    // Each request is put to Allocate first, and a refusal shows the message and exits with its
    // own code, 9 for the notice.
    if (!Allocate(FrameAllocation::kBusyNotice)) ShowMessageAndExit(kNoMemoryForNotice, MB_OK, 9);
    // Made once and kept hidden; OnTimer later shows and hides this same object.
    m_pBusyNotice = new CDLGReading(this);
    m_pBusyNotice->hide();

    for (std::unique_ptr<char[]>& buffer : m_textBuffers) {
        if (!Allocate(FrameAllocation::kTextBuffers)) ShowMessageAndExit(kNoMemoryForBuffers, MB_OK, kExitOutOfMemory);
        // make_unique clears the 32 bytes, so the buffer starts as an empty string.
        buffer = std::make_unique<char[]>(kTextBufferSize);
    }
    if (!Allocate(FrameAllocation::kExplorerBuffer)) ShowMessageAndExit(kNoMemoryForBuffers, MB_OK, kExitOutOfMemory);
    // The trailing parentheses zero the buffer.
    g_pExplorerBuffer = new uint8_t[kExplorerBufferSize]();

    StartUpdateHelper();
    g_skinIndex = ReadSkinSetting();

    g_RecoveryEngine.ResetVolumeCount();
    g_RecoveryEngine.ClearVolumeTable();
    g_RecoveryEngine.Init();
    g_RecoveryEngine.ClearBootFields();
    g_RecoveryEngine.ClearSource();

    // This buffer belongs to the process: the frame's destructor leaves it alone, and an existing
    // one is used again.
    if (!g_pBlockBuffer) {
        if (!Allocate(FrameAllocation::kBlockBuffer))
            ShowMessageAndExit("Get memories failed.", MB_ICONEXCLAMATION, 101);
        // The nothrow form returns null on failure, which leads to the message below instead of an
        // exception.
        g_pBlockBuffer = new (std::nothrow) uint8_t[kBlockBufferSize]();
        if (!g_pBlockBuffer) ShowMessageAndExit("Get memories failed.", MB_ICONEXCLAMATION, 101);
    }
    setWindowTitle(kFrameTitle);

    const QRect workArea = TheStartupServices().workArea();
    // For a work area of 1920 x 1040 the panes are planned for 1720 x 1000; up to a width of 1024
    // they take the area's full size. The test has the same limit as FramePlacement, so the two
    // should change together.
    const int paneWidth = workArea.width() > 1024 ? workArea.width() - 200 : workArea.width();
    const int paneHeight = workArea.width() > 1024 ? workArea.height() - 40 : workArea.height();
    if (!Allocate(FrameAllocation::kSplitter)) ShowMessageAndExit(kNoMemoryForWindows, MB_OK, 99);
    m_pSplitter = new CSplitterWnd_4(this);
    // The sizes are stored before CreateViews builds the panes. With 1720 of pane width the list
    // gets 1320, the tree 200, and both lose the height of the scan button row.
    m_pSplitter->m_taskLinks = QSize(kTaskPaneWidth, paneHeight);
    m_pSplitter->m_scanButtons = QSize(paneWidth - kTaskPaneWidth, kScanButtonRowHeight);
    m_pSplitter->m_tree = QSize(200, paneHeight - kScanButtonRowHeight);
    m_pSplitter->m_list = QSize(paneWidth - 400, paneHeight - kScanButtonRowHeight);
    m_pSplitter->CreateViews();
    setCentralWidget(m_pSplitter);

    setGeometry(FramePlacement(workArea));
    m_bClientReady = true;
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // Started once the notice and the splitter exist, as both are used by the methods OnTimer
    // calls. The short interval makes the global flags take effect almost at once.
    m_timer.start(10);
    return true;
}

// Starts the helper from the program's own folder. It is optional, so a missing file or a failed
// start returns without a message.
void CMainFrame::StartUpdateHelper() {
    char module[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    // Zero means the call failed; a length equal to the buffer size means the path was cut off and
    // cannot be used.
    if (length == 0 || length >= sizeof module) return;
    const std::string program(module, length);
    const size_t folderEnd = program.find_last_of("\\/");
    // "C:\Tools\app.exe" keeps "C:\Tools\" and gets the helper's name appended. Without a
    // separator the bare helper name remains, which is then looked up in the current directory.
    const std::string helper = program.substr(0, folderEnd == std::string::npos ? 0 : folderEnd + 1) + kUpdateHelper;
    if (GetFileAttributesA(helper.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    // Quoted, so that a folder with blanks in its name does not split the program's name.
    std::string commandLine = "\"" + helper + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The structure is zeroed, so the helper receives null standard handles, and SW_HIDE asks for
    // its first window to stay hidden.
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // Passing the name in the command line needs a writable buffer, hence data() on a string that
    // is not const.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                        nullptr, &startup, &process))
        return;
    // Nothing waits for the helper.
    CloseHandle(process.hThread);
    // Closing the handles does not end the helper; it just gives up this program's hold on it.
    CloseHandle(process.hProcess);
}

void CMainFrame::RestoreIdleText() {
    // A message that someone has set in the meantime is kept.
    if (!statusBar()->currentMessage().isEmpty()) return;
    // A popup that is not the menu bar's (a button's or a list's menu) says nothing when it closes:
    // look again until no popup is open.
    if (QApplication::activePopupWidget()) {
        QTimer::singleShot(100, this, [this] { RestoreIdleText(); });
        return;
    }
    // This raises messageChanged again, but with a text that is not empty, so the handler in
    // OnCreate does not start another round.
    statusBar()->showMessage(kIdleText);
}

// Loading drives takes precedence over waiting for the system. With both flags clear the notice is
// hidden. Scan commands therefore just set a flag and need no access to the window.
void CMainFrame::OnTimer() {
    if (g_bShowLoadDrivesNotice) ShowLoadDrivesPopup();
    else if (g_bShowSyncNotice) ShowSyncPopup();
    else HideBusyPopup();
}

void CMainFrame::ShowLoadDrivesPopup() { ShowBusyPopup("Load drives,it might take few seconds."); }

void CMainFrame::ShowSyncPopup() { ShowBusyPopup("Waiting for system synchronization,it might take few seconds."); }

void CMainFrame::ShowBusyPopup(const QString& text) {
    // The timer calls this on each tick while a flag is set, so a notice already on screen is left
    // as it is. The pointer is null once closing has begun.
    if (!m_pBusyNotice || m_pBusyNotice->isVisible()) return;
    const QRect client = centralWidget() ? centralWidget()->geometry() : rect();
    const QPoint centre(client.width() / 2, client.height() / 2);
    // Half of 420 x 80 is 210 x 40. In a client area of 1000 x 600 at (0, 25) the corner falls at
    // (290, 285) before the conversion to screen coordinates. These halves have to follow any
    // change of the size set below.
    const QPoint topLeft = mapToGlobal(client.topLeft() + centre - QPoint(210, 40));
    m_pBusyNotice->SetText(text);
    m_pBusyNotice->setGeometry(QRect(topLeft, QSize(420, 80)));
    m_pBusyNotice->show();
    m_pBusyNotice->update();
    // Keeps the user from starting another task while the notice is up; HideBusyPopup undoes it.
    if (m_pSplitter) m_pSplitter->DisableAssistLinks();
}

void CMainFrame::HideBusyPopup() {
    // The links are enabled only when the notice goes from visible to hidden, not on each idle
    // tick.
    if (!m_pBusyNotice || !m_pBusyNotice->isVisible()) return;
    m_pBusyNotice->hide();
    // Else the task links would stay dead after the first scan.
    if (m_pSplitter) m_pSplitter->EnableAssistLinks();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The show event comes before the frame's window is mapped. A window manager keeps an owned
    // window above its owner only when the owner is already mapped as the owned one is; so the
    // popup follows once this showing has mapped the frame.
    QMetaObject::invokeMethod(this, &CMainFrame::ShowTipsPopup, Qt::QueuedConnection);
}

// Runs after each show event of the frame and replaces an earlier popup, so no more than one
// exists.
void CMainFrame::ShowTipsPopup() {
    delete m_pTipsPopup;
    m_pTipsPopup = nullptr;
    if (!Allocate(FrameAllocation::kTipsPopup)) ShowMessageAndExit(kNoMemoryForWindows, MB_OK, 99);
    m_pTipsPopup = new CDLGPromote2(this);
    // Showing places it: its frame at the bottom-right of the full-screen area, above the frame.
    m_pTipsPopup->show();
}

// Ends the program. The job globals are reset to 0 of 100 before the release starts, then the
// engine's threads are waited for, then their slots are freed. That order keeps a running thread
// from using a freed slot.
void CMainFrame::OnClose() {
    g_nJobKind = 5;
    g_u64ScanDone = 0;
    g_u64ScanTotal = 100;
    g_bJobRunning = 1;
    delete m_pBusyNotice;
    // The timer can still fire while the release progress is shown; with a null pointer both popup
    // methods return at once.
    m_pBusyNotice = nullptr;
    if (g_RecoveryEngine.HasScanResults()) {
        g_RecoveryEngine.Cleanup();
        // The release threads run in the background; the window shows them until none is pending,
        // and the engine waits for them before it frees the slots.
        if (RecoveryDialogs().runReleaseProgress) RecoveryDialogs().runReleaseProgress(this, &g_RecoveryEngine);
        // Also does the waiting when no progress dialog is installed.
        g_RecoveryEngine.WaitForWorker();
    }
    g_RecoveryEngine.FreeReleaseSlots();
    ExitProcess(90);  // which removes the preview folder with its copy of a found file
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window by itself, so it can stay on screen
    // during the release until the process ends.
    event->ignore();
    OnClose();
}

// ---- Menu 521 ----------------------------------------------------------------------------------
void CMainFrame::InitMenuSkin() {
    MenuXPEnableXPLook(this, true);
    MenuXPConvertMenuBar(this);
    // Room for 4 images at first, growing by 1, so the list is enlarged as the ten icons are
    // added.
    m_menuImages.Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 1);
    for (const MenuIcon& icon : kMenuIcons) {
        const int index = m_menuImages.Add(LoadResourceIcon(icon.icon));
        // The index comes from Add, so a new row in kMenuIcons needs no number of its own.
        MenuXPSetCommandImage(icon.command, &m_menuImages, index);
    }
}

void CMainFrame::OnInitMenuPopup(QMenu* popup) {
    // Called at each opening, so items that were changed since the last time are converted too.
    MenuXPConvertMenu(this, popup, MenuXPIsXPLookEnabled(this), false);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    auto* menu = qobject_cast<QMenu*>(watched);
    // Popups that are not owner-drawn keep Qt's own handling of typed letters.
    if (menu && event->type() == QEvent::KeyPress && MenuXPIsOwnerDrawn(menu)) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1 && text[0].isPrint()) {
            const LRESULT answer = MenuXPOnMenuChar(menu, text[0].unicode(), MF_POPUP);
            const QList<QAction*> items = menu->actions();
            // The answer packs an item position in the low word and the action in the high word:
            // with MNC_EXECUTE as 2, 0x00020003 means run item 3. The position is checked against
            // the item count before use.
            const int position = int(answer & 0xFFFF);
            if ((answer >> 16) == MNC_EXECUTE && position < items.size()) {
                menu->setActiveAction(items[position]);
                // Return makes the popup trigger its active item and close as if the user had
                // pressed it. This event has no text, so when it passes through this filter again
                // it falls through to the menu.
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Null as long as the splitter or its middle pane does not exist, so callers test the result.
CViewDaraRecoveryTopButton* CMainFrame::TopButtonView() const {
    return m_pSplitter && m_pSplitter->m_pMiddle ? m_pSplitter->m_pMiddle->m_pTopButton : nullptr;
}

// Shared target of the menu bar, the kept menus and WM_COMMAND messages. An id that matches
// neither the switch nor the product list has no effect.
void CMainFrame::OnCommand(UINT id) {
    switch (id) {
    case ID_MENU_FAST_SCAN: OnFastScan(); return;
    case ID_MENU_FULL_SCAN: OnFullScan(); return;
    case ID_MENU_VOLUME_SCAN: OnVolumeScan(); return;
    case ID_MENU_DISK_DEEP_SCAN: OnDiskDeepScan(); return;
    case ID_MENU_PARTITION_RECOVERY: OnPartitionRecovery(); return;
    case ID_MENU_COPY_DISK: OnCopyDiskWizard(); return;
    case ID_MENU_EXIT: OnExit(); return;
    case ID_MENU_HELP: OnHelp(); return;
    case ID_MENU_COMPARE_CHOOSE: OnCompareChoose(); return;
    case ID_MENU_VIEW_EULA: OnViewEULA(); return;
    case ID_MENU_CHECK_UPDATE: OnCheckForUpdates(); return;
    case ID_MENU_ABOUT: OnAbout(); return;
    // Menu 128's commands that the frame answers; the others change nothing visible.
    case ID_PM_PROPERTIES:
    case ID_PM_DISK_PROPERTIES:
    case ID_PM_PARTITION_PROPERTIES: OnPartitionManagerProperties(); return;
    case ID_PM_EXPLORE_PARTITION: OnExplorePartition(); return;
    case ID_PM_CHECK_UPDATE: OnCheckForUpdates(); return;
    default: break;
    }
    // Product numbers count from 1, so kProductCommands[0] opens product 1.
    for (int i = 0; i < 8; ++i)
        if (kProductCommands[i] == id) OnProductMenu(i + 1);
}

LRESULT CMainFrame::OnWindowMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return 0;
    // The low word of wParam holds the command id and the high word is dropped: 0x00010203 becomes
    // 0x0203.
    OnCommand(UINT(wParam & 0xFFFF));
    return 0;
}

// Loads a menu into a slot the frame owns and connects its popups by hand, since they do not hang
// on the menu bar. If loading fails the slot stays null, and KeptMenu hands that null on.
void CMainFrame::KeepMenu(std::unique_ptr<QMenu>& slot, UINT id) {
    slot = LoadMenuResource(id);
    if (!slot) return;
    for (QAction* popup : slot->actions()) {
        QMenu* menu = popup->menu();
        if (!menu) continue;
        QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnUpdatePartitionManagerMenu(menu); });
        for (QAction* item : menu->actions())
            if (const UINT command = MenuCommandId(item))
                QObject::connect(item, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

void CMainFrame::OnUpdatePartitionManagerMenu(QMenu* popup) {
    for (QAction* item : popup->actions())
        if (const UINT command = MenuCommandId(item)) item->setEnabled(IsPartitionManagerCommandEnabled(command));
}

// The frame keeps ownership of the menu; callers must not delete it.
QMenu* CMainFrame::KeptMenu(UINT id) const {
    switch (id) {
    case IDR_PARTITION_MANAGER_MENU: return m_menuPartitionManager.get();
    case IDR_DISK_CONTEXT_MENU: return m_menuDiskContext.get();
    case IDR_PARTITION_CONTEXT_MENU: return m_menuPartitionContext.get();
    default: return nullptr;
    }
}

void CMainFrame::OnPartitionManagerProperties() {
    // The dialogs are callbacks, and one that is not installed makes its command do nothing. The
    // handlers below follow the same rule.
    if (RecoveryDialogs().runProperties) RecoveryDialogs().runProperties(nullptr);
}

void CMainFrame::OnExplorePartition() {
    const std::string& fileSystem = g_strCurrentFileSystem;
    // Partitions with another file system text are left alone without a message.
    if (!IsOneOf(fileSystem, {"FAT32", "FAT16", "FAT", "NTFS"}) || !RecoveryDialogs().runExplorer) return;
    // A separator row's disk is -1, and a disk without a sector size has no byte offsets.
    const int disk = g_nCurrentDisk;
    if (disk < 0 || disk >= kDiskSlots || g_DiskGeometry[disk].bytesPerSector == 0) return;
    // Turns the start sector into a byte offset in 64 bits: sector 2048 with 512-byte sectors
    // gives 1048576.
    const uint64_t offset = g_u64CurrentStart * g_DiskGeometry[disk].bytesPerSector;
    RecoveryDialogs().runExplorer(this, disk, offset, QString::fromStdString(fileSystem),
                                  QString::fromUtf8(g_pszSelName ? g_pszSelName : ""));
}

void CMainFrame::OnFastScan() {
    // The menu's scan commands run the same view methods as one another's siblings below: without
    // a view they do nothing, and the view holds the actual work.
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoFastScan();
}
void CMainFrame::OnFullScan() {
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoFullScan();
}
void CMainFrame::OnVolumeScan() {
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoVolumeDeepScan();
}
void CMainFrame::OnDiskDeepScan() {
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoDiskDeepScan();
}
void CMainFrame::OnPartitionRecovery() {
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoPartitionRecovery();
}
void CMainFrame::OnCopyDiskWizard() {
    if (CViewDaraRecoveryTopButton* view = TopButtonView()) view->DoBackupDisk();
}

void CMainFrame::OnHelp() { OpenUrl(QString::fromStdString(WebSitePage("manual.htm"))); }

void CMainFrame::OnViewEULA() {
    if (RecoveryDialogs().runEula) RecoveryDialogs().runEula(this);
}

void CMainFrame::OnAbout() {
    if (RecoveryDialogs().runAbout) RecoveryDialogs().runAbout(nullptr);
}

void CMainFrame::OnCheckForUpdates() {
    if (RecoveryDialogs().runUpdates) RecoveryDialogs().runUpdates(this);
}

void CMainFrame::OnProductMenu(int product) {
    if (RecoveryDialogs().runProductPages) RecoveryDialogs().runProductPages(this, product);
}

// Checks that the web site's host name can be resolved; it does not connect to the site. A failure
// shows its own message from the text table and returns false.
bool CMainFrame::CheckInternet() {
    const SplitUrl url = SplitUrl2(WebSitePage("ver.txt"));
    auto fail = [](int slot) {
        MessageBoxA(nullptr, UiText[slot], UiText[kUiTextErrorCaption], MB_OK | MB_ICONERROR);
        return false;
    };
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return fail(189);
    // The socket is not used for traffic; creating it shows that TCP sockets are available, and it
    // is closed again below.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return fail(188);
    // A port in the configured address is not part of the name looked up.
    const std::string host = url.host.substr(0, url.host.find(':'));
    in_addr address{};
    bool resolved = false;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        resolved = true;  // a literal address needs no name service
    } else {
        addrinfo hints{};
        // The lookup asks for IPv4 addresses, in line with the AF_INET literal test above.
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        // An empty host counts as unresolved without a lookup. The addresses found are not needed,
        // so the list is freed straight away.
        resolved = !host.empty() && getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0;
        if (found) freeaddrinfo(found);
    }
    ::close(fd);
    return resolved ? true : fail(187);
}

// Shows the page through the system's HTML dialog, which is looked up at run time, so the program
// also starts where that library is absent. True means the dialog function was called, not that
// the page loaded.
bool CMainFrame::ShowCompareDialog() {
    HMODULE library = LoadLibraryA("MSHTML.DLL");
    if (!library) {
        MessageBoxA(nullptr, UiText[185], UiText[kUiTextErrorCaption], MB_OK);
        return false;
    }
    using ShowHtmlDialogFn = HRESULT (*)(HWND, const WCHAR*, void*, const WCHAR*, void*);
    // GetProcAddress returns an untyped address; the function type above has to match the real
    // signature exactly.
    auto show = reinterpret_cast<ShowHtmlDialogFn>(GetProcAddress(library, "ShowHTMLDialog"));
    if (!show) {
        MessageBoxA(nullptr, UiText[186], UiText[kUiTextErrorCaption], MB_OK);
        return false;
    }
    // The function takes 16-bit characters, and the local string keeps them alive for the length
    // of the call.
    const std::u16string page = QString::fromStdString(WebSitePage("compare_choose_special.html")).toStdU16String();
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    show(this, page.c_str(), nullptr, u"dialogWidth:500;DialogHeight:400;center:1", nullptr);
    return true;
}

void CMainFrame::OnCompareChoose() {
    // CheckInternet has already told the user why, so nothing more is shown.
    if (!CheckInternet()) return;
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ShowCompareDialog();
}

// ---- Device arrival ------------------------------------------------------------------------------
LRESULT CMainFrame::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // Other messages and other device events are ignored.
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL) OnDeviceArrival();
    return 0;
}

namespace {
// The disk number and first byte of the volume behind an open "\\.\X:" handle.
bool VolumePlace(HANDLE volume, DWORD* disk, int64_t* startByte) {
    // The disk number is stored before the start is known, so the caller may use the two outputs
    // only after a true result.
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
        return false;
    *disk = number.DeviceNumber;
    PARTITION_INFORMATION_EX extended{};
    if (DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &extended, sizeof extended, &returned,
                        nullptr)) {
        *startByte = extended.StartingOffset.QuadPart;
        return true;
    }
    // The older request serves as a fallback where the extended one fails; it describes MBR
    // partitions only.
    PARTITION_INFORMATION basic{};
    if (!DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &basic, sizeof basic, &returned, nullptr))
        return false;
    *startByte = basic.StartingOffset.QuadPart;
    return true;
}
}  // namespace

// Looks at the drives present after an arrival, finds the disk and start sector of each, and
// compares them with the table of pending letters. A match leaves the table and the volume is
// given the wanted letter. g_nArrivalResult ends as 1 or -1: the outcome of the last match
// handled, or -1 when nothing matched.
void CMainFrame::OnDeviceArrival() {
    bool matched = false;
    // Gives the system a second to bring up the new volume; the window does not respond during
    // this time.
    Sleep(kArrivalWaitMs);
    // Four characters per drive and the list's closing zero.
    char drives[26 * 4 + 1] = {};
    GetLogicalDriveStringsA(sizeof drives, drives);
    // The list reads "C:\", zero, "D:\", zero and so on, so drive i has its letter at offset 4 *
    // i. The closing zero ends the loop early.
    for (int i = 0; i < 26 && drives[i * 4]; ++i) {
        const char letter = drives[i * 4];
        char path[] = "\\\\.\\X:";
        // Index 4 is the X in the device path, after two backslashes, a dot and a backslash.
        path[4] = letter;
        HANDLE volume = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        // A drive that cannot be opened is passed over, and the others still get their turn.
        if (volume == INVALID_HANDLE_VALUE) continue;
        DWORD disk = 0;
        int64_t startByte = 0;
        const bool placed = VolumePlace(volume, &disk, &startByte);
        // Closed before the letter is changed, so this code does not hold the volume open at that
        // moment.
        CloseHandle(volume);
        if (!placed) continue;
        // The matching entries leave the table under its lock; the letters move after it is released.
        std::vector<char> wanted;
        {
            std::lock_guard lock(PendingLettersLock());
            for (int place = 0; place < kPendingLetterCount; ++place) {
                const PendingLetterEntry& entry = g_PendingLetters[place];
                // A letter of 0 marks a free place. The slot range is checked before the slot is
                // used as an index into the geometry table.
                if (entry.chLetter == 0 || entry.nDiskSlot < 0 || entry.nDiskSlot >= kDiskSlots ||
                    DWORD(entry.nDiskSlot) != disk)
                    continue;
                const uint32_t bytesPerSector = g_DiskGeometry[entry.nDiskSlot].bytesPerSector;
                // An unknown sector size would mean a division by zero in the next step.
                if (bytesPerSector == 0) continue;
                const uint64_t start = uint64_t(startByte) / bytesPerSector;
                // A volume starting at byte 1048576 with 512-byte sectors has start 2048. It
                // matches an entry for sector 2048, and also one for 1985, since a start 63
                // sectors after the recorded one is accepted.
                if (start != entry.u64StartSector && start != entry.u64StartSector + 63) continue;
                // The letter is copied out before the entry is removed, because entry is a
                // reference into the table.
                wanted.push_back(char(entry.chLetter));
                RemovePendingLetterLocked(place);
            }
        }
        for (char letter_wanted : wanted) {
            matched = true;
            // The system has already given the volume the wanted letter, in whichever case, so
            // there is nothing to change and it counts as success.
            if (UpperChar(letter) == UpperChar(letter_wanted)) {
                g_nArrivalResult = 1;
                continue;
            }
            // Builds zero-terminated names such as "E:" for the change.
            const char from[3] = {letter, ':', 0};
            const char to[3] = {letter_wanted, ':', 0};
            g_nArrivalResult = ChangeDriveLetter(from, to) ? 1 : -1;
        }
    }
    // Set after the last drive, so one match on any drive is enough to keep the result from the
    // loop.
    if (!matched) g_nArrivalResult = -1;
}
