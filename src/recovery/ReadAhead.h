// Copies the pieces of a file from the device to a sink in order, reading several pieces ahead on a
// read pool while the sink takes the ones before, each into a buffer of a small ring.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "recovery/ReadPool.h"
#include "recovery/ScratchBlock.h"

// `next(Piece*)` gives the pieces in file order (false after the last). `read(piece, out)` fills a
// buffer of `bufferBytes` and answers whether the piece was read whole; it runs on a pool thread
// when `parallel(piece)` says it may (reads that share nothing), else in the caller's thread when
// the piece is taken. `take(piece, bytes, whole)` gets the pieces in order and answers false to stop.
template <class Piece, class Next, class Parallel, class Read, class Take>
void CopyAhead(uint32_t bufferBytes, Next next, Parallel parallel, Read read, Take take) {
    const size_t ring = static_cast<size_t>(ReadPool::DefaultThreads()) + 2;
    std::vector<ScratchBlock> buffers;
    for (size_t i = 0; i < ring; ++i) {
        buffers.emplace_back(bufferBytes);
        if (!buffers.back()) throw std::bad_alloc();
    }
    std::vector<Piece> pieces(ring);
    std::vector<uint64_t> tickets(ring);
    std::vector<uint8_t> inline_(ring);
    ReadPool pool(ReadPool::DefaultThreads());  // after the buffers: its reads end before they go
    size_t started = 0;
    const auto start = [&] {
        const size_t slot = started % ring;
        if (!next(&pieces[slot])) return false;
        inline_[slot] = !parallel(pieces[slot]);
        if (!inline_[slot]) {
            const Piece piece = pieces[slot];
            uint8_t* out = buffers[slot].get();
            tickets[slot] = pool.Start([&read, piece, out] { return read(piece, out) ? 1u : 0u; });
        }
        ++started;
        return true;
    };
    while (started < ring && start()) {
    }
    for (size_t taken = 0; taken < started; ++taken) {
        const size_t slot = taken % ring;
        uint8_t* bytes = buffers[slot].get();
        const bool whole = inline_[slot] ? read(pieces[slot], bytes) : pool.Wait(tickets[slot]) == 1;
        if (!take(pieces[slot], bytes, whole)) return;
        start();  // into the buffer just taken
    }
}
