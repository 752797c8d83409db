// Read-only access to the scan source (a volume or a physical disk) at any byte offset. Raw
// handles take whole sectors at aligned positions; an unaligned request goes through a bounce
// buffer. Recovery never writes to what it reads, so the source is opened for reading only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "util/PageBuffer.h"
#include "platform/win32/win32.h"

// The bytes a disk, volume or image handle holds; UINT64_MAX when the handle does not say.
uint64_t DeviceLength(HANDLE device);
// The bytes of the disk a handle lies on, from the handle's first byte on: a volume's handle ends
// with its partition, and the disk goes on past it (or ends before the partition's entry does).
// DeviceLength where the handle names no disk.
uint64_t DiskBytesOnward(HANDLE device);

class RawDeviceReader {
public:
    RawDeviceReader() = default;
    ~RawDeviceReader() { Close(); }
    RawDeviceReader(const RawDeviceReader&) = delete;
    RawDeviceReader& operator=(const RawDeviceReader&) = delete;

    bool Open(const char* devicePath);
    void Close();
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Alignment of raw transfers; 512 unless the file system says its sectors are larger.
    void SetSectorSize(uint32_t bytes);
    // Reads up to `length` bytes at `offset`; returns how many bytes were read (0 on failure).
    // Several threads may read at once when their reads are aligned (see IsAligned); others go
    // through the reader's one bounce buffer.
    uint32_t Read(uint64_t offset, uint32_t length, uint8_t* out);
    bool IsAligned(uint64_t offset, uint32_t length) const;
    // The bytes the open source holds (UINT64_MAX when unknown): what on-disk sizes are bounded by.
    uint64_t Length() const { return DeviceLength(handle_); }
    // The disk's bytes from the source's first byte on (see DiskBytesOnward): what tells data past
    // a volume's partition from data past the disk's end.
    uint64_t DiskLength() const;
    // The bytes that can be read from the source: its length, within the disk.
    uint64_t ReadableLength() const { return std::min(Length(), DiskLength()); }
    // The open handle (INVALID_HANDLE_VALUE when closed), for copies that bypass Read.
    HANDLE Handle() const { return handle_; }

private:
    uint32_t ReadAligned(uint64_t offset, uint32_t length, uint8_t* out);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint32_t sectorSize_ = 512;
    // Asked of the handle once it is wanted (a partition's place is read from the disk's table),
    // by the thread that opened it.
    mutable uint64_t diskLength_ = 0;
    PageBuffer bounce_;  // grows to the largest unaligned read
};
