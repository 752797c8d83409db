// Process-wide services: shared text buffers, the error report, the job state that workers and
// windows share, and the operating-system facts read at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/SharedText.h"
#include "platform/win32/win32.h"

// ---- Shared buffers (allocated by InitSharedBuffers, freed by FreeSharedBuffers) ----------------
extern char* g_pszScanText;        // 512 bytes
extern char* g_pszEngineMessage;   // 256 bytes
extern char* g_pszStepStatus;      // 512 bytes
extern char* g_pszOpLetter;
extern char* g_pszOpSecondText;
extern char* g_pszOpFileSystem;
extern char* g_pszOpLabel;
extern char* g_pszOpNewLabel;
extern char* g_pszOpSize;
extern char* g_pszOpNewSize;
extern char* g_pszOpFilePath;
extern char* g_pszSelName;
extern char* g_pszSelFileSystem;
extern char* g_pszSpare1;
extern char* g_pszSpare2;
extern char* g_pszSpare3;
extern char* g_pszSpare4;

constexpr size_t kSharedBufferSize = 512;
constexpr size_t kEngineMessageSize = 256;

int InitSharedBuffers();
int FreeSharedBuffers();

// ---- Error report -------------------------------------------------------------------------------
extern SharedText g_strEngineLog;
extern std::atomic<uint8_t> g_bErrorOccurred;
extern SharedText g_strErrorTitle;
extern SharedText g_strErrorDescription;
extern SharedText g_strErrorCaption;
extern std::atomic<uint32_t> g_dwLastError;

// Formats a message into g_pszEngineMessage (bounded to its 256 bytes), appends it with "\r\n" to
// g_strEngineLog and raises g_bErrorOccurred. Engines report their failures through it.
void ReportEngineMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The one closing line of an engine operation that failed and could not give back all that its
// failed writes changed, so that the volume may be damaged: reported once, after the failed step's
// own message, and never when the volume was given back whole.
void ReportNotGivenBack();

// ---- Job state ----------------------------------------------------------------------------------
extern std::atomic<uint8_t> g_bStopRequested;
extern std::atomic<uint8_t> g_bJobRunning;
extern std::atomic<uint8_t> g_bScanAborted;
extern std::atomic<int32_t> g_nJobKind;
extern std::atomic<uint64_t> g_u64ScanDone;
extern std::atomic<uint64_t> g_u64ScanTotal;
extern std::atomic<uint64_t> g_u64StepDone;
extern std::atomic<uint64_t> g_u64StepTotal;
extern std::atomic<uint64_t> g_u64OverallDone;
extern std::atomic<uint64_t> g_u64OverallTotal;
// Set while a long job is still working out its totals (the progress shows no figures meanwhile).
extern std::atomic<uint8_t> g_bStepPreparing;
// Progress of the file-system checks (NTFS and FAT): the caller sets the total, the check advances the done count.
extern std::atomic<uint64_t> g_u64CheckDone;
extern std::atomic<uint64_t> g_u64CheckTotal;
extern SharedText g_strScanMode;
extern SharedText g_strScanStatus;
extern SharedText g_strStepStatus;  // the second status line

// ---- Message box ----------------------------------------------------------------------------------
// The one message box of the system: no owner window, the caption is text-table slot 252
// ("Error!") at the time of the call. Returns the button pressed. The help context is unused.
int ShowMessage(const std::string& text, UINT type = MB_OK, UINT helpContext = static_cast<UINT>(-1));

// ---- Fatal exit, child processes, restart, progress ---------------------------------------------
// Records "Could not get more memory,..." in g_strErrorDescription, raises g_bErrorOccurred and
// ends the process with kExitOutOfMemory, without a message.
constexpr UINT kExitOutOfMemory = 12;  // a failure, never 0
[[noreturn]] void FatalOutOfMemory();
// Runs a command line (at most 259 characters; longer ones are refused) as a hidden child and
// waits for it. 1 when it ran and ended with exit code 0, else 0 (also when it could not start).
int RunHiddenAndWait(const std::string& commandLine);
// Asks the system to restart; shows the reason when it refuses.
int RebootSystem();
// n times: one step of g_u64StepDone and g_u64OverallDone, then 20 ms. Returns 1.
int ProgressTick(int n);
// Sets *total to 100 and walks *done to it in 50 steps of 2 every 50 ms. Returns 1.
int SimulateProgress(std::atomic<uint64_t>* total, std::atomic<uint64_t>* done);

// ---- Operating-system facts (written once at start-up) ---------------------------------------------
extern int32_t g_nOsMajor;
extern int32_t g_nOsMinor;
extern int32_t g_nOsSpMajor;
extern int32_t g_nOsSpMinor;
extern int32_t g_nOsBuild;
extern int32_t g_nOsPlatform;
extern char g_szOsCsdVersion[100];
extern uint8_t g_bVistaOrLater;
extern int32_t g_bIsWow64;
extern uint8_t g_bGptSupported;

// Fills the facts above from GetVersionExA; the major version, or 0 when it cannot be read.
int DetectOsVersion();
