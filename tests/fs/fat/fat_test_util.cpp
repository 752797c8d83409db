/*
 * Builds FAT16 and FAT32 volumes byte by byte, opens disk images as a raw disk for the engine, and
 * turns the output of outside tools into numbers and maps a test can compare. A spec function
 * fixes the geometry, BuildVolumeHead lays out the metadata from it, and WriteVolume stores that
 * in a sparse file. RawDisk configures an image as disk 0, and the regions it hands out point back
 * into it, so it must outlive them. The engine log is global, so messages of an earlier step stay
 * in it until ClearEngineLog runs.
 */
#include "fat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "fs/fat/FatEngine.h"

using namespace testsupport;

namespace fattest {

namespace {

// FAT size and cluster count depend on each other, so the size is approached in passes. The first
// pass ignores the FATs' own space and comes out too large. For a FAT16 of 40,000 sectors,
// dataSpace is 39,967 and the passes give 157, 155, 155, 155.
uint32_t FatSectorsFor(int64_t dataSpace, int entryWidth, int bytesPerSector, int fatCount, int clusterSectors) {
    int64_t fat = 0;
    for (int i = 0; i < 4; ++i) {
        int64_t clusters = (dataSpace - fatCount * fat) / clusterSectors;
        // The 2 stands for the reserved entries 0 and 1; adding bytesPerSector - 1 rounds up to
        // whole sectors.
        fat = ((clusters + 2) * entryWidth + bytesPerSector - 1) / bytesPerSector;
    }
    return static_cast<uint32_t>(fat);
}

// Writes only within the first 512 bytes, whatever the sector size, so BuildVolumeHead can make
// the backup with a 512-byte copy.
void PutBootSector(std::vector<uint8_t>& head, const VolumeSpec& spec) {
    uint8_t* boot = head.data();
    boot[0] = 0xEB;
    boot[1] = 0x58;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "TESTFAT ", 8);
    fat_put16(boot, 11, spec.bytesPerSector);
    fat_put8(boot, 13, spec.sectorsPerCluster);
    fat_put16(boot, 14, spec.reserved);
    fat_put8(boot, 16, spec.fatCount);
    fat_put16(boot, 17, spec.rootEntries);
    fat_put16(boot, 19, spec.total16);
    fat_put8(boot, 21, spec.media);
    fat_put16(boot, 24, 63);
    fat_put16(boot, 26, 255);
    fat_put32(boot, 32, spec.total32);
    // The two types share the layout up to offset 35 and differ after it. On FAT32 the 16-bit FAT
    // size at offset 22 stays zero and the 32-bit one at 36 counts.
    if (spec.fat32) {
        fat_put32(boot, 36, spec.fatSectors);
        // Root directory in cluster 2, FSInfo in sector 1, boot backup in sector 6:
        // BuildVolumeHead places its data to match, so change both together.
        fat_put32(boot, 44, 2);
        fat_put16(boot, 48, 1);
        fat_put16(boot, 50, 6);
        fat_put8(boot, 66, 0x29);
        fat_put32(boot, 67, 0x12345678);
        // An 11-byte label padded with a space, then the 8-byte type text, copied without the
        // terminating zero.
        std::memcpy(boot + 71, "TESTVOLUME FAT32   ", 19);
    } else {
        fat_put16(boot, 22, static_cast<uint16_t>(spec.fatSectors));
        fat_put8(boot, 38, 0x29);
        fat_put32(boot, 39, 0x12345678);
        std::memcpy(boot + 43, "TESTVOLUME FAT16   ", 19);
    }
    fat_put16(boot, 510, 0xAA55);
}

void PutInfoSector(uint8_t* info, uint32_t freeCount) {
    fat_put32(info, 0, 0x41615252);
    fat_put32(info, 484, 0x61417272);
    // The count is stored as given and never checked against the FAT; 0xFFFFFFFF means unknown.
    fat_put32(info, 488, freeCount);
    fat_put32(info, 492, 2);
    fat_put16(info, 510, 0xAA55);
}

}  // namespace

