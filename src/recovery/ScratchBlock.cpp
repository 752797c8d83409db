#include "recovery/ScratchBlock.h"

#include <new>
#include <vector>

namespace {

struct Spare {
    uint8_t* bytes;
    size_t size;
};

// Enough for the buffers one scan holds at once (a directory window and a chain's FAT windows).
constexpr size_t kSparesKept = 12;

struct SparePool {
    std::vector<Spare> spares;
    ~SparePool();
};

thread_local SparePool t_pool;
thread_local bool t_poolGone = false;  // a block freed after the thread's pool ended is deleted

SparePool::~SparePool() {
    t_poolGone = true;
    for (const Spare& spare : spares) delete[] spare.bytes;
}

}  // namespace

ScratchBlock::ScratchBlock(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    if (t_poolGone) {
        bytes_ = new (std::nothrow) uint8_t[bytes];
        return;
    }
    auto& spares = t_pool.spares;
    for (size_t i = spares.size(); i-- > 0;) {
        if (spares[i].size != bytes) continue;
        bytes_ = spares[i].bytes;
        spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    bytes_ = new (std::nothrow) uint8_t[bytes];
}

ScratchBlock::~ScratchBlock() { Release(); }

ScratchBlock& ScratchBlock::operator=(ScratchBlock&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.bytes_ = nullptr;
    }
    return *this;
}

void ScratchBlock::Release() {
    if (!bytes_) return;
    if (t_poolGone) {
        delete[] bytes_;
        bytes_ = nullptr;
        return;
    }
    auto& spares = t_pool.spares;
    if (spares.size() < kSparesKept) spares.push_back({bytes_, size_});
    else delete[] bytes_;
    bytes_ = nullptr;
}
