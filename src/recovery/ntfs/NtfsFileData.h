// The unnamed data of one file of a scanned NTFS volume, read again from its MFT record for the
// writers and previews: a resident value (update sequence applied), or the data runs of every
// extent of the attribute (found through the attribute list), with holes, compression and the
// initialised size, copied out in blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "recovery/InKernelCopy.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryTypes.h"

class ReadAheadRing;

struct NtfsDataRun {
    uint64_t vcn = 0;
    uint64_t length = 0;   // clusters
    int64_t lcn = -1;      // -1: a hole
};

struct NtfsFileData {
    bool resident = false;
    std::vector<uint8_t> residentValue;
    uint64_t dataSize = 0;
    uint64_t initializedSize = 0;
    uint32_t compressionUnit = 0;  // clusters per compression unit, 0 when not compressed
    bool encrypted = false;
    bool incomplete = false;       // an extent record was missing or did not belong to the file
    std::vector<NtfsDataRun> runs;  // by VCN
};

enum class NtfsDataStatus {
    kRead,        // data found
    kUnreadable,  // the record could not be read from the device
    kNoData,      // no FILE record, or no unnamed $DATA in it
    kCorrupt,     // the record or an attribute is damaged
};

// The whole clusters from a volume's first byte on that its runs are read within: up to the end of
// the sectors its boot sector counts (with the backup boot sector after them) or of the scan's
// rangeBytes, whichever lies further, and no further than the device's end. A tool may lower the
// count below clusters that files use: the range reaches them. A cluster that one of the two ends
// inside is read only where the other reaches past it.
uint64_t NtfsReadableClusters(const NtfsBootFields& boot, uint64_t deviceBytes, uint64_t fsOffset,
                              uint64_t rangeBytes);

// Reads the data description of `record`. fsOffset is the file system's first byte on the device;
// rangeBytes the length of the sectors the scan was given from there (0: none beyond the volume
// its boot sector counts), which bounds the reads of an attribute list as CopyNtfsFileData's.
NtfsDataStatus ReadNtfsFileData(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                                const MftExtent* mftExtents, uint64_t record, NtfsFileData* out,
                                uint64_t rangeBytes = 0);

struct NtfsCopyResult {
    bool stopped = false;      // the sink asked to stop
    bool damaged = false;      // a read failed, a run lay outside the volume or a unit did not decompress
    // A run lay past the end of the volume as its boot sector counts it and past the scan's range
    // (a Fast Scan's: its partition), on the disk: not read (zeros in its place); a scan of a longer
    // range reads it.
    bool pastRange = false;
    uint64_t bytes = 0;        // handed to the sink
};

// Copies dataSize bytes (or the resident value) to the sink: holes and bytes past the initialised
// size as zeros, compressed units decompressed. `ring` (buffers of 409,600 bytes) is the run's
// read-ahead, shared by all its files; without one the copy makes its own. With `direct`, the
// pieces of a plain file that lie on the volume as they are go to it instead, in file order
// with the sink's pieces. Clusters are read within the volume its boot sector counts and within
// the rangeBytes from fsOffset (a count a tool lowered below clusters in use), never past both.
NtfsCopyResult CopyNtfsFileData(RawDeviceReader& device, uint64_t fsOffset, const NtfsBootFields& boot,
                                const NtfsFileData& data, const ByteSink& sink, ReadAheadRing* ring = nullptr,
                                const RangeSink* direct = nullptr, uint64_t rangeBytes = 0);
