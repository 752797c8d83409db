// Process-wide services: shared text buffers, the error report, the job state that workers and
// windows share, and the operating-system facts read at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "disk/SharedText.h"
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
extern SharedText g_strScanMode;
extern SharedText g_strScanStatus;

// ---- Message box ----------------------------------------------------------------------------------
// The one message box of the system: no owner window, caption "Error!" from the text table.
int ShowMessage(const std::string& text, UINT type = MB_OK, UINT helpContext = static_cast<UINT>(-1));
