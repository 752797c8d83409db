// Image files read, written, copied and compared a piece at a time, their holes left as holes and
// skipped where both sides have one. Whole-image vectors and a sha256sum over every byte cost seconds
// per image under the sanitizers (most of it zeroing, hashing and freeing what the holes hold).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace imagefile {

constexpr int64_t kChunk = 1 << 20;

// An open descriptor, closed at the end of the scope.
class Fd {
public:
    Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

inline int64_t FileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

inline std::vector<uint8_t> ReadAt(const std::string& path, int64_t at, size_t length) {
    Fd fd(path, O_RDONLY);
    std::vector<uint8_t> bytes(length);
    const ssize_t got = ::pread(fd.get(), bytes.data(), length, at);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

inline void WriteAt(const std::string& path, int64_t at, const std::vector<uint8_t>& bytes) {
    Fd fd(path, O_WRONLY);
    if (::pwrite(fd.get(), bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
}

inline uint64_t Le64In(const std::string& path, int64_t at) {
    const std::vector<uint8_t> bytes = ReadAt(path, at, 8);
    uint64_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
    return v;
}

// An empty file of `length` bytes, all of it a hole.
inline void NewSparseFile(const std::string& path, int64_t length) {
    { Fd out(path, O_WRONLY | O_CREAT | O_TRUNC); }
    std::filesystem::resize_file(path, static_cast<uintmax_t>(length));
}

// The first byte at or after `at` (and before `end`) that lies in data, else `end`.
inline int64_t NextData(int fd, int64_t at, int64_t end) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    return data < 0 ? end : std::min<int64_t>(data, end);
}

// Copies bytes [from, from + length) of `source` to `to` in `target`, the source's holes not written
// (callers copy into a fresh sparse range).
inline void CopySparse(const std::string& source, int64_t from, const std::string& target, int64_t to,
                       int64_t length) {
    Fd in(source, O_RDONLY), out(target, O_WRONLY);
    const int64_t end = from + length;
    for (int64_t at = NextData(in.get(), from, end); at < end; at = NextData(in.get(), at, end)) {
        const int64_t hole = std::min<int64_t>(::lseek(in.get(), at, SEEK_HOLE), end);
        off_t inAt = at, outAt = to + (at - from);
        while (inAt < hole) {
            if (::copy_file_range(in.get(), &inAt, out.get(), &outAt, static_cast<size_t>(hole - inAt), 0) <= 0)
                throw std::runtime_error("cannot copy " + source + " to " + target);
        }
        at = hole;
    }
}

// A new sparse file of `length` bytes holding bytes [from, from + length) of `source`.
inline void CutOut(const std::string& source, int64_t from, int64_t length, const std::string& target) {
    NewSparseFile(target, length);
    CopySparse(source, from, target, 0, length);
}

inline void CopyImage(const std::string& source, const std::string& target) {
    CutOut(source, 0, FileSize(source), target);
}

// A copy of the fixture image `name` in `dir` (cp through a shell costs more than the copy itself).
inline std::string CopyOf(const testsupport::TempDir& dir, const std::string& name, const std::string& as = "") {
    const std::string copy = dir / (as.empty() ? name : as);
    CopyImage(testsupport::FixturePath(name), copy);
    return copy;
}

// Whether bytes [from, to) of two files read alike; stretches that are holes in both are not read.
inline bool SameBytes(const std::string& a, const std::string& b, int64_t from, int64_t to) {
    Fd fa(a, O_RDONLY), fb(b, O_RDONLY);
    // Kept for every call: fresh buffers cost more under the sanitizers than the reads.
    static std::vector<uint8_t> ca(kChunk), cb(kChunk);
    for (int64_t at = from; at < to;) {
        const int64_t dataA = NextData(fa.get(), at, to), dataB = NextData(fb.get(), at, to);
        const int64_t start = std::min(dataA, dataB);
        if (start >= to) break;
        // Up to the end of the data that starts here, in whichever file has it.
        int64_t end = start;
        if (dataA == start) end = std::max<int64_t>(end, ::lseek(fa.get(), start, SEEK_HOLE));
        if (dataB == start) end = std::max<int64_t>(end, ::lseek(fb.get(), start, SEEK_HOLE));
        end = std::min(end, to);
        for (at = start; at < end;) {
            const size_t want = static_cast<size_t>(std::min(kChunk, end - at));
            const ssize_t na = ::pread(fa.get(), ca.data(), want, at), nb = ::pread(fb.get(), cb.data(), want, at);
            if (na != nb || na <= 0 || std::memcmp(ca.data(), cb.data(), static_cast<size_t>(na)) != 0) return false;
            at += na;
        }
    }
    return true;
}

// Whether every byte of a file is zero; its holes are not read.
inline bool AllZero(const std::string& path) {
    Fd fd(path, O_RDONLY);
    static const std::vector<uint8_t> zeros(kChunk);
    static std::vector<uint8_t> chunk(kChunk);
    const int64_t size = FileSize(path);
    for (int64_t at = NextData(fd.get(), 0, size); at < size; at = NextData(fd.get(), at, size)) {
        const int64_t hole = std::min<int64_t>(::lseek(fd.get(), at, SEEK_HOLE), size);
        for (; at < hole;) {
            const ssize_t got = ::pread(fd.get(), chunk.data(), static_cast<size_t>(std::min(kChunk, hole - at)), at);
            if (got <= 0 || std::memcmp(chunk.data(), zeros.data(), static_cast<size_t>(got)) != 0) return false;
            at += got;
        }
    }
    return true;
}

// Whether two files have the same size and bytes.
inline bool SameContent(const std::string& a, const std::string& b) {
    return FileSize(a) == FileSize(b) && SameBytes(a, b, 0, FileSize(a));
}

// The data extents of an image and a digest of their bytes: a write, even of zeros into a hole, changes
// one or the other. The bytes are hashed by the standard library a chunk at a time, a loop over every
// byte here would be instrumented byte by byte.
inline std::string Fingerprint(const std::string& path) {
    Fd fd(path, O_RDONLY);
    static std::vector<char> chunk(kChunk);
    const int64_t size = FileSize(path);
    std::string fingerprint = std::to_string(size) + ":";
    size_t hash = 0;
    for (int64_t at = NextData(fd.get(), 0, size); at < size; at = NextData(fd.get(), at, size)) {
        const int64_t hole = std::min<int64_t>(::lseek(fd.get(), at, SEEK_HOLE), size);
        fingerprint += " " + std::to_string(at) + "-" + std::to_string(hole);
        for (; at < hole;) {
            const ssize_t got = ::pread(fd.get(), chunk.data(), static_cast<size_t>(std::min(kChunk, hole - at)), at);
            if (got <= 0) return fingerprint + " unreadable";
            hash = hash * 1099511628211ULL ^ std::hash<std::string_view>()(std::string_view(chunk.data(), got));
            at += got;
        }
    }
    return fingerprint + " " + std::to_string(hash);
}

// Writes a pattern into bytes [from, to) of a file: each 512-byte sector holds one byte value that
// changes from sector to sector, so that a stray write of any sector shows. The values repeat every
// 256 sectors, so one period is made once and written over and over.
inline void WritePattern(const std::string& path, int64_t from, int64_t to) {
    constexpr int64_t kPeriod = 256 * 512;
    static const std::vector<uint8_t> period = [] {
        std::vector<uint8_t> bytes(kPeriod);
        for (int64_t sector = 0; sector < 256; ++sector)
            std::memset(bytes.data() + sector * 512, 0x5A ^ static_cast<uint8_t>(sector), 512);
        return bytes;
    }();
    Fd fd(path, O_WRONLY);
    for (int64_t at = from; at < to;) {
        const int64_t phase = at % kPeriod, n = std::min(kPeriod - phase, to - at);
        if (::pwrite(fd.get(), period.data() + phase, static_cast<size_t>(n), at) != n)
            throw std::runtime_error("cannot write " + path);
        at += n;
    }
}

}  // namespace imagefile
