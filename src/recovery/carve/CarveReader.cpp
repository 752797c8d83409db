#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "util/BitMath.h"
#include "util/LetterCase.h"
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/CarveWalkMemo.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RawDeviceReader.h"

CarveReader::CarveReader(HANDLE device, uint64_t limit) : device_(device), limit_(limit) {
    limit_ = std::min(limit_, DeviceLength(device));
}

uint32_t CarveReader::ReadAt(uint64_t position, uint8_t* out, uint32_t length) {
    if (position >= limit_) {
        std::memset(out, 0, length);
        return 0;
    }
    uint64_t following = 0;
    // Only sector-aligned reads come from the block: a device read elsewhere fails, and so must this.
    const uint8_t* resident =
        position % kCarveSector == 0 && length != 0 ? ResidentAt(position, 1, &following) : nullptr;
    if (!resident) return ReadDeviceAt(position, out, length);
    const auto copied = static_cast<uint32_t>(std::min<uint64_t>(length, following));
    std::memcpy(out, resident, copied);
    // What lies in the block counts as read as far as the limit; the block ends on a sector.
    const auto counted = static_cast<uint32_t>(std::min<uint64_t>(copied, limit_ - position));
    if (copied == length) return counted;
    return counted + ReadAt(position + copied, out + copied, length - copied);
}

uint64_t CarveReader::DeviceCost(uint64_t position, uint32_t length) const {
    if (position >= limit_ || length == 0) return 0;
    // As ReadAt reads: what the block holds from a sector-aligned start is copied, the rest read in
    // whole sectors up to the limit.
    uint64_t following = 0;
    if (position % kCarveSector == 0 && ResidentAt(position, 1, &following)) {
        if (following >= length) return 0;
        position += following;
        length -= static_cast<uint32_t>(following);
        if (position >= limit_) return 0;
    }
    const uint64_t wanted = std::min<uint64_t>(length, limit_ - position);
    return std::min<uint64_t>(length, DivRoundUp(wanted, kCarveSector) * kCarveSector);
}

uint32_t CarveReader::ReadDeviceAt(uint64_t position, uint8_t* out, uint32_t length) {
    if (position >= limit_) {
        std::memset(out, 0, length);
        return 0;
    }
    // Raw handles take whole sectors: read a sector-rounded length, then drop what lies past the limit.
    const uint64_t wanted = std::min<uint64_t>(length, limit_ - position);
    const auto rounded =
        static_cast<uint32_t>(std::min<uint64_t>(length, DivRoundUp(wanted, kCarveSector) * kCarveSector));
    // A positional read: the read-ahead threads and the loop's thread share the handle.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(device_, out, rounded, &got, &at)) {
        std::memset(out, 0, length);
        return 0;
    }
    deviceBytes_.fetch_add(got, std::memory_order_relaxed);
    got = static_cast<DWORD>(std::min<uint64_t>(got, wanted));
    std::memset(out + got, 0, length - got);  // what was not read, cleared once
    return got;
}

void CarveReader::SetResident(const uint8_t* bytes, uint64_t position, uint32_t length) {
    resident_ = bytes;
    residentPosition_ = position;
    residentLength_ = bytes ? length : 0;
}

const uint8_t* CarveReader::ResidentAt(uint64_t position, uint32_t need, uint64_t* following) const {
    if (!resident_ || position < residentPosition_) return nullptr;
    const uint64_t at = position - residentPosition_;
    if (at >= residentLength_ || residentLength_ - at < need) return nullptr;
    *following = residentLength_ - at;
    return resident_ + at;
}

uint32_t CarveReader::ClampSize(uint64_t position, uint64_t size) const {
    const uint64_t left = position < limit_ ? limit_ - position : 0;
    return static_cast<uint32_t>(std::min<uint64_t>({size, left, UINT32_MAX}));
}

