/*
 * Puts an image file behind the platform layer as a disk with 512-byte sectors, so that the engine
 * uses it through a handle. The byte helpers open the same file by its path instead and see what
 * is stored there. The engine's log and error flag are globals, so a test clears them before the
 * call it examines.
 */
#include "ext2_test_util.h"

#include <fstream>
#include <stdexcept>

#include "base/ProcessServices.h"

namespace ext2test {

ImageDisk::ImageDisk(const std::string& image, const std::string& options) {
    // The disk must be configured before CreateFileA can find it under its device name.
    disks_ = std::make_unique<testsupport::ScopedDisks>(image + "@512" + (options.empty() ? "" : "," + options));
    handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open disk " + image);
}

ImageDisk::~ImageDisk() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::string MakeImage(const testsupport::TempDir& dir, int64_t bytes, const std::string& name) {
    std::string image = dir / name;
    testsupport::RunCommand("truncate -s " + std::to_string(bytes) + " " + testsupport::ShellQuote(image));
    return image;
}

std::vector<uint8_t> ReadBytes(const std::string& path, int64_t offset, size_t length) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(length);
    in.seekg(offset);
    // A read past the end gives an empty vector, not a partly filled one.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) bytes.clear();
    return bytes;
}

void WriteBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for input as well keeps the existing contents; output alone would truncate the
    // image.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ClearEngineLog() {
    g_strEngineLog.Empty();
    g_bErrorOccurred = 0;
}

std::string EngineLog() { return g_strEngineLog.Get(); }

}  // namespace ext2test
