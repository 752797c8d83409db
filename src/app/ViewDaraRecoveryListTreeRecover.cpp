// The Recover command of the file list: the ticked files of the scan on screen are written by the
// scan's writer into a new folder "RecoveredFiles(digits)" under a folder the user picks, under the
// job-progress dialog; afterwards the user is told what happened.
#include <QApplication>

#include <cstdio>
#include <string>

#include "app/RecoverServices.h"
#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/MyPartition.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
constexpr int kUiTextChooseFolder = 240, kUiTextNothingTicked = 241, kUiTextNoSpace = 248,
              kUiTextSuccessful = 251;
constexpr int kJobRecovering = 2;

using Starter = int (CRecoveryEngine::*)(const char*, SharedText*, std::atomic<uint64_t>*, std::atomic<uint8_t>*);

struct WriterChoice {
    Starter start = nullptr;
    const char* success = nullptr;
    const char* caption = nullptr;
};

// The writer of the scan on screen; none for a mode or file system it does not know.
WriterChoice ChooseWriter(const std::string& mode, const std::string& fileSystem) {
    const bool quick = mode == kScanModeQuick, lost = mode == kScanModeLost;
    if (quick || lost) {
        WriterChoice choice{nullptr, "Successful.", "Info!"};
        if (fileSystem == "FAT32") choice.start = quick ? &CRecoveryEngine::StartRecoverFat32 : &CRecoveryEngine::StartRecoverLostFat32;
        else if (fileSystem == "FAT16" || fileSystem == "FAT")
            choice.start = quick ? &CRecoveryEngine::StartRecoverFat16 : &CRecoveryEngine::StartRecoverLostFat16;
        else if (fileSystem == "NTFS") choice.start = quick ? &CRecoveryEngine::StartRecoverNtfs : &CRecoveryEngine::StartRecoverLostNtfs;
        return choice;
    }
    if (mode == kScanModeDeepVolume || mode == kScanModeDeepDisk)
        return {&CRecoveryEngine::StartRecoverCarved, UiTextOrEmpty(kUiTextSuccessful), UiTextOrEmpty(kUiTextInfoCaption)};
    return {};
}

int Message(const std::string& text, const char* caption, UINT type) {
    return MessageBoxA(nullptr, text.c_str(), caption, type);
}

bool IsFolderSeparator(char c) { return c == '/' || c == '\\'; }

// The stop keeps the file being written under its own name: say which one is cut.
std::string StoppedText(const std::string& output, const CutOutput& cut) {
    std::string text = "Recovery stopped. The files written before the stop are in \"" + output + "\".";
    if (!cut.path.empty())
        text += " The file \"" + cut.path + "\" is incomplete: only " +
                CMyPartition::FormatWithThousands(static_cast<int64_t>(cut.written)) + " of its " +
                CMyPartition::FormatWithThousands(static_cast<int64_t>(cut.size)) + " bytes were written.";
    return text;
}
}  // namespace

std::string CViewDaraRecoveryListTree::RecoveredFilesFolderName(const SYSTEMTIME& t) {
    char digits[80];
    std::snprintf(digits, sizeof digits, "%d%d%d%d%d%d%d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    return std::string("RecoveredFiles(") + digits + ")";
}

std::string CViewDaraRecoveryListTree::MakeOutputFolder(const std::string& chosen, const SYSTEMTIME& now) {
    std::string base = chosen;
    if (!IsFolderSeparator(base.back())) base += '/';
    base += RecoveredFilesFolderName(now);
    // The digits carry no separators, so two moments can give one name: an earlier run's folder is
    // never written into again; the new one takes a suffix.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string folder = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (CreateDirectoryA(folder.c_str(), nullptr)) return folder + "/";
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

void CViewDaraRecoveryListTree::OnRecover() {
    if (g_bJobRunning) return;
    const RecoveryDialogMakers& makers = RecoveryDialogs();
    CJobProgressDialog* job = makers.newJobProgress ? makers.newJobProgress() : nullptr;
    if (!job) {
        Message("Allocate memories failed.", UiTextOrEmpty(kUiTextErrorCaption), MB_ICONEXCLAMATION | MB_OK);
        return;
    }
    RecoverTicked(job);
    delete job;
}

void CViewDaraRecoveryListTree::RecoverTicked(CJobProgressDialog* job) {
    ResetJobTexts();
    g_szCurrentItem.Empty();
    g_hTreeClickItem = nullptr;
    g_bTreeClicked = 0;
    g_nTreeClickKind = kTreeClickNone;
    // An empty file ticked alone has no bytes but is written all the same.
    if (g_u64CheckedBytes == 0 && g_u64CheckedFileCount == 0) {
        Message(UiTextOrEmpty(kUiTextNothingTicked), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        return;
    }
    // Ticking reads them already; whatever a failed read left is tried once more.
    const ResultKind kind = CurrentResultKind();
    if (kind == ResultKind::kQuickFat32 || kind == ResultKind::kQuickFat16)
        ReadUnopenedTickedFolders(g_RecoveryEngine.m_pFatRoot);
    g_u64ScanDone = 0;
    g_u64ScanTotal = g_u64CheckedBytes;
    g_u64StepTotal = g_u64CheckedBytes;
    g_u64StepDone = 0;

    RecoverServices& services = TheRecoverServices();
    std::string chosen;
    if (!services.browseForFolder(QApplication::focusWidget(), UiTextOrEmpty(kUiTextChooseFolder), &chosen)) return;
    const uint64_t freeBytes = chosen.empty() ? 0 : services.freeBytes(chosen);
    if (chosen.empty()) return;
    const std::string output = MakeOutputFolder(chosen, services.localTime());
    if (output.empty()) {
        Message("The folder for the recovered files could not be made in \"" + chosen + "\".",
                UiTextOrEmpty(kUiTextErrorCaption), MB_ICONEXCLAMATION | MB_OK);
        return;
    }
    char destination[520] = {};
    output.copy(destination, sizeof destination - 1);

    const WriterChoice writer = ChooseWriter(g_strScanMode.Get(), g_RecoveryEngine.GetFileSystemName());
    if (!writer.start) return;
    if (g_u64ScanTotal >= freeBytes) {
        Message(UiTextOrEmpty(kUiTextNoSpace), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        return;
    }

    g_u64RecoverFailedFiles = 0;
    g_bJobRunning = 1;
    (g_RecoveryEngine.*writer.start)(destination, &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    // A writer that did not start has said why and lowered the flag; no job to wait for.
    const bool started = g_RecoveryEngine.m_hWorker != nullptr;
    g_nJobKind = kJobRecovering;
    g_MyPartition.AppendLayoutSnapshot();
    if (started) job->DoModal();
    g_MyPartition.FreeScratchSnapshots();
    // Cancel closes the dialog before the writer has seen the stop request.
    g_RecoveryEngine.WaitForWorker();
    g_bJobRunning = 0;

    if (!started) return;
    if (g_bScanAborted) {
        Message(StoppedText(output, RecoverCutOutput()), "Info!", MB_ICONINFORMATION | MB_OK);
        return;
    }
    // The writer has named the files it could not recover completely.
    if (g_u64RecoverFailedFiles > 0) return;
    // Ticks that named no file the writer writes left nothing written: no success to report.
    if (g_u64RecoverOutputFiles == 0) {
        Message(UiTextOrEmpty(kUiTextNothingTicked), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        return;
    }
    Message(writer.success, writer.caption, MB_ICONINFORMATION | MB_OK);
}
