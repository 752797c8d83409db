// The run-time library's rand and srand, with the state per thread as that library keeps it.
#include "platform/win32/win32.h"

namespace {
thread_local uint32_t g_state = 1;
}  // namespace

int crt_rand() {
    g_state = g_state * 214013u + 2531011u;
    return int((g_state >> 16) & 0x7FFFu);
}

void crt_srand(unsigned int seed) { g_state = seed; }
