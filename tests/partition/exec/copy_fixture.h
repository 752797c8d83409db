// Byte-range helpers of the copy, image and wipe tests: sizes, ranges read from an image, and
// large ranges of two files compared where either holds data.
#pragma once

#include <sys/stat.h>

#include "table_fixture.h"

namespace copytest {

using testsupport::RunCommand;
using testsupport::ShellQuote;

inline uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// True when `count` bytes of a at offsetA equal those of b at offsetB.
inline bool SameBytes(const std::string& a, uint64_t offsetA, const std::string& b, uint64_t offsetB,
                      uint64_t count) {
    return testsupport::SameImageBytes(a, offsetA, b, offsetB, count);
}

inline std::vector<uint8_t> BytesAt(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(::pread(fd, bytes.data(), count, static_cast<off_t>(offset)), static_cast<ssize_t>(count));
        ::close(fd);
    }
    return bytes;
}

// Where the NTFS volume at byte `volume` of an image keeps its backup boot sector, counted from the
// volume's first byte: the sector just past those its boot sector counts.
inline uint64_t NtfsBackupOffset(const std::string& image, uint64_t volume) {
    const std::vector<uint8_t> boot = BytesAt(image, volume, 512);
    uint64_t sectors = 0;
    for (int i = 7; i >= 0; --i) sectors = sectors << 8 | boot[40 + i];
    return sectors * (boot[11] | boot[12] << 8);
}

// ntfsfix -n on an NTFS volume: empty when it finds nothing, else its output.
inline std::string NtfsfixProblems(const std::string& volume) {
    int status = 0;
    const std::string out = RunCommand("ntfsfix -n " + ShellQuote(volume) + " 2>&1", &status);
    return status == 0 ? std::string() : out;
}

inline bool AllAre(const std::vector<uint8_t>& bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// `fls -r` of the file system at a sector offset of an image: what a reader of the copy sees.
inline std::string FlsListing(const std::string& image, uint64_t sector, uint32_t sectorSize) {
    return RunCommand("fls -r -b " + std::to_string(sectorSize) + " -o " + std::to_string(sector) + " " +
                      ShellQuote(image) + " 2>&1");
}

// mmls of a GPT image: "start length name" of each partition.
inline std::string GptPartitions(const std::string& image, uint32_t sectorSize) {
    return RunCommand("mmls -b " + std::to_string(sectorSize) + " " + ShellQuote(image) +
                      " 2>/dev/null | awk '$2 ~ /^[0-9]+$/ {d=$6; for (i=7;i<=NF;i++) d=d\" \"$i; print $3+0, $5+0, d}'");
}

// A sparse image of `bytes` zero bytes.
inline std::string EmptyImage(const testsupport::TempDir& dir, const std::string& name, uint64_t bytes) {
    const std::string path = dir / name;
    RunCommand("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(path));
    return path;
}

}  // namespace copytest
