#include "recovery/carve/DeepScanBlocks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "util/BitMath.h"
#include "recovery/carve/CarveWalkMemo.h"
#include "recovery/ReadPool.h"
#include "recovery/ScratchBlock.h"

namespace {

uint64_t SizeOfFind(const CarveTypeInfo& type, CarveReader& reader, uint64_t position, const uint8_t* sector) {
    const uint64_t size = type.finder ? type.finder(reader, position, sector) : type.fixedSize;
    // A find never reaches past the device; it may run past the range it starts in.
    return reader.ClampSize(position, size);
}

// The device is read in spans of many blocks, so the read-ahead is woken once per span, not once
// per block. A block that runs past its span's end is completed from the next span: the span's
// last bytes are copied in front of the next span's data, where room is kept for them.
constexpr uint32_t kSpanBytes = 4u << 20;
constexpr uint32_t kSpanRoom = kCarveBlockBytes;  // in front of the data, for the previous span's tail
constexpr uint32_t kPieceStep = 64 * 1024;        // what a span's pieces are multiples of

// Where a scan stops reading blocks: the end of its range (or of the device), on a whole sector. A
// span is read, and its sectors marked, no further: a small range costs what it holds, not a span's
// 4 MiB. The finders read on past it, from the device.
uint64_t ReadEnd(uint64_t rangeEnd) { return DivRoundUp(rangeEnd, kCarveSector) * kCarveSector; }

// A span's bytes, and for each of its sectors whether any classifier row matches its bytes: the
// threads that read a span mark its sectors while they are in their cache, so the loop's thread
// classifies only the few that may be something.
class Span {
public:
    Span() : memory_(kSpanRoom + kSpanBytes), marks_(kSpanRoom / kCarveSector + kSpanBytes / kCarveSector) {
        if (!memory_ || !marks_) throw std::bad_alloc();
    }
    uint8_t* data() const { return memory_.get() + kSpanRoom; }
    uint8_t* marks() const { return marks_.get() + kSpanRoom / kCarveSector; }
    uint64_t position = 0;
    uint64_t from = 0;  // the first device byte held: the copied tail's or, without one, `position`
    uint64_t held = 0;  // bytes read from `position`: the whole span, or as far as the scan's read end
    bool loaded = false;

    uint64_t end() const { return position + kSpanBytes; }
    uint64_t heldEnd() const { return position + held; }
    bool Holds(uint64_t at, uint64_t length) const { return loaded && at >= from && at + length <= end(); }
    // Where the device byte `at` (in front of `position` for a carried tail) lies, and its mark.
    uint8_t* At(uint64_t at) const { return data() + static_cast<int64_t>(at - position); }
    uint8_t* MarksAt(uint64_t at) const { return marks() + static_cast<int64_t>(at - position) / kCarveSector; }

private:
    ScratchBlock memory_;
    ScratchBlock marks_;
};

// Reads a span in pieces on the pool's threads, each piece marked by the thread that read it.
class SpanReader {
public:
    SpanReader(CarveReader& reader, uint64_t readEnd)
        : reader_(reader), readEnd_(readEnd), pool_(ReadPool::DefaultThreads()) {}

    // Starts reading the span at `span->position` (before the scan's read end), as far as the
    // span or the read end goes; the caller waits with Take before it touches the span again.
    void Start(Span* span) {
        const uint64_t position = span->position;
        const auto held = static_cast<uint32_t>(std::min<uint64_t>(kSpanBytes, readEnd_ - position));
        span->held = held;
        // One piece a thread (a pool of none, the fuzz build's, reads it in one). Pieces start on
        // 64 KiB steps from the span's start, so a device with sectors larger than 512 bytes (up
        // to 64 KiB) takes every piece's read when it takes the span's.
        const uint32_t pieces = static_cast<uint32_t>(std::max(ReadPool::DefaultThreads(), 1));
        const auto piece = static_cast<uint32_t>(DivRoundUp(held / pieces, kPieceStep) * kPieceStep);
        for (uint32_t at = 0; at < held; at += piece) {
            const uint32_t bytes = std::min(piece, held - at);
            tickets_.push_back(pool_.Start([this, span, position, at, bytes] {
                const uint32_t got = reader_.ReadDeviceAt(position + at, span->data() + at, bytes);
                for (uint32_t s = 0; s < bytes; s += kCarveSector)
                    span->marks()[(at + s) / kCarveSector] = SectorMayMatch(span->data() + at + s) ? 1 : 0;
                return got;
            }));
        }
        started_ = position;
    }
    // Waits for the read started last (if any); true when it was of the span at `position`.
    bool Take(uint64_t position) {
        if (tickets_.empty()) return false;
        for (const uint64_t ticket : tickets_) pool_.Wait(ticket);
        tickets_.clear();
        return started_ == position;
    }

private:
    CarveReader& reader_;
    uint64_t readEnd_;
    ReadPool pool_;
    std::vector<uint64_t> tickets_;
    uint64_t started_ = 0;
};

// The blocks of one scan, served from spans read ahead of the loop.
class SpanSource {
public:
    SpanSource(CarveReader& reader, uint64_t readEnd)
        : reader_(reader), readEnd_(readEnd), spanReader_(reader, readEnd) {}

