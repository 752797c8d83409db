#include "sysinfo/Redir.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "sysinfo/SysInfoSupport.h"

std::atomic<uint8_t> g_bConsoleAbort{0};
std::atomic<uint8_t> g_bConsoleBusy{0};

namespace {

constexpr DWORD kStopWaitMs = 5000;
constexpr DWORD kKilledExitCode = 18;
constexpr DWORD kReadPieceSize = 255;
constexpr const char* kDeadReader = "The redir thread is dead\r\n";

enum RunState : int { kRunning, kStopAsked, kKilled };

}  // namespace

// What one reader shares with the owner. The reader keeps it alive itself, so a reader that
// outlives its run (Close gave up waiting) still finds its own stop state and never touches the
// handles of a later run.
struct CConsoleRedirector::ReaderRun {
    CConsoleRedirector* owner = nullptr;
    HANDLE process = nullptr;    // the waits' copies; open until this reader has ended
    HANDLE stopEvent = nullptr;
    std::atomic<int> state{kRunning};
    bool released = false;                // under m_handleMutex: this run's output pipe and process are closed
    std::atomic<bool> deadNotice{false};  // kDeadReader still owed to the hooks
};

thread_local CConsoleRedirector::ReaderRun* CConsoleRedirector::s_currentRun = nullptr;

CConsoleRedirector::~CConsoleRedirector() { CloseAndWaitForReaders(); }

// The base hooks only traced the text for a debugger, which release builds leave out; Linux has
// no debugger trace channel, so they keep nothing.
void CConsoleRedirector::OnChildWrite(const char*) {}

void CConsoleRedirector::OnChildError(const char*) {}

void CConsoleRedirector::CallHook(bool error, const char* text) {
    std::lock_guard lock(m_hookMutex);
    if (error) OnChildError(text);
    else OnChildWrite(text);
}

void CConsoleRedirector::DestroyHandle(HANDLE& handle) {
    if (!handle) return;
    CloseHandle(handle);
    handle = nullptr;
}

BOOL CConsoleRedirector::Open(LPCSTR commandLine) {
    Close();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE self = GetCurrentProcess();
    // A/B: the output pipe, E: B again as the child's error; C/D: the input pipe.
    HANDLE a = nullptr, b = nullptr, c = nullptr, d = nullptr, e = nullptr;
    bool ok = CreatePipe(&a, &b, &inheritable, 0) &&
              DuplicateHandle(self, b, self, &e, 0, TRUE, DUPLICATE_SAME_ACCESS) &&
              CreatePipe(&c, &d, &inheritable, 0) &&
              DuplicateHandle(self, a, self, &m_hStdoutRead, 0, FALSE, DUPLICATE_SAME_ACCESS) &&
              DuplicateHandle(self, d, self, &m_hStdinWrite, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (ok) {
        DestroyHandle(a);
        DestroyHandle(d);
        ok = LaunchChild(commandLine, b, c, e);
    }
    if (ok) {
        // From here on only the child holds the ends it writes into, so the output pipe breaks
        // when the child and its descendants have closed theirs.
        DestroyHandle(b);
        DestroyHandle(c);
        DestroyHandle(e);
        m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ok = m_hStopEvent != nullptr;
    }
    if (ok) {
        auto run = std::make_shared<ReaderRun>();
        run->owner = this;
        run->process = m_hChildProcess;
        run->stopEvent = m_hStopEvent;
        auto* start = new std::shared_ptr<ReaderRun>(run);
        DWORD id = 0;
        // Suspended until the owner has recorded the thread, which the reader's own end reads.
        m_hThread = CreateThread(nullptr, 0, ReaderThreadProc, start, CREATE_SUSPENDED, &id);
        if (m_hThread) {
            m_pRun = run;
            m_dwThreadId = id;
            ResumeThread(m_hThread);
            return TRUE;
        }
        delete start;
    }
    DWORD error = GetLastError();
    char text[64];
    std::snprintf(text, sizeof text, "Redirect console error: %x\r\n", error);
    CallHook(true, text);
    for (HANDLE* handle : {&a, &b, &c, &d, &e}) DestroyHandle(*handle);
    Close();
    SetLastError(error);
    return FALSE;
}

BOOL CConsoleRedirector::LaunchChild(LPCSTR commandLine, HANDLE output, HANDLE input, HANDLE error) {
    if (!commandLine || m_hChildProcess) return FALSE;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::string line = commandLine;  // CreateProcessA may write into the line it is given
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &child))
        return FALSE;
    m_hChildProcess = child.hProcess;
    CloseHandle(child.hThread);
    return TRUE;
}

DWORD __stdcall CConsoleRedirector::ReaderThreadProc(LPVOID start) {
    std::shared_ptr<ReaderRun> run = *static_cast<std::shared_ptr<ReaderRun>*>(start);
    delete static_cast<std::shared_ptr<ReaderRun>*>(start);
    CConsoleRedirector* self = run->owner;
    s_currentRun = run.get();
    DWORD code = self->RunReader(*run);
    // A reader that outlived Close's wait gives the notice itself, after its last hook.
    if (run->deadNotice.exchange(false)) self->CallHook(true, kDeadReader);
    s_currentRun = nullptr;
    return code;
}

