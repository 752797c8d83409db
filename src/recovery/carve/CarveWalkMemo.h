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
// Whatever the memos can tell, the walks of a family read and decode at most what the scan's read
// allowance grants them (ReadAllowance): a walk that would pass it ends as at the device's end, and
// no memo keeps what such a walk found as the answer for later finds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "recovery/carve/DeepScanTypes.h"
#include "recovery/ScratchBlock.h"

namespace carve {

// a + b, or UINT64_MAX when the sum does not fit: a record that claims more than that ends any walk.
inline uint64_t AddSat(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// How far past its find each family's walk may go, in bytes.
constexpr uint64_t kMp3WalkBound = 60000000;
constexpr uint64_t kMidWalkBound = 200000000;
constexpr uint64_t kFlvWalkBound = 400000000;
constexpr uint64_t kAtomWalkBound = 400000000;  // MP4 and 3GP
constexpr uint64_t kRarWalkBound = 500000000;
constexpr uint64_t kZipWalkBound = 600000000;
constexpr uint64_t kJpgWalkBound = 200000000;
constexpr uint64_t kGifWalkBound = 20000000;
constexpr uint64_t kPngWalkBound = 40000000;
// A TIFF walk's work: the pages it reads and the bytes of directories and values it decodes.
constexpr uint64_t kTifWalkBound = 20000000;

// What the walks of one scan may read from the device (windows and sectors the scan's block does not
// hold), step through (a byte a record) and, for TIFF, decode. Each family has a floor of its own,
// twice what one of its walks may cost, so that a walk is never cut short before the scan has moved;
// past its floor a family draws on a share common to all: kPerByteMoved bytes for every byte the
// scan has moved past since its range's start. A walk reads about the file it sizes and the scan
// then moves past that file, and the memos keep later walks from reading it again, so real data
// stays far below this; crafted data (finds whose walks never meet, TIFF directories far apart) is
// what it stops. Until the scan says how far it has moved, nothing is limited (the memos used
// outside a scan).
class ReadAllowance {
public:
    static constexpr uint64_t kPerByteMoved = 8;
    void Moved(uint64_t bytes) {
        moved_ = bytes;
        limited_ = true;
    }
    // Takes `bytes` for a family that has spent *spent of its `floor`; false, taking nothing, when
    // they are not there.
    bool Take(uint64_t floor, uint64_t* spent, uint64_t bytes);

private:
    bool limited_ = false;
    uint64_t moved_ = 0;
    uint64_t drawn_ = 0;  // taken past the families' floors
};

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

struct WalkFamily;

// Where the walk that runs a search may read no further (see WalkFamily::cutAt), for searches that
// belong to a family; UINT64_MAX for those that do not.
uint64_t ReadableEnd(const WalkFamily* family);

// A byte search whose hits do not depend on where it starts (the JPEG markers): the stretches
// searched and the hits in them.
struct HitMemo {
    explicit HitMemo(WalkBudget& entries, WalkFamily* walks = nullptr) : budget(entries), family(walks) {}
    // Forgets what lies below the find at `find`: every later search starts at or past it.
    void Begin(uint64_t find);
    WalkBudget& budget;
    WalkFamily* family;  // whose walks run the searches
    Coverage searched;
    std::set<uint64_t> hits;
    uint64_t floor = 0;  // the find being sized: nothing below it is asked again
};

// A byte search for the first position whose candidate names a given target (the ZIP data
// descriptors, each naming the start of the data it closes): the stretches searched and, for every
// target named in them, the first position naming it with the candidate's rank there.
struct TargetMemo {
    explicit TargetMemo(WalkBudget& entries, WalkFamily* walks = nullptr) : budget(entries), family(walks) {}
    // Forgets the targets below the find at `find`: every later target lies past it.
    void Begin(uint64_t find);
    // For a search that keeps nothing (the memo is full): takes the bytes from `q` to the next
    // 64 KiB step (at most `end`) from the family's allowance and answers where the search may go
    // on to; `q` when they are not there, and the walk ends at `q`.
    uint64_t Pass(uint64_t q, uint64_t end);
    WalkBudget& budget;
    WalkFamily* family;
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
        // The walk goes on without the memo: nothing it meets from here is noted.
        void Leave() { memo_ = nullptr; }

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

// What one finder family keeps: its last window and its chains, and what its walks have taken of the
// scan's read allowance.
struct WalkFamily {
    WalkFamily(WalkBudget& budget, ReadAllowance& reads, uint64_t walkBound)
        : chain(budget), allowance(reads), floor(2 * walkBound) {}
    WalkWindow window;
    ChainMemo chain;
    ReadAllowance& allowance;
    uint64_t floor;
    uint64_t spent = 0;
    // Whether the allowance cut the running walk, and the absolute position from which it read
    // nothing then: bytes from there on read as zeros, as past the device's end.
    bool cut = false;
    uint64_t cutAt = UINT64_MAX;
    // A new walk of the family: it reads whole until the allowance cuts it.
    void StartWalk() {
        cut = false;
        cutAt = UINT64_MAX;
    }
    // Takes `bytes` that the walk at `at` is about to read or decode; when they are not there, the
    // walk is cut at `at` and false is answered.
    bool Take(uint64_t at, uint64_t bytes) {
        if (!(cut && at >= cutAt) && allowance.Take(floor, &spent, bytes)) return true;
        cut = true;
        cutAt = std::min(cutAt, at);
        return false;
    }
};

// Everything the walks of one scan keep. Used by the scan's thread only.
struct WalkMemos {
    // Entries of all memos together: a few tens of MB at most.
    static constexpr size_t kEntries = size_t{1} << 18;
    WalkBudget budget{kEntries};
    ReadAllowance allowance;
    WalkFamily zip{budget, allowance, kZipWalkBound}, jpg{budget, allowance, kJpgWalkBound},
        mp3{budget, allowance, kMp3WalkBound}, mid{budget, allowance, kMidWalkBound},
        flv{budget, allowance, kFlvWalkBound}, atoms{budget, allowance, kAtomWalkBound},
        rar{budget, allowance, kRarWalkBound}, png{budget, allowance, kPngWalkBound},
        gif{budget, allowance, kGifWalkBound}, tif{budget, allowance, kTifWalkBound};
    TargetMemo zipDescriptors{budget, &zip};
    HitMemo jpgMarkers{budget, &jpg};
};

}  // namespace carve
