// The console redirector: runs a console program with its output captured and hands every piece
// of that output to two hooks, one for output and one for errors. A derived class gives the hooks
// their meaning (the redirect parser turns the output into lines of a list, an edit and a list box).
#pragma once

#include <atomic>
#include <cstdint>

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
    virtual ~CConsoleRedirector() = default;

    // Hooks, called on the reader thread with one 0-terminated piece of the child's output (at
    // most 255 bytes) or an error text. The base versions only trace the text.
    virtual void OnChildWrite(const char* text);
    virtual void OnChildError(const char* text);
};
