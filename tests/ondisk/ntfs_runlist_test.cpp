// The mapping-pair reader on a hand-made list of three pairs (a run, a run back by a negative delta,
// a hole) and its closing zero, and cases that break one header or the list's bound.
#include <gtest/gtest.h>

#include <vector>

#include "ondisk/NtfsRunlist.h"

namespace {

// Pairs: 0x18 clusters at +0x5634; 8 clusters at -0x10; a hole of 4 clusters; the zero header.
const std::vector<uint8_t> kList = {0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x01, 0x04, 0x00};

struct Read {
    ntfs::PairRead status;
    uint64_t length = 0;
    int64_t delta = 0;
    bool operator==(const Read&) const = default;
};

// Every read up to and including the first that is not a pair.
std::vector<Read> WalkRuns(const std::vector<uint8_t>& bytes, uint32_t limit, ntfs::MappingPairRules rules = {}) {
    ntfs::MappingPairReader reader(bytes.data(), 0, limit, rules);
    std::vector<Read> reads;
    for (size_t guard = 0; guard <= bytes.size(); ++guard) {
        ntfs::MappingPair pair;
        const ntfs::PairRead status = reader.Next(&pair);
        if (status != ntfs::PairRead::kPair) {
            reads.push_back({status});
            return reads;
        }
        reads.push_back({status, pair.length, pair.lcnDelta});
    }
    ADD_FAILURE() << "the walk did not end";
    return reads;
}

constexpr auto kPair = ntfs::PairRead::kPair;
constexpr auto kRunsEnd = ntfs::PairRead::kEnd;
constexpr auto kBad = ntfs::PairRead::kBadHeader;
constexpr auto kPast = ntfs::PairRead::kPastLimit;

}  // namespace

TEST(NtfsRunlist, PairsDecodeWithSignedDeltasAndHoles) {
    const std::vector<Read> expect = {{kPair, 0x18, 0x5634}, {kPair, 8, -0x10}, {kPair, 4, 0}, {kRunsEnd}};
    EXPECT_EQ(WalkRuns(kList, static_cast<uint32_t>(kList.size())), expect);
}

TEST(NtfsRunlist, EachBrokenPairStopsTheWalkThere) {
    struct Case {
        const char* what;
        size_t at;  // the byte changed
        uint8_t value;
        uint32_t limit;
        ntfs::MappingPairRules rules;
        std::vector<Read> expect;
    };
    const uint32_t whole = static_cast<uint32_t>(kList.size());
    const Case cases[] = {
        {"9-byte length field", 4, 0x19, whole, {}, {{kPair, 0x18, 0x5634}, {kBad}}},
        {"9-byte delta field", 4, 0x91, whole, {}, {{kPair, 0x18, 0x5634}, {kBad}}},
        {"no length bytes", 4, 0x10, whole, {}, {{kPair, 0x18, 0x5634}, {kBad}}},
        // Allowed, the same header is a run of no clusters that moves the LCN by +8; the old length
        // byte 0xF0 then reads as a header with a 15-byte delta.
        {"no length bytes, allowed", 4, 0x10, whole, {8, true}, {{kPair, 0x18, 0x5634}, {kPair, 0, 8}, {kBad}}},
        {"field wider than the rules' 1 byte", 0, 0x21, whole, {1, false}, {{kBad}}},
        {"second pair cut by the limit", 0, 0x21, 6, {}, {{kPair, 0x18, 0x5634}, {kPast}}},
        {"no closing zero before the limit", 0, 0x21, whole - 1, {},
         {{kPair, 0x18, 0x5634}, {kPair, 8, -0x10}, {kPair, 4, 0}, {kPast}}},
        {"closing zero in the first header", 0, 0x00, whole, {}, {{kRunsEnd}}},
    };
    for (const Case& c : cases) {
        auto bytes = kList;
        bytes[c.at] = c.value;
        EXPECT_EQ(WalkRuns(bytes, c.limit, c.rules), c.expect) << c.what;
    }
}

TEST(NtfsRunlist, LengthReadsUnsignedOrSignedByItsWidth) {
    const std::vector<uint8_t> list = {0x01, 0xFF, 0x02, 0x00, 0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 0x80, 0x00};
    ntfs::MappingPairReader reader(list.data(), 0, static_cast<uint32_t>(list.size()));
    ntfs::MappingPair pair;
    ASSERT_EQ(reader.Next(&pair), kPair);
    EXPECT_TRUE(pair.IsHole());
    EXPECT_EQ(pair.length, 0xFFu);
    EXPECT_EQ(pair.SignedLength(), -1);  // the engine refuses it; the scans see 255 clusters
    ASSERT_EQ(reader.Next(&pair), kPair);
    EXPECT_EQ(pair.length, 0x8000u);
    EXPECT_EQ(pair.SignedLength(), -0x8000);
    ASSERT_EQ(reader.Next(&pair), kPair);
    EXPECT_EQ(pair.length, 0x8007060504030201u);
    EXPECT_EQ(pair.SignedLength(), static_cast<int64_t>(0x8007060504030201u));  // 8 bytes: nothing to extend
    EXPECT_EQ(reader.Next(&pair), kRunsEnd);
}
