// The one owner of every buffer a disk read or write lands in. Its memory starts on a page
// boundary whatever its size: the kernel copies a page-cache page to a destination that starts a
// few bytes into a page several times slower (the processor's 4 KiB aliasing), and where a large
// plain allocation starts in its page depends on what else the process allocated.
// Standard headers only, so that any layer may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

class PageBuffer {
public:
    static constexpr size_t kPageBytes = 4096;

    PageBuffer() = default;  // none: data() null, size() 0
    // `bytes` of uninitialised memory; throws std::bad_alloc when it cannot be allocated, as new[] does.
    explicit PageBuffer(size_t bytes) : PageBuffer(bytes, std::nothrow) {
        if (!bytes_) throw std::bad_alloc();
    }
    // The same, or none (data() null, size() 0) when it cannot be allocated. 0 bytes still gives
    // memory (one page), as new[0] does, so a null data() always means out of memory.
    PageBuffer(size_t bytes, std::nothrow_t) noexcept : bytes_(Allocate(bytes)), size_(bytes_ ? bytes : 0) {}
    ~PageBuffer() { Free(bytes_); }

    PageBuffer(PageBuffer&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        if (this != &other) {
            Free(bytes_);
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // `bytes` of zeros, for what took a value-initialised new[] or a sized std::vector; throws as above.
    static PageBuffer Zeroed(size_t bytes) {
        PageBuffer buffer(bytes);
        buffer.Fill(0);
        return buffer;
    }

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t& operator[](size_t at) { return bytes_[at]; }
    const uint8_t& operator[](size_t at) const { return bytes_[at]; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }

    // At least `bytes` of memory, its contents not kept: the memory it has where that holds them, so a
    // buffer kept for many reads maps fresh memory only when a larger block comes; throws as above.
    void GrowTo(size_t bytes) {
        if (bytes_ && size_ >= bytes) return;
        *this = PageBuffer(bytes);
    }

    void Fill(uint8_t value) {
        if (bytes_) std::memset(bytes_, value, size_);
    }

    // The same memory for records that keep a plain pointer (the FAT engine's): null when it cannot
    // be allocated; given back with Free only.
    static uint8_t* Allocate(size_t bytes) noexcept {
        // Whole pages, so the allocation's end is page-aligned too; a size that would wrap fails.
        if (bytes > SIZE_MAX - kPageBytes) return nullptr;
        const size_t pages = bytes == 0 ? kPageBytes : (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
        return static_cast<uint8_t*>(::operator new(pages, std::align_val_t{kPageBytes}, std::nothrow));
    }
    static void Free(uint8_t* bytes) noexcept {
        if (bytes) ::operator delete(bytes, std::align_val_t{kPageBytes});
    }

private:

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};