DWORD CConsoleRedirector::RunReader(ReaderRun& run) {
    HANDLE waits[2] = {run.process, run.stopEvent};
    int result = 1;
    while (true) {
        if (g_bConsoleAbort) return 0;  // at once: no close, no hook
        if (run.state == kKilled) return kKilledExitCode;
        if (run.state == kStopAsked) break;
        result = ReadChildOutput();
        if (result <= 0) break;
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, m_dwWaitTime);
        if (woke == WAIT_OBJECT_0) {
            if (g_bConsoleAbort) return 0;
            result = ReadChildOutput();  // what the child left in the pipe
            if (result > 0) result = 0;
            break;
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            result = 1;
            break;
        }
        if (woke == WAIT_FAILED) Sleep(m_dwWaitTime);
    }
    Close();  // on this thread: releases the child's process and output pipe
    return static_cast<DWORD>(result);
}

int CConsoleRedirector::ReadChildOutput() {
    ReaderRun* run = s_currentRun;
    if (!run) return -1;
    DWORD error = ERROR_SUCCESS;
    while (error == ERROR_SUCCESS) {
        char piece[kReadPieceSize + 1];
        DWORD got = 0;
        {
            std::lock_guard lock(m_handleMutex);
            if (run->released || !m_hStdoutRead) return 1;
            DWORD available = 0;
            if (!PeekNamedPipe(m_hStdoutRead, nullptr, 0, nullptr, &available, nullptr)) {
                error = GetLastError();
                break;
            }
            if (available == 0) return 1;
            // Never more than is there: the read does not block, so a stop is seen within one wait.
            if (!ReadFile(m_hStdoutRead, piece, std::min(available, kReadPieceSize), &got, nullptr) || got == 0) {
                error = GetLastError();
                break;
            }
        }
        piece[got] = '\0';
        CallHook(false, piece);
        // A child that writes without pause must not keep the reader from its stop.
        if (run->state != kRunning || g_bConsoleAbort) return 1;
    }
    g_bConsoleBusy = 0;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        CallHook(false, "\r\nFinished.\r\n");
        return 0;
    }
    CallHook(true, "Read stdout pipe error\r\n");
    return -1;
}

// The reader's own close: the child's process and output pipe, unless the owner took them.
void CConsoleRedirector::ReleaseChildHandles(ReaderRun& run) {
    std::lock_guard lock(m_handleMutex);
    if (run.released) return;
    run.released = true;
    DestroyHandle(m_hChildProcess);
    DestroyHandle(m_hStdoutRead);
}

// Told from the owner's thread while the reader may sit in a hook: given here when no hook runs,
// else by the reader after its hook.
void CConsoleRedirector::ReportDeadReader(ReaderRun& run) {
    run.deadNotice = true;
    std::unique_lock lock(m_hookMutex, std::try_to_lock);
    if (lock.owns_lock() && run.deadNotice.exchange(false)) OnChildError(kDeadReader);
}

void CConsoleRedirector::Close() {
    if (s_currentRun && s_currentRun->owner == this) {
        ReleaseChildHandles(*s_currentRun);
        return;
    }
    std::shared_ptr<ReaderRun> run = std::move(m_pRun);
    bool late = false;
    if (m_hThread) {
        if (run) {
            int running = kRunning;
            run->state.compare_exchange_strong(running, kStopAsked);
        }
        SetEvent(m_hStopEvent);
        if (WaitForSingleObject(m_hThread, kStopWaitMs) != WAIT_OBJECT_0) {
            // The reader ends on its own stop state; the application's stop request is not ours.
            late = true;
            if (run) ReportDeadReader(*run);
        }
    }
    {
        std::lock_guard lock(m_handleMutex);
        if (run) run->released = true;
        if (late) {
            m_lateReaders.push_back({m_hThread, m_hStopEvent, m_hChildProcess});
            m_hThread = m_hStopEvent = m_hChildProcess = nullptr;
        }
        DestroyHandle(m_hThread);
        DestroyHandle(m_hStopEvent);
        DestroyHandle(m_hChildProcess);
        DestroyHandle(m_hStdinWrite);
        DestroyHandle(m_hStdoutRead);
    }
    m_dwThreadId = 0;
    ReapLateReaders(0);
}

void CConsoleRedirector::ReapLateReaders(DWORD milliseconds) {
    for (auto it = m_lateReaders.begin(); it != m_lateReaders.end();) {
        if (WaitForSingleObject(it->thread, milliseconds) != WAIT_OBJECT_0) {
            ++it;
            continue;
        }
        DestroyHandle(it->thread);
        DestroyHandle(it->stopEvent);
        DestroyHandle(it->process);
        it = m_lateReaders.erase(it);
    }
}

void CConsoleRedirector::CloseAndWaitForReaders() {
    Close();
    ReapLateReaders(INFINITE);
}

BOOL CConsoleRedirector::Printf(LPCSTR format, ...) {
    if (!m_hStdinWrite) return 0;
    va_list args;
    va_start(args, format);
    const std::string text = sysinfo::FormatList(format, args);
    va_end(args);
    DWORD written = 0;
    return WriteFile(m_hStdinWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void CConsoleRedirector::KillReader() {
    if (m_hThread && m_pRun) m_pRun->state = kKilled;
}
