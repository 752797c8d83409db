// Mapping pairs encoding: field widths, a table of runlists encoded and decoded back, and the
// runlist of every non-resident attribute of the fixture volumes encoded back to its own bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "fs/ntfs/ntfs_records.h"
#include "support/support.h"

using namespace ntfstest;
using namespace testsupport;

namespace {

using Runs = std::vector<RunlistElement>;

// Encodes runs (closed by a terminator at their end) from startVcn; empty on failure.
std::vector<uint8_t> Encode(const NtfsVolumeRecord& vol, const Runs& runs, int64_t startVcn = 0) {
    int size = ntfs_get_size_for_mapping_pairs(&vol, runs.data(), startVcn);
    if (size <= 0) return {};
    // Eight guard bytes follow the computed size. The encoder is told only that size, so a changed
    // first guard byte shows that it ran over.
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 8, 0xEE);
    // -9 is no VCN, so the comparison below holds only if the encoder set stop. A full encoding
    // leaves it at the terminator's VCN.
    int64_t stop = -9;
    if (ntfs_build_mapping_pairs(&vol, bytes.data(), size, runs.data(), startVcn, &stop) != 0) return {};
    EXPECT_EQ(stop, runs.back().vcn);
    EXPECT_EQ(bytes[static_cast<size_t>(size)], 0xEE) << "wrote past its computed size";
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

Runs Decode(const NtfsVolumeRecord& vol, const std::vector<uint8_t>& pairs, int64_t lowest, int64_t highest) {
    // The decoder reads an attribute record, so the pairs are wrapped in one first. The sizes
    // count clusters from VCN 0, hence highest + 1 whatever lowest is.
    RecordBuilder record;
    const int64_t clusters = highest + 1;
    size_t at = record.NonResident(AT_DATA, lowest, highest, pairs, clusters * vol.clusterSize,
                                   clusters * vol.clusterSize, clusters * vol.clusterSize);
    RunlistElement* rl = ntfs_decompress_mapping_pairs(&vol, record.bytes().data() + at,
                                                       static_cast<uint32_t>(record.bytes().size() - at), nullptr);
    Runs runs;
    // Copies up to and including the element of length 0, which ends the list. A null result from
    // the decoder skips the loop and gives no runs, which then compare unequal to the expected
    // ones.
    for (int i = 0; rl; ++i) {
        runs.push_back(rl[i]);
        if (rl[i].length == 0) break;
    }
    ntfs_free(rl);
    return runs;
}

bool SameRuns(const Runs& a, const Runs& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].vcn != b[i].vcn || a[i].length != b[i].length) return false;
        // An element of length 0 maps no clusters, so its LCN marker is allowed to differ.
        if (a[i].length != 0 && a[i].lcn != b[i].lcn) return false;
    }
    return true;
}

}  // namespace

TEST(MappingPairs, FieldWidthsAreTheFewestSignedBytes) {
    // A width must leave room for the sign bit: 127 fits in one byte, but 128 takes two, because
    // 0x80 alone reads back as -128. Bytes are stored lowest first.
    const struct {
        int64_t value;
        int bytes;
        std::vector<uint8_t> stored;
    } cases[] = {
        {0, 1, {0x00}},           {127, 1, {0x7F}},         {128, 2, {0x80, 0x00}},
        {-1, 1, {0xFF}},          {-128, 1, {0x80}},        {-129, 2, {0x7F, 0xFF}},
        {0x8000, 3, {0x00, 0x80, 0x00}}, {INT64_MAX, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {INT64_MIN, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ntfs_significant_bytes(c.value), c.bytes) << c.value;
        uint8_t out[8] = {};
        EXPECT_EQ(ntfs_store_significant_bytes(out, out + 7, c.value), c.bytes);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes), c.stored) << c.value;
        ntfs_error_code = 0;
        // The end pointer is the last byte that may be written, so this is one byte less than
        // needed: for 128, which takes two, the last usable byte is out itself.
        EXPECT_EQ(ntfs_store_significant_bytes(out, out + c.bytes - 2, c.value), -1);
        EXPECT_EQ(ntfs_error_code, NTFS_ENOSPC);
    }
}

