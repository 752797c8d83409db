// The scan commands of the scan-button row: the steps the four scans share (start guard, job
// texts, dialogs, the "Start new scan?" question, pane resets, the modal job wait) and the Fast
// Scan over a volume chosen by letter.
#include <QSplitter>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/MyPartition.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
constexpr int kUiTextUnsupportedFileSystem = 195;
constexpr int kUiTextStillReleasing = 202, kUiTextStartNewScan = 203;
constexpr const char* kNoCheckedSizeText = "Total recovered files size: 0 MB";

// One step of the allocation: nothing once an earlier dialog failed or when the command needs no
// such dialog; false when it cannot be made.
template <class Dialog>
bool MakeDialog(Dialog** out, Dialog* (*maker)(), bool madeSoFar) {
    // A null slot means the command needs no such dialog, so the result of the earlier steps
    // passes through unchanged.
    if (!out) return madeSoFar;
    *out = nullptr;
    // The slot is already null here, so after a failure AllocateScanDialogs can delete all the
    // slots, even those whose maker was never called.
    if (!madeSoFar) return false;
    *out = maker ? maker() : nullptr;
    return *out != nullptr;
}
}  // namespace

// The box has no owner window, so it is not tied to the recovery window.
int CViewDaraRecoveryTopButton::ViewMessage(const char* text, const char* caption, UINT type) {
    return MessageBoxA(nullptr, text, caption, type);
}

void CViewDaraRecoveryTopButton::ShowWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

// The tree fills take the tree control; the engine's lookups reach the nodes from there.
CTreeCtrl* CViewDaraRecoveryTopButton::FolderTreeCtrl() const {
    // Null while the splitter or its tree pane is missing, so callers test the result before they
    // use it.
    CSplitterWnd_3* middle = MiddleSplitter();
    return middle && middle->m_pTree ? &middle->m_pTree->m_treeCtrl : nullptr;
}

CViewDaraRecoveryListTree* CViewDaraRecoveryTopButton::EnableRecover() {
    CViewDaraRecoveryListTree* list = ListPane();
    if (list) list->m_btnRecover.EnableWindow(TRUE);
    return list;
}

// The splitter is found through the parent widget on each call, and the cast gives null when the
// parent is of another type.
CSplitterWnd_3* CViewDaraRecoveryTopButton::MiddleSplitter() const {
    return dynamic_cast<CSplitterWnd_3*>(parentWidget());
}

// Climbs two levels, from this pane to the middle splitter and on to the outer one that holds the
// assist pane. A missing level gives null.
CViewDaraRecoveryAssist* CViewDaraRecoveryTopButton::AssistPane() const {
    CSplitterWnd_3* middle = MiddleSplitter();
    auto* outer = middle ? dynamic_cast<CSplitterWnd_4*>(middle->parentWidget()) : nullptr;
    return outer ? outer->m_pAssist : nullptr;
}

CViewDaraRecoveryListTree* CViewDaraRecoveryTopButton::ListPane() const {
    CSplitterWnd_3* middle = MiddleSplitter();
    return middle ? middle->m_pList : nullptr;
}

// A running job makes the command end without a word, while an engine that cannot start yet is
// reported to the user. Nothing has been allocated or cleared at this point, so a refusal leaves
// the window as it was.
bool CViewDaraRecoveryTopButton::ScanStartGuard() {
    if (g_bJobRunning) return false;
    if (!g_RecoveryEngine.CanStartScan()) {
        ViewMessage(UiTextOrEmpty(kUiTextStillReleasing), UiTextOrEmpty(kUiTextInfoCaption), MB_ICONINFORMATION | MB_OK);
        return false;
    }
    return true;
}

