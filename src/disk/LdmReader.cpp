/*
 * Connects the slot-based disk model to the LDM readers in namespace ldm. The ldm_ functions turn
 * a handle, a slot and a sector size into a DiskView and pass their arguments on; the two header
 * readers first ask the system for the partition-table facts that the header check needs.
 * ReadAllLdmDatabases goes through the slots, has RecordDatabasePosition read the header of a
 * dynamic disk, and leaves start and size in two global tables. g_DiskStyle and g_DiskGeometry
 * must be filled beforehand, since they decide which slots are read, by which reader and within
 * what bounds.
 */
#include "disk/LdmReader.h"

#include <cstdio>
#include <cstring>

#include "util/LetterCase.h"
#include "disk/LdmDatabase.h"
#include "disk/LdmLayout.h"
#include "base/ProcessServices.h"
#include "base/DiskPath.h"
#include "base/StopRequest.h"

uint64_t g_LdmDatabaseStart[kDiskSlots];
uint64_t g_LdmDatabaseSize[kDiskSlots];

ldm::DiskView SlotDiskView(HANDLE disk, int slot, uint32_t bytesPerSector) {
    return {disk, bytesPerSector, slot >= 0 && slot < kDiskSlots ? g_DiskGeometry[slot].totalSectors : 0};
}

namespace {

ldm::PrivateHeaderOutputs OutputsOf(uint64_t* logicalDiskStart, uint64_t* logicalDiskSize, uint64_t* databaseStart,
                                    uint64_t* databaseSize, uint64_t* reserved1, uint64_t* reserved2, char* diskId,
                                    char* hostId, char* diskGroupId, char* diskGroupName) {
    // Filled by position, so the order must follow the members of PrivateHeaderOutputs. Six
    // pointers share one type and four another, so the compiler would accept a swapped pair.
    return {logicalDiskStart, logicalDiskSize, databaseStart, databaseSize, reserved1, reserved2,
            diskId,           hostId,          diskGroupId,   diskGroupName};
}

void ShowDiskError(int slot) {
    char text[64];
    std::snprintf(text, sizeof text, "Get LDM struct of disk %d error.", slot);
    ShowMessage(text);
}

}  // namespace

int ldm_read_privhead_mbr(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t diskSize, uint8_t messages,
                          uint64_t* logicalDiskStart, uint64_t* logicalDiskSize, uint64_t* databaseStart,
                          uint64_t* databaseSize, uint64_t* reserved1, uint64_t* reserved2, char* diskId,
                          char* hostId, char* diskGroupId, char* diskGroupName) {
    std::optional<uint64_t> firstStart;
    // With an unusable sector size the layout is not queried and firstStart stays empty, which the
    // header check sees just as it sees a failed query.
    if (IsUsableSectorSize(bytesPerSector)) firstStart = ldm::QueryFirstPartitionStart(disk, bytesPerSector);
    return ldm::CheckPrivateHeaderMbr(SlotDiskView(disk, slot, bytesPerSector), diskSize, messages != 0, firstStart,
                                      OutputsOf(logicalDiskStart, logicalDiskSize, databaseStart, databaseSize,
                                                reserved1, reserved2, diskId, hostId, diskGroupId, diskGroupName));
}

int ldm_read_privhead_gpt(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t diskSize, uint8_t messages,
                          uint64_t* logicalDiskStart, uint64_t* logicalDiskSize, uint64_t* databaseStart,
                          uint64_t* databaseSize, uint64_t* reserved1, uint64_t* reserved2, char* diskId,
                          char* hostId, char* diskGroupId, char* diskGroupName) {
    std::optional<std::vector<ldm::GptLdmEntry>> entries;
    if (IsUsableSectorSize(bytesPerSector)) entries = ldm::QueryGptLdmEntries(disk, bytesPerSector);
    return ldm::CheckPrivateHeaderGpt(SlotDiskView(disk, slot, bytesPerSector), diskSize, messages != 0, entries,
                                      OutputsOf(logicalDiskStart, logicalDiskSize, databaseStart, databaseSize,
                                                reserved1, reserved2, diskId, hostId, diskGroupId, diskGroupName));
}

