// The block loop reads the device in spans of several MiB, ahead of the classifier, and carries a
// block that runs past a span's end over into the next. Whatever the spans, the finds must be
// those of a loop that reads every block afresh; images of many MiB put finds across every kind
// of span boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <fstream>
#include <sstream>
#include <random>
#include <vector>

#include "recovery/carve/plain_block_scan.h"
#include "recovery/carve/DeepScanBlocks.h"
#include "support/large_reads.h"
#include "support/support.h"

namespace {

using carvetest::SameFinds;

// Corpus copies at shifting sector offsets with random bytes between them, to about `bytes`.
std::vector<uint8_t> ShiftedCorpusImage(size_t bytes, uint32_t seed) {
    const std::vector<uint8_t> corpus = testsupport::ReadWholeFile(testsupport::FixturePath("carve_corpus.img"));
    std::mt19937 random(seed);
    std::vector<uint8_t> image;
    while (image.size() < bytes) {
        const size_t gap = 512 * (random() % 2000);
        for (size_t i = 0; i < gap; ++i) image.push_back(static_cast<uint8_t>(random()));
        image.insert(image.end(), corpus.begin(), corpus.end());
    }
    return image;
}

// Every type's flag set.
std::array<int32_t, kCarveFlagCount> EveryType() {
    std::array<int32_t, kCarveFlagCount> flags{};
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    return flags;
}

// The image of ShiftedCorpusImage in whole sectors, written to `path`.
std::vector<uint8_t> WriteShiftedCorpusImage(const std::string& path, size_t bytes, uint32_t seed) {
    std::vector<uint8_t> image = ShiftedCorpusImage(bytes, seed);
    image.resize(image.size() / 512 * 512);
    testsupport::WriteWholeFile(path, image);
    return image;
}

HANDLE OpenFirstDisk() {
    return CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

TEST(CarveSpans, FindsAreThoseOfABlockByBlockScanAcrossSpanBoundaries) {
    const std::array<int32_t, kCarveFlagCount> flags = EveryType();
    for (const uint32_t seed : {1u, 2u, 3u}) {
        testsupport::TempDir dir;
        const std::string path = dir / "spans.img";
        const std::vector<uint8_t> image = WriteShiftedCorpusImage(path, 21u << 20, seed);
        testsupport::ScopedDisks disks(path);
        HANDLE device = OpenFirstDisk();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        const uint64_t sectors = image.size() / 512;
        // Whole image, and ranges that begin and end off any span or block grid.
        for (const auto& [start, count] : std::vector<std::pair<uint64_t, uint64_t>>{
                 {0, sectors}, {0, sectors - 1234}, {8191, sectors - 8191}, {20000, 9000}}) {
            const std::vector<CarveFind> expected = carvetest::PlainBlockScan(device, start, count, flags.data());
            std::vector<CarveFind> finds;
            DeepScanHooks hooks;
            hooks.onFind = [&](const CarveFind& f) { finds.push_back(f); };
            ASSERT_TRUE(DeepScanBlocks(device, start, count, flags.data(), hooks));
            EXPECT_GT(expected.size(), count / 4000) << "seed " << seed << " start " << start;
            EXPECT_TRUE(SameFinds(finds, expected))
                << "seed " << seed << " start " << start << ": " << finds.size() << " finds, expected " << expected.size();
        }
        CloseHandle(device);
    }
}

// Files placed where the spans meet, in an image of zeros (which holds no finds, so the blocks
// keep their grid): a block that starts in one span and ends in the next, a walk that runs from one
// span into the next, and a find so long that the scan goes on past the span read ahead.
TEST(CarveSpans, FilesWhereTheSpansMeet) {
    const std::vector<uint8_t> corpus = testsupport::ReadWholeFile(testsupport::FixturePath("carve_corpus.img"));
    // A corpus file's bytes, found through the manifest (the tools that make them may differ).
    const auto piece = [&](const std::string& name) {
        std::ifstream manifest(testsupport::FixturePath("carve_corpus.manifest"));
        std::string line, file, type;
        uint64_t offset = 0, size = 0;
        while (std::getline(manifest, line)) {
            std::istringstream(line) >> file >> type >> offset >> size;
            if (file == name) return std::vector<uint8_t>(corpus.begin() + offset, corpus.begin() + offset + size);
        }
        return std::vector<uint8_t>();
    };
    const std::vector<uint8_t> jpg = piece("photo.jpg"), png = piece("image.png");
    ASSERT_GT(jpg.size(), 1000u);
    ASSERT_LE(jpg.size(), 5632u);  // the placements below keep the files apart
    ASSERT_GT(png.size(), 100u);
    ASSERT_LE(png.size(), 512u);
    const auto jpgSize = static_cast<uint32_t>(jpg.size()), pngSize = static_cast<uint32_t>(png.size());
    ASSERT_EQ(jpg[0], 0xFF);
    ASSERT_EQ(png[1], 'P');
    constexpr uint64_t kMiB = 1 << 20;
    std::vector<uint8_t> bmp(512);
    bmp[0] = 'B', bmp[1] = 'M', bmp[26] = 1;
    const uint32_t bmpSize = 9 * kMiB;
    std::memcpy(&bmp[2], &bmpSize, 4);
    const struct Placed {
        uint64_t offset;
        const std::vector<uint8_t>* bytes;
        int32_t code;
        uint32_t size;
    } placed[] = {
        {4 * kMiB - 51200, &png, kCarvePng, pngSize},         // in the part of a block carried over
        {4 * kMiB - 512, &png, kCarvePng, pngSize},           // in the last sector carried over
        {4 * kMiB + 3584, &png, kCarvePng, pngSize},          // in the next span's first block part
        {8 * kMiB - 2560, &png, kCarvePng, pngSize},
        {8 * kMiB - 2048, &jpg, kCarveJpg, jpgSize},         // walked from one span into the next
        {8 * kMiB + 204800, &bmp, kCarveBmp, bmpSize},    // ends past the span read ahead
        {17 * kMiB + 204800 + 1536, &jpg, kCarveJpg, jpgSize},  // found after the jump
    };
    std::vector<uint8_t> image(20 * kMiB);
    for (const Placed& p : placed) std::copy(p.bytes->begin(), p.bytes->end(), image.begin() + p.offset);
    testsupport::TempDir dir;
    const std::string path = dir / "meet.img";
    testsupport::WriteWholeFile(path, image);
    testsupport::ScopedDisks disks(path);
    HANDLE device = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    int32_t flags[kCarveFlagCount] = {};
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    std::vector<CarveFind> finds;
    DeepScanHooks hooks;
    hooks.onFind = [&](const CarveFind& f) { finds.push_back(f); };
    ASSERT_TRUE(DeepScanBlocks(device, 0, image.size() / 512, flags, hooks));
    ASSERT_EQ(finds.size(), std::size(placed));
    for (size_t i = 0; i < finds.size(); ++i) {
        EXPECT_EQ(finds[i].offset, placed[i].offset) << i;
        EXPECT_EQ(finds[i].code, placed[i].code) << i;
        EXPECT_EQ(finds[i].size, placed[i].size) << i;
    }
    CloseHandle(device);
}

}  // namespace

// The spans' pieces and the walks' windows land at the start of a page: the kernel's copy into a
// buffer a few bytes into its page runs several times slower.
TEST(CarveSpans, EveryBlockIsReadToTheStartOfAPage) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = WriteShiftedCorpusImage(dir / "pages.img", 9u << 20, 4);
    testsupport::ScopedDisks disks(dir / "pages.img");
    HANDLE device = OpenFirstDisk();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    size_t finds = 0;
    DeepScanHooks hooks;
    hooks.onFind = [&](const CarveFind&) { ++finds; };
    testsupport::LargeReadRecorder recorder;
    EXPECT_TRUE(DeepScanBlocks(device, 0, image.size() / 512, EveryType().data(), hooks));
    CloseHandle(device);
    EXPECT_GT(finds, 0u);
    const auto reads = recorder.Taken();
    EXPECT_GE(reads.size(), 3u);
    for (const auto& [at, bytes] : reads) EXPECT_EQ(at % 4096, 0u) << bytes << " bytes read to " << std::hex << at;
}
