/*
 * Records copies of bytes passed as written and lays them back over a caller's buffer on request,
 * so a read can show them. Each medium has a map of non-overlapping extents, and each extent
 * points into one append-only log that starts in memory blocks and continues in a spill file. Keep
 * appends to the log and then updates the map; Merge walks the map and copies from the log. The
 * free functions at the end turn a handle into a medium and offset, and work on a per-thread
 * overlay that exists only between hold and release.
 */
#include "platform/win32/write_overlay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/BitMath.h"
#include "platform/win32/layer_internal.h"

using namespace win32::layer;

namespace {

constexpr size_t kLargestBlock = size_t{1} << 20;

// An unlinked file in the temporary folder: it goes away with the descriptor, even after a crash.
int OpenSpillFile() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp fills in the X characters in place, so the unlink
    // below sees the real name.
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/korvalune-overlay-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

}  // namespace

WriteOverlay::WriteOverlay(size_t memoryBound) {
    // The lower limit of 1 keeps the divisions by blockSize_ valid when memoryBound is 0; the
    // bound is then 0 and every byte goes to the spill file.
    blockSize_ = std::clamp<size_t>(memoryBound, 1, kLargestBlock);
    // Rounded up to whole blocks, so no block straddles the switch to the spill file: 2.5 MiB
    // gives 1 MiB blocks and a 3 MiB bound.
    memoryBound_ = DivRoundUp(memoryBound, blockSize_) * blockSize_;
}

WriteOverlay::~WriteOverlay() {
    if (spillFd_ >= 0) ::close(spillFd_);
}

// Drops [from, to) from the extents; an extent reaching past either end keeps its outer part.
void WriteOverlay::Cut(Extents& extents, int64_t from, int64_t to) {
    // Extents never overlap, so only the last one starting at or before from can reach into the
    // range from the left. Cutting [40, 60) out of [0, 100) logged at 500 leaves [0, 40) at 500
    // and [60, 100) at 560.
    auto it = extents.upper_bound(from);
    if (it != extents.begin()) {
        auto before = std::prev(it);
        const int64_t start = before->first;
        const Extent whole = before->second;
        if (whole.end > from) {
            if (whole.end > to) extents.emplace(to, Extent{whole.end, whole.logAt + static_cast<uint64_t>(to - start)});
            if (start == from) extents.erase(before);
            else before->second.end = from;
        }
    }
    it = extents.lower_bound(from);
    while (it != extents.end() && it->first < to) {
        const int64_t start = it->first;
        const Extent whole = it->second;
        it = extents.erase(it);
        // Only the last overlapped extent can reach past to. Its tail is keyed at to, with the log
        // position moved on by the bytes dropped.
        if (whole.end > to) {
            extents.emplace(to, Extent{whole.end, whole.logAt + static_cast<uint64_t>(to - start)});
            break;
        }
    }
}

bool WriteOverlay::Keep(Medium medium, int64_t position, const void* data, int64_t count) {
    if (count <= 0) return true;
    if (!data || position < 0 || position > INT64_MAX - count) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t end = position + count;
    Extents& extents = media_[medium];
    // The same place written again (a record, a bitmap window) reuses its log bytes.
    auto same = extents.find(position);
    if (same != extents.end() && same->second.end == end)
        return WriteLog(same->second.logAt, bytes, static_cast<uint64_t>(count));
    const uint64_t at = logSize_;
    // The log is written before the map changes, so a failed append leaves the earlier extents
    // intact. Log bytes that Cut orphans are not reclaimed while the overlay lives.
    if (!WriteLog(at, bytes, static_cast<uint64_t>(count))) return false;
    Cut(extents, position, end);
    extents.emplace(position, Extent{end, at});
    return true;
}

bool WriteOverlay::Merge(Medium medium, int64_t position, void* buffer, int64_t count) const {
    auto found = media_.find(medium);
    if (found == media_.end() || count <= 0 || position < 0 || position > INT64_MAX - count) return true;
    const Extents& extents = found->second;
    const int64_t end = position + count;
    auto it = extents.upper_bound(position);
    // An extent that starts before position still counts if it runs past it.
    if (it != extents.begin() && std::prev(it)->second.end > position) --it;
    auto* out = static_cast<uint8_t*>(buffer);
    for (; it != extents.end() && it->first < end; ++it) {
        const int64_t from = std::max(it->first, position);
        const int64_t to = std::min(it->second.end, end);
        // Bytes outside the extents stay as the caller had them. Merging [50, 90) over [60, 100)
        // logged at 560 copies 30 bytes from 560 to out + 10.
        if (!ReadLog(it->second.logAt + static_cast<uint64_t>(from - it->first), out + (from - position),
                     static_cast<uint64_t>(to - from)))
            return false;
    }
    return true;
}

