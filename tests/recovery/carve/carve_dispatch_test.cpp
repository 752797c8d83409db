// The classifier finds a sector's candidate rows through its first byte, and the scan skips sectors
// no row's bytes match; both must decide exactly as trying every row in table order does, on real
// files and on bytes made to look like them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "recovery/carve/DeepScanTypes.h"
#include "support/support.h"

namespace {

struct Decisions {
    int32_t indexed = kCarveNone;
    int32_t inOrder = kCarveNone;
};

// Both decisions; and a sector that no row's bytes match (the read-ahead threads' mark, which lets
// the scan skip it) must be no type in the table-order walk too.
Decisions ClassifyBoth(const uint8_t* sector, size_t available, CarveReader& reader, uint64_t position) {
    Decisions d;
    // A rule may leave the code as it was: start both from the same non-type value.
    d.indexed = d.inOrder = -7;
    ClassifySector(sector, available, &d.indexed, reader, position);
    ClassifySectorInTableOrder(sector, available, &d.inOrder, reader, position);
    if (!SectorMayMatch(sector)) { EXPECT_EQ(d.inOrder, kCarveNone) << "at " << position; }
    return d;
}

TEST(CarveDispatch, AgreesWithTheTableOrderOnEveryCorpusSector) {
    const std::string path = testsupport::FixturePath("carve_corpus.img");
    const std::vector<uint8_t> image = testsupport::ReadWholeFile(path);
    ASSERT_GE(image.size(), 512u * 100);
    testsupport::ScopedDisks disks(path);
    HANDLE device = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    CarveReader reader(device, image.size());
    int typed = 0;
    for (size_t at = 0; at + 512 <= image.size(); at += 512) {
        // As the block loop sees it: the bytes left in a block of 800 sectors.
        const size_t available = std::min<size_t>(kCarveBlockBytes - at % kCarveBlockBytes, image.size() - at);
        const Decisions d = ClassifyBoth(image.data() + at, std::max<size_t>(available, 512), reader, at);
        ASSERT_EQ(d.indexed, d.inOrder) << "sector at " << at;
        typed += d.indexed > 0;
    }
    EXPECT_GT(typed, 20);  // the corpus holds files of most types
    CloseHandle(device);
}

TEST(CarveDispatch, AgreesWithTheTableOrderOnRandomAndLookAlikeSectors) {
    testsupport::TempDir dir;
    const std::string path = dir / "random.img";
    std::mt19937 random(20261212);
    std::vector<uint8_t> image(64 * 512);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    testsupport::WriteWholeFile(path, image);
    testsupport::ScopedDisks disks(path);
    HANDLE device = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    CarveReader reader(device, image.size());
    // Sectors that begin like the signatures (and like none), then random or zero bytes: the rows
    // sharing a first byte, the rows that test no first byte, and prefixes cut short.
    const std::vector<std::string> starts = {
        "", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "FLV\x01", "RIFF", "PK\x03\x04", "Rar!\x1A\x07", "MSCF",
        "MM", "\xFF\xD8\xFF\xE0\x00\x10JFIF", "\xFF\xD8", "\xFF\xFB", "\xFF\xFA", "GIF8", "GIF89a", "BM",
        std::string("\x00\x00\x01\x00", 4), std::string("\x00\x00\x02\x00", 4), std::string("\x00\x00\x01\xB8skip", 8),
        std::string("\x01\x00\x00\x00", 4), "ID3", "MThd", "!BDN", "<!DOCTYPE HTML ", "ITSF\x03", "FWS", "CWS", "II*",
        "FOR", "FILE0", "FILE*", ".       ", "\xE5", "INDX", "\x30\x26\xB2\x75"};
    std::vector<uint8_t> sector(kCarveBlockBytes);
    int typed = 0;
    for (int round = 0; round < 400; ++round) {
        for (const std::string& start : starts) {
            const bool zeros = round % 2 == 1;
            for (size_t i = 0; i < 1024; ++i) sector[i] = zeros ? 0 : static_cast<uint8_t>(random());
            std::copy(start.begin(), start.end(), sector.begin());
            // Look-alikes of the rows that test bytes past the first few: ftyp brands and FAT dots.
            if (round % 5 == 2) std::memcpy(&sector[4], round % 10 == 2 ? "ftypMSNV" : "ftyp3gp4", 8);
            if (round % 7 == 3) std::memcpy(&sector[32], "..      ", 8);
            if (round % 3 == 0) sector[11] = static_cast<uint8_t>(std::array<int, 3>{0x10, 0x20, 0x0F}[round % 9 / 3]);
            const uint64_t position = 512 * (random() % 64);
            const size_t available = 512 + 512 * (random() % kCarveBlockSectors);
            const Decisions d = ClassifyBoth(sector.data(), available, reader, position);
            ASSERT_EQ(d.indexed, d.inOrder) << "start " << testing::PrintToString(start) << " round " << round;
            typed += d.indexed > 0;
        }
    }
    EXPECT_GT(typed, 1000);
    CloseHandle(device);
}

}  // namespace
