// Waits in the fuzz build. The Full Scan's builder pauses 500 ms before it clears the busy flag, for
// the progress dialog's sake, and the start-up scan waits a second between tries of a volume that
// does not open; the targets that reach them link Sleep through this wrapper (-Wl,--wrap, see
// CMakeLists.txt) so that an input costs its work only. Short polls stay polls.
#ifndef KORVALUNE_FUZZ_REPLAY

#include "platform/win32/win32.h"

extern "C" void __real__Z5Sleepj(DWORD milliseconds);
extern "C" void __wrap__Z5Sleepj(DWORD milliseconds) { __real__Z5Sleepj(milliseconds < 10 ? milliseconds : 0); }

#endif
