// The executors' shared job state, pause and error-report helpers.
#include "partition/exec/ApplyParams.h"

#include <mutex>

#include "base/ProcessServices.h"

SharedText g_strUpdateNote;
std::atomic<int32_t> g_nProgressPhase{0};
std::atomic<int32_t> g_nPhasePercent{0};

namespace {
std::mutex g_pauseMutex;
std::function<void(DWORD)> g_pauseHandler;
}  // namespace

// An entry whose disk field differs from its index counts as not locked, whatever handle it holds.
HANDLE LockedDiskHandle(const ApplyThreadParams& params, int slot) {
    if (slot < 0 || slot >= kDiskSlots || params.lockedDisks[slot].disk != slot) return nullptr;
    return params.lockedDisks[slot].handle;
}

void ExecutorPause(DWORD milliseconds) {
    // The handler is copied under the lock and called outside it, so a long pause does not block
    // SetExecutorPauseHandler and a handler may replace itself without a deadlock.
    std::function<void(DWORD)> handler;
    {
        std::lock_guard lock(g_pauseMutex);
        handler = g_pauseHandler;
    }
    if (handler) handler(milliseconds);
    else Sleep(milliseconds);
}

void SetExecutorPauseHandler(std::function<void(DWORD)> handler) {
    std::lock_guard lock(g_pauseMutex);
    g_pauseHandler = std::move(handler);
}

// ExecutorTick(50) adds 50 to both counters and asks for 50 pauses of 20 ms, one second in all.
// Zero or a negative n does nothing.
void ExecutorTick(int n) {
    for (int i = 0; i < n; ++i) {
        ++g_u64StepDone;
        ++g_u64OverallDone;
        ExecutorPause(20);
    }
}

void ResetStepAndPause() {
    g_u64StepDone = 0;
    g_u64StepTotal = 100;
    ExecutorPause(500);
}

void AppendErrorLine(const std::string& text) {
    g_strErrorDescription += text + "\r\n";
    g_bErrorOccurred = 1;
}

// Lines appended earlier are lost; AppendErrorLine keeps them.
void ReplaceErrorDescription(const std::string& text) {
    g_strErrorDescription = text + "\r\n";
    g_bErrorOccurred = 1;
}

int FailAppending(const char* title, const std::string& line) {
    g_strErrorTitle = std::string(title);
    AppendErrorLine(line);
    return 0;
}

int FailReplacing(const char* title, const std::string& line) {
    g_strErrorTitle = std::string(title);
    ReplaceErrorDescription(line);
    return 0;
}
