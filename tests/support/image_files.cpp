// Sparse-aware reads of disk images: only the ranges a file holds data in are read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/support.h"

namespace testsupport {

namespace {

// Must stay a multiple of kBlock: DigestRange steps through a chunk in blocks and starts each
// chunk on a block boundary.
constexpr uint64_t kChunk = 1 << 20;
constexpr uint64_t kBlock = 4096;

// An open descriptor, closed at the end of the scope.
class Fd {
public:
    Fd(const std::string& path, int flags, mode_t mode = 0644) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Gives 0 when the size cannot be read, the same as for an empty file.
    uint64_t size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

private:
    int fd_;
};

// pread may return less than asked, so it repeats until all is there. End of file before that is a
// failure, so callers must keep the range inside the file. The descriptor's own position is
// neither used nor moved.
bool ReadFully(int fd, uint8_t* into, uint64_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (n <= 0) return false;
        into += n;
        count -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const uint8_t* from, uint64_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, from, count, static_cast<off_t>(offset));
        if (n <= 0) return false;
        from += n;
        count -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Writes zeros over a range, where a hole cannot be punched.
bool ZeroRange(int fd, uint64_t offset, uint64_t length) {
    const std::vector<uint8_t> zeros(kChunk);
    for (uint64_t done = 0; done < length;) {
        const uint64_t count = std::min(kChunk, length - done);
        if (!WriteFully(fd, zeros.data(), count, offset + done)) return false;
        done += count;
    }
    return true;
}

// Compares one block at a time because the zero table is only that long; an empty range counts as
// zero.
bool AllZero(const uint8_t* bytes, uint64_t count) {
    static const uint8_t zeros[kBlock] = {};
    for (uint64_t at = 0; at < count; at += kBlock)
        if (std::memcmp(bytes + at, zeros, std::min(kBlock, count - at)) != 0) return false;
    return true;
}

// Two independent 64-bit lanes over the words fed in: 128 bits, plenty to tell images apart.
class Digest128 {
public:
    void Add(uint64_t word) {
        // The second lane takes in the new value of the first, so the order of these two lines
        // matters. Any change here also changes the file names ImageMadeOnce looks for.
        a_ = Rotate(a_ ^ word, 31) * 0x9E3779B97F4A7C15ull;
        b_ = Rotate(b_ + word * 0xC2B2AE3D27D4EB4Full, 29) * 0x165667B19E3779F9ull ^ a_;
    }
    // The bytes as little-endian words, the last one padded with zeros, then their count.
    __attribute__((no_sanitize("address", "undefined"))) void AddBytes(const uint8_t* bytes, uint64_t count) {
        uint64_t at = 0;
        for (; at + 8 <= count; at += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            Add(word);
        }
        uint64_t tail = 0;
        // Copies 0 to 7 bytes. The tail word is added even when nothing is left, and the count
        // after it tells "a" from "a" followed by a zero byte.
        std::memcpy(&tail, bytes + at, count - at);
        Add(tail);
        Add(count);
    }
    std::string Hex() const {
        char text[33];
        // Finish works on copies of the lanes, so asking for the text does not disturb the digest.
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(Finish(a_)),
                      static_cast<unsigned long long>(Finish(b_)));
        return text;
    }

private:
    static uint64_t Rotate(uint64_t x, int by) { return x << by | x >> (64 - by); }
    static uint64_t Finish(uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    uint64_t a_ = 0x243F6A8885A308D3ull;
    uint64_t b_ = 0x13198A2E03707344ull;
};

// Adds each non-zero 4 KiB block of the range (blocks counted from the file's start) with its
// number, so the digest depends on the bytes alone and not on where the file has holes.
bool DigestRange(int fd, uint64_t size, const ByteRange& range, uint64_t* nextBlock, Digest128* digest,
                 std::vector<uint8_t>* buffer) {
    // Two data ranges can touch the same block. If one ends at byte 5000, blocks 0 and 1 are read
    // whole and nextBlock becomes 2; a range from byte 6000 would start at block 1 again, and
    // block 1 must not be added twice.
    uint64_t block = std::max(*nextBlock, range.offset / kBlock);
    const uint64_t endBlock = (range.offset + range.length + kBlock - 1) / kBlock;
    while (block < endBlock) {
        const uint64_t from = block * kBlock;
        // The last block may be cut off by the end of the file, and ReadFully fails past it: for a
        // file of 5000 bytes the count is 5000, not 8192.
        const uint64_t count = std::min({kChunk, (endBlock - block) * kBlock, size - from});
        if (!ReadFully(fd, buffer->data(), count, from)) return false;
        for (uint64_t at = 0; at < count; at += kBlock) {
            const uint64_t length = std::min(kBlock, count - at);
            // Stored zeros are skipped just as a hole is, so a sparse and a filled copy of one
            // image get the same digest.
            if (AllZero(buffer->data() + at, length)) continue;
            digest->Add(block + at / kBlock);
            digest->AddBytes(buffer->data() + at, length);
        }
        block += (count + kBlock - 1) / kBlock;
    }
    *nextBlock = block;
    return true;
}

}  // namespace

// Walks from data to hole to data and returns the ranges in rising order, with offsets counted
// from the file's start and cut to the asked range. It moves the descriptor's position, which does
// not disturb the pread and pwrite calls here.
std::vector<ByteRange> DataRanges(int fd, uint64_t offset, uint64_t length) {
    std::vector<ByteRange> ranges;
    const uint64_t end = offset + length;
    uint64_t at = offset;
    while (at < end) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            // ENXIO means there is no data from here to the end of the file, so the rest adds no
            // range.
            if (errno != ENXIO) ranges.push_back({at, end - at});  // no hole map: all of it is data
            break;
        }
        if (static_cast<uint64_t>(data) >= end) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        const uint64_t stop = hole < 0 ? end : std::min(static_cast<uint64_t>(hole), end);
        ranges.push_back({static_cast<uint64_t>(data), stop - static_cast<uint64_t>(data)});
        at = stop;
    }
    return ranges;
}

