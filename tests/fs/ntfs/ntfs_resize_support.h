// A fixture volume placed inside a disk image (room before and after it), opened writable as disk 0,
// and the oracle checks the resize, move, label and check tests share: ntfsresize's and ntfsfix's
// read-only checks and the files' SHA-256 as The Sleuth Kit's icat reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "support/support.h"

namespace resizetest {

using namespace testsupport;

// Path -> SHA-256 of every live file of a volume image (named streams and system files included).
inline std::map<std::string, std::string> FileHashes(const std::string& volumeImage) {
    std::map<std::string, std::string> hashes;
    std::istringstream lines(RunCommand("fls -r -p " + ShellQuote(volumeImage)));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('*') < tab || line.rfind("r/r", 0) != 0) continue;
        const std::string address = line.substr(4, line.find(':') - 4);
        const std::string path = line.substr(tab + 1);
        if (path.find("$OrphanFiles") != std::string::npos || path == "$BadClus:$Bad" || path == "$Bitmap" ||
            path == "$LogFile" || path == "$Volume" || path == "$MFT" || path == "$MFTMirr" || path == "$BadClus" ||
            path == "$Boot")
            continue;  // the files a resize rewrites by design
        hashes[path] =
            RunCommand("icat " + ShellQuote(volumeImage) + " " + ShellQuote(address) + " | sha256sum | cut -c1-64");
    }
    return hashes;
}

inline ::testing::AssertionResult VolumeIsConsistent(const std::string& volumeImage) {
    int resize = 0, fix = 0;
    const std::string resizeOut = RunCommand("ntfsresize --info -f " + ShellQuote(volumeImage) + " 2>&1", &resize);
    const std::string fixOut = RunCommand("ntfsfix -n " + ShellQuote(volumeImage) + " 2>&1", &fix);
    // A volume shrunk to its smallest size passes the consistency and accounting checks and is then
    // refused for a further shrink, the only way ntfsresize ends with an error there.
    const bool onlyFull = resize == 1 && resizeOut.find("Accounting clusters") != std::string::npos &&
                          resizeOut.find("ERROR: Volume is full.") != std::string::npos &&
                          resizeOut.find("ERROR", resizeOut.find("Accounting clusters")) ==
                              resizeOut.find("ERROR: Volume is full.");
    if ((resize == 0 || onlyFull) && fix == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ntfsresize " << resize << ":\n"
                                         << resizeOut << "\nntfsfix " << fix << ":\n"
                                         << fixOut;
}

inline uint64_t Le64At(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
    return v;
}

// The volume of a fixture inside a disk: `lead` bytes before it, `tail` bytes after it, the rest of
// the disk filled with a pattern so that stray writes show.
class VolumeOnDisk {
public:
    VolumeOnDisk(const std::string& fixture, uint32_t bytesPerSector, int64_t lead, int64_t tail,
                 const std::string& options = "")
        : bytesPerSector_(bytesPerSector), lead_(lead) {
        const std::string volume = dir_.CopyFixture(fixture + ".img", "volume.img");
        volumeBytes_ = static_cast<int64_t>(std::filesystem::file_size(volume));
        hashes_ = FileHashes(volume);
        disk_ = dir_ / "disk.img";
        std::vector<uint8_t> pattern(static_cast<size_t>(lead + volumeBytes_ + tail));
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x5A ^ (i / 512));
        const std::vector<uint8_t> bytes = ReadWholeFile(volume);
        std::copy(bytes.begin(), bytes.end(), pattern.begin() + lead);
        WriteWholeFile(disk_, pattern);
        std::filesystem::remove(volume);
        Open(options);
    }
    ~VolumeOnDisk() { Close(); }

    void Open(const std::string& options = "") {
        Close();
        disks_ = std::make_unique<ScopedDisks>(disk_ + "@" + std::to_string(bytesPerSector_) + options);
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, bytesPerSector_, DiskSectors()};
    }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        disks_.reset();
    }

    HANDLE handle() const { return handle_; }
    int64_t offset() const { return lead_; }
    uint32_t bytesPerSector() const { return bytesPerSector_; }
    int64_t volumeSectors() const { return volumeBytes_ / bytesPerSector_; }
    uint64_t DiskSectors() const { return std::filesystem::file_size(disk_) / bytesPerSector_; }
    const std::string& disk() const { return disk_; }
    const std::map<std::string, std::string>& hashes() const { return hashes_; }
    std::vector<uint8_t> DiskBytes() const { return ReadWholeFile(disk_); }

    // Copies bytes [at, at + length) of the disk into a volume image of their own for the tools.
    std::string Extract(int64_t at, int64_t length, const std::string& name = "extract.img") const {
        const std::vector<uint8_t> all = ReadWholeFile(disk_);
        std::vector<uint8_t> part(all.begin() + at, all.begin() + at + length);
        WriteWholeFile(dir_ / name, part);
        return dir_ / name;
    }
    // Total sectors in the boot sector of the volume at a byte position.
    uint64_t BootTotalSectors(int64_t at) const {
        const std::vector<uint8_t> all = ReadWholeFile(disk_);
        return Le64At(all, static_cast<size_t>(at) + 0x28);
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string disk_;
    uint32_t bytesPerSector_;
    int64_t lead_;
    int64_t volumeBytes_ = 0;
    std::map<std::string, std::string> hashes_;
    std::unique_ptr<ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Clears the error report and the job flags before an engine call.
inline void ResetJobState() {
    g_strEngineLog = std::string();
    g_bErrorOccurred = 0;
    g_bStopRequested = 0;
    g_bJobRunning = 1;
}

// A resize of a fixture volume to newBytes, as the tables name it.
struct SizeCase {
    const char* name;
    const char* fixture;
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    int64_t newBytes;
};

}  // namespace resizetest
