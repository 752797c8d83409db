// Stand-ins of the NTFS engine's three checks while the engine is not in the tree: every NTFS
// volume reads as one that cannot be mounted. Compiles to nothing once the engine's header exists.
#if !__has_include("fs/ntfs/NtfsTool.h")
#include "disk/NtfsScanHook.h"

uint64_t CNtfsTool::ReadFileSystemSize(HANDLE, int, int64_t, int64_t partitionLength, uint32_t, uint32_t,
                                       uint64_t* fsSectors) {
    *fsSectors = static_cast<uint64_t>(partitionLength);
    return static_cast<uint64_t>(partitionLength);
}

bool CNtfsTool::TestMount(HANDLE, int64_t, int64_t, uint64_t, uint32_t, uint32_t, int, uint32_t*, int64_t*,
                          int* status, int64_t) {
    *status = 2;
    return false;
}

int64_t CNtfsTool::GetMinimumSize(HANDLE, int64_t, int64_t, int64_t, uint64_t, uint32_t, uint32_t, int, uint32_t*,
                                  int64_t*, int* status, int64_t) {
    *status = 2;
    return 0;
}
#endif
