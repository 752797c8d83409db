// Helpers of the ext2 tests: an image opened as a disk through the platform layer, and byte access.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "support/support.h"

namespace ext2test {

// An image configured as disk 0 and opened as \\.\PHYSICALDRIVE0 for reading and writing.
class ImageDisk {
public:
    // options: further disk options ("failwrite=S-E", "failread=S-E"), in 512-byte sectors.
    explicit ImageDisk(const std::string& image, const std::string& options = "");
    ~ImageDisk();
    HANDLE handle() const { return handle_; }

private:
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A sparse image of the given size.
std::string MakeImage(const testsupport::TempDir& dir, int64_t bytes, const std::string& name = "disk.img");
std::vector<uint8_t> ReadBytes(const std::string& path, int64_t offset, size_t length);
void WriteBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);
void ClearEngineLog();
std::string EngineLog();

}  // namespace ext2test
