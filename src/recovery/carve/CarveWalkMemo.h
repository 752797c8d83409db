// What the finders' walks learnt earlier in the same deep scan. Every sector of a block may start a
// find, and a find whose walk runs far (a ZIP entry whose data descriptor is looked for byte by byte,
// a JPEG's scan data, a long chain of records) would otherwise read the same bytes again for every
// such sector, up to the walk's bound each time. The scan keeps, per finder family:
// - the last window a walk read, so that the next walk that reads there does not read it again;
// - the places where earlier walks went from record to record, so that a walk that comes upon one
//   goes on from where the earlier walk ended instead of walking the same records again;
// - for the byte searches, which stretches were searched and what was found in them: where a JPEG
//   marker lies, and for each ZIP entry start that a data descriptor names, the first descriptor
//   naming it. The answer of a later search is read from there, and only bytes never searched are
//   read.
// Everything is kept as absolute device positions, so that what one find learnt serves every other.
// The scan's finds come in rising positions; what lies before the current find is dropped. Each
// memo holds at most a fixed number of entries in all: on crafted data that would need more, a
// walk simply reads what it is not told.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "recovery/carve/DeepScanTypes.h"
#include "recovery/ScratchBlock.h"

namespace carve {

// a + b, or UINT64_MAX when the sum does not fit: a record that claims more than that ends any walk.
inline uint64_t AddSat(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The bytes of the device at [start, start + kCarveBlockBytes), followed by a sector of zeros.
struct WalkWindow {
    ScratchBlock bytes;
    uint64_t start = 0;
    bool valid = false;  // the bytes hold what the device holds at `start`
};

// The entries all the memos of one scan may hold together.
struct WalkBudget {
    size_t left;
    bool Take() {
        if (left == 0) return false;
        --left;
        return true;
    }
    void Give(size_t n) { left += n; }
};

// Sets of absolute positions, as disjoint half-open runs.
class Coverage {
public:
    // The end of the run that holds `at`, or `at` when no run holds it.
    uint64_t RunEnd(uint64_t at) const;
    // The start of the first run at or after `at`, UINT64_MAX when there is none.
    uint64_t NextStart(uint64_t at) const;
    // Adds [from, to), joining the runs it touches; false when a new run would exceed the budget.
    bool Add(uint64_t from, uint64_t to, WalkBudget& budget);
    // Drops the runs that end at or before `at`.
    void DropBelow(uint64_t at, WalkBudget& budget);
    void Clear(WalkBudget& budget);

private:
    std::map<uint64_t, uint64_t> runs_;  // start -> end
};

// A byte search whose hits do not depend on where it starts (the JPEG markers): the stretches
// searched and the hits in them.
struct HitMemo {
    explicit HitMemo(WalkBudget& entries) : budget(entries) {}
    // Forgets what lies below the find at `find`: every later search starts at or past it.
    void Begin(uint64_t find);
    WalkBudget& budget;
    Coverage searched;
    std::set<uint64_t> hits;
    uint64_t floor = 0;  // the find being sized: nothing below it is asked again
};

// A byte search for the first position whose candidate names a given target (the ZIP data
// descriptors, each naming the start of the data it closes): the stretches searched and, for every
// target named in them, the first position naming it with the candidate's rank there.
struct TargetMemo {
    explicit TargetMemo(WalkBudget& entries) : budget(entries) {}
    // Forgets the targets below the find at `find`: every later target lies past it.
    void Begin(uint64_t find);
    WalkBudget& budget;
    Coverage searched;
    std::map<uint64_t, uint64_t> first;  // target -> position << 2 | rank
    uint64_t floor = 0;
};

// The record chains walked so far. A walk is a chain of (position, state) pairs; from any pair on,
// the chain is the same whichever find walks it. A walk notes the first pair of every 64 KiB it
// enters as a checkpoint of its path; the path keeps where the walk ended. A later walk that meets
// a checkpoint goes on at once from the path's end: the finds come in rising positions and share
// one bound, so every step the earlier walk took lies within the later walk's bound too. A find
// below the last one, or another bound, starts the memo afresh.
class ChainMemo {
public:
    struct Path {
        uint64_t tail = 0;         // where the walk ended
        uint8_t tailState = 0;
        bool ended = false;        // the walk ends at the tail whatever its bound ...
        uint64_t answer = 0;       // ... with this end
        bool done = false;         // the walk that went this way has ended
        std::shared_ptr<Path> forward;  // a path that ran into another goes on as that one
    };
    using PathPtr = std::shared_ptr<Path>;
    static constexpr unsigned kChunkShift = 16;

    explicit ChainMemo(WalkBudget& budget) : budget_(budget) {}

    // The walk of one find: positions are offsets from the find, as the finders count them.
    class Walk {
    public:
        Walk(ChainMemo* memo, uint64_t find, uint64_t bound);
        bool active() const { return memo_ != nullptr; }
        // Whether `offset` lies in another 64 KiB than the last offset looked up.
        bool NewChunk(uint64_t offset) const { return ((find_ + offset) >> kChunkShift) != chunk_; }
        // Looks the pair up (or notes it). True when the walk jumps: then either *ended is set and
        // *offset holds the walk's answer, or *offset and *state hold where it goes on.
        bool Visit(uint64_t* offset, uint8_t* state, bool* ended);
        // The walk ends at `offset` whatever its bound, answering `answer`.
        void Ended(uint64_t offset, uint8_t state, uint64_t answer);
        // The walk ends at `offset` for its bound: a walk with another one takes the step there again.
        void Stopped(uint64_t offset, uint8_t state);

    private:
        Path& Current();
        ChainMemo* memo_;
        uint64_t find_;
        uint64_t chunk_ = UINT64_MAX;
        PathPtr path_;
    };

private:
    static PathPtr Root(PathPtr& link);

    WalkBudget& budget_;
    std::map<std::pair<uint64_t, uint8_t>, PathPtr> checkpoints_;
    uint64_t floor_ = 0;   // the last find's position
    uint64_t bound_ = 0;   // the walks' bound
};

// What one finder family keeps: its last window and its chains.
struct WalkFamily {
    explicit WalkFamily(WalkBudget& budget) : chain(budget) {}
    WalkWindow window;
    ChainMemo chain;
};

// Everything the walks of one scan keep. Used by the scan's thread only.
struct WalkMemos {
    // Entries of all memos together: a few tens of MB at most.
    static constexpr size_t kEntries = size_t{1} << 18;
    WalkBudget budget{kEntries};
    WalkFamily zip{budget}, jpg{budget}, mp3{budget}, mid{budget}, flv{budget}, atoms{budget}, rar{budget},
        png{budget}, gif{budget};
    TargetMemo zipDescriptors{budget};
    HitMemo jpgMarkers{budget};
};

}  // namespace carve