// The log grows only at its end; bytes past memoryBound_ go to the spill file.
bool WriteOverlay::WriteLog(uint64_t at, const uint8_t* data, uint64_t count) {
    while (count > 0 && at < memoryBound_) {
        const size_t block = static_cast<size_t>(at / blockSize_);
        const size_t inBlock = static_cast<size_t>(at % blockSize_);
        // Writes start at or below logSize_, so the next block needed is at most one past the
        // last.
        if (block == blocks_.size()) {
            blocks_.emplace_back(new (std::nothrow) uint8_t[blockSize_]);
            if (!blocks_.back()) {
                blocks_.pop_back();
                return false;
            }
            inMemory_ += blockSize_;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, blockSize_ - inBlock));
        std::memcpy(blocks_[block].get() + inBlock, data, take);
        at += take;
        data += take;
        count -= take;
        // The maximum matters for rewrites in place, which end inside the log and must not shrink
        // it.
        logSize_ = std::max(logSize_, at);
    }
    // What is left here begins at or past memoryBound_, which is offset 0 in the spill file.
    return count == 0 || SpillWrite(at, data, count);
}

bool WriteOverlay::SpillWrite(uint64_t at, const uint8_t* data, uint64_t count) {
    // The file is created on the first byte that doesn't fit in memory, then kept until
    // destruction.
    if (spillFd_ < 0 && (spillFd_ = OpenSpillFile()) < 0) return false;
    while (count > 0) {
        const ssize_t put = ::pwrite(spillFd_, data, static_cast<size_t>(std::min<uint64_t>(count, size_t{1} << 30)),
                                     static_cast<off_t>(at - memoryBound_));
        if (put < 0 && errno == EINTR) continue;
        // A short write just continues the loop; an error or no progress fails the call.
        if (put <= 0) return false;
        at += static_cast<uint64_t>(put);
        data += put;
        count -= static_cast<uint64_t>(put);
        logSize_ = std::max(logSize_, at);
    }
    return true;
}

bool WriteOverlay::ReadLog(uint64_t at, uint8_t* out, uint64_t count) const {
    while (count > 0 && at < memoryBound_) {
        const size_t inBlock = static_cast<size_t>(at % blockSize_);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, blockSize_ - inBlock));
        std::memcpy(out, blocks_[static_cast<size_t>(at / blockSize_)].get() + inBlock, take);
        at += take;
        out += take;
        count -= take;
    }
    while (count > 0) {
        const ssize_t got = ::pread(spillFd_, out, static_cast<size_t>(std::min<uint64_t>(count, size_t{1} << 30)),
                                    static_cast<off_t>(at - memoryBound_));
        if (got < 0 && errno == EINTR) continue;
        // End of file counts as failure too, since an extent promises that all its bytes are
        // there.
        if (got <= 0) return false;
        at += static_cast<uint64_t>(got);
        out += got;
        count -= static_cast<uint64_t>(got);
    }
    return true;
}

namespace {

// Being per thread, the overlay needs no lock, but bytes kept on one thread are not merged on
// another.
thread_local std::unique_ptr<WriteOverlay> t_overlay;
thread_local int t_holds = 0;

// The medium behind a handle and where the handle's position 0 lies on it. A handle that is no file
// stands for itself.
WriteOverlay::Medium MediumBehind(HANDLE disk, int64_t* base) {
    // The lookup must not disturb the error code that the caller may still want to read.
    const DWORD lastError = GetLastError();
    const FileObject* file = LookupFile(disk);
    SetLastError(lastError);
    *base = 0;
    if (!file) return {~uint64_t{0}, reinterpret_cast<uintptr_t>(disk)};
    // Adding the window's offset lets handles with different windows on the same shareKey meet at
    // the same extents.
    if (file->device) *base = static_cast<int64_t>(file->windowOffset);
    return {file->shareKey[0], file->shareKey[1]};
}

}  // namespace

void HoldWriteOverlay() {
    // Holds nest: only the outermost creates the overlay, and only its matching release discards
    // the kept bytes.
    if (t_holds++ == 0) t_overlay = std::make_unique<WriteOverlay>();
}

void ReleaseWriteOverlay() {
    if (t_holds > 0 && --t_holds == 0) t_overlay.reset();
}

bool WriteOverlayActive() { return t_overlay != nullptr; }

bool KeepWrittenBytes(HANDLE disk, int64_t position, const void* data, int64_t count) {
    if (!t_overlay) return true;
    int64_t base = 0;
    const WriteOverlay::Medium medium = MediumBehind(disk, &base);
    // The range check comes before the sum, so base + position can't overflow. A position that
    // fails it is an error here, while merging treats it as nothing to lay over.
    return position >= 0 && position <= INT64_MAX - base && t_overlay->Keep(medium, base + position, data, count);
}

bool MergeWrittenBytes(HANDLE disk, int64_t position, void* buffer, int64_t count) {
    if (!t_overlay) return true;
    int64_t base = 0;
    const WriteOverlay::Medium medium = MediumBehind(disk, &base);
    return position < 0 || position > INT64_MAX - base || t_overlay->Merge(medium, base + position, buffer, count);
}
