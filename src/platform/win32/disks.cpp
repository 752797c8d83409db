// The configured disks: KORVALUNE_DISKS entries PATH[@OPTIONS] separated by ':', OPTIONS a comma
// list of a bytes-per-sector number, "ro", and "failread=S[-E]" / "failwrite=S[-E]" sector ranges
// whose transfers fail ("failrewrite=S[-E]": whose writes fail after the first; "shortread=S[-E]":
// where reads stop short). Unset: the whole-disk block devices of /sys/block.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// Caps the list, so disk numbers run from 0 to 63 at most; entries beyond that are dropped without
// an error.
constexpr int kMaxDisks = 64;

// Asks the kernel for the logical sector size and falls back to 512 when the device can't be
// opened or the query fails, so the result is never 0.
uint32_t BlockDeviceSectorSize(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 512;
    int size = 0;
    if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) size = 512;
    ::close(fd);
    return static_cast<uint32_t>(size);
}

// stat follows symbolic links, so a link to a block device counts as one. A path that doesn't
// exist gives false and is later handled like an image file.
bool IsBlockDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// "S" or "S-E", decimal sector numbers; false for anything else.
bool ParseSectorRange(const std::string& text, SectorRange* range) {
    // Without a dash the one number serves as both ends: "8" becomes 8-8. "8-", "-8" and "1-2-3"
    // fail the digit test, and "9-8" fails the order test at the end, by which time the range is
    // already filled in, so use it only on true.
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash), last = dash == std::string::npos ? first : text.substr(dash + 1);
    auto digits = [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); };
    if (!digits(first) || !digits(last)) return false;
    range->first = std::strtoull(first.c_str(), nullptr, 10);
    range->last = std::strtoull(last.c_str(), nullptr, 10);
    return range->first <= range->last;
}

