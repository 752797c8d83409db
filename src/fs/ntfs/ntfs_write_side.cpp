// The write side of the engine (inode write-back, multi-sector block writes) is not part of this
// build. Read paths name these functions only for inodes they changed, which they never do; should
// one be reached anyway it fails loudly instead of pretending the data reached the disk.
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

namespace {

void RefuseWrite(const char* function) {
    ReportEngineMessage("%s: writing to an NTFS volume is not supported by this build.\n", function);
    ntfs_error_code = NTFS_ENOTSUP;
}

}  // namespace

int ntfs_sync_inode(NtfsInode* ni, int64_t) {
    if (!ni) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    RefuseWrite("ntfs_sync_inode");
    return -1;
}

int64_t ntfs_write_mst_blocks(NtfsAttr*, int64_t, int64_t, uint32_t, void*, int64_t) {
    RefuseWrite("ntfs_write_mst_blocks");
    return -1;
}
