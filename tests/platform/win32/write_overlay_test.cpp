// The write-free runs' overlay: what a run writes is read back by the run, byte for byte as a
// writing run would read it, and never reaches the medium.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/write_overlay.h"
#include "support/support.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Filled(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + i / 509);
    return bytes;
}

// A medium as a byte array: the disk's bytes with every kept write applied in order.
struct Model {
    Bytes bytes;
    void Write(int64_t at, const Bytes& data) { std::copy(data.begin(), data.end(), bytes.begin() + at); }
};

// Reads [at, at + count) as a write-free run does: the disk's bytes, then the overlay over them.
Bytes ReadThrough(const WriteOverlay& overlay, WriteOverlay::Medium medium, const Bytes& disk, int64_t at,
                  int64_t count) {
    Bytes out(disk.begin() + at, disk.begin() + at + count);
    EXPECT_TRUE(overlay.Merge(medium, at, out.data(), count));
    return out;
}

const WriteOverlay::Medium kDisk{1, 2};

}  // namespace

// Each case writes in order, then reads a range back and compares it with the byte model.
TEST(WriteOverlay, ReadsBackWhatWasWrittenOverTheDisksBytes) {
    struct Write {
        int64_t at, count;
    };
    const struct {
        const char* name;
        std::vector<Write> writes;
        int64_t readAt, readCount;
    } cases[] = {
        {"one write read back exactly", {{512, 512}}, 512, 512},
        {"a read spanning unkept, kept and unkept bytes", {{1024, 512}}, 700, 1500},
        {"a read inside one extent", {{0, 4096}}, 1000, 37},
        {"a later write over the middle of an earlier one", {{0, 4096}, {1000, 100}}, 0, 4096},
        {"a later write over both ends of earlier ones", {{0, 600}, {1000, 600}, {500, 600}}, 0, 2000},
        {"a later write covering several earlier ones", {{100, 10}, {200, 10}, {300, 10}, {50, 400}}, 0, 600},
        {"the same place written again", {{512, 512}, {512, 512}, {512, 512}}, 0, 2048},
        {"bytes off sector bounds", {{3, 5}, {7, 1}, {511, 2}}, 0, 1024},
        {"adjacent writes", {{0, 512}, {512, 512}, {1024, 512}}, 256, 1024},
        {"a read touching no kept byte", {{4096, 512}}, 0, 4096},
    };
    const Bytes disk = Filled(8192, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOverlay overlay;
        Model model{disk};
        uint8_t seed = 100;
        for (const Write& w : c.writes) {
            const Bytes data = Filled(static_cast<size_t>(w.count), seed += 17);
            ASSERT_TRUE(overlay.Keep(kDisk, w.at, data.data(), w.count));
            model.Write(w.at, data);
        }
        const Bytes expected(model.bytes.begin() + c.readAt, model.bytes.begin() + c.readAt + c.readCount);
        EXPECT_EQ(ReadThrough(overlay, kDisk, disk, c.readAt, c.readCount), expected);
        // Another medium keeps nothing of it.
        EXPECT_EQ(ReadThrough(overlay, {1, 3}, disk, c.readAt, c.readCount),
                  Bytes(disk.begin() + c.readAt, disk.begin() + c.readAt + c.readCount));
    }
}

// Many random writes, most kept past a small memory bound in the spill file, read back in random
// ranges: always the model's bytes.
TEST(WriteOverlay, SpillsPastItsMemoryBoundAndStillReadsBack) {
    const Bytes disk = Filled(1 << 16, 9);
    WriteOverlay overlay(4096);
    Model model{disk};
    std::mt19937 random(69);
    for (int i = 0; i < 400; ++i) {
        const int64_t count = 1 + random() % 3000;
        const int64_t at = random() % (static_cast<int64_t>(disk.size()) - count);
        const Bytes data = Filled(static_cast<size_t>(count), static_cast<uint8_t>(i));
        ASSERT_TRUE(overlay.Keep(kDisk, at, data.data(), count));
        model.Write(at, data);
        if (i % 10 == 0) overlay.Keep(kDisk, at, data.data(), count);  // the same place again
        const int64_t readCount = 1 + random() % 8000;
        const int64_t readAt = random() % (static_cast<int64_t>(disk.size()) - readCount);
        ASSERT_EQ(ReadThrough(overlay, kDisk, disk, readAt, readCount),
                  Bytes(model.bytes.begin() + readAt, model.bytes.begin() + readAt + readCount))
            << "after write " << i;
    }
    EXPECT_EQ(overlay.MemoryBytes(), 4096u);
    EXPECT_GT(overlay.SpilledBytes(), 100000u);
    EXPECT_EQ(ReadThrough(overlay, kDisk, disk, 0, static_cast<int64_t>(disk.size())), model.bytes);
}

TEST(WriteOverlay, RefusesWhatItCannotPlace) {
    WriteOverlay overlay;
    const Bytes data(16, 1);
    EXPECT_FALSE(overlay.Keep(kDisk, -1, data.data(), 16));
    EXPECT_FALSE(overlay.Keep(kDisk, INT64_MAX - 8, data.data(), 16));
    EXPECT_FALSE(overlay.Keep(kDisk, 0, nullptr, 16));
    EXPECT_TRUE(overlay.Keep(kDisk, 0, data.data(), 0));
    EXPECT_EQ(overlay.MemoryBytes() + overlay.SpilledBytes(), 0u);
}

// Through handles, as the device layers use it: two handles on one image share what was kept, the
// image keeps its bytes, and the last release drops everything, so the next run starts clean.
TEST(WriteOverlay, HandlesShareTheirMediumAndTheImageStaysAsItWas) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    WriteWholeFile(image, Filled(64 << 10, 5));
    const std::string before = ImageDigest(image);
    ScopedDisks disks(image);
    HANDLE drive = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE file = CreateFileA(image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const Bytes data = Filled(1024, 77);
    Bytes read(2048, 0);

    EXPECT_TRUE(KeepWrittenBytes(drive, 4096, data.data(), 1024));  // no overlay: nothing kept
    HoldWriteOverlay();
    HoldWriteOverlay();  // a nested switch keeps the same overlay
    EXPECT_TRUE(WriteOverlayActive());
    SetLastError(1234);
    ASSERT_TRUE(KeepWrittenBytes(drive, 4096, data.data(), 1024));
    EXPECT_EQ(GetLastError(), 1234u);
    ReleaseWriteOverlay();
    ASSERT_TRUE(MergeWrittenBytes(file, 3584, read.data(), 2048));
    EXPECT_EQ(Bytes(read.begin() + 512, read.begin() + 1536), data);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 512), Bytes(512, 0));
    ReleaseWriteOverlay();
    EXPECT_FALSE(WriteOverlayActive());

    HoldWriteOverlay();
    Bytes fresh(2048, 0);
    ASSERT_TRUE(MergeWrittenBytes(file, 3584, fresh.data(), 2048));
    EXPECT_EQ(fresh, Bytes(2048, 0));
    ReleaseWriteOverlay();
    CloseHandle(drive);
    CloseHandle(file);
    EXPECT_EQ(ImageDigest(image), before);
}