namespace carve {

bool BytesNoCase(const uint8_t* p, const char* text, size_t n) {
    return EqualNoCase(reinterpret_cast<const char*>(p), text, n);
}

WindowWalk::WindowWalk(CarveReader& reader, uint64_t findPosition, WalkFamily WalkMemos::*family)
    : reader_(reader), find_(findPosition) {
    if (WalkMemos* memos = reader.walkMemos()) {
        family_ = &(memos->*family);
        window_ = &family_->window;
        family_->StartWalk();
    }
}

namespace {
// What a cut walk reads: zeros, as past the device's end (a view of one sector and its margin).
const uint8_t kCutView[2 * kCarveSector] = {};
}  // namespace

const uint8_t* WindowWalk::CutView(uint64_t offset) {
    viewStart_ = offset;
    viewEnd_ = AddSat(offset, kCarveSector);
    view_ = kCutView;
    return view_;
}

const uint8_t* WindowWalk::Load(uint64_t offset, uint32_t need) {
    if (CutAt(offset)) return CutView(offset);
    uint64_t following = 0;
    // A sector's margin stays behind the view, as behind the own window.
    if (const uint8_t* resident = reader_.ResidentAt(find_ + offset, need + kCarveSector, &following)) {
        viewStart_ = offset;
        viewEnd_ = offset + following - kCarveSector;
        view_ = resident;
        return resident;
    }
    WalkWindow& window = *window_;
    if (!window.bytes) {
        window.bytes = ScratchBlock(kCarveBlockBytes + kCarveSector);
        if (!window.bytes) throw std::bad_alloc();
        // Every window is filled by ReadAt before it is used; only the spare tail needs clearing.
        std::memset(window.bytes.get() + kCarveBlockBytes, 0, kCarveSector);
    }
    // An earlier walk of the family may have left these bytes in the window.
    if (window.valid && offset <= UINT64_MAX - find_ - need) {
        const uint64_t at = find_ + offset;
        if (at >= window.start && at + need <= window.start + kCarveBlockBytes) {
            const uint64_t before = window.start < find_ ? find_ - window.start : 0;
            viewStart_ = window.start + before - find_;
            viewEnd_ = window.start + kCarveBlockBytes - find_;
            view_ = window.bytes.get() + before;
            return view_ + (offset - viewStart_);
        }
    }
    const uint64_t start = offset - offset % kCarveSector;
    // The window is read only if the family's allowance covers what it costs.
    if (family_ && !family_->Take(AddSat(find_, offset), reader_.DeviceCost(find_ + start, kCarveBlockBytes)))
        return CutView(offset);
    viewStart_ = start;
    viewEnd_ = viewStart_ + kCarveBlockBytes;
    view_ = window.bytes.get();
    window.start = find_ + viewStart_;
    // A window whose positions run past 2^64 is read as before but not kept for another walk.
    window.valid = viewStart_ <= UINT64_MAX - kCarveBlockBytes - find_;
    reader_.ReadAt(window.start, window.bytes.get(), kCarveBlockBytes);
    return view_ + (offset - viewStart_);
}

uint64_t WindowWalk::Find(uint64_t offset, uint64_t end, uint8_t byte) {
    while (offset < end) {
        const uint8_t* bytes = At(offset, 1);  // a view that holds `offset`
        // Nothing is read from the walk's cut on: no byte there, as past the device's end.
        if (CutAt(offset)) return end;
        const uint64_t length = std::min(viewEnd_, end) - offset;
        if (const void* found = std::memchr(bytes, byte, length))
            return offset + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - bytes);
        offset += length;
        CarveWalkTick();
    }
    return end;
}

uint64_t WindowWalk::Remaining(uint64_t offset) const {
    const uint64_t at = find_ + offset;
    const uint64_t end = std::min(reader_.limit(), ReadableEnd(family_));
    return at < end ? end - at : 0;
}

namespace {
std::atomic<void (*)()> g_walkTicker{nullptr};
}

void CarveWalkTick() {
    if (auto ticker = g_walkTicker.load()) ticker();
}
void SetCarveWalkTicker(void (*ticker)()) { g_walkTicker.store(ticker); }

}  // namespace carve