VolumeSpec Fat16Spec(uint32_t totalSectors) {
    VolumeSpec spec;
    // Only one of the two totals is set. 65,535 still fits the 16-bit field; from 65,536 on that
    // field stays zero and the 32-bit one holds the total.
    if (totalSectors <= 65535) spec.total16 = static_cast<uint16_t>(totalSectors);
    else spec.total32 = totalSectors;
    // Takes off 1 reserved sector and 32 root directory sectors (512 entries of 32 bytes). The FAT
    // is sized for 1-sector clusters and does not follow later changes to the spec.
    spec.fatSectors = FatSectorsFor(totalSectors - 1 - 32, 2, 512, 2, 1);
    return spec;
}

VolumeSpec Fat32Spec(uint32_t totalSectors) {
    VolumeSpec spec;
    spec.fat32 = true;
    spec.reserved = 32;
    spec.rootEntries = 0;
    spec.total32 = totalSectors;
    spec.fatSectors = FatSectorsFor(totalSectors - 32, 4, 512, 2, 1);
    // A fixed figure, not derived from the volume's size, so it need not agree with a count of the
    // FAT's free entries.
    spec.infoFreeCount = 0x1234;
    return spec;
}

// Starts from the 1-sector-cluster spec, then sizes the FAT again, since clusters of 8 sectors
// need far fewer entries. For 600,000 sectors the passes settle on 585, rounded up to 588; the
// data then starts at 32 + 2 * 588 = 1,208, a multiple of 8.
VolumeSpec Fat32SpecFor4kDisk(uint32_t totalSectors) {
    VolumeSpec spec = Fat32Spec(totalSectors);
    spec.sectorsPerCluster = 8;
    // 32 reserved sectors and two FATs of a multiple of 4 sectors end on a 4,096-byte boundary.
    spec.fatSectors = (FatSectorsFor(totalSectors - 32, 4, 512, 2, 8) + 3) / 4 * 4;
    return spec;
}

std::vector<uint8_t> BuildVolumeHead(const VolumeSpec& spec) {
    int64_t bps = spec.bytesPerSector;
    int64_t rootSectors = spec.rootEntries * 32 / bps;
    // One cluster beyond the metadata is included. On FAT32 it is cluster 2, the root directory,
    // and its zero bytes make that directory empty.
    int64_t sectors = spec.reserved + int64_t{spec.fatCount} * spec.fatSectors + rootSectors + spec.sectorsPerCluster;
    std::vector<uint8_t> head(static_cast<size_t>(sectors * bps), 0);
    PutBootSector(head, spec);
    if (spec.fat32) {
        PutInfoSector(head.data() + bps, spec.infoFreeCount);
        // The backup copies the finished boot sector, so PutBootSector has to run first. With the
        // second FSInfo in sector 7, a FAT32 spec needs at least 8 reserved sectors.
        std::memcpy(head.data() + 6 * bps, head.data(), 512);
        PutInfoSector(head.data() + 7 * bps, spec.infoFreeCount);
    }
    for (int copy = 0; copy < spec.fatCount; ++copy) {
        uint8_t* fat = head.data() + (spec.reserved + copy * int64_t{spec.fatSectors}) * bps;
        if (spec.fat32) {
            // Entry 0 carries the media byte in its low bits: 0xF8 gives 0x0FFFFFF8.
            fat_put32(fat, 0, 0x0FFFFF00u | spec.media);
            fat_put32(fat, 4, 0x0FFFFFFF);
            // Ends the chain of cluster 2, the one-cluster root directory. FAT16 has no such entry
            // because its root lies outside the clusters.
            fat_put32(fat, 8, 0x0FFFFFFF);
        } else {
            fat_put16(fat, 0, 0xFF00u | spec.media);
            fat_put16(fat, 2, 0xFFFF);
        }
    }
    return head;
}

std::vector<uint8_t> ReadBytes(const std::string& image, int64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        // A short read, such as a range that runs past the end of the image, discards the whole
        // buffer instead of returning part of it.
        if (::pread(fd, bytes.data(), length, offset) != static_cast<ssize_t>(length)) bytes.clear();
        ::close(fd);
    }
    return bytes;
}

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
    // Opened without O_CREAT or O_TRUNC, so a missing file is an error and the bytes around the
    // patch stay as they are.
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    ::close(fd);
    if (put != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot patch " + path);
}

