/*
 * Serves reads at any byte position from a device that transfers whole sectors, and works out how
 * far the source and its disk reach. Read hands an aligned request straight to ReadAligned; any
 * other is widened to sector bounds, read into bounce_ and the wanted part copied out. The length
 * helpers ask the handle by control codes and fall back step by step when it gives no answer.
 */
#include "recovery/RawDeviceReader.h"

#include <algorithm>
#include <cstring>

#include "util/BitMath.h"

// A disk or volume answers the control code, an image file the file size. Zero counts as no
// answer, and UINT64_MAX lets any other bound win when a caller takes the smaller of two.
uint64_t DeviceLength(HANDLE device) {
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr) &&
        info.Length.QuadPart > 0)
        return static_cast<uint64_t>(info.Length.QuadPart);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(device, &size) && size.QuadPart > 0) return static_cast<uint64_t>(size.QuadPart);
    return UINT64_MAX;
}

uint64_t DiskBytesOnward(HANDLE device) {
    DISK_GEOMETRY_EX geometry{};
    PARTITION_INFORMATION_EX partition{};
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &returned,
                         nullptr) ||
        geometry.DiskSize.QuadPart <= 0 ||
        !DeviceIoControl(device, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition, &returned,
                         nullptr) ||
        partition.StartingOffset.QuadPart < 0)
        return DeviceLength(device);
    // A partition's entry may claim more than the disk holds: the disk's end is where its bytes end.
    const auto disk = static_cast<uint64_t>(geometry.DiskSize.QuadPart);
    const auto start = static_cast<uint64_t>(partition.StartingOffset.QuadPart);
    // With a disk of 1000 bytes and a start of 100 this gives 900, however long the partition is.
    // A start at or past the disk's end gives 0 instead of wrapping round.
    return start < disk ? disk - start : 0;
}

uint64_t RawDeviceReader::DiskLength() const {
    // 0 stands for "not asked yet"; Close puts it back, so a newly opened source is asked afresh.
    if (diskLength_ == 0) diskLength_ = DiskBytesOnward(handle_);
    return diskLength_;
}

bool RawDeviceReader::Open(const char* devicePath) {
    Close();
    // Sharing for writing lets the open succeed while others hold the same volume open for
    // writing.
    handle_ = CreateFileA(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

void RawDeviceReader::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    diskLength_ = 0;
}

void RawDeviceReader::SetSectorSize(uint32_t bytes) {
    // 4096 is kept, while 0, 520 or 256 fall back to 512, so the divisions by the sector size
    // never meet a zero.
    sectorSize_ = (bytes >= 512 && IsPowerOfTwo(bytes)) ? bytes : 512;
}

uint32_t RawDeviceReader::ReadAligned(uint64_t offset, uint32_t length, uint8_t* out) {
    // A positional read, so threads may share the handle.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, out, length, &got, &at)) return 0;
    return got;
}

bool RawDeviceReader::IsAligned(uint64_t offset, uint32_t length) const {
    return offset % sectorSize_ == 0 && length % sectorSize_ == 0;
}

uint32_t RawDeviceReader::Read(uint64_t offset, uint32_t length, uint8_t* out) {
    if (!IsOpen() || length == 0) return 0;
    // Example with 512-byte sectors: 100 bytes at 1000 become the span 512 to 1536; 1024 bytes are
    // read, 488 skipped and 100 copied.
    const uint64_t start = offset - offset % sectorSize_;
    const uint64_t end = DivRoundUp(offset + length, sectorSize_) * sectorSize_;
    if (start == offset && end == offset + length) return ReadAligned(offset, length, out);
    if (bounce_.size() < end - start) bounce_ = PageBuffer(static_cast<size_t>(end - start));
    const uint32_t got = ReadAligned(start, static_cast<uint32_t>(end - start), bounce_.data());
    const uint64_t skip = offset - start;
    // A short read may end before the wanted offset; this also keeps got - skip from wrapping
    // below.
    if (got <= skip) return 0;
    const uint32_t usable = static_cast<uint32_t>(std::min<uint64_t>(got - skip, length));
    std::memcpy(out, bounce_.data() + skip, usable);
    return usable;
}
