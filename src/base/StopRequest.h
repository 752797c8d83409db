// Taking a stop request between the steps of a job: the worker that sees one clears it and the
// running mark together, so the windows see the job over and the next job starts unstopped.
#pragma once

#include "base/ProcessServices.h"

// True when a stop was asked for (both flags then cleared); false, nothing touched, otherwise.
inline bool ConsumeStopRequest() {
    if (!g_bStopRequested) return false;
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return true;
}
