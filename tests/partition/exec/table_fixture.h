// Helpers of the table-writer and letter tests: disk images laid out with sfdisk or sgdisk (and
// FAT volumes placed with mkfs.fat), the disk opened through the layer as the executors get it,
// the peer tools' view of a table, and comparisons of whole images outside the table sectors.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/PendingLetters.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/PartitionTables.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "support/support.h"

namespace tabletest {

using testsupport::RunCommand;
using testsupport::ShellQuote;

// sfdisk and sgdisk flush every file system of the machine when they write (sync), and many tests
// lay out the same disks: each layout is made once per build tree and copied, holes kept.
inline std::string CopyOfLayout(const testsupport::TempDir& dir, const std::string& name, uint64_t bytes,
                                const std::string& recipe, const std::string& command) {
    const std::string made = testsupport::ImageMadeOnce(recipe, [&](const std::string& out) {
        int status = 0;
        RunCommand("truncate -s " + std::to_string(bytes) + " " + ShellQuote(out), &status);
        if (status == 0 && !command.empty()) RunCommand(command + " " + ShellQuote(out) + " >/dev/null 2>&1", &status);
        return status == 0;
    });
    const std::string path = dir / name;
    EXPECT_FALSE(made.empty()) << name << ": " << recipe;
    EXPECT_TRUE(!made.empty() && testsupport::CopyImageRange(made, 0, bytes, path)) << name;
    return path;
}

// A sparse image of `sectors` sectors of `sectorSize` bytes, laid out by an sfdisk script (empty:
// no table).
inline std::string MakeMbrImage(const testsupport::TempDir& dir, const std::string& name, uint64_t sectors,
                                const std::string& script, uint32_t sectorSize = 512) {
    // sfdisk takes image files as 512-byte sectors: a script for another size may only label the
    // disk (the MBR lies in its first 512 bytes either way).
    const std::string command =
        script.empty() ? "" : "printf '%s' " + ShellQuote(script) + " | sfdisk --quiet --no-reread --no-tell-kernel";
    const uint64_t bytes = sectors * sectorSize;
    return CopyOfLayout(dir, name, bytes, "table layout: " + std::to_string(bytes) + " bytes, " + command, command);
}

// A GPT image made with sgdisk; each of `partitions` is an sgdisk argument list ("-n 1:2048:4095").
inline std::string MakeGptImage(const testsupport::TempDir& dir, const std::string& name, uint64_t sectors,
                                const std::string& sgdiskArguments, uint32_t sectorSize = 512) {
    // sgdisk takes the sector size from the device; an image file is read as 512-byte sectors, so a
    // 4096-byte image is laid out by the layer's own disk initialisation instead.
    const std::string command = "sgdisk -o -U 4B564B50-0000-4000-8000-000000000001 " + sgdiskArguments;
    const uint64_t bytes = sectors * sectorSize;
    return CopyOfLayout(dir, name, bytes, "table layout: " + std::to_string(bytes) + " bytes, " + command, command);
}

// `sfdisk -d` of an image of 512-byte sectors: one line per partition, "start size type".
inline std::vector<std::string> SfdiskEntries(const std::string& path) {
    std::string dump = RunCommand("sfdisk -d " + ShellQuote(path) + " 2>/dev/null");
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        std::string line = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? dump.size() : end + 1;
        size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string fields = line.substr(colon + 3), start, size, type;
        auto value = [&](const char* key) {
            size_t p = fields.find(key);
            if (p == std::string::npos) return std::string();
            p += std::strlen(key);
            while (p < fields.size() && fields[p] == ' ') ++p;
            size_t q = fields.find(',', p);
            return fields.substr(p, q == std::string::npos ? std::string::npos : q - p);
        };
        entries.push_back(value("start=") + " " + value("size=") + " " + value("type="));
    }
    return entries;
}

// sfdisk -V (MBR, 512-byte sectors) accepts the table.
inline bool SfdiskAccepts(const std::string& path) {
    int status = 0;
    RunCommand("sfdisk -V " + ShellQuote(path) + " >/dev/null 2>&1", &status);
    return status == 0;
}

