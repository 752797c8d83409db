// The write side's one way to fail: report the reason (when there is one) and set the error number.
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

}  // namespace ntfs_write
