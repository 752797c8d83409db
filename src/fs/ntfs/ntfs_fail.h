// The engine's one way to fail: report the reason (when there is one) and set the error number.
#pragma once

#include <cstdint>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

namespace ntfs_write {

inline int Fail(int32_t error, const char* message = nullptr) {
    if (message) ReportEngineMessage("%s", message);
    ntfs_error_code = error;
    return -1;
}

// A test's way to make a step fail that no disk fault reaches (a lookup in records already in
// memory): the probe is asked with the step's name and answers true to fail it. Null, and so never
// asked, outside the tests.
using FaultProbe = bool (*)(const char* step);
inline FaultProbe g_faultProbe = nullptr;

inline bool FaultInjected(const char* step) { return g_faultProbe && g_faultProbe(step); }

}  // namespace ntfs_write
