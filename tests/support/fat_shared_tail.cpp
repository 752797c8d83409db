/*
 * Makes a small FAT16 or FAT32 image in which the cluster chains of several folders lead into the
 * same directory clusters. mkfs.fat lays down the empty volume; the boot sector read back from it
 * gives the offsets, and entries, FAT links and contents are then written in place. Each file put
 * in the image is also kept in the SharedTailVolume, so Bytes and Find answer from memory and
 * never read the image. A failed write is remembered rather than returned, and shows only in the
 * final result.
 */
#include "support/fat_shared_tail.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/support.h"

namespace testsupport {

namespace {

// Goes from the highest byte down, so the bytes 00 02 give 0x0200, which is 512. A width above 4
// would not fit the result.
uint32_t LeBytes(const uint8_t* p, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

void PutLeBytes(uint8_t* p, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Borrows the stream, which must outlive it and is closed by its owner.
class VolumeWriter {
public:
    explicit VolumeWriter(std::FILE* file) : file_(file) {}
    bool ok() const { return ok_; }
    // After one failure the later writes are skipped and ok_ stays false, so a caller may ask
    // once, after the last write.
    void Write(uint64_t at, const void* bytes, size_t count) {
        ok_ = ok_ && std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(bytes, 1, count, file_) == count;
    }
    // A failed read leaves ok_ alone, so the caller must check the result. The seek also lets a
    // read follow a write on the same stream.
    bool Read(uint64_t at, void* bytes, size_t count) {
        return std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0 && std::fread(bytes, 1, count, file_) == count;
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// A short directory entry dated 2024-03-01.
std::vector<uint8_t> DirEntry(const char* name11, uint8_t attributes, uint32_t first, uint32_t size) {
    std::vector<uint8_t> entry(32, 0);
    // Copies 11 bytes whatever they hold, so a name must come padded with spaces and without its
    // dot.
    std::memcpy(entry.data(), name11, 11);
    entry[11] = attributes;
    // Years count from 1980 in the top seven bits, then month and day: 22528 + 96 + 1 = 0x5861.
    const uint32_t date = (44 << 9) | (3 << 5) | 1;
    PutLeBytes(&entry[16], date, 2);
    PutLeBytes(&entry[24], date, 2);
    PutLeBytes(&entry[20], first >> 16, 2);
    PutLeBytes(&entry[26], first & 0xFFFF, 2);
    PutLeBytes(&entry[28], size, 4);
    return entry;
}

std::string FileBytes(uint32_t seed, size_t size) {
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('A' + (seed * 7 + k) % 26);
    return bytes;
}

}  // namespace

// A tail file counts once, however many folders lead to it.
uint64_t SharedTailVolume::Bytes() const {
    uint64_t bytes = 0;
    for (const auto* files : {&ownFiles, &tailFiles})
        for (const SharedTailFile& file : *files) bytes += file.bytes.size();
    return bytes;
}

// The pointer goes into the vectors, so it holds only while they are unchanged.
const SharedTailFile* SharedTailVolume::Find(const std::string& name) const {
    for (const auto* files : {&ownFiles, &tailFiles})
        for (const SharedTailFile& file : *files)
            if (file.name == name) return &file;
    return nullptr;
}

bool MakeSharedTailFatVolume(const std::string& path, bool fat16, int folders, int tailClusters, SharedTailVolume* out,
                             int liveFolder) {
    constexpr uint32_t kPerCluster = 16;  // entries in a 512-byte cluster
    // The ranges stay apart within the limits checked below: folders end at cluster 114, the tail
    // at 1299, own files at 2014, and tail files at 18999 (1000 clusters of 16 entries).
    constexpr uint32_t kFirstFolder = 100, kFirstTail = 300, kFirstOwnData = 2000, kFirstTailData = 3000;
    if (folders < 1 || folders > 15 || tailClusters < 1 || tailClusters > 1000) return false;
    int status = 0;
    RunCommand("truncate -s " + std::string(fat16 ? "16M " : "40M ") + ShellQuote(path) + " && mkfs.fat --invariant -F " +
                   (fat16 ? "16" : "32") + " -s 1 -n SHARED " + ShellQuote(path) + " >/dev/null 2>&1",
               &status);
    if (status != 0) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r+b"));
    if (!file) return false;
    VolumeWriter volume(file.get());
    uint8_t boot[512];
    if (!volume.Read(0, boot, sizeof boot)) return false;
    const uint64_t bps = LeBytes(boot + 11, 2), reserved = LeBytes(boot + 14, 2), fats = boot[16];
    const uint64_t rootEntries = LeBytes(boot + 17, 2);
    // FAT32 leaves the 16-bit count zero and keeps the real one at byte 36.
    const uint64_t fatSectors = LeBytes(boot + 22, 2) ? LeBytes(boot + 22, 2) : LeBytes(boot + 36, 4);
    if (bps != 512 || boot[13] != 1) return false;
    const uint64_t fatStart = reserved * bps, rootStart = fatStart + fats * fatSectors * bps;
    // On FAT32 the root entry count is zero, so the data begins right after the FATs.
    const uint64_t dataStart = rootStart + rootEntries * 32;
    const auto clusterAt = [&](uint32_t cluster) { return dataStart + uint64_t{cluster - 2} * bps; };
    const int width = fat16 ? 2 : 4;
    const uint32_t endMark = fat16 ? 0xFFFF : 0x0FFFFFFF;
    const auto setFat = [&](uint32_t cluster, uint32_t next) {
        uint8_t entry[4];
        PutLeBytes(entry, next, width);
        for (uint64_t copy = 0; copy < fats; ++copy) volume.Write(fatStart + copy * fatSectors * bps + cluster * width, entry, width);
    };
    const auto putEntry = [&](uint64_t at, const std::vector<uint8_t>& entry) { volume.Write(at, entry.data(), entry.size()); };

    // The root's first free slot (mkfs.fat put the label first).
    const uint64_t root = fat16 ? rootStart : clusterAt(LeBytes(boot + 44, 4));
    uint64_t slot = root;
    for (uint8_t first = 1; volume.Read(slot, &first, 1) && first != 0;) slot += 32;
    // The new entries must fit behind those already there. On FAT32 only the root's first cluster
    // is used, 16 slots with one for the label, hence at most 15 folders.
    if (slot + uint64_t(folders) * 32 > root + (fat16 ? rootEntries * 32 : bps)) return false;

    *out = SharedTailVolume{};
    char name[16];
    for (uint32_t i = 0; i < uint32_t(folders); ++i) {
        const uint32_t folder = kFirstFolder + i;
        const bool live = int(i) == liveFolder;
        if (live) std::snprintf(name, sizeof name, "OLD%-8u", i);
        else std::snprintf(name, sizeof name, "\xE5OLD%-7u", i);
        putEntry(slot + 32 * i, DirEntry(name, 0x10, folder, 0));
        out->folders.push_back((live ? "OLD" : "_OLD") + std::to_string(i));
        putEntry(clusterAt(folder), DirEntry(".          ", 0x10, folder, 0));
        putEntry(clusterAt(folder) + 32, DirEntry("..         ", 0x10, 0, 0));
        SharedTailFile own{"_OWN" + std::to_string(i) + ".BIN", FileBytes(i, 300 + i)};
        std::snprintf(name, sizeof name, "\xE5OWN%-4uBIN", i);
        putEntry(clusterAt(folder) + 64, DirEntry(name, 0x20, kFirstOwnData + i, uint32_t(own.bytes.size())));
        volume.Write(clusterAt(kFirstOwnData + i), own.bytes.data(), own.bytes.size());
        out->ownFiles.push_back(own);
        // Folder 0 thus reads as clusters 100, 300, 301 and on, folder 1 as 101, 300, 301 and on.
        setFat(folder, kFirstTail);  // the cross-link
    }
    for (uint32_t k = 0; k < uint32_t(tailClusters); ++k) {
        setFat(kFirstTail + k, k + 1 < uint32_t(tailClusters) ? kFirstTail + k + 1 : endMark);
        for (uint32_t j = 0; j < kPerCluster; ++j) {
            const uint32_t n = k * kPerCluster + j;
            std::snprintf(name, sizeof name, "\xE5%07uTXT", n);
            char shown[16];
            std::snprintf(shown, sizeof shown, "_%07u.TXT", n);
            // Sizes run from 40 to 489 bytes (n = 35 gives 40 + 455 % 450 = 45), so one cluster
            // holds each file.
            SharedTailFile tail{shown, FileBytes(1000 + n, 40 + n * 13 % 450)};
            putEntry(clusterAt(kFirstTail + k) + 32 * j, DirEntry(name, 0x20, kFirstTailData + n, uint32_t(tail.bytes.size())));
            volume.Write(clusterAt(kFirstTailData + n), tail.bytes.data(), tail.bytes.size());
            out->tailFiles.push_back(tail);
        }
    }
    return volume.ok();
}

}  // namespace testsupport