// One child under any of the three result roots counts as results on show. Without any, the
// question is skipped and kNoResults lets the scan go ahead with no clearing. An answer other than
// OK keeps the results.
CViewDaraRecoveryTopButton::NewScanAnswer CViewDaraRecoveryTopButton::AskStartNewScan() {
    const CRecoveryEngine& engine = g_RecoveryEngine;
    const bool shown = (engine.m_pVfsRoot && engine.m_pVfsRoot->firstChild) ||
                       (engine.m_pFatRoot && engine.m_pFatRoot->firstChild) ||
                       (engine.m_pCarveRoot && engine.m_pCarveRoot->firstChild);
    if (!shown) return NewScanAnswer::kNoResults;
    if (ViewMessage(UiTextOrEmpty(kUiTextStartNewScan), UiTextOrEmpty(kUiTextInfoCaption), MB_OKCANCEL) != IDOK) {
        g_bJobRunning = 0;
        return NewScanAnswer::kKeep;
    }
    return NewScanAnswer::kClear;
}

// Runs only after the user agreed to drop the shown results. The checked-file counters go to zero
// together with the lists, so the status text set at the end agrees with them.
void CViewDaraRecoveryTopButton::ResetForNewScan(const char* mode) {
    g_u64CheckedBytes = 0;
    RequestLoadDrivesNotice();
    ShowWaitCursor();
    CViewDaraRecoveryListTree* list = ListPane();
    if (list) list->m_richPreview.SetWindowText("");
    if (CTreeCtrl* tree = FolderTreeCtrl()) tree->DeleteAllItems();
    if (list) list->m_listFiles.DeleteAllItems();
    g_strScanMode = std::string(mode);
    if (list) {
        list->m_richPreview.show();
        list->m_richPreview.SetWindowText("");
        list->m_richPreview.update();
        list->m_staticPicture.hide();
        list->m_btnViewImage.EnableWindow(FALSE);
    }
    g_u64CheckedFileCount = 0;
    g_u64CheckedBytes = 0;
    if (list) {
        list->m_strStatus = kNoCheckedSizeText;
        list->update();
    }
}

// Moves the selection to one button of the row, ids 1500 to 1505, and puts the progress back to 0
// of 100. The remembered tree click is dropped because its item handle may belong to a tree that
// has been emptied.
void CViewDaraRecoveryTopButton::SwitchScanMode(UINT button, const char* mode, BOOL filterEnabled) {
    if (CViewDaraRecoveryListTree* list = ListPane()) list->m_btnFilter.EnableWindow(filterEnabled);
    for (UINT id = 1500; id <= 1505; ++id) {
        Button(id)->SetSelected(id == button ? TRUE : FALSE);
        Button(id)->update();
    }
    g_strScanMode = std::string(mode);
    g_u64ScanDone = 0;
    g_u64ScanTotal = 100;
    g_u64StepTotal = 100;
    g_u64StepDone = 0;
    g_hTreeClickItem = nullptr;
    g_bTreeClicked = 0;
    g_nTreeClickKind = 0;
    // FillVolumeTable adds to this count, so without the reset a second scan would append its
    // volumes after those of the first.
    g_RecoveryEngine.ResetVolumeCount();
}

// The caller picks the assist pane's layout through the member pointer. Without a list pane the
// function stops after that layout, and the folder tree is not emptied either.
void CViewDaraRecoveryTopButton::ResetPanesForChoice(void (CViewDaraRecoveryAssist::*layout)()) {
    if (CViewDaraRecoveryAssist* assist = AssistPane()) {
        (assist->*layout)();
        assist->update();
    }
    CViewDaraRecoveryListTree* list = ListPane();
    if (!list) return;
    list->m_nSelectedRow = 0;
    list->m_listFiles.DeleteAllItems();
    if (CTreeCtrl* tree = FolderTreeCtrl()) tree->DeleteAllItems();
    list->m_richPreview.show();
    list->m_richPreview.SetWindowText("");
    list->m_richPreview.update();
    list->m_staticPicture.hide();
    list->m_btnViewImage.EnableWindow(FALSE);
    list->m_strStatus = kNoCheckedSizeText;
    list->update();
}