std::string WriteVolume(const TempDir& dir, const VolumeSpec& spec, const std::string& name) {
    std::string path = dir / name;
    int64_t total = spec.total16 ? spec.total16 : spec.total32;
    // imageSectors lets the file be longer or shorter than the total its boot sector states.
    int64_t sectors = spec.imageSectors ? spec.imageSectors : total;
    WriteWholeFile(path, BuildVolumeHead(spec));
    // Sets the final length after the head is written; the added range is a hole that reads as
    // zeros, which the FATs show as free clusters.
    if (::truncate(path.c_str(), sectors * spec.bytesPerSector) != 0) throw std::runtime_error("truncate");
    return path;
}

RawDisk::RawDisk(const std::string& image, int sectorSize, const std::string& options) {
    // Gives an entry such as "vol.img@512,failread=5-9"; the disk has to be configured before
    // CreateFileA can open it by its device name.
    std::string entry = image + "@" + std::to_string(sectorSize) + (options.empty() ? "" : "," + options);
    disks_ = std::make_unique<ScopedDisks>(entry);
    handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open disk " + image);
    struct stat st {};
    ::stat(image.c_str(), &st);
    device_.diskHandle = handle_;
    std::strcpy(device_.name, "\\\\.\\PHYSICALDRIVE0");
    device_.bytesPerSector = sectorSize;
    // The length is in sectors of this disk, and a partial sector at the end of the image is
    // dropped.
    device_.length = st.st_size / sectorSize;
    device_.heads = 255;
    device_.sectorsPerTrack = 63;
}

RawDisk::~RawDisk() {
    // The handle is closed here, before the member disks_ is destroyed and takes the disk
    // configuration with it.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

FatRegion RawDisk::Region(int64_t start, int64_t length) {
    // Any negative length means up to the end of the disk. The region's last field is inclusive:
    // start 2048 with length 100 ends at 2147. Nothing checks the range against the disk.
    if (length < 0) length = device_.length - start;
    return FatRegion{&device_, handle_, start, length, start + length - 1};
}

Volume LoadVolume(const std::string& fixture) {
    Volume volume{fixture};
    std::ifstream info(testsupport::FixturePath(fixture + ".info"));
    // Unknown keys and lines without '=' are skipped, and keys that are absent keep the defaults
    // of Volume. A value that is not a number throws.
    for (std::string line; std::getline(info, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "sector_size") volume.sectorSize = std::stoi(value);
        if (key == "start") volume.start = std::stoll(value);
        if (key == "length") volume.length = std::stoll(value);
    }
    return volume;
}

void ClearEngineLog() {
    g_strEngineLog.Empty();
    // The error flag is reset with the text, so a later step is not judged by an earlier error.
    g_bErrorOccurred = 0;
}

std::string EngineLog() { return g_strEngineLog.Get(); }

namespace {
// The number that stands right before `after` in the text (or right after `before`), -1 if none.
int64_t NumberBefore(const std::string& text, const std::string& after) {
    // Uses the first match only. In "512 bytes per cluster" the scan steps back over the space,
    // then over the digits, and returns 512; without a digit there the result is -1.
    size_t at = text.find(after);
    if (at == std::string::npos) return -1;
    size_t end = at;
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    return begin < end ? std::stoll(text.substr(begin, end - begin)) : -1;
}

int64_t NumberAfter(const std::string& text, const std::string& before) {
    size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    // Starts behind the label and skips spaces, so "(= 128 sectors" searched with "(=" gives 128.
    at += before.size();
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end > at ? std::stoll(text.substr(at, end - at)) : -1;
}
}  // namespace

FsckFacts RunFsck(const std::string& image) {
    FsckFacts facts;
    // With -n fsck only reports and leaves the image unchanged. The searches below depend on its
    // English wording; a phrase that is not found gives -1.
    facts.output = RunCommand("fsck.fat -n -v " + ShellQuote(image) + " 2>&1", &facts.status);
    const std::string& o = facts.output;
    facts.bytesPerSector = NumberBefore(o, "bytes per logical sector");
    facts.clusterBytes = NumberBefore(o, "bytes per cluster");
    facts.reserved = NumberBefore(o, "reserved sector");
    facts.fatCount = NumberBefore(o, "FATs,");
    facts.fatSectors = NumberAfter(o, "bytes per FAT (=");
    facts.totalSectors = NumberBefore(o, "sectors total");
    facts.dataClusters = NumberBefore(o, "data clusters");
    facts.usedClusters = NumberAfter(o, " files, ");
    // The summary reads like "vol.img: 3 files, 10/500 clusters", giving 10 used and 500 in total.
    // The search for the slash starts at " files, " because the image path has slashes of its own.
    size_t slash = o.find('/', o.find(" files, "));
    facts.totalClusters = slash == std::string::npos ? -1 : NumberAfter(o.substr(slash), "/");
    return facts;
}

int64_t FatresizeMinBytes(const std::string& image) {
    std::string out = RunCommand("fatresize --info " + ShellQuote(image) + " 2>&1");
    return NumberAfter(out, "Min size:");
}

// Path -> sha256 of every live file of the manifest; folders with an empty hash.
std::map<std::string, std::string> ManifestFiles(const std::string& fixture) {
    std::map<std::string, std::string> files;
    std::ifstream manifest(FixturePath(fixture + ".manifest"));
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // The fields used are 1 (state), 2 (path) and 4 (hash). Folder rows need five fields too,
        // and getline yields no field for an empty one at the end of a row.
        if (fields.size() < 5) continue;
        if (fields[1] == "live") files[fields[2]] = fields[4];
        if (fields[1] == "live-dir") files[fields[2]] = "";
    }
    return files;
}

