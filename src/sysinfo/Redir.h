// The console redirector: runs a console program as a hidden child whose input, output and error
// are pipes, reads the child's output on a reader thread of its own and hands every piece of it
// to two hooks, one for output and one for errors. A derived class gives the hooks their meaning
// (the redirect parser turns the output into lines of a list, an edit and a list box).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/win32.h"

// Flags of the console utilities, shared by the owner's thread and the reader thread. While
// g_bConsoleAbort is set the reader stops and the parser lists no more lines; g_bConsoleBusy says
// a console command runs and is cleared when the child's output has ended.
extern std::atomic<uint8_t> g_bConsoleAbort;
extern std::atomic<uint8_t> g_bConsoleBusy;

class CConsoleRedirector {
public:
    CConsoleRedirector() = default;
    CConsoleRedirector(const CConsoleRedirector&) = delete;
    CConsoleRedirector& operator=(const CConsoleRedirector&) = delete;
    // Stops the reader and waits until it has left the hooks for good.
    virtual ~CConsoleRedirector();

    // Starts the child and the reader, closing a previous run first. FALSE (with the system's
    // error code kept) when something could not be made; the error hook is told why.
    BOOL Open(LPCSTR commandLine);
    // Stops the reader (waiting up to 5,000 ms) and closes every handle; nothing when idle.
    virtual void Close();
    // Writes the formatted text, without terminator, into the child's input.
    BOOL Printf(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    // Makes the reader end at its next pass with exit code 18, closing nothing.
    void KillReader();

    // Hooks, called on the reader thread with one 0-terminated piece of the child's output (at
    // most 255 bytes) or an error text, never two at a time. The base versions only trace the text.
    virtual void OnChildWrite(const char* text);
    virtual void OnChildError(const char* text);

protected:
    BOOL LaunchChild(LPCSTR commandLine, HANDLE output, HANDLE input, HANDLE error);
    // 1: the pipe is alive and empty (or the reader was told to stop), 0: the output has ended,
    // -1: read error. Reader thread only.
    int ReadChildOutput();
    static DWORD __stdcall ReaderThreadProc(LPVOID run);
    static void DestroyHandle(HANDLE& handle);
    // Close, then wait without limit for readers that outlived an earlier Close. Every destructor
    // of a class with hooks calls it first, so that no hook runs on a half-destroyed object.
    void CloseAndWaitForReaders();

    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    std::atomic<DWORD> m_dwThreadId{0};
    DWORD m_dwWaitTime = 100;
    HANDLE m_hStdinWrite = nullptr;
    HANDLE m_hStdoutRead = nullptr;
    HANDLE m_hChildProcess = nullptr;

private:
    struct ReaderRun;
    // A reader that had not ended when Close gave up waiting, with the handles it may still wait on.
    struct LateReader {
        HANDLE thread;
        HANDLE stopEvent;
        HANDLE process;
    };

    DWORD RunReader(ReaderRun& run);
    void CallHook(bool error, const char* text);
    void ReportDeadReader(ReaderRun& run);
    void ReleaseChildHandles(ReaderRun& run);
    void ReapLateReaders(DWORD milliseconds);

    std::shared_ptr<ReaderRun> m_pRun;  // the current run; owner's thread only
    std::vector<LateReader> m_lateReaders;
    std::mutex m_handleMutex;  // the output pipe and the process handle, between reader and owner
    std::mutex m_hookMutex;    // one hook at a time

    static thread_local ReaderRun* s_currentRun;  // the run a reader thread serves
};
