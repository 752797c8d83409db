// What the one-job bench programs share: the start-up disk scan of one image and the bytes the
// process has read.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"

namespace benchonce {

// The bytes this process has read so far, through any file (rchar of /proc/self/io).
inline uint64_t BytesRead() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return 0;
    char line[128];
    uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, io))
        if (std::sscanf(line, "rchar: %" SCNu64, &bytes) == 1) break;
    std::fclose(io);
    return bytes;
}

// The start-up disk scan of IMAGE as disk 0, as the application starts it (drive letters kept in
// IMAGE.registry, not in the user's store); the scan thread's exit code, or -1 when the shared
// buffers cannot be had.
inline int64_t ScanDiskImage(const std::string& image) {
    ::setenv("KORVALUNE_DISKS", image.c_str(), 1);
    ::setenv("KORVALUNE_REGISTRY", (image + ".registry").c_str(), 1);
    if (!InitSharedBuffers()) return -1;
    g_nScanState = 1;
    g_bScanFinished = 0;
    g_MyPartition.Init();
    CMyPartition::DetectGptSupport();
    g_MyPartition.StartDiskScan();
    WaitForSingleObject(g_hScanThread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(g_hScanThread, &code);
    CloseHandle(g_hScanThread);
    return code;
}

}  // namespace benchonce
