#include "sysinfo/Redir.h"

std::atomic<uint8_t> g_bConsoleAbort{0};
std::atomic<uint8_t> g_bConsoleBusy{0};

// The base hooks only traced the text for a debugger, which release builds leave out; Linux has
// no debugger trace channel, so they keep nothing.
void CConsoleRedirector::OnChildWrite(const char*) {}

void CConsoleRedirector::OnChildError(const char*) {}
