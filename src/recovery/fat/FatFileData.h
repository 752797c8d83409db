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

// The runs of clusters that hold `size` bytes from firstCluster: contiguous clusters for a deleted
// file (its FAT entries are cleared, so that is all it can be), else the FAT chain read through
// `fat`, never longer than the size needs, a free entry inside it taken for a link to the next
// cluster. *complete is false when the chain ends early or leaves the volume. One reader serves
// all the files of a run, so their FAT is read about once.
std::vector<FatRun> FatFileRuns(FatReader& fat, uint64_t firstCluster, uint64_t size, bool deleted, bool* complete);
// The FAT entry of a cluster (masked to 28 bits for FAT32); false when it cannot be read.
bool ReadFatEntry(FatReader& fat, uint64_t cluster, uint32_t* entry);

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
