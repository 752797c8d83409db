// Field readers for the carving code: the 24-bit values the shared readers lack, a reader of a
// find's bytes window by window at any offset from its start, and the record walks and byte
// searches the finders share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/ByteOrder.h"
#include "recovery/carve/CarveWalkMemo.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/ScratchBlock.h"

namespace carve {

// The finders read fields through util/ByteOrder.h; 24-bit big-endian values are FLV's own.
inline uint32_t Be24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]; }

inline bool Bytes(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }
// Case-insensitive comparison of ASCII letters.
bool BytesNoCase(const uint8_t* p, const char* text, size_t n);

// Reads a find's bytes at offsets from its start: straight from the scan's block while the find
// lies in it, then through a 409,600-byte window that moves as the walk moves, so a record header
// may straddle any boundary. Bytes past the reader's limit read as zeros, which no walker takes
// for a record. In a scan, the walks of a finder family share a window that outlives each walk
// (the next find's walk that reads the same bytes takes them from it) and the family's chain memo,
// and the device bytes each window costs are taken from the family's read allowance. A window the
// allowance does not cover is not read: the walk is cut there, and from there on it reads zeros and
// has nothing remaining, as at the device's end.
class WindowWalk {
public:
    WindowWalk(CarveReader& reader, uint64_t findPosition, WalkFamily WalkMemos::*family);
    // Pointer to `need` (at most 512) bytes at `offset` from the find's start. Inline: the byte
    // walks of JPEG and ZIP call it once per byte.
    const uint8_t* At(uint64_t offset, uint32_t need) {
        if (view_ && offset >= viewStart_ && offset + need <= viewEnd_) return view_ + (offset - viewStart_);
        return Load(offset, need);
    }
    // The first offset in [offset, end) whose byte is `byte`, or `end`: a search through the views
    // At reads, a whole view at a time.
    uint64_t Find(uint64_t offset, uint64_t end, uint8_t byte);
    // Bytes the find may still have from `offset` before the reader's limit or the walk's cut.
    uint64_t Remaining(uint64_t offset) const;
    uint64_t find() const { return find_; }
    // The family's chain memo, or null outside a scan.
    ChainMemo* chain() const { return family_ ? &family_->chain : nullptr; }
    // Whether the allowance cut the walk: what it found from then on must not be kept for later finds.
    bool cut() const { return family_ && family_->cut; }
    // Takes `bytes` of work done at `offset` from the family's allowance; false, and the walk cut
    // there, when they are not there.
    bool Pay(uint64_t offset, uint64_t bytes) { return !family_ || family_->Take(AddSat(find_, offset), bytes); }

private:
    const uint8_t* Load(uint64_t offset, uint32_t need);
    // Zeros at `offset`, for a walk cut there or before.
    const uint8_t* CutView(uint64_t offset);
    // Whether `offset` lies at or past the walk's cut.
    bool CutAt(uint64_t offset) const { return cut() && AddSat(find_, offset) >= family_->cutAt; }

    CarveReader& reader_;
    uint64_t find_;
    const uint8_t* view_ = nullptr;  // the bytes at offsets [viewStart_, viewEnd_)
    uint64_t viewStart_ = 0;
    uint64_t viewEnd_ = 0;
    WalkFamily* family_ = nullptr;
    WalkWindow own_;  // taken on the first read past the block when there is no family's
    WalkWindow* window_ = &own_;
};

// Lets long walks keep the job's elapsed time moving; the deep scan installs the refresher.
void CarveWalkTick();
void SetCarveWalkTicker(void (*ticker)());

// One step of a record walk: from a record on to the next (in a state the walker names), or the
// end of the walk with its answer.
struct WalkStep {
    enum Kind : uint8_t { kNext, kEnd, kStop };
    Kind kind;
    uint8_t state;
    uint64_t at;  // kNext: the next record's offset; kEnd, kStop: the walk's answer
};
inline WalkStep NextRecord(uint64_t at, uint8_t state = 0) { return {WalkStep::kNext, state, at}; }
// The walk ends here whatever its bound.
inline WalkStep EndWalk(uint64_t answer) { return {WalkStep::kEnd, 0, answer}; }
// The walk ends here because a search in the step found nothing before this find's bound or the
// device's end: a later find, whose bound reaches further, takes the step again.
inline WalkStep StopWalk(uint64_t answer) { return {WalkStep::kStop, 0, answer}; }

