// The buffers disk reads and writes land in: each starts on a page boundary whatever its size (a
// plain allocation of a large block starts 16 bytes into its page, where the kernel's copy into it
// runs several times slower), holds the bytes asked for, and fails as the code it replaced did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "util/PageBuffer.h"

namespace {

bool OnPage(const void* at) { return reinterpret_cast<uintptr_t>(at) % 4096 == 0; }

// Sizes of the read layer's blocks (the search's 409,600 bytes, the deep scan's spans), odd ones,
// a page and either side of it, and none.
const size_t kSizes[] = {0, 1, 17, 511, 4095, 4096, 4097, 65536, 409600, 409600 + 512, 1 << 20, (4 << 20) + 409600};

TEST(PageBuffer, EverySizeStartsOnAPageAndHoldsItsBytes) {
    // Several alive at once, beside small heap blocks, so that none lands where a lone one would.
    std::vector<PageBuffer> held;
    std::vector<std::vector<uint8_t>> small;
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        small.emplace_back(24);
        PageBuffer three[] = {PageBuffer(size), PageBuffer(size, std::nothrow), PageBuffer::Zeroed(size)};
        for (PageBuffer& buffer : three) {
            ASSERT_TRUE(buffer);
            EXPECT_TRUE(OnPage(buffer.data())) << static_cast<const void*>(buffer.data());
            EXPECT_EQ(buffer.size(), size);
            EXPECT_EQ(buffer.end() - buffer.begin(), static_cast<std::ptrdiff_t>(size));
            if (size > 0) std::memset(buffer.data(), 0xA5, size);  // every byte is the buffer's own
            held.push_back(std::move(buffer));
        }
    }
}

TEST(PageBuffer, ZeroedHoldsZerosAndAMovedBufferIsEmpty) {
    PageBuffer zeros = PageBuffer::Zeroed(409600 + 3);
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.end()), std::vector<uint8_t>(409600 + 3, 0));
    uint8_t* const at = zeros.data();
    PageBuffer moved = std::move(zeros);
    EXPECT_EQ(moved.data(), at);
    EXPECT_FALSE(zeros);
    EXPECT_EQ(zeros.size(), 0u);
    PageBuffer assigned(8);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), at);
    EXPECT_EQ(assigned.size(), 409600u + 3);
}

// A buffer kept for many reads of several sizes (the lost-partition search's copy looks) keeps its
// memory while a block fits and takes new memory, on a page, only for a larger one.
TEST(PageBuffer, GrowToKeepsItsMemoryUntilALargerBlockComes) {
    PageBuffer room;
    room.GrowTo(1 << 20);
    ASSERT_TRUE(room);
    const uint8_t* const first = room.data();
    EXPECT_TRUE(OnPage(first));
    EXPECT_GE(room.size(), size_t{1} << 20);
    for (const size_t smaller : {size_t{0}, size_t{512}, size_t{409600}, size_t{1} << 20}) {
        room.GrowTo(smaller);
        EXPECT_EQ(room.data(), first) << smaller;
        EXPECT_GE(room.size(), size_t{1} << 20);
    }
    room.GrowTo((4 << 20) + 8192);
    EXPECT_TRUE(OnPage(room.data()));
    EXPECT_GE(room.size(), size_t{(4 << 20) + 8192});
    std::memset(room.data(), 0x5A, room.size());  // every byte is the buffer's own
    PageBuffer none;
    none.GrowTo(0);  // memory even for none, as the constructor gives
    EXPECT_TRUE(none);
    EXPECT_THROW(none.GrowTo(SIZE_MAX), std::bad_alloc);
}

// A size no memory can hold: the nothrow form gives none (its callers show their out-of-memory
// message), the other throws as new[] and std::vector do.
TEST(PageBuffer, ASizeThatCannotBeAllocatedFailsAsTheCodeItReplaced) {
    for (const size_t size : {SIZE_MAX, SIZE_MAX - 4095}) {
        PageBuffer none(size, std::nothrow);
        EXPECT_FALSE(none);
        EXPECT_EQ(none.size(), 0u);
        EXPECT_THROW(PageBuffer{size}, std::bad_alloc);
        EXPECT_EQ(PageBuffer::Allocate(size), nullptr);
    }
    uint8_t* raw = PageBuffer::Allocate(100);
    EXPECT_TRUE(OnPage(raw));
    PageBuffer::Free(raw);
    PageBuffer::Free(nullptr);
}

}  // namespace
