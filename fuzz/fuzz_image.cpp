#include "fuzz_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"

namespace fuzzimage {

namespace {

struct TempImage {
    std::string dir;
    std::string image;
    int fd = -1;
    TempImage() {
        // Memory-backed when possible: the layer's registry store syncs every write to disk.
        const char* base = std::getenv("KORVALUNE_FUZZ_TMPDIR");
        if (!base || !*base) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvalune-fuzz-XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        dir = made;
        image = dir + "/disk.img";
        fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        ::setenv("KORVALUNE_REGISTRY", (dir + "/registry").c_str(), 1);
    }
    ~TempImage() {
        ::close(fd);
        ::unlink(image.c_str());
        ::unlink((dir + "/registry").c_str());
        ::rmdir(dir.c_str());
    }
};

TempImage& Temp() {
    static TempImage temp;
    return temp;
}

uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

}  // namespace

bool Load(const uint8_t* data, size_t size, Image* image) {
    if (size < 3) return false;
    TempImage& temp = Temp();
    uint32_t units = Le(data + 1, 2);
    if (units < 1) units = 1;
    if (units > kMaxImageUnits) units = kMaxImageUnits;
    image->sectorSize = (data[0] & 1) ? 4096 : 512;
    image->targetBits = data[0] >> 1;
    image->sizeBytes = uint64_t{units} * kImageUnit;
    image->path = temp.image;

    // Truncating to zero drops the previous input's blocks; the new size is all holes.
    if (::ftruncate(temp.fd, 0) != 0 || ::ftruncate(temp.fd, static_cast<off_t>(image->sizeBytes)) != 0)
        std::abort();
    // The chunks are written from a copy that every input reuses: libFuzzer hands each input over
    // in memory fresh from the allocator, and the kernel's first reading of fresh pages costs a
    // fault per page on some virtual machines (a millisecond for 100 KB here), the copy far less.
    static std::vector<uint8_t> staging;
    staging.assign(data, data + size);
    size_t at = 3;
    while (at + 6 <= size) {
        uint64_t offset = Le(data + at, 4) % image->sizeBytes;
        size_t length = Le(data + at + 4, 2);
        at += 6;
        length = std::min(length, size - at);
        length = static_cast<size_t>(std::min<uint64_t>(length, image->sizeBytes - offset));
        if (length && ::pwrite(temp.fd, staging.data() + at, length, static_cast<off_t>(offset)) < 0) std::abort();
        at += length;
    }

    std::string disks = temp.image;
    if (image->sectorSize != 512) disks += "@" + std::to_string(image->sectorSize);
    ::setenv("KORVALUNE_DISKS", disks.c_str(), 1);
    win32::ResetLayer();
    return true;
}

void Shorten(uint64_t bytes, Image* image) {
    const uint64_t units = std::max<uint64_t>(1, (bytes + kImageUnit - 1) / kImageUnit);
    if (units >= image->sizeBytes / kImageUnit) return;
    image->sizeBytes = units * kImageUnit;
    if (::ftruncate(Temp().fd, static_cast<off_t>(image->sizeBytes)) != 0) std::abort();
    win32::ResetLayer();
}

uint64_t ImageDigest() {
    const int fd = Temp().fd;
    static std::vector<uint8_t> buffer(1 << 20);
    uint64_t digest = 14695981039346656037ull;  // FNV-1a over 64-bit words
    auto mix = [&digest](uint64_t word) { digest = (digest ^ word) * 1099511628211ull; };
    const off_t size = ::lseek(fd, 0, SEEK_END);
    mix(static_cast<uint64_t>(size));
    for (off_t at = 0; at < size;) {
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0) break;  // only a hole past `at`
        const off_t end = ::lseek(fd, start, SEEK_HOLE);
        mix(static_cast<uint64_t>(start));
        mix(static_cast<uint64_t>(end));
        for (off_t read = start; read < end;) {
            const ssize_t got = ::pread(fd, buffer.data(), std::min<off_t>(end - read, buffer.size()), read);
            if (got <= 0) std::abort();
            for (ssize_t i = 0; i < got; i += 8) {
                uint64_t word = 0;
                std::memcpy(&word, buffer.data() + i, static_cast<size_t>(std::min<ssize_t>(8, got - i)));
                mix(word);
            }
            read += got;
        }
        at = end;
    }
    return digest;
}

HANDLE OpenDisk0() {
    return CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

namespace {
std::atomic<bool> g_declineQuestions{false};
}  // namespace

void QuietProcessOnce() {
    static bool done = [] {
        win32::SetMessageBoxHandler([](const std::string&, const std::string&, UINT type) {
            UINT buttons = type & 0xF;
            if (g_declineQuestions) {
                if (buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL || buttons == MB_RETRYCANCEL) return IDCANCEL;
                if (buttons == MB_ABORTRETRYIGNORE) return IDABORT;
            }
            return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO : IDOK;
        });
        return true;
    }();
    (void)done;
}

void DeclineQuestions(bool decline) { g_declineQuestions = decline; }

void PrepareEnginesOnce() {
    QuietProcessOnce();
    if (!g_pszEngineMessage) InitSharedBuffers();
    static uint8_t* blockBuffer = new uint8_t[kBlockBufferSize]();
    g_pBlockBuffer = blockBuffer;
}

}  // namespace fuzzimage

#ifndef KORVALUNE_FUZZ_REPLAY
// ASan keeps freed memory poisoned in a quarantine of 256 MB by default, so through a round's
// first 256 MB of frees every allocation is memory never touched before, whose page faults cost
// more than most inputs' work. An input frees a few megabytes at most, so a use after free within
// a run is caught as surely with 32 MB. ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }
#endif