// Walks a find record by record from offset `first` in `state` while a record starts at `bound` or
// before: `step(offset, state)` reads the record there and answers the step. The walk's answer: the
// offset past the last record taken, or what the step that ended the walk answered. With the
// family's chain memo, a walk that comes upon the path of an earlier find's walk goes on from where
// that one ended. Each record stepped through is a byte of work taken from the family's allowance
// (records in the scan's block cost no device bytes, but walking them costs time): a walk without
// work left ends at the record it stands on.
template <class StepAt>
uint64_t WalkChain(WindowWalk& walk, uint64_t first, uint8_t state, uint64_t bound, StepAt step) {
    ChainMemo::Walk memoWalk(walk.cut() ? nullptr : walk.chain(), walk.find(), bound);
    uint64_t p = first;
    uint8_t s = state;
    for (uint64_t steps = 0;; ++steps) {
        if (p > bound) {
            if (memoWalk.active()) memoWalk.Stopped(p, s);
            return p;
        }
        if ((steps & 255) == 0) {
            CarveWalkTick();
            if (steps != 0 && !walk.Pay(p, 256)) {
                if (memoWalk.active()) memoWalk.Stopped(p, s);
                return p;
            }
        }
        if (memoWalk.active() && memoWalk.NewChunk(p)) {
            bool ended = false;
            if (memoWalk.Visit(&p, &s, &ended)) {
                if (ended) return p;
                continue;
            }
        }
        const WalkStep taken = step(p, s);
        if (walk.cut() && memoWalk.active()) {
            // The step ran into bytes the walk may not read: a later walk takes it again, and what
            // this one finds on zeros from here is kept nowhere.
            memoWalk.Stopped(p, s);
            memoWalk.Leave();
        }
        if (taken.kind == WalkStep::kNext) {
            p = taken.at;
            s = taken.state;
            continue;
        }
        if (memoWalk.active()) {
            if (taken.kind == WalkStep::kEnd) memoWalk.Ended(p, s, taken.at);
            else memoWalk.Stopped(p, s);
        }
        return taken.at;
    }
}

// WalkChain over records of one kind: `length` gets `need` bytes at a record's start and answers the
// record's length, 0 where the records end. A length that would carry the walk past 2^64 ends it.
template <class Length>
uint64_t WalkRecords(WindowWalk& walk, uint64_t first, uint64_t bound, uint32_t need, Length length) {
    return WalkChain(walk, first, 0, bound, [&](uint64_t p, uint8_t) {
        const uint64_t taken = length(walk.At(p, need));
        return taken == 0 ? EndWalk(p) : NextRecord(AddSat(p, taken));
    });
}

// The byte searches below look at every position in the plain form; with a memo they go from one
// position that may count to the next: `next(q, limit)` answers the first position in [q, limit)
// that may, or one at or past `limit` (WindowWalk::Find finds a byte that all of them hold, and
// keeps the elapsed time moving while it passes bytes).

