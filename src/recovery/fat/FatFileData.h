// The clusters of one file of a scanned FAT16 or FAT32 volume and their copy, for the writers and
// previews. The geometry comes from an untrusted boot sector and is checked before use; clusters
// are read in runs of at most 409,600 bytes, whatever the cluster size.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "recovery/InKernelCopy.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RecoveryTypes.h"

class ReadAheadRing;

// The volume's geometry (Fat32Geometry / Fat16Geometry of the scans); false when the boot-sector
// fields cannot describe a FAT volume.
bool MakeFatGeometry(const FatBootFields& boot, bool fat16, uint64_t volumeStart, FatGeometry* out);

struct FatRun {
    uint64_t cluster = 0;
    uint64_t count = 0;
};

// The first clusters of the live files and folders a scan's result tree lists, and the root
// folder's: clusters no other live file holds, so a file whose link is lost ends before one.
// Deleted entries are left out: their clusters are free, and a live file may have been written
// over them. Gathered from the tree the first time it is asked, so a run that never guesses a
// link never walks the tree; the tree must not change while it lives.
class FatFileStarts {
public:
    // `rootCluster` 0: the root folder has no cluster (FAT16).
    FatFileStarts(const FatNode* root, uint32_t rootCluster) : root_(root), rootCluster_(rootCluster) {}
    bool Contains(uint64_t cluster);

private:
    void Gather();

    const FatNode* root_;
    uint32_t rootCluster_;
    bool gathered_ = false;
    std::vector<uint32_t> starts_;  // sorted
};

// The runs of clusters that hold `size` bytes from firstCluster: contiguous clusters for a deleted
// file (its FAT entries are cleared, so that is all it can be), else the FAT chain read through
// `fat`, never longer than the size needs, each link as FatReader::Link takes it. A link free in
// every copy (a live file's cluster is never free) is a lost link: the chain goes on in the next
// cluster, unless `starts` (when given) holds that cluster, and through the FAT again from there.
// *complete is false when the chain ends early, leaves the volume or went on at a lost link;
// *guessedWhole (when given) is true when the runs hold every cluster the size needs, one link or
// more of them taken at a lost link: each byte can be read, but the clusters are a guess.
// *staleLink (when given) is true when a link came from a further FAT copy that is stale
// (FatReader::Stale) or led into a cluster the kept FAT holds free among the links of a sector it
// read whole (FatReader::FreeAmongKeptLinks): the chain may be an older file's. One reader serves all the files of a run,
// so their FAT is read about once.
std::vector<FatRun> FatFileRuns(FatReader& fat, uint64_t firstCluster, uint64_t size, bool deleted, bool* complete,
                                FatFileStarts* starts = nullptr, bool* guessedWhole = nullptr,
                                bool* staleLink = nullptr);

struct FatCopyResult {
    bool stopped = false;
    bool damaged = false;  // a read came up short
    uint64_t bytes = 0;
};
// Hands the first `size` bytes of the runs to the sink in pieces of at most 409,600 bytes. `ring`
// (buffers of 409,600 bytes) is the run's read-ahead, shared by all its files; without one the
// copy makes its own. With `direct`, the runs go to it instead, in pieces of whole clusters.
FatCopyResult CopyFatRuns(RawDeviceReader& device, const FatGeometry& geometry, const std::vector<FatRun>& runs,
                          uint64_t size, const ByteSink& sink, ReadAheadRing* ring = nullptr,
                          const RangeSink* direct = nullptr);
