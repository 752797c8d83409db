// A stop the user asked for, taken where a job checks for it between its steps.
#pragma once

#include "base/ProcessServices.h"

// True when a stop was requested; the request and the job's running flag are then cleared.
inline bool ConsumeStopRequest() {
    if (!g_bStopRequested) return false;
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return true;
}