// The first position in [from, end) where `hit(q)` holds, or max(from, end) when none does. With a
// memo, only positions no earlier search covered are read, and the hit found is kept.
template <class Hit, class Next>
uint64_t FirstHit(HitMemo* memo, uint64_t from, uint64_t end, Hit hit, Next next) {
    uint64_t q = from;
    uint64_t looked = 0;  // positions looked at, for the ticks where `next` passes few bytes
    if (memo) {
        while (q < end) {
            const uint64_t run = memo->searched.RunEnd(q);
            if (run > q) {
                const auto known = memo->hits.lower_bound(q);
                if (known != memo->hits.end() && *known < run) return *known < end ? *known : end;
                q = run;
                continue;
            }
            const uint64_t stop = std::min(end, memo->searched.NextStart(q));
            const uint64_t start = q;
            for (q = next(q, stop); q < stop; q = next(q + 1, stop)) {
                if ((++looked & 0xFFFF) == 0) CarveWalkTick();
                if (!hit(q)) continue;
                // A hit not kept leaves its position unsearched, so that no later search misses it.
                if (memo->budget.Take()) {
                    if (!memo->hits.insert(q).second) memo->budget.Give(1);
                    memo->searched.Add(start, q + 1, memo->budget);
                } else {
                    memo->searched.Add(start, q, memo->budget);
                }
                return q;
            }
            // Nothing from the walk's cut on was read: the search ends there, as at the device's end.
            const uint64_t cut = ReadableEnd(memo->family);
            if (cut < stop) {
                memo->searched.Add(start, std::max(start, cut), memo->budget);
                return std::max(from, cut);
            }
            q = stop;
            memo->searched.Add(start, stop, memo->budget);
        }
        return std::max(from, end);
    }
    for (; q < end; ++q) {
        if ((q & 0xFFFFF) == 0) CarveWalkTick();
        if (hit(q)) return q;
    }
    return std::max(from, end);
}

// The first position q in [target, end) holding a candidate that names `target`, with that
// candidate's rank among those at q; `at` is UINT64_MAX when there is none. `candidates(q, take)`
// calls take(named target, rank) for the candidates at q in rank order, and stops when take
// answers true. With a memo, every candidate met is kept with the first position naming its
// target, so that only positions no earlier search covered are read.
struct Naming {
    uint64_t at = UINT64_MAX;
    uint8_t rank = 0;
};
template <class Candidates, class Next>
Naming FirstNaming(TargetMemo* memo, uint64_t target, uint64_t end, Candidates candidates, Next next) {
    uint64_t q = target;
    uint64_t looked = 0;  // positions looked at, for the ticks where `next` passes few bytes
    Naming found;
    if (memo) {
        while (q < end) {
            const uint64_t run = memo->searched.RunEnd(q);
            if (run > q) {
                // Nothing in [target, q) names the target: the first known naming is the answer if
                // this run holds it.
                const auto known = memo->first.find(target);
                if (known != memo->first.end() && (known->second >> 2) < run) {
                    if ((known->second >> 2) < end) found = {known->second >> 2, static_cast<uint8_t>(known->second & 3)};
                    return found;
                }
                q = run;
                continue;
            }
            const uint64_t stop = std::min(end, memo->searched.NextStart(q));
            const uint64_t start = q;
            for (q = next(q, stop); q < stop; q = next(q + 1, stop)) {
                if ((++looked & 0xFFFF) == 0) CarveWalkTick();
                if (memo->budget.left < 4) break;  // the candidates of one position and the run
                candidates(q, [&](uint64_t named, uint8_t rank) {
                    if (named < memo->floor) return false;  // no later search asks for it
                    const uint64_t packed = q << 2 | rank;
                    const auto [entry, added] = memo->first.try_emplace(named, packed);
                    if (added) memo->budget.Take();
                    else entry->second = std::min(entry->second, packed);
                    if (named == target && found.at == UINT64_MAX) found = {q, rank};
                    return false;
                });
                if (found.at != UINT64_MAX) {
                    memo->searched.Add(start, q + 1, memo->budget);
                    return found;
                }
            }
            q = std::min(q, stop);
            // Nothing from the walk's cut on was read, and no candidate lies there.
            const uint64_t cut = ReadableEnd(memo->family);
            if (cut < q) {
                memo->searched.Add(start, std::max(start, cut), memo->budget);
                return found;
            }
            memo->searched.Add(start, q, memo->budget);
            if (q < stop) break;  // out of room: the rest is searched without keeping anything
        }
    }
    // Without a memo to tell, the bytes passed are taken from the family's allowance as they are
    // read; the search ends where it runs out.
    uint64_t paid = memo ? q : end;
    for (; q < end; ++q) {
        if (q == paid && (paid = memo->Pass(q, end)) == q) break;
        if ((q & 0xFFFFF) == 0) CarveWalkTick();
        candidates(q, [&](uint64_t named, uint8_t rank) {
            if (named != target) return false;
            found = {q, rank};
            return true;
        });
        if (found.at != UINT64_MAX) return found;
    }
    return found;
}

}  // namespace carve