// Shows one job modally and returns only when its worker has ended, so the caller may then read
// what the worker built. The worker must have been started before the call.
void CViewDaraRecoveryTopButton::RunJobDialog(CJobProgressDialog* dialog, int jobKind, const char* driveLetter,
                                              int disk) {
    g_strElapsedCaption.Empty();
    g_strRemainingCaption.Empty();
    g_nJobKind = jobKind;
    // Disk 0 is a valid number, so only a negative value selects the drive letter.
    if (disk >= 0) dialog->SetDiskNumber(disk);
    else dialog->SetDriveLetter(driveLetter);
    // The flag was raised before the worker started and only the worker (or Cancel) lowers it:
    // raising it again here would keep the dialog open for ever after a worker that already ended.
    ShowWaitCursor();
    // The snapshot is taken before the dialog opens and the scratch snapshots are freed once it
    // closes, so the two calls must stay on either side of DoModal.
    g_MyPartition.AppendLayoutSnapshot();
    dialog->DoModal();
    g_MyPartition.FreeScratchSnapshots();
    // Cancel closes the dialog before the worker has stopped; nothing may read or free the tree
    // it builds, or start another job, until it has returned.
    g_RecoveryEngine.WaitForWorker();
}

// Takes ownership of the dialogs and frees them. A dialog the command did not ask for arrives as
// null, which delete accepts.
void CViewDaraRecoveryTopButton::EndScanCommand(CVolumeChooserDialog* chooser, CJobProgressDialog* job,
                                                CDiskRangeDialog* range) {
    delete chooser;
    delete job;
    delete range;
    ClearNoticeRequests();
}

// Makes the requested dialogs in a chain where the first failure stops the later makers. On
// failure it reports, frees what was made and returns false. The caller's slots then still hold
// the old pointers, so it must return without using or deleting them.
bool CViewDaraRecoveryTopButton::AllocateScanDialogs(CVolumeChooserDialog** chooser, CJobProgressDialog** job,
                                                     CDiskRangeDialog** range, bool chooserFirst) {
    const RecoveryDialogMakers& makers = RecoveryDialogs();
    bool made = true;
    if (chooserFirst) made = MakeDialog(chooser, makers.newVolumeChooser, made);
    made = MakeDialog(job, makers.newJobProgress, made);
    if (!chooserFirst) made = MakeDialog(chooser, makers.newVolumeChooser, made);
    made = MakeDialog(range, makers.newDiskRange, made);
    if (made) return true;
    ViewMessage("Allocate memories failed.", UiTextOrEmpty(kUiTextErrorCaption), MB_ICONEXCLAMATION | MB_OK);
    if (chooser) delete *chooser;
    if (job) delete *job;
    if (range) delete *range;
    return false;
}

// The frame around a scan command: guard, job texts, dialogs, question, mode switch, then the
// command's own body. After a successful allocation, all paths end in EndScanCommand, so the body
// may return early but must not delete the dialogs or keep pointers to them.
void CViewDaraRecoveryTopButton::RunScanCommand(UINT button, const char* mode, BOOL filterEnabled, bool withChooser,
                                                bool withRange, const std::function<void(const ScanDialogs&)>& body) {
    if (!ScanStartGuard()) return;
    ::ResetJobTexts();
    ScanDialogs dialogs;
    if (!AllocateScanDialogs(withChooser ? &dialogs.chooser : nullptr, &dialogs.job,
                             withRange ? &dialogs.range : nullptr, withChooser))
        return;
    const NewScanAnswer answer = AskStartNewScan();
    if (answer != NewScanAnswer::kKeep) {
        // With kNoResults there is nothing to clear, so only the mode switch runs. With kKeep
        // neither runs, and the selected button still matches the results on show.
        if (answer == NewScanAnswer::kClear) ResetForNewScan(mode);
        SwitchScanMode(button, mode, filterEnabled);
        body(dialogs);
    }
    EndScanCommand(dialogs.chooser, dialogs.job, dialogs.range);
}

