// Work buffers of the scans, kept per thread for reuse: a scan allocates and frees one window of
// about 400 KB per folder, chain or find, and a fresh one costs its page faults every time. Each
// starts on a page boundary (PageBuffer), as every buffer a read lands in does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/PageBuffer.h"

class ScratchBlock {
public:
    ScratchBlock() = default;  // none
    // `bytes` (not 0) of uninitialised memory, or none (get() is null) when it cannot be allocated.
    explicit ScratchBlock(size_t bytes);
    ~ScratchBlock();
    ScratchBlock(ScratchBlock&& other) noexcept = default;
    ScratchBlock& operator=(ScratchBlock&& other) noexcept;
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;

    uint8_t* get() const { return const_cast<uint8_t*>(bytes_.data()); }
    explicit operator bool() const { return static_cast<bool>(bytes_); }

private:
    void Release();

    PageBuffer bytes_;
};
