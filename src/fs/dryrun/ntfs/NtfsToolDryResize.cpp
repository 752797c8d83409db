/*
 * Enters the engine's used-size measurement and its name conversion, each under a WriteFreeScope.
 */
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/dryrun/ntfs/WriteFreeScope.h"

uint64_t CNtfsToolDry::ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset,
                                          int64_t partitionLength, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                                          uint64_t* fsSectors) {
    WriteFreeScope scope;
    return CNtfsTool::ReadFileSystemSize(disk, diskNumber, partitionOffset, partitionLength, sectorsPerCluster,
                                         bytesPerSector, fsSectors);
}

// The engine calls this ConvertToUnicode. A converted name handed out through `out` is released
// with FreeUnicodeName, which keeps the shared empty name.
int CNtfsToolDry::ConvertToUnicodeAlloc(const char* text, uint16_t** out) {
    WriteFreeScope scope;
    return CNtfsTool::ConvertToUnicode(text, out);
}