// mmls of an image with the given sector size: "start length description" of each table entry
// and partition (unallocated space left out).
inline std::vector<std::string> MmlsEntries(const std::string& path, uint32_t sectorSize) {
    std::string out = RunCommand("mmls -b " + std::to_string(sectorSize) + " " + ShellQuote(path) +
                                 " 2>/dev/null | awk '($2 ~ /^[0-9]+:/ || $0 ~ /Extended \\(0x/) && $0 !~ /Unallocated|Primary Table|Extended Table/"
                                 " {d=$6; for (i=7;i<=NF;i++) d=d\" \"$i; print $3+0, $5+0, d}'");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// sgdisk -v finds no problem.
inline bool SgdiskAccepts(const std::string& path) {
    int status = 0;
    std::string out = RunCommand("sgdisk -v " + ShellQuote(path) + " 2>&1", &status);
    return status == 0 && out.find("No problems found") != std::string::npos;
}

// `sgdisk -p` partition lines: "number first last code name".
inline std::vector<std::string> SgdiskEntries(const std::string& path) {
    std::string out = RunCommand("sgdisk -p " + ShellQuote(path) + " 2>/dev/null | awk '/^Number/{on=1;next} on && NF' ");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        // Collapse the columns: number, first, last, (size, unit dropped), code, name.
        std::vector<std::string> words;
        size_t p = 0;
        while (p < line.size()) {
            while (p < line.size() && line[p] == ' ') ++p;
            size_t q = line.find(' ', p);
            if (p < line.size()) words.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
            p = q == std::string::npos ? line.size() : q;
        }
        if (words.size() < 6) continue;
        std::string name;
        for (size_t i = 6; i < words.size(); ++i) name += (i > 6 ? " " : "") + words[i];
        lines.push_back(words[0] + " " + words[1] + " " + words[2] + " " + words[5] + (name.empty() ? "" : " " + name));
    }
    return lines;
}

// Sectors of an image whose bytes differ from a copy taken before. Only the ranges where either
// file holds data are read (both read as zeros elsewhere), in large blocks; only the blocks that
// differ are compared sector by sector.
inline std::set<uint64_t> ChangedSectors(const std::string& before, const std::string& after, uint32_t sectorSize) {
    std::set<uint64_t> changed;
    int a = ::open(before.c_str(), O_RDONLY), b = ::open(after.c_str(), O_RDONLY);
    struct stat sa {}, sb {};
    if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) {
        ADD_FAILURE() << "cannot open images";
    } else if (sa.st_size != sb.st_size) {
        ADD_FAILURE() << "images differ in size";
    } else {
        const uint64_t size = static_cast<uint64_t>(sa.st_size);
        std::vector<char> x(1 << 20), y(1 << 20);
        for (const testsupport::ByteRange& range : testsupport::DataRangesOfEither(a, 0, b, 0, size)) {
            // Whole sectors around the range, so a sector is compared in one piece.
            const uint64_t from = range.offset / sectorSize * sectorSize;
            const uint64_t to = std::min(size, (range.offset + range.length + sectorSize - 1) / sectorSize * sectorSize);
            for (uint64_t offset = from; offset < to; offset += x.size()) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(x.size(), to - offset));
                ssize_t n = ::pread(a, x.data(), want, static_cast<off_t>(offset));
                ssize_t m = ::pread(b, y.data(), want, static_cast<off_t>(offset));
                if (n != m || n <= 0) {
                    ADD_FAILURE() << "cannot read the images at " << offset;
                    break;
                }
                if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0) continue;
                for (ssize_t s = 0; s < n; s += sectorSize)
                    if (std::memcmp(x.data() + s, y.data() + s, std::min<size_t>(sectorSize, static_cast<size_t>(n - s))) != 0)
                        changed.insert((offset + static_cast<uint64_t>(s)) / sectorSize);
            }
        }
    }
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return changed;
}

inline std::string CopyOf(const std::string& path) {
    std::string copy = path + ".before";
    int status = 0;
    RunCommand("cp --sparse=always " + ShellQuote(path) + " " + ShellQuote(copy), &status);
    EXPECT_EQ(status, 0);
    return copy;
}

// The disk of slot 0 as the executors receive it: \\.\PHYSICALDRIVE0 opened for reading and writing.
class OpenDisk {
public:
    OpenDisk() : handle_(OpenPhysicalDrive(0)) {}
    ~OpenDisk() {
        if (ok()) CloseHandle(handle_);
    }
    OpenDisk(const OpenDisk&) = delete;
    OpenDisk& operator=(const OpenDisk&) = delete;
    bool ok() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Shared set-up: English texts and shared buffers, scripted message boxes, an empty error report,
// an empty pending-letter table, and pauses that cost no time (counted on a clock of the test's).
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        if (!g_pszScanText) InitSharedBuffers();
        g_strErrorDescription.Empty();
        g_strErrorTitle.Empty();
        g_strErrorCaption.Empty();
        g_bErrorOccurred = 0;
        EmptyPendingLetters();
        g_nArrivalResult = 0;
        g_bWaitingForArrival = 0;
        clockMs_ = 0;
        SetExecutorPauseHandler([this](DWORD ms) {
            clockMs_ += ms;
            if (onPause_) onPause_(ms);
        });
    }
    void TearDown() override { SetExecutorPauseHandler(nullptr); }

    testsupport::TempDir dir_;
    testsupport::ScopedMessageBoxes boxes_;
    uint64_t clockMs_ = 0;
    std::function<void(DWORD)> onPause_;
};

}  // namespace tabletest
