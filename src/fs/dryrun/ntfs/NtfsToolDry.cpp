/*
 * Runs the engine's two raw sector transfers with a WriteFreeScope alive for the whole call and
 * hands back their results unchanged.
 */
#include "fs/dryrun/ntfs/NtfsToolDry.h"

#include "fs/dryrun/ntfs/WriteFreeScope.h"

uint32_t CNtfsToolDry::ReadRawBySectors(HANDLE disk, int64_t position, void* buffer, int64_t length) {
    WriteFreeScope scope;
    return CNtfsTool::ReadRawBySectors(disk, position, buffer, length);
}

uint32_t CNtfsToolDry::WriteRawBySectors(HANDLE disk, int64_t position, const void* data, int64_t length) {
    WriteFreeScope scope;
    return CNtfsTool::WriteRawBySectors(disk, position, data, length);
}
