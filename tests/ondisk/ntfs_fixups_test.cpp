// The update-sequence reader on a hand-made 1,024-byte record: two guarded strides whose ends hold
// the check value, and cases that break one field of the array or one stride's end.
#include <gtest/gtest.h>

#include <vector>

#include "util/ByteOrder.h"
#include "ondisk/NtfsFixups.h"

namespace {

constexpr uint16_t kCheck = 0x0042;
constexpr uint16_t kFirstEnd = 0x1111, kSecondEnd = 0x2222;

// A record as read from disk: array at 0x30 (check value, then the two saved stride ends).
std::vector<uint8_t> StoredRecord() {
    std::vector<uint8_t> r(1024, 0xA5);
    le::Put16(r.data() + 4, 0x30);
    le::Put16(r.data() + 6, 3);
    le::Put16(r.data() + 0x30, kCheck);
    le::Put16(r.data() + 0x32, kFirstEnd);
    le::Put16(r.data() + 0x34, kSecondEnd);
    le::Put16(r.data() + 510, kCheck);
    le::Put16(r.data() + 1022, kCheck);
    return r;
}

}  // namespace

TEST(NtfsFixups, GuardedStrideEndsAreRestored) {
    auto r = StoredRecord();
    ASSERT_EQ(ntfs::ApplyFixups(r.data(), 1024), ntfs::FixupResult::kApplied);
    EXPECT_EQ(le::U16(r.data() + 510), kFirstEnd);
    EXPECT_EQ(le::U16(r.data() + 1022), kSecondEnd);
}

TEST(NtfsFixups, EachBrokenFieldIsRefusedAndLeavesTheRecordAsRead) {
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        ntfs::FixupResult result;
    };
    const Case cases[] = {
        {"count 0", 6, 0, ntfs::FixupResult::kMalformed},
        {"count guards a third stride past the record", 6, 4, ntfs::FixupResult::kMalformed},
        {"array runs past the record", 4, 1020, ntfs::FixupResult::kMalformed},
        {"second stride torn", 1022, 0x0043, ntfs::FixupResult::kTorn},
        // Checked before any end is restored: the first stride keeps its check value too.
        {"first stride torn", 510, 0x0043, ntfs::FixupResult::kTorn},
    };
    for (const Case& c : cases) {
        auto r = StoredRecord();
        le::Put16(r.data() + c.at, c.value);
        const auto before = r;
        EXPECT_EQ(ntfs::ApplyFixups(r.data(), 1024), c.result) << c.what;
        EXPECT_TRUE(r == before) << c.what;
    }
}

// The reader guards what the array names; whether it must name one stride per 512 bytes is the
// caller's rule (the engine's and the scans' ask it, the label reader does not).
TEST(NtfsFixups, AnArrayGuardingFewerStridesRestoresOnlyThose) {
    auto r = StoredRecord();
    le::Put16(r.data() + 6, 2);
    ASSERT_EQ(ntfs::ApplyFixups(r.data(), 1024), ntfs::FixupResult::kApplied);
    EXPECT_EQ(le::U16(r.data() + 510), kFirstEnd);
    EXPECT_EQ(le::U16(r.data() + 1022), kCheck);
    EXPECT_EQ(ntfs::ReadUpdateSequence(r.data()).offset, 0x30u);
    EXPECT_EQ(ntfs::ReadUpdateSequence(r.data()).count, 2u);
}