// Turns one entry into a disk: "/tmp/d.img@4096,ro,failread=8-15" gives that path, 4096-byte
// sectors, a read-only medium and failing reads on sectors 8 to 15. Options it doesn't recognise,
// and ranges that don't parse, are skipped silently.
DiskConfig ParseEntry(const std::string& entry) {
    DiskConfig disk{};
    // The last '@' starts the options, so a path that itself contains '@' needs a closing '@'
    // after it.
    auto at = entry.rfind('@');
    disk.path = at == std::string::npos ? entry : entry.substr(0, at);
    disk.blockDevice = IsBlockDevice(disk.path);
    disk.bytesPerSector = 0;
    bool sectorGiven = false;  // an explicit 0 is kept: such a disk is listed but not used
    if (at != std::string::npos) {
        std::string options = entry.substr(at + 1);
        size_t start = 0;
        while (start <= options.size()) {
            size_t comma = options.find(',', start);
            std::string option = options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            SectorRange range{};
            if (option == "ro") {
                disk.readOnly = true;
            } else if (option.rfind("failread=", 0) == 0 && ParseSectorRange(option.substr(9), &range)) {
                disk.failingReads.push_back(range);
            } else if (option.rfind("failwrite=", 0) == 0 && ParseSectorRange(option.substr(10), &range)) {
                disk.failingWrites.push_back(range);
            } else if (option.rfind("shortread=", 0) == 0 && ParseSectorRange(option.substr(10), &range)) {
                disk.shortReads.push_back(range);
            } else if (option.rfind("failrewrite=", 0) == 0 && ParseSectorRange(option.substr(12), &range)) {
                disk.failingRewrites.push_back(range);
                // Made once per disk, however many such ranges it has. Copies of the DiskConfig
                // share this object through the pointer, so a first write through one handle
                // counts for the others.
                if (!disk.rewritten) disk.rewritten = std::make_shared<DiskConfig::WrittenSectors>();
            } else if (!option.empty() && std::all_of(option.begin(), option.end(), ::isdigit)) {
                disk.bytesPerSector = static_cast<uint32_t>(std::strtoul(option.c_str(), nullptr, 10));
                sectorGiven = true;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // Asked only when the entry names no size, so a number in the options overrides what a real
    // device reports.
    if (!sectorGiven)
        disk.bytesPerSector = disk.blockDevice ? BlockDeviceSectorSize(disk.path) : 512;
    return disk;
}

std::vector<DiskConfig> ReadConfiguration() {
    std::vector<DiskConfig> disks;
    const char* value = std::getenv("KORVALUNE_DISKS");
    // A variable that is set but empty gives no disks at all; the /sys/block search runs only when
    // it is unset.
    if (value) {
        std::string list = value;
        size_t start = 0;
        while (start < list.size() && disks.size() < kMaxDisks) {
            size_t colon = list.find(':', start);
            std::string entry = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An entry's place in this list is its disk number. Empty entries take none: "a::b"
            // makes a disk 0 and b disk 1.
            if (!entry.empty()) disks.push_back(ParseEntry(entry));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        return disks;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/block")) {
        while (auto* ent = ::readdir(dir)) {
            std::string name = ent->d_name;
            if (win32::IsWholeDiskName(name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir returns names in no fixed order, so sorting keeps the numbering repeatable. The
    // order is by text: sda, sdaa, sdb.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (disks.size() >= kMaxDisks) break;
        disks.push_back(ParseEntry("/dev/" + name));
    }
    return disks;
}

// Guards the pointer below, not the vector's contents, which don't change once built.
std::mutex g_configMutex;
std::vector<DiskConfig>* g_config = nullptr;

}  // namespace

// Reads the configuration on the first call and keeps it, so later changes to the environment have
// no effect until ResetLayer. The reference stays valid only until then.
const std::vector<DiskConfig>& ConfiguredDisks() {
    std::lock_guard lock(g_configMutex);
    if (!g_config) g_config = new std::vector<DiskConfig>(ReadConfiguration());
    return *g_config;
}

bool TouchesFailingSector(const DiskConfig& disk, const std::vector<SectorRange>& ranges, uint64_t offset,
                          uint64_t count) {
    return FirstFailingSector(disk, ranges, offset, count) != UINT64_MAX;
}

// Gives the lowest sector of the transfer that lies in a range, or UINT64_MAX when none does.
// Ranges may overlap and come in any order. With 512-byte sectors, offset 1024 and count 1024
// cover sectors 2 and 3; a range 3-10 gives 3, and a range 0-10 gives 2, because the result is
// clipped to the transfer's start.
uint64_t FirstFailingSector(const DiskConfig& disk, const std::vector<SectorRange>& ranges, uint64_t offset,
                            uint64_t count) {
    uint64_t found = UINT64_MAX;
    // The zero checks also protect the arithmetic below: a zero count would wrap "count - 1", and
    // a zero sector size would divide by zero.
    if (ranges.empty() || count == 0 || disk.bytesPerSector == 0) return found;
    const uint64_t first = offset / disk.bytesPerSector, last = (offset + count - 1) / disk.bytesPerSector;
    for (const SectorRange& range : ranges)
        if (range.first <= last && first <= range.last) found = std::min(found, std::max(range.first, first));
    return found;
}

// Sectors of the failrewrite ranges that have been written once, shared by the handles on the disk
// and therefore locked.
struct DiskConfig::WrittenSectors {
    std::mutex mutex;
    std::set<uint64_t> sectors;
};

// This check has a side effect: it records first writes to failrewrite sectors. Call it once per
// write, since a second call for the same sectors reports failure.
bool WriteFailsOnMedium(const DiskConfig& disk, uint64_t offset, uint64_t count) {
    if (TouchesFailingSector(disk, disk.failingWrites, offset, count)) return true;
    if (!disk.rewritten || !TouchesFailingSector(disk, disk.failingRewrites, offset, count)) return false;
    const uint64_t first = offset / disk.bytesPerSector, last = (offset + count - 1) / disk.bytesPerSector;
    // Only sectors inside a failrewrite range are remembered, so the set stays as small as those
    // ranges allow.
    std::vector<uint64_t> touched;
    for (const SectorRange& range : disk.failingRewrites)
        for (uint64_t s = std::max(first, range.first); s <= std::min(last, range.last); ++s) touched.push_back(s);
    // Lookup and insert share one lock, so of two threads writing the same sector only one counts
    // as first. If one touched sector was written before, the whole write fails and none of its
    // other sectors is recorded.
    std::lock_guard lock(disk.rewritten->mutex);
    for (uint64_t s : touched)
        if (disk.rewritten->sectors.count(s)) return true;
    disk.rewritten->sectors.insert(touched.begin(), touched.end());
    return false;
}

// Opens the medium at each call, so an image file that has grown shows its new size. An unknown
// disk number or a failed open gives 0.
uint64_t DiskSizeBytes(int disk) {
    const auto& disks = ConfiguredDisks();
    if (disk < 0 || disk >= static_cast<int>(disks.size())) return 0;
    const auto& config = disks[static_cast<size_t>(disk)];
    int fd = ::open(config.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t size = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            // fstat reports no usable size for a block device, so the kernel is asked for it.
            if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        } else {
            size = static_cast<uint64_t>(st.st_size);
        }
    }
    ::close(fd);
    return size;
}

// Callers must pass a saved errno, as calls in between may change it. Codes without a case of
// their own become ERROR_IO_DEVICE.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM: return ERROR_NOT_READY;
        case EIO:
        default: return ERROR_IO_DEVICE;
    }
}

}  // namespace win32::layer

namespace win32 {

// Drops the cached disks so that the next ConfiguredDisks call reads the environment again. No
// reference from an earlier call may be used afterwards.
void ResetLayer() {
    {
        std::lock_guard lock(layer::g_configMutex);
        delete layer::g_config;
        layer::g_config = nullptr;
    }
    layer::ResetVolumes();
    layer::ResetRegistry();
}

bool IsWholeDiskName(const std::string& name) {
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("nvme")) {
        // nvme0n1 is a disk, nvme0n1p1 a partition
        auto n = name.find('n', 4);
        // The search starts at 4 to skip the 'n' of "nvme" itself. A name such as "nvme0", with no
        // second 'n', is no disk.
        return n != std::string::npos && name.find('p', n) == std::string::npos;
    }
    // Partitions such as mmcblk0p1 and the special areas mmcblk0boot0 and mmcblk0rpmb are left
    // out.
    if (starts("mmcblk")) return name.find('p') == std::string::npos && name.find("boot") == std::string::npos &&
                                 name.find("rpmb") == std::string::npos;
    for (const char* prefix : {"sd", "vd", "xvd", "hd"}) {
        if (starts(prefix)) {
            std::string rest = name.substr(std::string(prefix).size());
            // Letters alone mean a whole disk: "sda" and "sdaa" pass, "sda1" and a bare "sd"
            // don't.
            return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        }
    }
    return false;
}

}  // namespace win32