    // The block of kCarveBlockBytes at `position` and its sectors' marks, valid until the next
    // call (as far as the scan's read end: the bytes past it are not read); the block is also made
    // the reader's resident bytes, with the rest of its span.
    const uint8_t* Block(uint64_t position, const uint8_t** marks) {
        if (!current_->Holds(position, kCarveBlockBytes)) Advance(position);
        reader_.SetResident(current_->At(current_->from), current_->from,
                            static_cast<uint32_t>(current_->heldEnd() - current_->from));
        *marks = current_->MarksAt(position);
        return current_->At(position);
    }

private:
    // Makes `current_` hold the block at `position`: the span read ahead when it starts where the
    // current one ends, else a span read at the block.
    void Advance(uint64_t position) {
        const bool follows = current_->loaded && position >= current_->from && position < current_->end();
        const bool aheadHit = spanReader_.Take(current_->end()) && ahead_->position == current_->end();
        ahead_->loaded = aheadHit;
        if (follows && aheadHit) {
            // The block starts in this span and ends in the next: carry this span's tail over.
            const uint64_t tail = current_->end() - position;
            std::memcpy(ahead_->data() - tail, current_->At(position), tail);
            std::memcpy(ahead_->marks() - tail / kCarveSector, current_->MarksAt(position), tail / kCarveSector);
            ahead_->from = position;
        } else if (!(aheadHit && ahead_->Holds(position, kCarveBlockBytes))) {
            ahead_->position = position;
            ahead_->from = position;
            spanReader_.Start(ahead_);
            spanReader_.Take(position);
            ahead_->loaded = true;
        }
        std::swap(current_, ahead_);
        current_->loaded = true;
        ahead_->loaded = false;
        // The span after this one is read while this one is classified, unless it lies past the end.
        reader_.SetResident(nullptr, 0, 0);
        if (current_->end() < readEnd_) {
            ahead_->position = current_->end();
            ahead_->from = ahead_->position;
            spanReader_.Start(ahead_);
        }
    }

    CarveReader& reader_;
    uint64_t readEnd_;
    Span spans_[2];
    Span* current_ = &spans_[0];
    Span* ahead_ = &spans_[1];
    SpanReader spanReader_;  // last: a read still running ends before the spans go
};

// Hands the scan's device bytes to the hooks when the scan ends, however it ends.
class DeviceBytesReport {
public:
    DeviceBytesReport(const CarveReader& reader, uint64_t* out) : reader_(reader), out_(out) {}
    ~DeviceBytesReport() {
        if (out_) *out_ = reader_.deviceBytes();
    }
    DeviceBytesReport(const DeviceBytesReport&) = delete;
    DeviceBytesReport& operator=(const DeviceBytesReport&) = delete;

private:
    const CarveReader& reader_;
    uint64_t* out_;
};

}  // namespace

bool DeepScanBlocks(HANDLE device, uint64_t startSector, uint64_t sectorCount, const int32_t* flags,
                    const DeepScanHooks& hooks) {
    // The reader goes as far as the device: a find is sized as its finder reads it, also past the
    // range's end. Only the range's sectors are classified.
    CarveReader reader(device, UINT64_MAX);
    // The finders' walks past their finds are paid once a scan: each finder family keeps what its
    // walks found, for the finds that follow; and whatever the range holds, what they read stays
    // within the read allowance, a small multiple of what the scan has moved past.
    carve::WalkMemos memos;
    reader.SetWalkMemos(&memos);
    const uint64_t rangeEnd = std::min(reader.limit(), (startSector + sectorCount) * kCarveSector);
    const uint64_t readEnd = ReadEnd(rangeEnd);
    DeviceBytesReport report(reader, hooks.deviceBytes);
    SpanSource source(reader, readEnd);  // after the report: its reads end before the report is made
    uint64_t block = 0;  // sectors from the range start
    for (;;) {
        if (hooks.stopRequested && hooks.stopRequested()) return false;
        const uint64_t blockPosition = (startSector + block) * kCarveSector;
        if (blockPosition >= rangeEnd) return true;
        if (hooks.onBlock) hooks.onBlock(block);
        // A failed or short read leaves zeros, never the previous block's bytes.
        const uint8_t* marks = nullptr;
        const uint8_t* bytes = source.Block(blockPosition, &marks);
        const uint64_t sectors =
            std::min<uint64_t>(kCarveBlockSectors, DivRoundUp(rangeEnd - blockPosition, kCarveSector));
        uint64_t following = blockPosition + kCarveBlockBytes;
        for (uint64_t i = 0; i < sectors; ++i) {
            if (hooks.stopRequested && hooks.stopRequested()) return false;
            if (!marks[i]) continue;  // no row matches its bytes: no type
            const uint8_t* sector = bytes + i * kCarveSector;
            const uint64_t position = blockPosition + i * kCarveSector;
            // What the block holds from this sector on: nothing past the read end, which is not read.
            const uint64_t available =
                std::min<uint64_t>(kCarveBlockBytes - i * kCarveSector, readEnd - position);
            int32_t code = kCarveNone;
            ClassifySector(sector, available, &code, reader, position);
            const CarveTypeInfo* type = CarveTypeFor(code);
            if (!type || flags[code] != 1) continue;
            // The walks may read past the range what the scan has moved past so far allows.
            memos.allowance.Moved(position + kCarveSector - startSector * kCarveSector);
            const uint64_t size = SizeOfFind(*type, reader, position, sector);
            if (size == 0) continue;
            if (hooks.onFind) hooks.onFind(CarveFind{code, position, static_cast<uint32_t>(size)});
            // The next block starts past the longest find of this one; the rest of this block is
            // still looked at sector by sector.
            following = std::max(following, DivRoundUp(position + size, kCarveSector) * kCarveSector);
        }
        block = following / kCarveSector - startSector;
    }
}