TEST(MappingPairs, RunlistsEncodeAndDecodeBackEqual) {
    FakeVolume fv;
    // With version 3 a hole is stored as a length with no LCN field, as the bytes 0x01 0x08 of the
    // second case show.
    fv.vol.majorVersion = 3;
    // In a header byte the low half is the width of the length and the high half that of the LCN
    // change. 0x21 0x10 0x00 0x10 is therefore a length of 0x10 and a change of 0x1000 from 0.
    // "sign boundaries" steps from LCN 127 to 255, a change of 128, which needs two bytes.
    const struct {
        const char* what;
        Runs runs;
        std::vector<uint8_t> expected;  // empty: not pinned, only the round trip
    } cases[] = {
        {"one run", {{0, 0x1000, 0x10}, {0x10, LCN_ENOENT, 0}}, {0x21, 0x10, 0x00, 0x10, 0x00}},
        {"hole then run", {{0, LCN_SPARSE_HOLE, 8}, {8, 100, 4}, {12, LCN_ENOENT, 0}}, {0x01, 0x08, 0x11, 0x04, 100, 0x00}},
        {"negative delta", {{0, 5000, 3}, {3, 20, 7}, {10, LCN_ENOENT, 0}}, {}},
        {"holes between runs", {{0, 70, 1}, {1, LCN_SPARSE_HOLE, 300}, {301, 80, 2}, {303, LCN_SPARSE_HOLE, 1}, {304, LCN_ENOENT, 0}}, {}},
        {"wide fields", {{0, int64_t{1} << 40, int64_t{1} << 33}, {(int64_t{1} << 33), 3, 0x7FFFFFFFFFFFll}, {(int64_t{1} << 33) + 0x7FFFFFFFFFFFll, LCN_ENOENT, 0}}, {}},
        {"eight-byte delta", {{0, 1, 1}, {1, (int64_t{1} << 62) + 5, 2}, {3, 0, 1}, {4, LCN_ENOENT, 0}}, {}},
        {"sign boundaries", {{0, 127, 1}, {1, 255, 1}, {2, 127, 128}, {130, 0x8000 + 127, 0x8000}, {130 + 0x8000, LCN_ENOENT, 0}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = Encode(fv.vol, c.runs);
        ASSERT_FALSE(bytes.empty()) << c.what;
        if (!c.expected.empty()) { EXPECT_EQ(bytes, c.expected) << c.what; }
        const int64_t end = c.runs.back().vcn;
        EXPECT_TRUE(SameRuns(Decode(fv.vol, bytes, 0, end - 1), c.runs)) << c.what;
    }
    // From the middle of a run: the first pair starts there.
    const Runs split = {{0, 1000, 10}, {10, 2000, 5}, {15, LCN_ENOENT, 0}};
    // VCN 4 lies at LCN 1004 with 6 clusters left: length 6, change 0x3EC. The second run then
    // counts from 1004, not 1000: 2000 - 1004 = 996 = 0x3E4.
    EXPECT_EQ(Encode(fv.vol, split, 4), (std::vector<uint8_t>{0x21, 0x06, 0xEC, 0x03, 0x21, 0x05, 0xE4, 0x03, 0x00}));
}

TEST(MappingPairs, OldVersionsStoreHolesAsAMoveToMinusOne) {
    FakeVolume fv;
    fv.vol.majorVersion = 1;
    const Runs runs = {{0, LCN_SPARSE_HOLE, 8}, {8, 100, 4}, {12, LCN_ENOENT, 0}};
    // The hole moves the previous LCN to -1, so the run's delta is 101.
    EXPECT_EQ(Encode(fv.vol, runs), (std::vector<uint8_t>{0x11, 0x08, 0xFF, 0x11, 0x04, 101, 0x00}));
}

TEST(MappingPairs, AFullDestinationKeepsItsLastByteForTheTerminator) {
    FakeVolume fv;
    const Runs runs = {{0, 0x1000, 0x10}, {0x10, 0x2000, 1}, {0x11, LCN_ENOENT, 0}};
    uint8_t small[3] = {0xEE, 0xEE, 0xEE};
    int64_t stop = -1;
    // The first run needs four bytes and the terminator a fifth, so with three no run is stored:
    // the first byte becomes the terminator and stop is VCN 0.
    EXPECT_EQ(ntfs_build_mapping_pairs(&fv.vol, small, 3, runs.data(), 0, &stop), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_ENOSPC);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(small[0], 0);
    uint8_t room[8];
    // Six bytes hold the first run and a terminator, five in all. The second run needs four more,
    // so stop names its VCN, where encoding would have to go on.
    EXPECT_EQ(ntfs_build_mapping_pairs(&fv.vol, room, 6, runs.data(), 0, &stop), -1);
    EXPECT_EQ(stop, 0x10) << "the second run did not fit";
    const Runs unmapped = {{0, LCN_NOT_MAPPED, 4}, {4, LCN_ENOENT, 0}};
    // A run that is not mapped has no known LCN to encode, so even its size is refused.
    EXPECT_EQ(ntfs_get_size_for_mapping_pairs(&fv.vol, unmapped.data(), 0), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EINVAL);
}

// Every non-resident attribute record of the fixture volumes: its runs, encoded again from its
// lowest VCN, give its own mapping pairs back byte for byte.
TEST(MappingPairs, EveryFixtureRunlistEncodesBackToItsOwnBytes) {
    for (const char* image : {"ntfs_basic", "ntfs_spread", "ntfs_write", "ntfs_c64k", "ntfs_c512"}) {
        ScopedDisks disks(FixturePath(std::string(image) + ".img") + "@ro");
        HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
        ASSERT_NE(vol, nullptr) << image;
        const int64_t records = vol->mftData->initializedSize / vol->mftRecordSize;
        std::vector<uint8_t> record(vol->mftRecordSize);
        int checked = 0;
        for (int64_t n = 0; n < records; ++n) {
            if (ntfs_read_mft_record(vol, static_cast<uint64_t>(n), record.data(), 0) != 0) continue;
            if (!ntfs::HasRecordSignature(record.data(), "FILE")) continue;
            ntfs::AttributeWalk walk(record.data(), vol->mftRecordSize, ntfs::kEngineAttributeRules);
            ntfs::Attribute a;
            while (walk.Next(&a)) {
                if (!a.nonResident) continue;
                const uint8_t* attr = record.data() + a.offset;
                const int64_t lowest = ntfs_les64(attr + 16), highest = ntfs_les64(attr + 24);
                RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, vol->mftRecordSize - a.offset, nullptr);
                ASSERT_NE(rl, nullptr) << image << " record " << n;
                Runs runs;
                // A record may hold a later piece of an attribute, with a lowest VCN above 0.
                // Elements outside the record's own range, lowest to highest, are left out, since
                // its mapping pairs do not describe them.
                for (int i = 0; rl[i].length != 0 && rl[i].vcn <= highest; ++i)
                    if (rl[i].vcn >= lowest) runs.push_back(rl[i]);
                runs.push_back({highest + 1, LCN_ENOENT, 0});
                ntfs_free(rl);
                const uint32_t at = a.offset + ntfs::MappingPairsOffset(record.data(), a);
                std::vector<uint8_t> encoded = Encode(*vol, runs, lowest);
                ASSERT_FALSE(encoded.empty()) << image << " record " << n;
                // The encoding ends with its zero byte, so comparing that many bytes also checks
                // that the record's own pairs end there.
                EXPECT_EQ(encoded, std::vector<uint8_t>(record.begin() + at, record.begin() + at + encoded.size()))
                    << image << " record " << n << " type " << a.type;
                ++checked;
            }
        }
        // Keeps the test from passing when the skips above leave next to nothing to compare.
        EXPECT_GT(checked, 10) << image;
        ntfs_unmount_volume(vol, 0);
        CloseHandle(h);
    }
}
