/*
 * Holds the state that workers and windows share, and reports failures through it.
 * InitSharedBuffers allocates the text buffers and FreeSharedBuffers releases them and nulls their
 * pointers; between the two a pointer can still be null if its allocation failed. Failures travel
 * text first, flag second: ReportEngineMessage writes the message to buffer and log before it
 * raises g_bErrorOccurred, and FatalOutOfMemory stores its description before it raises the flag
 * and ends the process.
 */
#include "base/ProcessServices.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/UiText.h"

char* g_pszScanText = nullptr;
char* g_pszEngineMessage = nullptr;
char* g_pszStepStatus = nullptr;
char* g_pszOpLetter = nullptr;
char* g_pszOpSecondText = nullptr;
char* g_pszOpFileSystem = nullptr;
char* g_pszOpLabel = nullptr;
char* g_pszOpNewLabel = nullptr;
char* g_pszOpSize = nullptr;
char* g_pszOpNewSize = nullptr;
char* g_pszOpFilePath = nullptr;
char* g_pszSelName = nullptr;
char* g_pszSelFileSystem = nullptr;
char* g_pszSpare1 = nullptr;
char* g_pszSpare2 = nullptr;
char* g_pszSpare3 = nullptr;
char* g_pszSpare4 = nullptr;

SharedText g_strEngineLog;
std::atomic<uint8_t> g_bErrorOccurred{0};
SharedText g_strErrorTitle;
SharedText g_strErrorDescription;
SharedText g_strErrorCaption;
std::atomic<uint32_t> g_dwLastError{0};

std::atomic<uint8_t> g_bStopRequested{0};
std::atomic<uint8_t> g_bJobRunning{0};
std::atomic<uint8_t> g_bScanAborted{0};
std::atomic<int32_t> g_nJobKind{0};
std::atomic<uint64_t> g_u64ScanDone{0};
std::atomic<uint64_t> g_u64ScanTotal{0};
std::atomic<uint64_t> g_u64StepDone{0};
std::atomic<uint64_t> g_u64StepTotal{0};
std::atomic<uint64_t> g_u64OverallDone{0};
std::atomic<uint64_t> g_u64OverallTotal{0};
std::atomic<uint8_t> g_bStepPreparing{0};
std::atomic<uint64_t> g_u64CheckDone{0};
std::atomic<uint64_t> g_u64CheckTotal{0};
SharedText g_strScanMode;
SharedText g_strScanStatus;
SharedText g_strStepStatus;

namespace {
// Holds the addresses of the pointers, not of the buffers, so that one loop can set or clear all
// 16. g_pszEngineMessage stays out because its buffer has 256 bytes, not 512.
char* const* const kBuffers512[] = {&g_pszScanText, &g_pszStepStatus, &g_pszOpLetter, &g_pszOpSecondText,
                                    &g_pszOpFileSystem, &g_pszOpLabel, &g_pszOpNewLabel, &g_pszOpSize,
                                    &g_pszOpNewSize, &g_pszOpFilePath, &g_pszSelName, &g_pszSelFileSystem,
                                    &g_pszSpare1, &g_pszSpare2, &g_pszSpare3, &g_pszSpare4};
}

// A failed allocation does not stop the loop: the other buffers are still tried, the failed
// pointer stays null and the result is 0. A second call without FreeSharedBuffers in between would
// leak the earlier buffers, as the pointers are nulled first.
int InitSharedBuffers() {
    for (char* const* slot : kBuffers512) *const_cast<char**>(slot) = nullptr;
    g_pszEngineMessage = nullptr;
    int ok = 1;
    for (char* const* slot : kBuffers512) {
        char* buffer = static_cast<char*>(std::malloc(kSharedBufferSize));
        if (!buffer) ok = 0;
        else buffer[0] = '\0';
        *const_cast<char**>(slot) = buffer;
    }
    g_pszEngineMessage = static_cast<char*>(std::malloc(kEngineMessageSize));
    if (!g_pszEngineMessage) ok = 0;
    else g_pszEngineMessage[0] = '\0';
    return ok;
}

int FreeSharedBuffers() {
    // The pointers are cleared as well, so a late reporter finds no buffer instead of a freed one.
    for (char* const* slot : kBuffers512) {
        std::free(*slot);
        *const_cast<char**>(slot) = nullptr;
    }
    std::free(g_pszEngineMessage);
    g_pszEngineMessage = nullptr;
    return 1;
}

void ReportEngineMessage(const char* format, ...) {
    char local[kEngineMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(local, sizeof(local), format, args);
    va_end(args);
    // Without the buffer the message still reaches the log.
    if (g_pszEngineMessage) std::memcpy(g_pszEngineMessage, local, sizeof(local));
    g_strEngineLog += std::string(local) + "\r\n";
    g_bErrorOccurred = 1;
}

void ReportNotGivenBack() { ReportEngineMessage("Write back the old file system's structures failed."); }

// While the caption slot is still null, MessageBoxA shows its default title "Error".
int ShowMessage(const std::string& text, UINT type, UINT) {
    return MessageBoxA(nullptr, text.c_str(), UiText[kUiTextErrorCaption], type);
}

int32_t g_nOsMajor = 0;
int32_t g_nOsMinor = 0;
int32_t g_nOsSpMajor = 0;
int32_t g_nOsSpMinor = 0;
int32_t g_nOsBuild = 0;
int32_t g_nOsPlatform = 0;
char g_szOsCsdVersion[100] = {};
uint8_t g_bVistaOrLater = 0;
int32_t g_bIsWow64 = 0;
uint8_t g_bGptSupported = 0;

void FatalOutOfMemory() {
    // The explicit std::string is needed: a bare literal converts equally well to std::string and
    // to SharedText, so the assignment would be ambiguous.
    g_strErrorDescription =
        std::string("Could not get more memory,process will exit.Please close some other program and try again.");
    g_bErrorOccurred = 1;
    ExitProcess(kExitOutOfMemory);
}
