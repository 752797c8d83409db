// The NTFS engine's read side: mount ($MFT, $MFTMirr, $Volume, $UpCase, $Bitmap), MFT records,
// runlists, attribute lists and attribute values of the first records, a name looked up in each
// record's $I30 index, the $LogFile restart pages, and the disk scan's checks (file-system size,
// test mount, minimum size) of CNtfsTool.
#include <algorithm>
#include <vector>

#include "disk/DiskModel.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "fuzz_image.h"

namespace {

constexpr uint64_t kRecordsToRead = 40;
constexpr int64_t kReadLimit = 256 * 1024;

void ReadAttribute(NtfsInode* ni, uint32_t type, const uint16_t* name, uint32_t nameLength, std::vector<uint8_t>& buffer) {
    NtfsAttr* na = ntfs_open_attr(ni, type, name, nameLength, 0);
    if (!na) return;
    int64_t want = std::min<int64_t>(na->dataSize, kReadLimit);
    if (want > 0) ntfs_read_attr(na, 0, want, buffer.data(), 0);
    // An unaligned range in the middle reaches the compressed and sparse paths at other offsets.
    if (na->dataSize > 4099) ntfs_read_attr(na, 4095, std::min<int64_t>(na->dataSize - 4095, 5000), buffer.data(), 0);
    ntfs_close_attr(na);
}

// Walks the record's $I30 index (root and blocks) down to where a fixed name would stand.
void LookUpName(NtfsInode* ni) {
    uint8_t key[0x42 + 10] = {};
    key[0x40] = 5;
    const char name[] = "m.txt";
    for (int i = 0; i < 5; ++i) key[0x42 + 2 * i] = static_cast<uint8_t>(name[i]);
    NtfsIndexContext* ictx = ntfs_get_index_ctx(ni, NTFS_I30, 4);
    if (!ictx) return;
    ntfs_lookup_index_entry(key, sizeof(key), ictx, 0);
    ntfs_put_index_ctx(ictx, 0);
}

void ReadRecords(NtfsVolumeRecord* vol) {
    // One buffer for every input: a fresh one would cost its page faults on each run.
    static std::vector<uint8_t> buffer(kReadLimit + 8192);
    const uint16_t streamName[] = {'s', '7', 0};
    for (uint64_t ref = 0; ref < kRecordsToRead; ++ref) {
        NtfsInode* ni = ntfs_open_inode(vol, ref, 0);
        if (!ni) continue;
        for (uint32_t type : {AT_STANDARD_INFORMATION, AT_ATTRIBUTE_LIST, AT_FILE_NAME, AT_DATA, AT_INDEX_ROOT,
                              AT_INDEX_ALLOCATION, AT_BITMAP})
            ReadAttribute(ni, type, nullptr, 0, buffer);
        ReadAttribute(ni, AT_DATA, streamName, 2, buffer);
        LookUpName(ni);
        ntfs_close_inode(ni, 0);
    }
}

void RunDiskScanChecks(HANDLE disk, const fuzzimage::Image& image) {
    const int64_t sectors = static_cast<int64_t>(image.sizeBytes / image.sectorSize);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, image.sectorSize, static_cast<uint64_t>(sectors)};
    std::vector<uint8_t> boot(image.sectorSize);
    DWORD got = 0;
    SetFilePointer(disk, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(disk, boot.data(), image.sectorSize, &got, nullptr) || got < 512) return;
    uint32_t spc = boot[13] ? boot[13] : 8;
    CNtfsTool tool;
    uint64_t fsSectors = 0;
    uint64_t used = tool.ReadFileSystemSize(disk, 0, 0, sectors, spc, image.sectorSize, &fsSectors);
    int status = 0;
    tool.TestMount(disk, sectors, sectors, 0, spc, image.sectorSize, 1, nullptr, nullptr, &status, 0);
    uint64_t minimum = 0;
    int64_t outSize = 0;
    status = 0;
    tool.GetMinimumSize(disk, sectors, sectors, sectors, used / spc, spc, image.sectorSize, 1, &minimum, &outSize,
                        &status, 0);
}

}  // namespace

KORVALUNE_FUZZ_TARGET(ntfs) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();

    HANDLE disk = fuzzimage::OpenDisk0();
    if (disk == INVALID_HANDLE_VALUE) return 0;
    if (NtfsVolumeRecord* vol = ntfs_mount_volume(disk, 0)) {
        ntfs_count_free_clusters(vol, 0);
        ReadRecords(vol);
        ntfs_check_logfile_of_volume(vol, 0);
        ntfs_unmount_volume(vol, 0);
    }
    if (image.targetBits & 1) RunDiskScanChecks(disk, image);
    CloseHandle(disk);
    return 0;
}