// Offsets are made relative to each file's own start so that the two lists can be merged. Data at
// 0-4096 and 8192-12288 in one file and at 4096-8192 in the other gives the single range 0-12288.
// What lies between the results is a hole in both files.
std::vector<ByteRange> DataRangesOfEither(int a, uint64_t offsetA, int b, uint64_t offsetB, uint64_t count) {
    std::vector<ByteRange> ranges;
    for (const ByteRange& r : DataRanges(a, offsetA, count)) ranges.push_back({r.offset - offsetA, r.length});
    for (const ByteRange& r : DataRanges(b, offsetB, count)) ranges.push_back({r.offset - offsetB, r.length});
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& x, const ByteRange& y) { return x.offset < y.offset; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges) {
        if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length) {
            // The maximum is needed because a range may lie wholly inside the one before it.
            const uint64_t end = std::max(merged.back().offset + merged.back().length, r.offset + r.length);
            merged.back().length = end - merged.back().offset;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// Gives an empty string when the image cannot be opened or read, so a caller comparing two digests
// should check for that first.
std::string ImageDigest(const std::string& path) {
    Fd fd(path, O_RDONLY);
    if (!fd.ok()) return "";
    const uint64_t size = fd.size();
    Digest128 digest;
    // Zero blocks leave no trace in the digest, so the size is what tells apart images that differ
    // only in the length of their zero tail.
    digest.Add(size);
    std::vector<uint8_t> buffer(kChunk);
    uint64_t nextBlock = 0;
    for (const ByteRange& range : DataRanges(fd.get(), 0, size))
        if (!DigestRange(fd.get(), size, range, &nextBlock, &digest, &buffer)) return "";
    return digest.Hex();
}

namespace {

// Copies the data ranges of `in` within [offset, offset + length) to `out` at `outOffset` plus
// their place in the range; all-zero chunks are left out, so `out` keeps its holes there.
bool CopyData(int in, uint64_t offset, uint64_t length, int out, uint64_t outOffset) {
    // Skipped chunks are not written at all, so the target range must already read as zeros before
    // the call.
    std::vector<uint8_t> buffer(kChunk);
    for (const ByteRange& range : DataRanges(in, offset, length)) {
        for (uint64_t done = 0; done < range.length;) {
            const uint64_t count = std::min(kChunk, range.length - done);
            const uint64_t at = range.offset + done;
            if (!ReadFully(in, buffer.data(), count, at)) return false;
            // With offset 1048576 and outOffset 0, data at 1052672 lands at 4096.
            if (!AllZero(buffer.data(), count) && !WriteFully(out, buffer.data(), count, outOffset + at - offset))
                return false;
            done += count;
        }
    }
    return true;
}

}  // namespace

bool CopyImageRange(const std::string& from, uint64_t offset, uint64_t length, const std::string& to) {
    Fd in(from, O_RDONLY);
    if (!in.ok()) return false;
    ::unlink(to.c_str());
    Fd out(to, O_WRONLY | O_CREAT | O_TRUNC);
    // Setting the length first gives the file its full size even where the range ends in a hole
    // and nothing is written.
    return out.ok() && ::ftruncate(out.get(), static_cast<off_t>(length)) == 0 &&
           CopyData(in.get(), offset, length, out.get(), 0);
}

// The target must exist already; it grows when the image reaches past its end but is never
// shortened.
bool PlaceImage(const std::string& from, const std::string& into, uint64_t offset) {
    Fd in(from, O_RDONLY), out(into, O_WRONLY);
    if (!in.ok() || !out.ok()) return false;
    // Zeros of `from` over data of `into` must land too: clear the target range first.
    const uint64_t length = in.size();
    if (out.size() < offset + length && ::ftruncate(out.get(), static_cast<off_t>(offset + length)) != 0) return false;
    // Punching a hole is only allowed together with keeping the size, which is why the file is
    // lengthened before. An empty image makes fallocate fail, and ZeroRange then succeeds with
    // nothing to do.
    if (::fallocate(out.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) != 0 &&
        !ZeroRange(out.get(), offset, length))
        return false;
    return CopyData(in.get(), 0, length, out.get(), offset);
}

// The recipe text alone decides the file name, so it must change whenever `make` would produce
// different bytes; otherwise the image made earlier is returned.
std::string ImageMadeOnce(const std::string& recipe, const std::function<bool(const std::string& path)>& make) {
    Digest128 digest;
    digest.AddBytes(reinterpret_cast<const uint8_t*>(recipe.data()), recipe.size());
    const std::string folder = FixturePath(".made");
    const std::string image = folder + "/" + digest.Hex() + ".img";
    if (FileExists(image)) return image;
    ::mkdir(folder.c_str(), 0755);
    // The process number keeps two test processes that make the same image from writing into one
    // file. The rename within the folder then puts the finished image in place in one step, so the
    // final name never shows a half-made one.
    const std::string partial = image + "." + std::to_string(::getpid());
    ::unlink(partial.c_str());
    if (!make(partial) || ::rename(partial.c_str(), image.c_str()) != 0) {
        ::unlink(partial.c_str());
        return "";
    }
    return image;
}

// False also means that a file could not be read or is too short for its range, not only that
// bytes differ.
bool SameImageBytes(const std::string& a, uint64_t offsetA, const std::string& b, uint64_t offsetB, uint64_t count) {
    Fd x(a, O_RDONLY), y(b, O_RDONLY);
    if (!x.ok() || !y.ok() || x.size() < offsetA + count || y.size() < offsetB + count) return false;
    std::vector<uint8_t> bx(kChunk), by(kChunk);
    // Places that are holes in both files read as zeros on both sides and need no comparing.
    for (const ByteRange& range : DataRangesOfEither(x.get(), offsetA, y.get(), offsetB, count)) {
        for (uint64_t done = 0; done < range.length;) {
            const uint64_t n = std::min(kChunk, range.length - done);
            const uint64_t at = range.offset + done;
            if (!ReadFully(x.get(), bx.data(), n, offsetA + at) || !ReadFully(y.get(), by.data(), n, offsetB + at))
                return false;
            if (std::memcmp(bx.data(), by.data(), n) != 0) return false;
            done += n;
        }
    }
    return true;
}

}  // namespace testsupport
