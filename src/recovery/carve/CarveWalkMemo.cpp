#include "recovery/carve/CarveWalkMemo.h"

#include <algorithm>
#include <iterator>

namespace carve {

bool ReadAllowance::Take(uint64_t floor, uint64_t* spent, uint64_t bytes) {
    const uint64_t own = *spent < floor ? std::min(bytes, floor - *spent) : 0;
    const uint64_t shared = bytes - own;
    if (limited_ && shared != 0) {
        const uint64_t pool = moved_ > UINT64_MAX / kPerByteMoved ? UINT64_MAX : moved_ * kPerByteMoved;
        if (drawn_ > pool || shared > pool - drawn_) return false;
    }
    *spent = AddSat(*spent, bytes);
    drawn_ = AddSat(drawn_, shared);
    return true;
}

uint64_t ReadableEnd(const WalkFamily* family) { return family && family->cut ? family->cutAt : UINT64_MAX; }

uint64_t Coverage::RunEnd(uint64_t at) const {
    auto it = runs_.upper_bound(at);
    if (it == runs_.begin()) return at;
    --it;
    return it->second > at ? it->second : at;
}

uint64_t Coverage::NextStart(uint64_t at) const {
    const auto it = runs_.lower_bound(at);
    return it == runs_.end() ? UINT64_MAX : it->first;
}

bool Coverage::Add(uint64_t from, uint64_t to, WalkBudget& budget) {
    if (from >= to) return true;
    auto it = runs_.upper_bound(from);
    if (it != runs_.begin()) {
        const auto before = std::prev(it);
        if (before->second >= from) {
            from = before->first;
            to = std::max(to, before->second);
            it = runs_.erase(before);
            budget.Give(1);
        }
    }
    while (it != runs_.end() && it->first <= to) {
        to = std::max(to, it->second);
        it = runs_.erase(it);
        budget.Give(1);
    }
    // Without room the stretch is searched again when asked: nothing is claimed that was not searched.
    if (!budget.Take()) return false;
    runs_.emplace(from, to);
    return true;
}

void Coverage::DropBelow(uint64_t at, WalkBudget& budget) {
    // The runs are disjoint, so their ends rise with their starts.
    while (!runs_.empty() && runs_.begin()->second <= at) {
        runs_.erase(runs_.begin());
        budget.Give(1);
    }
}

void Coverage::Clear(WalkBudget& budget) {
    budget.Give(runs_.size());
    runs_.clear();
}

namespace {

// Forgets what a byte-search memo keeps below the find at `find`, `kept` holding one unit of the
// budget an entry. A find below the floor is not the scan's rising order: what was dropped below the
// old floor is missing, so the memo starts afresh.
template <class Sorted>
void ForgetBelow(uint64_t find, Coverage& searched, Sorted& kept, uint64_t& floor, WalkBudget& budget) {
    if (find < floor) {
        searched.Clear(budget);
        budget.Give(kept.size());
        kept.clear();
    } else {
        searched.DropBelow(find, budget);
        const auto end = kept.lower_bound(find);
        budget.Give(static_cast<size_t>(std::distance(kept.begin(), end)));
        kept.erase(kept.begin(), end);
    }
    floor = find;
}

}  // namespace

void HitMemo::Begin(uint64_t find) { ForgetBelow(find, searched, hits, floor, budget); }

void TargetMemo::Begin(uint64_t find) { ForgetBelow(find, searched, first, floor, budget); }

uint64_t TargetMemo::Pass(uint64_t q, uint64_t end) {
    const uint64_t step = std::min(end, AddSat(q | 0xFFFF, 1));
    if (!family || q >= end) return step;
    return family->Take(q, step - q) ? step : q;
}

ChainMemo::PathPtr ChainMemo::Root(PathPtr& link) {
    PathPtr root = link;
    while (root->forward) root = root->forward;
    for (PathPtr at = link; at != root;) {
        PathPtr next = at->forward;
        at->forward = root;
        at = next;
    }
    link = root;
    return root;
}

ChainMemo::Walk::Walk(ChainMemo* memo, uint64_t find, uint64_t bound) : memo_(memo), find_(find) {
    if (!memo_) return;
    auto& points = memo_->checkpoints_;
    // Not the scan's order: what the memo holds may lie past this walk's bound.
    const bool afresh = find < memo_->floor_ || bound != memo_->bound_;
    // No walk from this find or a later one comes back below it.
    const auto end = afresh ? points.end() : points.lower_bound({find, 0});
    memo_->budget_.Give(static_cast<size_t>(std::distance(points.begin(), end)));
    points.erase(points.begin(), end);
    memo_->floor_ = find;
    memo_->bound_ = bound;
}

ChainMemo::Path& ChainMemo::Walk::Current() {
    if (!path_) path_ = std::make_shared<Path>();
    return *path_;
}

bool ChainMemo::Walk::Visit(uint64_t* offset, uint8_t* state, bool* ended) {
    const uint64_t at = find_ + *offset;
    chunk_ = at >> kChunkShift;
    const std::pair<uint64_t, uint8_t> key{at, *state};
    auto& points = memo_->checkpoints_;
    const auto it = points.find(key);
    if (it == points.end()) {
        Current();
        if (memo_->budget_.Take()) points.emplace(key, path_);
        return false;
    }
    const PathPtr root = Root(it->second);
    // Its own path, or a walk given up half-way: walk on step by step.
    if (root == path_ || !root->done || root->tail < at) return false;
    // From here on this walk is the earlier one, and so is the way this walk came.
    if (path_) path_->forward = root;
    path_ = root;
    if (root->tail == at) return false;  // its end: walk on from here as that path
    if (root->ended) {
        *ended = true;
        *offset = root->answer - find_;
        return true;
    }
    *ended = false;
    *offset = root->tail - find_;
    *state = root->tailState;
    chunk_ = root->tail >> kChunkShift;
    return true;
}

void ChainMemo::Walk::Ended(uint64_t offset, uint8_t state, uint64_t answer) {
    Path& path = Current();
    path.tail = AddSat(find_, offset);
    path.tailState = state;
    path.ended = true;
    path.answer = AddSat(find_, answer);
    path.done = true;
}

void ChainMemo::Walk::Stopped(uint64_t offset, uint8_t state) {
    Path& path = Current();
    path.tail = AddSat(find_, offset);
    path.tailState = state;
    path.ended = false;
    path.done = true;
}

}  // namespace carve
