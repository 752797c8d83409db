// Runlists written as tables in the write-free engine's tests: a table given to the engine as its
// own array (ending in the zero-length terminator the table carries), read back, and printed.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fs/dryrun/ntfs/NtfsEngineDry.h"

using RunTable = std::vector<runlistx>;

inline runlistx* ToRunArray(const RunTable& runs) {
    runlistx* rl = ntfs_rl_resize_array_dry(nullptr, 0, static_cast<int>(runs.size()));
    std::memcpy(rl, runs.data(), runs.size() * sizeof(runlistx));
    return rl;
}

inline RunTable FromRunArray(const runlistx* rl) {
    RunTable runs;
    for (int i = 0;; ++i) {
        runs.push_back(rl[i]);
        if (rl[i].length == 0) return runs;
    }
}

inline std::string RunTableText(const RunTable& runs) {
    std::string text;
    for (const runlistx& r : runs)
        text += "{" + std::to_string(r.vcn) + "," + std::to_string(r.lcn) + "," + std::to_string(r.length) + "}";
    return text;
}
