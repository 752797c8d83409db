// What the NTFS engine shows besides its error numbers: the step line of the progress window, and
// refusals that report their reason and answer 0.
#pragma once

#include <cstdio>

#include "base/ProcessServices.h"

namespace ntfs_report {

inline void SetStepText(const char* text) {
    if (g_pszStepStatus) std::snprintf(g_pszStepStatus, kSharedBufferSize, "%s", text);
}

inline int Refuse(const char* message) {
    if (message) ReportEngineMessage("%s", message);
    return 0;
}

}  // namespace ntfs_report