void CViewDaraRecoveryTopButton::OnFastScan() {
    // The Fast Scan asks for a volume chooser but no disk range, and leaves the filter button
    // enabled.
    RunScanCommand(IDC_FAST_SCAN, kScanModeQuick, TRUE, true, false,
                   [this](const ScanDialogs& d) { FastScanOnChosenVolume(d.chooser, d.job); });
}

// Walks the drive list in steps of four bytes, since an entry such as "C:\" takes three characters
// and a terminator: entry 2 starts at byte 8. An empty entry ends the list.
void CViewDaraRecoveryTopButton::FillVolumeTable() {
    char roots[104] = {};
    GetLogicalDriveStringsA(sizeof roots, roots);
    for (int entry = 0; entry < 26 && roots[entry * 4]; ++entry) {
        const char* root = roots + entry * 4;
        const UINT type = GetDriveTypeA(root);
        // Network, optical and RAM drives are passed over and take no record.
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
        // The count is raised first, so count minus one is the new record's index: the first
        // volume makes the count 1 and fills record 0.
        g_RecoveryEngine.IncVolumeCount();
        const char device[] = {'\\', '\\', '.', '\\', LowerChar(root[0]), ':', 0};
        g_RecoveryEngine.FillVolumeRecord(g_RecoveryEngine.m_nVolumeCount - 1, device, root);
    }
}

// Lets the user choose a volume, makes it the engine's source and hands over to the scan for its
// file system. The source and the file-system name must be set before the boot sector is read.
void CViewDaraRecoveryTopButton::FastScanOnChosenVolume(CVolumeChooserDialog* chooser, CJobProgressDialog* job) {
    FillVolumeTable();
    ClearNoticeRequests();
    ShowWaitCursor();
    chooser->DoModal();
    char drive[3] = {};
    chooser->GetSelectedDrive(drive);
    // An empty letter means no volume was chosen. Leaving here keeps the engine's current source,
    // and RunScanCommand still frees the dialogs.
    if (!drive[0]) return;
    g_bScanAborted = 0;
    ClearNoticeRequests();
    g_strScanMode = std::string(kScanModeQuick);
    ResetPanesForChoice(&CViewDaraRecoveryAssist::LayoutLinks);

    // The device name has no trailing backslash, because with one it would name the root folder
    // instead of the volume. The root path below needs it for the volume queries.
    const std::string device = std::string("\\\\.\\") + drive[0] + drive[1];
    const std::string root = std::string(1, drive[0]) + drive[1] + "\\";
    // Stays zero when the query fails, which gives a size of 0 sectors. The size is passed in
    // units of 512 bytes: 1,048,576 bytes become 2048.
    ULARGE_INTEGER total{};
    GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, nullptr);
    g_RecoveryEngine.ClearSource();
    g_RecoveryEngine.SetSource(device.c_str(), "", 0, total.QuadPart / 512);

    // The buffer starts zeroed, so a query that writes nothing leaves an empty name, which ends in
    // the unsupported message below.
    char fileSystem[520] = {};
    GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem);
    std::string name = UpperText(fileSystem);
    // Windows reports FAT12 and FAT16 volumes alike as "FAT", and both go on under the name FAT16.
    if (name == "FAT") name = "FAT16";
    if (name != "NTFS" && name != "FAT32" && name != "FAT16") {
        if (CViewDaraRecoveryAssist* assist = AssistPane()) {
            assist->LayoutPanel();
            assist->update();
        }
        g_bJobRunning = 0;
        ViewMessage(UiTextOrEmpty(kUiTextUnsupportedFileSystem), UiTextOrEmpty(kUiTextErrorCaption),
                    MB_ICONINFORMATION | MB_OK);
        return;
    }
    g_RecoveryEngine.SetFileSystemName(name);
    g_RecoveryEngine.ClearBootFields();

    // Chosen from the reported text, not from the adjusted name. FAT32 has to be tested before the
    // "FAT" prefix, which it would also match and so be read as FAT16.
    const std::string reported = UpperText(fileSystem);
    if (reported == "FAT32") FastScanFat(false);
    else if (reported == "FAT16" || reported.rfind("FAT", 0) == 0) FastScanFat(true);
    else if (reported == "NTFS") FastScanNtfs(job, root.c_str());
    if (CTreeCtrl* tree = FolderTreeCtrl()) tree->show();
}

