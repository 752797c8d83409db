#include "recovery/carve/DeepScanBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "recovery/ScratchBlock.h"

namespace {

uint64_t SizeOfFind(const CarveTypeInfo& type, CarveReader& reader, uint64_t position, const uint8_t* sector) {
    const uint64_t size = type.finder ? type.finder(reader, position, sector) : type.fixedSize;
    // A find never reaches past the scanned range or the device.
    return reader.ClampSize(position, size);
}

// Reads the span that most likely comes next while the loop classifies this one, so the device and
// the classifier work at the same time. One thread for the whole scan; one read at a time.
class BlockReadAhead {
public:
    explicit BlockReadAhead(CarveReader& reader) : reader_(reader), thread_([this] { Run(); }) {}
    ~BlockReadAhead() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    BlockReadAhead(const BlockReadAhead&) = delete;
    BlockReadAhead& operator=(const BlockReadAhead&) = delete;

    // Starts reading `length` bytes at `position` into `buffer`; the caller waits with Take before
    // it touches that buffer again.
    void Start(uint64_t position, uint8_t* buffer, uint32_t length) {
        {
            std::lock_guard lock(mutex_);
            position_ = position;
            buffer_ = buffer;
            length_ = length;
            pending_ = true;
        }
        wake_.notify_all();
    }
    // Waits for the read started last (if any); true when it was of the block at `position`.
    bool Take(uint64_t position) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !pending_; });
        const bool hit = buffer_ && position_ == position;
        buffer_ = nullptr;
        return hit;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || pending_; });
            if (pending_) {
                const uint64_t position = position_;
                uint8_t* buffer = buffer_;
                const uint32_t length = length_;
                lock.unlock();
                reader_.ReadDeviceAt(position, buffer, length);
                lock.lock();
                pending_ = false;
                done_.notify_all();
            }
            if (quit_) return;
        }
    }

    CarveReader& reader_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    uint64_t position_ = 0;
    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// The device is read in spans of many blocks, so the read-ahead thread is woken once per span, not
// once per block. A block that runs past its span's end is completed from the next span: the
// span's last bytes are copied in front of the next span's data, where room is kept for them.
constexpr uint32_t kSpanBytes = 4u << 20;
constexpr uint32_t kSpanRoom = kCarveBlockBytes;  // in front of the data, for the previous span's tail

class Span {
public:
    Span() : memory_(kSpanRoom + kSpanBytes) {
        if (!memory_) throw std::bad_alloc();
    }
    uint8_t* data() const { return memory_.get() + kSpanRoom; }
    uint64_t position = 0;
    uint64_t from = 0;  // the first device byte held: the copied tail's or, without one, `position`
    bool loaded = false;

    uint64_t end() const { return position + kSpanBytes; }
    bool Holds(uint64_t at, uint64_t length) const { return loaded && at >= from && at + length <= end(); }
    uint8_t* At(uint64_t at) const { return data() - (position - at); }

private:
    ScratchBlock memory_;
};

// The blocks of one scan, served from spans read ahead of the loop.
class SpanSource {
public:
    explicit SpanSource(CarveReader& reader) : reader_(reader), readAhead_(reader) {}

    // The block of kCarveBlockBytes at `position`, valid until the next call; also made the
    // reader's resident bytes, with the rest of its span.
    const uint8_t* Block(uint64_t position) {
        if (!current_->Holds(position, kCarveBlockBytes)) Advance(position);
        reader_.SetResident(current_->At(current_->from), current_->from,
                            static_cast<uint32_t>(current_->end() - current_->from));
        return current_->At(position);
    }

private:
    // Makes `current_` hold the block at `position`: the span read ahead when it starts where the
    // current one ends, else a span read at the block.
    void Advance(uint64_t position) {
        const bool follows = current_->loaded && position >= current_->from && position < current_->end();
        const bool aheadHit = readAhead_.Take(current_->end()) && ahead_->position == current_->end();
        ahead_->loaded = aheadHit;
        if (follows && aheadHit) {
            // The block starts in this span and ends in the next: carry this span's tail over.
            const uint64_t tail = current_->end() - position;
            std::memcpy(ahead_->data() - tail, current_->At(position), tail);
            ahead_->from = position;
        } else if (!(aheadHit && ahead_->Holds(position, kCarveBlockBytes))) {
            ahead_->position = position;
            ahead_->from = position;
            reader_.ReadDeviceAt(position, ahead_->data(), kSpanBytes);
            ahead_->loaded = true;
        }
        std::swap(current_, ahead_);
        current_->loaded = true;
        ahead_->loaded = false;
        // The span after this one is read while this one is classified, unless it lies past the end.
        reader_.SetResident(nullptr, 0, 0);
        if (current_->end() < reader_.limit()) {
            ahead_->position = current_->end();
            ahead_->from = ahead_->position;
            readAhead_.Start(ahead_->position, ahead_->data(), kSpanBytes);
        }
    }

    CarveReader& reader_;
    Span spans_[2];
    Span* current_ = &spans_[0];
    Span* ahead_ = &spans_[1];
    BlockReadAhead readAhead_;  // last: a read still running ends before the spans go
};

}  // namespace

bool DeepScanBlocks(HANDLE device, uint64_t startSector, uint64_t sectorCount, const int32_t* flags,
                    const DeepScanHooks& hooks) {
    CarveReader reader(device, (startSector + sectorCount) * kCarveSector);
    SpanSource source(reader);
    uint64_t block = 0;  // sectors from the range start
    for (;;) {
        if (hooks.stopRequested && hooks.stopRequested()) return false;
        const uint64_t blockPosition = (startSector + block) * kCarveSector;
        if (blockPosition >= reader.limit()) return true;
        if (hooks.onBlock) hooks.onBlock(block);
        // A failed or short read leaves zeros, never the previous block's bytes.
        const uint8_t* bytes = source.Block(blockPosition);
        const uint64_t sectors =
            std::min<uint64_t>(kCarveBlockSectors, (reader.limit() - blockPosition + kCarveSector - 1) / kCarveSector);
        uint64_t following = blockPosition + kCarveBlockBytes;
        for (uint64_t i = 0; i < sectors; ++i) {
            if (hooks.stopRequested && hooks.stopRequested()) return false;
            const uint8_t* sector = bytes + i * kCarveSector;
            const uint64_t position = blockPosition + i * kCarveSector;
            int32_t code = kCarveNone;
            ClassifySector(sector, kCarveBlockBytes - i * kCarveSector, &code, reader, position);
            const CarveTypeInfo* type = CarveTypeFor(code);
            if (!type || flags[code] != 1) continue;
            const uint64_t size = SizeOfFind(*type, reader, position, sector);
            if (size == 0) continue;
            if (hooks.onFind) hooks.onFind(CarveFind{code, position, static_cast<uint32_t>(size)});
            // The next block starts past the longest find of this one; the rest of this block is
            // still looked at sector by sector.
            following = std::max(following, (position + size + kCarveSector - 1) / kCarveSector * kCarveSector);
        }
        block = following / kCarveSector - startSector;
    }
}
