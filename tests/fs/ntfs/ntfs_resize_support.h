// A fixture volume placed inside a disk image (room before and after it), opened writable as disk 0,
// and the oracle checks the resize, move, label and check tests share: ntfsresize's and ntfsfix's
// read-only checks and the digests of the files as The Sleuth Kit reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/tsk_oracle.h"
#include "support/support.h"

namespace resizetest {

using namespace imagefile;
using namespace testsupport;

// ---- Oracles ---------------------------------------------------------------------------------------

// The command that writes a stream other than $DATA to stdout through ntfs-3g (forced: a resized
// volume is marked for a check): fls names it "file:name" at "inode-type-id".
inline std::string NtfscatCommand(const std::string& volumeImage, const std::string& path, const std::string& address) {
    const size_t typeAt = address.find('-') + 1;
    const std::string type = address.substr(typeAt, address.find('-', typeAt) - typeAt);
    return "ntfscat -f -a " + type + " -n " + ShellQuote(path.substr(path.rfind(':') + 1)) + " -i " +
           std::to_string(tskoracle::InodeOfAddress(address)) + " " + ShellQuote(volumeImage);
}

// Path -> digest of every live file of a volume image (named streams and system files included, less
// those a resize rewrites by design): the MD5 The Sleuth Kit's tsk_loaddb gives every $DATA stream,
// the SHA-256 of what ntfscat reads of the others (the index roots of $Extend's and $Secure's files,
// which icat reads alike).
inline std::map<std::string, std::string> FileHashes(const std::string& volumeImage) {
    std::map<std::string, std::string> files;  // path -> fls address
    for (const auto& [path, listed] : tskoracle::AllocatedNames(volumeImage)) {
        if (listed.kind != "r/r" || path.find("$OrphanFiles") != std::string::npos || path == "$BadClus:$Bad" ||
            path == "$Bitmap" || path == "$LogFile" || path == "$Volume" || path == "$MFT" || path == "$MFTMirr" ||
            path == "$BadClus" || path == "$Boot")
            continue;
        files[path] = listed.address;
    }
    const std::map<std::string, std::string> md5s = tskoracle::ReadDataStreamMd5s(volumeImage).byAddress;
    std::vector<std::string> otherPaths, reads;
    for (const auto& [path, address] : files) {
        if (md5s.count(address)) continue;
        otherPaths.push_back(path);
        reads.push_back(NtfscatCommand(volumeImage, path, address));
    }
    const std::vector<std::string> sha256s = tskoracle::OutputSha256s(reads);
    std::map<std::string, std::string> hashes;
    for (const auto& [path, address] : files)
        if (md5s.count(address)) hashes[path] = "md5 " + md5s.at(address);
    // An index root is never empty: no bytes means ntfscat did not read it.
    const std::string nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    for (size_t i = 0; i < otherPaths.size(); ++i) {
        if (sha256s[i].empty() || sha256s[i] == nothing)
            ADD_FAILURE() << "no digest of " << otherPaths[i] << " in " << volumeImage;
        hashes[otherPaths[i]] = "sha256 " + sha256s[i];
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

// Clusters the records use that $Bitmap calls free, as ntfsresize's accounting lists them (each
// such cluster "missing" from $Bitmap); -1 when it did not get to the accounting.
inline int64_t InUseMarkedFree(const std::string& volumeImage) {
    const std::string out = RunCommand("ntfsresize --info -f " + ShellQuote(volumeImage) + " 2>&1");
    if (out.find("Accounting clusters") == std::string::npos) return -1;
    int64_t count = 0;
    const std::string missing = "missing cluster in $Bitmap";
    for (size_t at = out.find(missing); at != std::string::npos; at = out.find(missing, at + 1)) ++count;
    return count;
}

// ---- A volume inside a disk ------------------------------------------------------------------------

// The volume of a fixture inside a disk: `lead` bytes before it, `tail` bytes after it, the rest of
// the disk filled with a pattern so that stray writes show. The fixture's holes stay holes. A name
// holding '/' is the path of a volume image made by the test itself.
class VolumeOnDisk {
public:
    VolumeOnDisk(const std::string& fixture, uint32_t bytesPerSector, int64_t lead, int64_t tail,
                 const std::string& options = "")
        : fixture_(fixture.find('/') != std::string::npos ? fixture : FixturePath(fixture + ".img")),
          bytesPerSector_(bytesPerSector),
          lead_(lead) {
        volumeBytes_ = FileSize(fixture_);
        disk_ = dir_ / "disk.img";
        NewSparseFile(disk_, lead + volumeBytes_ + tail);
        CopySparse(fixture_, 0, disk_, lead, volumeBytes_);
        WritePattern(disk_, 0, lead);
        WritePattern(disk_, lead + volumeBytes_, lead + volumeBytes_ + tail);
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
    // The digests of the fixture's files (FileHashes), worked out once per fixture and test program.
    const std::map<std::string, std::string>& hashes() const {
        static std::map<std::string, std::map<std::string, std::string>> known;
        auto found = known.find(fixture_);
        if (found == known.end()) found = known.emplace(fixture_, FileHashes(fixture_)).first;
        return found->second;
    }

    // A copy of the disk as it is now, to compare with later (Unchanged).
    std::string Snapshot() const {
        const std::string copy = dir_ / ("snapshot" + std::to_string(snapshots_++) + ".img");
        CopyImage(disk_, copy);
        return copy;
    }
    // Whether the disk holds the snapshot's bytes, everywhere or outside [skipFrom, skipTo).
    bool Unchanged(const std::string& snapshot, int64_t skipFrom = 0, int64_t skipTo = 0) const {
        const int64_t size = FileSize(disk_);
        if (FileSize(snapshot) != size) return false;
        if (skipTo <= skipFrom) return SameBytes(disk_, snapshot, 0, size);
        return SameBytes(disk_, snapshot, 0, skipFrom) && SameBytes(disk_, snapshot, skipTo, size);
    }

    std::vector<uint8_t> ReadDisk(int64_t at, size_t length) const { return ReadAt(disk_, at, length); }
    // Changes stored bytes of the disk (the disk stays open as it was).
    void WriteDisk(int64_t at, const std::vector<uint8_t>& bytes) const {
        WriteAt(disk_, at, bytes);
    }

    // Copies bytes [at, at + length) of the disk into a volume image of their own for the tools.
    std::string Extract(int64_t at, int64_t length, const std::string& name = "extract.img") const {
        CutOut(disk_, at, length, dir_ / name);
        return dir_ / name;
    }
    // Total sectors in the boot sector of the volume at a byte position.
    uint64_t BootTotalSectors(int64_t at) const { return Le64In(disk_, at + 0x28); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string fixture_;
    std::string disk_;
    uint32_t bytesPerSector_;
    int64_t lead_;
    int64_t volumeBytes_ = 0;
    mutable int snapshots_ = 0;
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

struct ResizeResult {
    int ret = 0;
    int status = -1;
    uint32_t minimum = 0;
    std::string log;
};

// Runs the resize as the executors do: growing with device = new, shrinking with device = current.
inline ResizeResult Resize(VolumeOnDisk& disk, int64_t newSectors, uint32_t sectorsPerCluster,
                           int64_t partitionSectors = 0) {
    ResetJobState();
    if (partitionSectors == 0) partitionSectors = disk.volumeSectors();
    const bool grow = newSectors > partitionSectors;
    const int64_t device = grow ? newSectors : partitionSectors;
    ResizeResult r;
    int64_t outSize = 0;
    r.ret = ntfs_resize(disk.handle(), 0, disk.offset(), static_cast<int64_t>(disk.DiskSectors()), device,
                        partitionSectors, newSectors, sectorsPerCluster, disk.bytesPerSector(), grow ? 0 : 1,
                        &r.minimum, &outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &r.status);
    r.log = g_strEngineLog.Get();
    return r;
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
