// The bytes a write-free run has written, kept out of the disk: later reads of the same run are laid
// over with them, so the run sees what a writing run would read back, while the disk stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/win32/win32.h"

// Kept bytes by position on a medium; each write is one extent, never one entry a sector. Kept data
// lives in memory up to a bound and past it in an unlinked temporary file.
class WriteOverlay {
public:
    static constexpr size_t kDefaultMemoryBound = size_t{64} << 20;

    // A medium: an image file or block device, whatever handle or window it was opened through.
    struct Medium {
        uint64_t device = 0, node = 0;
        auto operator<=>(const Medium&) const = default;
    };

    explicit WriteOverlay(size_t memoryBound = kDefaultMemoryBound);
    ~WriteOverlay();
    WriteOverlay(const WriteOverlay&) = delete;
    WriteOverlay& operator=(const WriteOverlay&) = delete;

    // Keeps count bytes written at a byte position of the medium; false when they cannot be kept.
    bool Keep(Medium medium, int64_t position, const void* data, int64_t count);
    // Lays the kept bytes over count bytes read at a position; false when kept bytes cannot be read.
    bool Merge(Medium medium, int64_t position, void* buffer, int64_t count) const;

    uint64_t MemoryBytes() const { return inMemory_; }
    uint64_t SpilledBytes() const { return logSize_ - inMemory_; }

private:
    struct Extent {
        int64_t end;
        uint64_t logAt;  // where the extent's first byte lies in the log
    };
    using Extents = std::map<int64_t, Extent>;  // by first byte

    static void Cut(Extents& extents, int64_t from, int64_t to);
    bool WriteLog(uint64_t at, const uint8_t* data, uint64_t count);
    bool ReadLog(uint64_t at, uint8_t* out, uint64_t count) const;
    bool SpillWrite(uint64_t at, const uint8_t* data, uint64_t count);

    std::map<Medium, Extents> media_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // the log's first memoryBound_ bytes
    size_t blockSize_, memoryBound_;
    uint64_t logSize_ = 0, inMemory_ = 0;
    int spillFd_ = -1;
};

// The calling thread's overlay lives while it holds a write-free switch on: the first hold starts an
// empty one, the last release drops it, so nothing carries over from one run to the next.
void HoldWriteOverlay();
void ReleaseWriteOverlay();
bool WriteOverlayActive();
// On the thread's overlay, for a handle's position (a device handle's window is allowed for).
// Without an overlay both do nothing and succeed; the thread's last error is left as it was.
bool KeepWrittenBytes(HANDLE disk, int64_t position, const void* data, int64_t count);
bool MergeWrittenBytes(HANDLE disk, int64_t position, void* buffer, int64_t count);
