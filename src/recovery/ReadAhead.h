// Copies the pieces of a file from the device to a sink in order, reading several pieces ahead on a
// read pool while the sink takes the ones before, each into a buffer of a small ring.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "recovery/ReadPool.h"
#include "recovery/ScratchBlock.h"

// The buffers and read threads that the copies of one run share (a writer's every file, one
// preview, one MFT pass): made on first need and kept to the end of the run, so a run of thousands
// of small files starts its threads once, or never when no file is longer than one piece.
class ReadAheadRing {
public:
    static constexpr size_t kMaxSlots = 8;

    explicit ReadAheadRing(uint32_t bufferBytes)
        : bufferBytes_(bufferBytes), slots_(std::min<size_t>(static_cast<size_t>(ReadPool::DefaultThreads()) + 2,
                                                             kMaxSlots)) {}
    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    uint32_t bufferBytes() const { return bufferBytes_; }
    size_t slots() const { return slots_; }
    // The buffer of a slot, allocated on first use; std::bad_alloc when it cannot be.
    uint8_t* Buffer(size_t slot) {
        if (!buffers_[slot]) {
            buffers_[slot] = ScratchBlock(bufferBytes_);
            if (!buffers_[slot]) throw std::bad_alloc();
        }
        return buffers_[slot].get();
    }
    // The threads, started on first use.
    ReadPool& Pool() {
        if (!pool_) pool_ = std::make_unique<ReadPool>(ReadPool::DefaultThreads());
        return *pool_;
    }
    bool PoolStarted() const { return pool_ != nullptr; }

private:
    uint32_t bufferBytes_;
    size_t slots_;
    std::array<ScratchBlock, kMaxSlots> buffers_;
    std::unique_ptr<ReadPool> pool_;  // last: its reads end before the buffers go
};

// `next(Piece*)` gives the pieces in file order (false after the last). `read(piece, out)` fills a
// buffer of the ring's size and answers whether the piece was read whole; it runs on a pool thread
// when `parallel(piece)` says it may (reads that share nothing) and the file has more than one
// piece, else in the caller's thread when the piece is taken. `take(piece, bytes, whole)` gets the
// pieces in order and answers false to stop. Every read started has ended when this returns, so the
// ring is free for the next file.
template <class Piece, class Next, class Parallel, class Read, class Take>
void CopyAhead(ReadAheadRing& ring, Next next, Parallel parallel, Read read, Take take) {
    const size_t slots = ring.slots();
    std::array<Piece, ReadAheadRing::kMaxSlots> pieces{};
    std::array<uint64_t, ReadAheadRing::kMaxSlots> tickets{};
    std::array<bool, ReadAheadRing::kMaxSlots> inline_{};
    // A file of one piece is read where it is taken: nothing to overlap, no thread needed.
    Piece following{};
    bool haveFollowing = next(&following);
    if (!haveFollowing) return;
    Piece second{};
    const bool single = !next(&second);
    bool haveSecond = !single;
    size_t started = 0;
    bool pooled = false;
    const auto start = [&] {
        const size_t slot = started % slots;
        if (haveFollowing) {
            pieces[slot] = following;
            haveFollowing = false;
        } else if (haveSecond) {
            pieces[slot] = second;
            haveSecond = false;
        } else if (!next(&pieces[slot])) {
            return false;
        }
        inline_[slot] = single || !parallel(pieces[slot]);
        if (!inline_[slot]) {
            const Piece piece = pieces[slot];
            uint8_t* out = ring.Buffer(slot);
            tickets[slot] = ring.Pool().Start([&read, piece, out] { return read(piece, out) ? 1u : 0u; });
            pooled = true;
        }
        ++started;
        return true;
    };
    // Reads still running when the copy ends early are waited for: they fill the ring's buffers.
    struct Drain {
        ReadAheadRing& ring;
        const bool& pooled;
        ~Drain() {
            if (pooled) ring.Pool().WaitAll();
        }
    } drain{ring, pooled};
    while (started < slots && start()) {
    }
    for (size_t taken = 0; taken < started; ++taken) {
        const size_t slot = taken % slots;
        uint8_t* bytes = ring.Buffer(slot);
        const bool whole = inline_[slot] ? read(pieces[slot], bytes) : ring.Pool().Wait(tickets[slot]) == 1;
        if (!take(pieces[slot], bytes, whole)) return;
        start();  // into the buffer just taken
    }
}
