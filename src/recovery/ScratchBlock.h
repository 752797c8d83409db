// Work buffers of the scans, kept per thread for reuse: a scan allocates and frees one window of
// about 400 KB per folder, chain or find, and a fresh one costs its page faults every time.
#pragma once

#include <cstddef>
#include <cstdint>

class ScratchBlock {
public:
    ScratchBlock() = default;  // none
    // `bytes` (not 0) of uninitialised memory, or none (get() is null) when it cannot be allocated.
    explicit ScratchBlock(size_t bytes);
    ~ScratchBlock();
    ScratchBlock(ScratchBlock&& other) noexcept : bytes_(other.bytes_), size_(other.size_) { other.bytes_ = nullptr; }
    ScratchBlock& operator=(ScratchBlock&& other) noexcept;
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;

    uint8_t* get() const { return bytes_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    void Release();

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};