// The common end when the device cannot be opened: the scan counts as aborted, and the lowered
// running flag lets ScanStartGuard admit the next command.
void CViewDaraRecoveryTopButton::EndScanWithoutDevice() {
    ClearNoticeRequests();
    g_bScanAborted = 1;
    g_bJobRunning = 0;
}

// Called after an aborted first phase. The panel returns only when the engine found the table
// unreadable; after a plain cancel the layout stays as it is.
void CViewDaraRecoveryTopButton::ShowPanelAfterUnreadableMft() {
    if (!g_RecoveryEngine.MftUnreadable()) return;
    if (CViewDaraRecoveryAssist* assist = AssistPane()) {
        assist->LayoutPanel();
        assist->update();
    }
}

// Reads the boot sector and builds the tree by direct calls, without a job dialog. A result of 0
// goes on to the tree, kBootOpenFailed ends the scan as aborted, and any other value shows the
// boot-sector message.
void CViewDaraRecoveryTopButton::FastScanFat(bool fat16) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    const int boot = fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector();
    if (boot == CRecoveryEngine::kBootOpenFailed) return EndScanWithoutDevice();
    if (boot == 0) {
        ClearNoticeRequests();
        const int built = fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree();
        // The build can also fail to open the device, so its result is tested as well, before the
        // tree control is filled.
        if (built == CRecoveryEngine::kBootOpenFailed) return EndScanWithoutDevice();
        ShowWaitCursor();
        if (CTreeCtrl* tree = FolderTreeCtrl()) engine.FillFatTreeRoot(tree);
        EnableRecover();
    } else {
        ClearNoticeRequests();
        ViewMessage(UiTextOrEmpty(kUiTextReadBpbError), "", MB_OK);
    }
    g_bJobRunning = 0;
}

// Runs two worker jobs in turn through the same dialog object. The second depends on the index
// read by the first, so it starts only when the first was not aborted.
void CViewDaraRecoveryTopButton::FastScanNtfs(CJobProgressDialog* job, const char* root) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    const int boot = engine.ReadNtfsBootSector();
    if (boot == CRecoveryEngine::kBootOpenFailed) return EndScanWithoutDevice();
    if (boot != 0) {
        ClearNoticeRequests();
        g_bJobRunning = 0;
        ViewMessage(UiTextOrEmpty(kUiTextBpbStructureError), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        return;
    }
    CViewDaraRecoveryListTree* list = ListPane();
    // Phase 1: the master file table into the engine's index.
    ClearNoticeRequests();
    // The worker gets the addresses of the counter and the running flag, so both are set before it
    // starts; setting them afterwards could overwrite its progress or its end signal.
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    RunJobDialog(job, 1, root);
    if (list) list->m_btnRecover.EnableWindow(TRUE);
    if (g_bScanAborted) return ShowPanelAfterUnreadableMft();
    // Phase 2: the tree of the deleted files.
    g_u64ScanDone = 0;
    // The total comes from the index of phase 1, so it can be counted only now. The step total
    // takes the same value, and both progress pairs start at zero.
    g_u64ScanTotal = engine.CountDeletedMftEntries();
    g_u64StepDone = 0;
    g_u64StepTotal = g_u64ScanTotal.load();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    RunJobDialog(job, 3, root);
    // RunJobDialog has waited for the worker, so the tree no longer changes while it is copied
    // into the control. The abort flag is not tested here.
    if (CTreeCtrl* tree = FolderTreeCtrl()) engine.FillVfsTreeRoot(tree);
    if (list) list->m_btnRecover.EnableWindow(TRUE);
}
