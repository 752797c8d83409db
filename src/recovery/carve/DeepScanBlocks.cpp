#include "recovery/carve/DeepScanBlocks.h"

#include <algorithm>
#include <condition_variable>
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

// Reads the block that most likely comes next while the loop classifies this one, so the device
// and the classifier work at the same time. One thread for the whole scan; one read at a time.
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

    // Starts reading the block at `position` into `buffer`; the caller waits with Take before it
    // touches that buffer again.
    void Start(uint64_t position, uint8_t* buffer) {
        {
            std::lock_guard lock(mutex_);
            position_ = position;
            buffer_ = buffer;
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
                lock.unlock();
                reader_.ReadDeviceAt(position, buffer, kCarveBlockBytes);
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
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

bool DeepScanBlocks(HANDLE device, uint64_t startSector, uint64_t sectorCount, const int32_t* flags, uint8_t* buffer,
                    const DeepScanHooks& hooks) {
    CarveReader reader(device, (startSector + sectorCount) * kCarveSector);
    // Declared before the read-ahead, so a read still running when the loop returns ends first.
    ScratchBlock second(kCarveBlockBytes);
    if (!second) throw std::bad_alloc();
    uint8_t* current = buffer;
    uint8_t* next = second.get();
    BlockReadAhead readAhead(reader);
    uint64_t block = 0;  // sectors from the range start
    for (;;) {
        if (hooks.stopRequested && hooks.stopRequested()) return false;
        const uint64_t blockPosition = (startSector + block) * kCarveSector;
        if (blockPosition >= reader.limit()) return true;
        if (hooks.onBlock) hooks.onBlock(block);
        // A failed or short read leaves zeros, never the previous block's bytes.
        if (readAhead.Take(blockPosition)) std::swap(current, next);
        else reader.ReadDeviceAt(blockPosition, current, kCarveBlockBytes);
        if (blockPosition + kCarveBlockBytes < reader.limit()) readAhead.Start(blockPosition + kCarveBlockBytes, next);
        reader.SetResident(current, blockPosition, kCarveBlockBytes);
        const uint64_t sectors =
            std::min<uint64_t>(kCarveBlockSectors, (reader.limit() - blockPosition + kCarveSector - 1) / kCarveSector);
        uint64_t following = blockPosition + kCarveBlockBytes;
        for (uint64_t i = 0; i < sectors; ++i) {
            if (hooks.stopRequested && hooks.stopRequested()) return false;
            const uint8_t* sector = current + i * kCarveSector;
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
        reader.SetResident(nullptr, 0, 0);
        block = following / kCarveSector - startSector;
    }
}
