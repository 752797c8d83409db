#include "recovery/ScratchBlock.h"

#include <new>
#include <utility>
#include <vector>

namespace {

// Enough for the buffers one scan holds at once (a directory window and a chain's FAT windows).
constexpr size_t kSparesKept = 12;

struct SparePool {
    std::vector<PageBuffer> spares;
    ~SparePool();
};

thread_local SparePool t_pool;
thread_local bool t_poolGone = false;  // a block freed after the thread's pool ended is deleted

SparePool::~SparePool() { t_poolGone = true; }

}  // namespace

ScratchBlock::ScratchBlock(size_t bytes) {
    if (bytes == 0) return;
    if (!t_poolGone) {
        auto& spares = t_pool.spares;
        for (size_t i = spares.size(); i-- > 0;) {
            if (spares[i].size() != bytes) continue;
            bytes_ = std::move(spares[i]);
            spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    bytes_ = PageBuffer(bytes, std::nothrow);
}

ScratchBlock::~ScratchBlock() { Release(); }

ScratchBlock& ScratchBlock::operator=(ScratchBlock&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void ScratchBlock::Release() {
    if (!bytes_ || t_poolGone) return;  // the buffer frees itself
    auto& spares = t_pool.spares;
    if (spares.size() < kSparesKept) spares.push_back(std::move(bytes_));
}
