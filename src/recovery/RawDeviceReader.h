// Read-only access to the scan source (a volume or a physical disk) at any byte offset. Raw
// handles take whole sectors at aligned positions; an unaligned request goes through a bounce
// buffer. Recovery never writes to what it reads, so the source is opened for reading only.
#pragma once

#include <cstdint>

#include "util/PageBuffer.h"
#include "platform/win32/win32.h"

// The bytes a disk, volume or image handle holds; UINT64_MAX when the handle does not say.
uint64_t DeviceLength(HANDLE device);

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
    // The open handle (INVALID_HANDLE_VALUE when closed), for copies that bypass Read.
    HANDLE Handle() const { return handle_; }

private:
    uint32_t ReadAligned(uint64_t offset, uint32_t length, uint8_t* out);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint32_t sectorSize_ = 512;
    PageBuffer bounce_;  // grows to the largest unaligned read
};