int ldm_find_disk_record(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t databaseStart,
                         uint64_t databaseSize, const char* diskId, uint64_t* objectId) {
    return ldm::FindDiskRecord(SlotDiskView(disk, slot, bytesPerSector), databaseStart, databaseSize, diskId, objectId);
}

int ldm_find_component(HANDLE disk, int slot, uint64_t databaseStart, uint64_t databaseSize, uint64_t plexId,
                       uint32_t bytesPerSector, int* plexType, uint64_t* volumeId, uint8_t* found) {
    return ldm::FindPlexRecord(SlotDiskView(disk, slot, bytesPerSector), databaseStart, databaseSize, plexId, plexType,
                               volumeId, found);
}

int ldm_get_volume_letter(HANDLE disk, int slot, uint64_t volumeId, uint64_t databaseStart,
                          uint64_t databaseSize, uint32_t bytesPerSector, char* letter) {
    return ldm::FindVolumeLetter(SlotDiskView(disk, slot, bytesPerSector), volumeId, databaseStart, databaseSize,
                                 letter);
}

namespace {

// Reads one dynamic disk's database position into the tables; false after its message.
bool RecordDatabasePosition(int slot) {
    const DiskGeometryEntry& geometry = g_DiskGeometry[slot];
    HANDLE disk = OpenPhysicalDrive(slot);
    if (disk == INVALID_HANDLE_VALUE) {
        ShowMessage("Open device failed.");
        return false;
    }
    uint64_t logicalStart = 0, logicalSize = 0, start = 0, size = 0, reserved1 = 0, reserved2 = 0;
    char diskId[64] = {}, hostId[64] = {}, groupId[64] = {}, groupName[32] = {};
    // The two readers share one signature, so a single call serves both. Any style other than
    // dynamic MBR goes to the GPT reader, which relies on the caller having let only dynamic
    // styles through.
    auto reader = g_DiskStyle[slot] == kStyleDynamicMbr ? ldm_read_privhead_mbr : ldm_read_privhead_gpt;
    int ok = reader(disk, slot, geometry.bytesPerSector, geometry.totalSectors, 1, &logicalStart, &logicalSize,
                    &start, &size, &reserved1, &reserved2, diskId, hostId, groupId, groupName);
    bool fits = false;
    if (ok) {
        g_LdmDatabaseStart[slot] = start;
        g_LdmDatabaseSize[slot] = size;
        uint64_t total = geometry.totalSectors;
        // Written without start + size, which could wrap in 64 bits; start <= total comes first so
        // that total - start cannot wrap either. With a total of 1,000, start 900 and size 200
        // fail because only 100 sectors remain.
        fits = start <= total && size <= total && size <= total - start;
    }
    if (!fits) ShowDiskError(slot);
    CloseHandle(disk);
    return fits;
}

}  // namespace

int ReadAllLdmDatabases() {
    // Cleared first, so a slot that is skipped, or not reached after a stop or a failure, reads as
    // 0 and not as a position from an earlier run.
    std::memset(g_LdmDatabaseStart, 0, sizeof g_LdmDatabaseStart);
    std::memset(g_LdmDatabaseSize, 0, sizeof g_LdmDatabaseSize);
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (ConsumeStopRequest()) return 0;
        int style = g_DiskStyle[slot];
        if (!IsDynamicStyle(style)) continue;
        // A dynamic disk without a usable sector size is passed over and does not count as a
        // failure, so the result can still be 1.
        if (!IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector)) continue;
        if (!RecordDatabasePosition(slot)) return 0;
    }
    return 1;
}

int CompareNoCaseN(const char* a, const char* b, int n) {
    // The sign is tested before the cast, because a negative n would become a huge size_t.
    return n > 0 && EqualNoCase(a, b, static_cast<size_t>(n)) ? 1 : 0;
}