std::string MtoolsImage(const std::string& image, int64_t byteOffset) {
    return ShellQuote(image + "@@" + std::to_string(byteOffset));
}

// Every file and folder mtools finds at the offset, with the hash of each file's bytes.
std::map<std::string, std::string> VolumeFiles(const std::string& image, int64_t byteOffset) {
    TempDir out;
    // The output of mcopy is dropped, so a failed copy shows up only as entries missing from the
    // map.
    RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + MtoolsImage(image, byteOffset) + " '::*' " +
               ShellQuote(out.path()) + " 2>&1");
    // Folders print as path, tab, nothing. For files, sed turns sha256sum's "hash  ./path" into
    // path, tab, hash. The map therefore has the same form as that of ManifestFiles.
    std::string listing = RunCommand("cd " + ShellQuote(out.path()) +
                                     " && find . -mindepth 1 -type d -printf '%P\\t\\n' && find . -type f -exec "
                                     "sha256sum {} + | sed 's|^\\([0-9a-f]*\\)  \\./\\(.*\\)$|\\2\\t\\1|'");
    std::map<std::string, std::string> files;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) files[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return files;
}

// fsck.fat -n of the volume at start..start+length-1, copied out of the disk image; *quiet gets
// the output of the run without -v.
FsckFacts FsckAt(const std::string& image, int sectorSize, int64_t start, int64_t length, std::string* quiet) {
    TempDir dir;
    std::string volume = dir / "vol.img";
    // Sectors become byte offsets here. A failed copy marks the test as failed but does not stop
    // it, so fsck still runs.
    EXPECT_TRUE(CopyImageRange(image, start * sectorSize, length * sectorSize, volume));
    if (quiet) *quiet = RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
    return RunFsck(volume);
}

int64_t ResizeMinimumAt(const std::string& image, int sectorSize, int64_t start, int64_t length) {
    // Declared first and so destroyed last: the region and the open file system use its device and
    // handle.
    RawDisk disk(image, sectorSize);
    CFatEngine engine;
    FatRegion region = disk.Region(start, length);
    FatFileSystem* fs = fat_open_with_usage(&region);
    int64_t minimum = -1;
    if (fs) {
        FatConstraint* constraint = fat_get_resize_constraint(fs);
        // Read before the constraint is freed. The result also stays -1 when the volume opens but
        // yields no constraint.
        if (constraint) minimum = constraint->minSize;
        fat_constraint_free(constraint);
        fat_close_volume(fs);
    }
    return minimum;
}

}  // namespace fattest
