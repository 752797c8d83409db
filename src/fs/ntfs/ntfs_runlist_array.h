// Runlist arrays of the NTFS engine: allocated with ntfs_malloc in whole steps of 4,096 bytes, so
// that most growth fits in the array already there.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "fs/ntfs/NtfsEngine.h"

namespace ntfs_runlist_array {

constexpr size_t kStepBytes = 4096;

// The bytes an array of count elements takes.
inline size_t BytesFor(size_t count) {
    return DivRoundUp(count * sizeof(RunlistElement), kStepBytes) * kStepBytes;
}

// A new array holding runs (their terminator included); null when memory runs out.
inline RunlistElement* NewArray(const std::vector<RunlistElement>& runs) {
    auto* rl = static_cast<RunlistElement*>(ntfs_malloc(BytesFor(runs.size())));
    if (rl) std::memcpy(rl, runs.data(), runs.size() * sizeof(RunlistElement));
    return rl;
}

}  // namespace ntfs_runlist_array
