// Drives the NTFS scans the way the scan commands do (boot sector, reader under the busy flag,
// count, builder) and reads the resulting tree back as paths, for the recovery tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "recovery/RecoveryEngine.h"

namespace scanharness {

// Allocates the process-wide block buffer the readers need when there is none.
void EnsureBlockBuffer();

struct ScanOutcome {
    int bootResult = 0;
    bool aborted = false;
    uint64_t readDone = 0, readTotal = 0;
    uint64_t buildDone = 0, buildTotal = 0;
};

// Fast Scan of a volume whose file system starts at byte 0 of devicePath.
ScanOutcome RunFastScan(CRecoveryEngine& engine, const std::string& devicePath);
// Full Scan of a partition at startByte of a disk, in a range of `sectors` sectors of `sectorBytes`,
// the disk's (0: of no known length); the search filter is used as it is set.
ScanOutcome RunFullScan(CRecoveryEngine& engine, const std::string& devicePath, uint64_t startByte,
                        const std::string& sourceText, uint64_t sectors = 0, uint32_t sectorBytes = 512);

struct TreeItem {
    const VfsNode* node;
    std::string path;  // from the volume node, '/' separated
};
// Every node below the volume node, by path.
std::map<std::string, TreeItem> TreeByPath(const VfsNode* root);

// One deleted entry that fls lists.
struct OracleEntry {
    uint64_t record = 0;
    bool directory = false;
    bool reallocated = false;
    std::string path;
    uint64_t size = 0;
    bool deleted = false;
};
// `fls -r -p -l` (with -d for deleted entries only) over an image, optionally at a sector offset.
std::vector<OracleEntry> ListWithFls(const std::string& image, uint64_t sectorOffset, bool deletedOnly,
                                     uint32_t sectorSize = 512);

// The ntfs_20k fixture when it is built, else an image of 20,000 files made once and cached in
// the build tree; empty when neither can be had.
std::string ManyFilesImage(int files = 20000);
// Copies a volume image into a new MBR disk image as its first partition at startSector.
bool WrapInDisk(const std::string& volume, const std::string& disk, uint64_t startSector);

// The small scan image of make_scan_image.sh, built once per build tree, copied to `out`; false
// when the image cannot be made (no FUSE), so the caller skips.
bool MakeScanImage(const std::string& out);

}  // namespace scanharness
