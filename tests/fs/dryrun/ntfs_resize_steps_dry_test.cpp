// The write-free resize's single steps: the runlist, bitmap and record helpers in memory, and the
// steps that reach a disk ($LogFile fill, cluster copy, boot sector) on a small volume, where each
// answers as the engine's step and leaves the image as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ntfs/fragmented_mft_volume.h"
#include "../ntfs/ntfs_resize_support.h"
#include "util/ByteOrder.h"
#include "fs/dryrun/WriteFreeRun.h"
#include "fs/dryrun/dry_runlists.h"
#include "fs/dryrun/ntfs/NtfsResizeStepsDry.h"
#include "ondisk/NtfsMftRecord.h"

using namespace resizetest;

namespace {

using Runs = RunTable;
// Values that stand in the LCN column where a run has no place on the volume: a hole, a part whose
// clusters are not known here, and the end of the list. The last element of a table has length 0,
// and its VCN is the cluster count of the runs before it, so {15, E, 0} closes 15 clusters. Some
// tables close with H or U instead of E, because the step under test takes its input in that form.
constexpr int64_t H = LCN_SPARSE_HOLE, U = LCN_NOT_MAPPED, E = LCN_ENOENT;
// Byte offset of the volume on the test disk, 1,048,576 bytes or 2,048 sectors of 512. It is the
// last argument of the mounts and of the steps that read or write the volume, and a wrong value
// would make them look for the boot sector in the wrong place.
constexpr int64_t kStepsLead = 1 << 20;

// Copies the engine's log text before emptying it, then clears the error flag, so each call
// returns what was logged since the last one. The log is global and outlives a test, which is why
// tests that check messages call this once at the start and drop the result.
std::string StepsLog() {
    std::string log = g_strEngineLog.Get();
    g_strEngineLog.Empty();
    g_bErrorOccurred = 0;
    return log;
}

// A runlist step on a copy of `before`: its result and the runlist it leaves.
struct RunlistStepCase {
    // Names the case in SCOPED_TRACE, so that a failure in the shared loop can be told from the
    // others.
    const char* what;
    // Takes the address of the runlist pointer, since a step that adds runs may have to put a new
    // array in place of the old one. After the call the caller may use only the pointer found
    // there.
    std::function<int(runlistx**)> step;
    Runs before;
    int result;
    Runs after;  // ignored when the step fails: the runlist must stay as it was
};

// Runs each step on a fresh heap copy of its table, so no case sees what another did. Runs are
// compared as text, which makes a mismatch print both lists. For a failing step the expected text
// is `before`, which checks that an error leaves no half-made edit behind.
void ExpectRunlistSteps(std::initializer_list<RunlistStepCase> cases) {
    for (const RunlistStepCase& c : cases) {
        SCOPED_TRACE(c.what);
        runlistx* rl = ToRunArray(c.before);
        EXPECT_EQ(c.step(&rl), c.result);
        EXPECT_EQ(RunTableText(FromRunArray(rl)), RunTableText(c.result == 0 ? c.after : c.before));
        // Frees the list through the pointer the step left, which need not be the array made
        // above.
        ntfs_free_dry(rl);
    }
}

}  // namespace

TEST(NtfsResizeStepsDry, RunlistStepsSplitReplaceAndPrepareRuns) {
    // The step lambdas below hold this context by reference, so it has to outlive the table that
    // runs them.
    NtfsResizeContextDry ctx{};
    // Builds a step that cuts run `index` in two at cluster `lcn`. The cut has to lie inside the
    // run: {0, 90, 20} covers clusters 90..109, so a cut at 100 leaves ten clusters at 90 and puts
    // VCN 10 at 100.
    auto split = [&ctx](int index, int64_t lcn) {
        return [&ctx, index, lcn](runlistx** rl) { return ntfs_runlist_split_dry(&ctx, rl, index, lcn); };
    };
    const Runs two{{0, 30, 10}, {10, 40, 5}, {15, E, 0}};
    // `insert` is captured by value because the step runs later, when the table passed in is gone.
    // Its VCNs count from 0 within the replaced run: put in place of the run at VCN 10, pieces at
    // 0, 1 and 2 end up at 10, 11 and 12. The pieces together must be as long as the run they
    // replace, so four clusters for a run of five are refused.
    auto replace = [&ctx](int index, Runs insert) {
        return [&ctx, index, insert](runlistx** rl) {
            return ntfs_runlist_replace_run_dry(&ctx, rl, index, insert.data());
        };
    };
    // Turns the runs of one extent into a list that starts at VCN 0 and has no unmapped part. {0,
    // U, 16} in front of {16, 50, 4} is dropped and the run moves to VCN 0; an unmapped tail is
    // cut off, so {4, U, 6} becomes the end marker at 4. An unmapped part with real runs on both
    // sides cannot be dropped without shifting data, so that fails.
    auto fixHoles = [&](runlistx** rl) { return ntfs_runlist_fix_holes_dry(&ctx, rl); };
    // Failing cases give an empty `after`, as the list is then compared with `before`. The bad
    // splits fall at a run's first cluster, which would leave an empty first half, at cluster 45,
    // just past the run 40..44, and on the end marker, which has no clusters to split.
    ExpectRunlistSteps({
        {"a run across the new end splits there", split(0, 100), {{0, 90, 20}, {20, E, 0}}, 0,
         {{0, 90, 10}, {10, 100, 10}, {20, E, 0}}},
        {"the runs after the split keep their place", split(0, 35), two, 0,
         {{0, 30, 5}, {5, 35, 5}, {10, 40, 5}, {15, E, 0}}},
        {"a split at the run's first cluster", split(0, 30), two, -1, {}},
        {"a split past the run", split(1, 45), two, -1, {}},
        {"a split of the end marker", split(2, 40), two, -1, {}},
        {"one run replaced by two", replace(0, {{0, 7, 6}, {6, 20, 4}, {10, H, 0}}), two, 0,
         {{0, 7, 6}, {6, 20, 4}, {10, 40, 5}, {15, E, 0}}},
        {"the last run replaced by three", replace(1, {{0, 2, 1}, {1, 4, 1}, {2, 9, 3}, {5, H, 0}}), two, 0,
         {{0, 30, 10}, {10, 2, 1}, {11, 4, 1}, {12, 9, 3}, {15, E, 0}}},
        {"a replacement one cluster short", replace(1, {{0, 2, 4}, {4, H, 0}}), two, -1, {}},
        {"a replacement of nothing", replace(0, {{0, H, 0}}), two, -1, {}},
        {"a leading unmapped part is dropped", fixHoles, {{0, U, 16}, {16, 50, 4}, {20, U, 0}}, 0,
         {{0, 50, 4}, {4, E, 0}}},
        {"an unmapped part between runs", fixHoles, {{0, 50, 4}, {4, U, 4}, {8, 60, 2}, {10, E, 0}}, -1, {}},
        {"a base extent whose runs go on in other records", fixHoles, {{0, 50, 4}, {4, U, 6}, {10, E, 0}}, 0,
         {{0, 50, 4}, {4, E, 0}}},
        {"a middle extent", fixHoles, {{0, U, 4}, {4, 50, 2}, {6, U, 0}}, 0, {{0, 50, 2}, {2, E, 0}}},
        {"a runlist without holes", fixHoles, two, 0, two},
    });
}

TEST(NtfsResizeStepsDry, RunlistEndFollowsTheNewSize) {
    NtfsResizeContextDry ctx{};
    // Moves the end of the list either way, cutting or lengthening as needed.
    auto setEnd = [&ctx](int64_t end) {
        return [&ctx, end](runlistx** rl) { return ntfs_runlist_set_end_dry(&ctx, rl, end); };
    };
    // The growing half on its own: an end below the present one is an error here, while the step
    // above handles it as a shrink.
    auto extend = [&ctx](int64_t end) {
        return [&ctx, end](runlistx** rl) { return ntfs_runlist_extend_last_dry(&ctx, rl, end); };
    };
    // The two shapes tried below: a list that is one hole, and one whose hole is followed by a
    // real run. A hole can simply be made longer, but a real run cannot, since the clusters after
    // it were not allocated to the list.
    const Runs holeAtEnd{{0, H, 100}, {100, E, 0}};
    const Runs badAtEnd{{0, H, 90}, {90, 500, 10}, {100, E, 0}};
    // From 100 to 130 after the real run, a new hole {100, H, 30} is added. Cutting to 95 keeps
    // five of the run's ten clusters; cutting to 80 falls inside the hole, so the run goes
    // altogether. A list with nothing but its end marker is refused, and so is one ending in an
    // unmapped run, which is neither a hole nor a known place.
    ExpectRunlistSteps({
        {"a shrink cuts the closing hole", setEnd(60), holeAtEnd, 0, {{0, H, 60}, {60, E, 0}}},
        {"a grow lengthens the closing hole", setEnd(150), holeAtEnd, 0, {{0, H, 150}, {150, E, 0}}},
        {"a grow after a bad run adds a hole", setEnd(130), badAtEnd, 0,
         {{0, H, 90}, {90, 500, 10}, {100, H, 30}, {130, E, 0}}},
        {"a shrink through the bad run", setEnd(95), badAtEnd, 0, {{0, H, 90}, {90, 500, 5}, {95, E, 0}}},
        {"a shrink before the bad run drops it", setEnd(80), badAtEnd, 0, {{0, H, 80}, {80, E, 0}}},
        {"the same end", setEnd(100), badAtEnd, 0, badAtEnd},
        {"no runs", setEnd(100), {{0, E, 0}}, -1, {}},
        {"extending below the end", extend(50), holeAtEnd, -1, {}},
        {"extending after an unmapped run", extend(150), {{0, U, 100}, {100, E, 0}}, -1, {}},
    });
}

// $Bitmap's data for 1,000,000 clusters: 125,000 bytes, 244.14 sectors, so 125,440 bytes in 31
// clusters of 4 KiB.
TEST(NtfsResizeStepsDry, BitmapSizesAndBits) {
    // Bytes are rounded up to whole 512-byte sectors, and the next line rounds those up to
    // clusters: 125,440 / 4,096 is 30.6, so 31.
    EXPECT_EQ(ntfs_bitmap_bytes_for_clusters_dry(1000000), 125440);
    EXPECT_EQ(ntfs_div_round_up_dry(125440, 4096), 31);
    // 32,768 clusters need exactly 4,096 bytes, which is already a whole number of sectors and
    // must not gain another one.
    EXPECT_EQ(ntfs_bitmap_bytes_for_clusters_dry(4096 * 8), 4096);
    // A single cluster needs one bit but still takes a full sector.
    EXPECT_EQ(ntfs_bitmap_bytes_for_clusters_dry(1), 512);

    NtfsResizeContextDry ctx{};
    // Twenty bits take three bytes, leaving four bits that belong to no cluster. They are set from
    // the start so that a search for free clusters cannot take them.
    ASSERT_EQ(ntfs_bitmap_alloc_dry(&ctx.bitmap, 20), 0);  // bits 20..23 set
    // Real clusters are 2..4 and 10..11. The four-cluster hole between them has a VCN range but no
    // place, so it must leave the bitmap alone.
    const Runs runs{{0, 2, 3}, {3, H, 4}, {7, 10, 2}, {9, E, 0}};
    ntfs_bitmap_mark_runlist_dry(&ctx.bitmap, runs.data(), 1);
    std::string bits;
    // One character per cluster, cluster 0 first, so that a wrong bit can be found by its position
    // in the printed text.
    for (int c = 0; c < 24; ++c) bits += static_cast<char>('0' + ntfs_test_bit_dry(ctx.bitmap.bytes, c));
    EXPECT_EQ(bits, "001110000011000000001111") << "a hole marks nothing";
    // A value other than 0, so that the reset can be seen. This global bounds the longest free run
    // a search expects and lets it stop early; if it kept its old value after clusters were freed,
    // a search could settle for less than is now there. 0 means that no bound is known.
    ntfs_alloc_max_free_run = 77;
    ntfs_bitmap_free_runlist_dry(&ctx.bitmap, runs.data());
    EXPECT_EQ(ntfs_alloc_max_free_run, 0) << "freed clusters make a longer free run possible";
    EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, 3), 0);
    EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, 10), 0);

    // A grow to 30 clusters in 512 bytes: the bytes gained are clear up to the new end and set past
    // it; the old end's bits (20..23) stay set until the reallocation frees the clusters gained.
    ctx.newSize = 30;
    ASSERT_EQ(ntfs_lcn_bitmap_resize_dry(&ctx, 512), 0);
    EXPECT_EQ(ctx.bitmap.size, 512);
    for (int c = 20; c < 24; ++c) EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, c), 1) << c;
    for (int c = 24; c < 30; ++c) EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, c), 0) << c;
    // ASSERT stops at the first wrong bit; EXPECT could report up to 4,066 of them.
    for (int c = 30; c < 512 * 8; ++c) ASSERT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, c), 1) << c;
    // The shrink has to set bits again: cluster 10 was freed above and read 0, but with ten
    // clusters (0..9) it lies past the end and must look taken.
    ctx.newSize = 10;
    ASSERT_EQ(ntfs_lcn_bitmap_resize_dry(&ctx, 8), 0);
    EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, 9), 0);
    EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, 10), 1);
    EXPECT_EQ(ntfs_lcn_bitmap_resize_dry(&ctx, 1), -1) << "10 clusters do not fit in one byte";
    // The bitmap owns its bytes, which the resizes above may have replaced, so they are released
    // once, through the bitmap itself.
    ntfs_bitmap_release_dry(&ctx.bitmap);
}

// A zone is noted by its length and the cluster just after it: 8 clusters ending before 40 start
// at 40 - 8 = 32. Only a strictly longer zone replaces the noted one, so the equally long zone
// ending at 60 loses to the earlier one, and the three-cluster zone changes nothing.
TEST(NtfsResizeStepsDry, FreeZoneNoteKeepsTheFirstLongestZone) {
    runlistx zone{0, 0, 0};
    ntfs_free_zone_note_dry(5, 20, &zone);
    ntfs_free_zone_note_dry(8, 40, &zone);
    ntfs_free_zone_note_dry(8, 60, &zone);
    ntfs_free_zone_note_dry(3, 70, &zone);
    EXPECT_EQ(RunTableText({zone}), RunTableText({{0, 32, 8}}));
    // The setter fills VCN, LCN and length in that order and returns the element it was given.
    EXPECT_EQ(ntfs_runlist_element_set_dry(&zone, 4, 5, 6), &zone);
    EXPECT_EQ(RunTableText({zone}), RunTableText({{4, 5, 6}}));
}

// A 20-cluster bitmap with free zones at 2..6 and 10..17: the search takes the first zone long enough
// from the rover (from the middle with the hint), else the longest, which then bounds later searches;
// free clusters at or past the new size are never taken.
TEST(NtfsResizeStepsDry, FreeZoneSearchTakesTheFirstZoneLongEnoughElseTheLongest) {
    struct Case {
        const char* what;
        // `rover` and `largest` are the values the two search globals hold before the call;
        // `wanted` is the length asked for. A `largest` of 0 stands for no known bound, and the
        // search then starts from the new size: asking for 3 of 20 clusters leaves it at 20.
        int64_t newSize, rover, largest, wanted;
        int hint;
        // The zone expected back, which may be shorter than asked: with 10 wanted, the best there
        // is are the 8 clusters from 10 on, and the call still returns 0. A caller has to read the
        // length it gets and ask again for the rest.
        runlistx zone;
        // The rover ends just after the zone taken (2 + 3 = 5), or at 0 when that is the new end.
        // The bound drops only after a walk that found nothing long enough: with 10 wanted and 8
        // found it becomes 8. A known bound of 4 ends the walk at the first four free clusters,
        // even though eight lie further on.
        int64_t roverAfter, largestAfter;
    } cases[] = {
        {"the first zone long enough", 20, 0, 0, 3, 0, {0, 2, 3}, 5, 20},
        {"from the rover on", 20, 7, 0, 3, 0, {0, 10, 3}, 13, 20},
        {"the hint starts in the middle", 20, 0, 0, 3, 1, {0, 10, 3}, 13, 20},
        {"a rover at the new size starts at 0", 20, 20, 0, 3, 0, {0, 2, 3}, 5, 20},
        {"none long enough: the longest, which bounds the next", 20, 0, 0, 10, 0, {0, 10, 8}, 18, 8},
        {"the walk wraps to cluster 0", 20, 18, 0, 2, 0, {0, 2, 2}, 4, 20},
        {"the known bound ends the walk early", 20, 0, 4, 6, 0, {0, 2, 4}, 6, 4},
        {"free clusters past the new size stay", 12, 7, 0, 3, 0, {0, 2, 3}, 5, 12},
        {"a zone ending at the new size sends the rover to 0", 12, 7, 0, 2, 0, {0, 10, 2}, 0, 12},
    };
    auto bits = [](const NtfsClusterBitmapDry& bitmap) {
        std::string text;
        for (int c = 0; c < 20; ++c) text += static_cast<char>('0' + ntfs_test_bit_dry(bitmap.bytes, c));
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsResizeContextDry ctx{};
        ASSERT_EQ(ntfs_bitmap_alloc_dry(&ctx.bitmap, 20), 0);
        // Leaves clusters 2..6 and 10..17 free, five and eight long.
        for (int cluster : {0, 1, 7, 8, 9, 18, 19}) ntfs_store_bit_dry(ctx.bitmap.bytes, cluster, 1);
        // Both globals are set for each case, since a search changes them and the next case would
        // otherwise start where the last one stopped.
        ntfs_alloc_search_pos = c.rover;
        ntfs_alloc_max_free_run = c.largest;
        // The length goes in as the number of clusters wanted and comes back as the number found;
        // the search fills in the LCN.
        runlistx zone{0, 0, c.wanted};
        EXPECT_EQ(ntfs_find_free_zone_dry(&ctx, &ctx.bitmap, &zone, c.newSize, c.hint), 0);
        EXPECT_EQ(RunTableText({zone}), RunTableText({c.zone}));
        EXPECT_EQ(ntfs_alloc_search_pos, c.roverAfter);
        EXPECT_EQ(ntfs_alloc_max_free_run, c.largestAfter);
        // The bitmap before the search, as text; the zone expected is then written in as ones.
        // Comparing the whole text also catches a search that marks a cluster beside its zone.
        std::string expected = "11000001110000000011";
        for (int64_t i = 0; i < c.zone.length; ++i) expected[c.zone.lcn + i] = '1';
        EXPECT_EQ(bits(ctx.bitmap), expected) << "the zone is taken, nothing else";
        ntfs_bitmap_release_dry(&ctx.bitmap);
    }
    NtfsResizeContextDry full{};
    ASSERT_EQ(ntfs_bitmap_alloc_dry(&full.bitmap, 20), 0);
    ntfs_bitmap_set_range_dry(&full.bitmap, 0, 20, 1);
    // Without this the bound left by the last case would decide how far the search looks.
    ntfs_alloc_max_free_run = 0;
    runlistx zone{0, 0, 1};
    // Cleared first, so that the code read below must come from this call.
    ntfs_error_code = 0;
    EXPECT_EQ(ntfs_find_free_zone_dry(&full, &full.bitmap, &zone, 20, 0), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_ENOSPC);
    ntfs_bitmap_release_dry(&full.bitmap);
    // The search globals outlive the test, so they are put back to their starting values for
    // whatever runs next.
    ntfs_alloc_search_pos = ntfs_alloc_max_free_run = 0;
}

// ---- Steps on an attribute of a record ---------------------------------------------------------------
namespace {

// Copies the value with memcpy, so it may go to an offset that is not aligned for its type. The
// bytes land in host order, which is the on-disk order on x86 and x64. The caller must keep `at`
// plus the size of T within the vector, and T is often spelled out because it decides how many
// bytes are written.
template <class T>
void PutLe(std::vector<uint8_t>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A record buffer holding one attribute record at 0x38: the record header's base reference and the
// attribute's type, name and (non-resident) VCN range.
struct RecordWithAttr {
    // `search` points into this buffer. The vector must therefore keep its size, and a copy of the
    // struct would have a search that still points into the original's bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1024, 0);
    NtfsSearchCtxDry search{};
    // Fills in only what the steps under test look at. The header's first-attribute offset and
    // bytes in use stay 0, so an attribute walk finds nothing here; the attribute is reached
    // through `search.attr` alone.
    RecordWithAttr(uint64_t baseReference, uint32_t type, const char* name, bool nonResident, int64_t lowestVcn,
                   int64_t highestVcn) {
        PutLe<uint64_t>(bytes, 32, baseReference);
        const size_t at = 0x38, nameAt = 0x40;
        PutLe<uint32_t>(bytes, at, type);
        // The attribute is 0x80 bytes long: 0x40 of header, then room for the name or, in a later
        // test, for mapping pairs.
        PutLe<uint32_t>(bytes, at + 4, 0x80);
        bytes[at + 8] = nonResident;
        bytes[at + 9] = static_cast<uint8_t>(std::strlen(name));
        PutLe<uint16_t>(bytes, at + 10, 0x40);
        PutLe<int64_t>(bytes, at + 16, lowestVcn);
        PutLe<int64_t>(bytes, at + 24, highestVcn);
        // Names on disk are UTF-16, so each ASCII character is widened to two bytes. The length
        // stored above counts characters, not bytes.
        for (size_t i = 0; name[i]; ++i) PutLe<uint16_t>(bytes, at + nameAt + 2 * i, static_cast<uint8_t>(name[i]));
        search.record = bytes.data();
        search.attr = bytes.data() + at;
    }
};

// A file reference holds the record number in its low 48 bits and the sequence number above them.
// Record 0 is thus told apart from "no base record" by its sequence number alone.
constexpr uint64_t kMftExtentBase = uint64_t{1} << 48;  // record 0, sequence 1

}  // namespace

// $MFT's data is moved last: the forward pass notes its highest VCN and skips it; the backward passes
// take the extent that ends there, one by one from the end of $MFT.
TEST(NtfsResizeStepsDry, MftDataIsTrackedForwardAndTakenBackwardExtentByExtent) {
    struct Case {
        const char* what;
        int64_t record;
        uint64_t base;
        uint32_t type;
        const char* name;
        // 0 is the forward pass, 1 the backward one.
        int pass;
        // `highestBefore` is the mark in the context before the step. Going forward it rises to
        // the greatest highest VCN seen, so 99 becomes 300 after the extent 100..300. Going
        // backward an extent is taken when its highest VCN equals the mark, which then falls to
        // one below its lowest VCN: 100 gives 99, the end of the extent before it.
        int64_t highestBefore, lowestVcn, highestVcn;
        // A result of 1 tells the caller to process the attribute now, 0 to pass over it. The two
        // passes answer in opposite ways: $MFT's data gives 0 going forward, other attributes give
        // 0 going backward.
        int isMftData, result;
        // After the extent that starts at VCN 0 the mark is 0, not -1. In the last case the mark
        // would match as well, yet nothing is taken, because record 27 without a base reference is
        // a record of its own and not part of $MFT.
        int64_t highestAfter;
    } cases[] = {
        {"forward: $MFT's first extent raises the mark", 0, 0, AT_DATA, "", 0, 0, 0, 99, 1, 0, 99},
        {"forward: a lower extent leaves it", 0, 0, AT_DATA, "", 0, 500, 0, 99, 1, 0, 500},
        {"forward: an extent record of $MFT", 27, kMftExtentBase, AT_DATA, "", 0, 99, 100, 300, 1, 0, 300},
        {"forward: a file's data is processed", 40, 0, AT_DATA, "", 0, 300, 0, 900, 0, 1, 300},
        {"forward: $MFT's bitmap is processed", 0, 0, AT_BITMAP, "", 0, 300, 0, 0, 0, 1, 300},
        {"forward: a named stream of $MFT", 0, 0, AT_DATA, "x", 0, 300, 0, 900, 0, 1, 300},
        {"backward: the extent at the mark is taken", 27, kMftExtentBase, AT_DATA, "", 1, 300, 100, 300, 1, 1, 99},
        {"backward: the first extent ends the passes", 0, 0, AT_DATA, "", 1, 99, 0, 99, 1, 1, 0},
        {"backward: another extent waits", 0, 0, AT_DATA, "", 1, 300, 0, 99, 1, 0, 300},
        {"backward: a file's data is skipped", 40, 0, AT_DATA, "", 1, 300, 100, 300, 0, 0, 300},
        {"backward: a record whose base has sequence 0", 27, 0, AT_DATA, "", 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordWithAttr record(c.base, c.type, c.name, true, c.lowestVcn, c.highestVcn);
        NtfsResizeContextDry ctx{};
        ctx.searchContext = &record.search;
        ctx.mftReference = c.record;
        ctx.mftHighestVcn = c.highestBefore;
        EXPECT_EQ(ntfs_is_mft_data_search_dry(&ctx), c.isMftData);
        EXPECT_EQ(ntfs_track_mft_highest_vcn_dry(&ctx, c.pass), c.result);
        EXPECT_EQ(ctx.mftHighestVcn, c.highestAfter);
    }
}

// Record number, type and name must match together, and the name is compared with its case and
// full length. "$Bad2" is there to catch a comparison that stops after the first four characters.
TEST(NtfsResizeStepsDry, BadClusterListIsRecognisedByRecordTypeAndExactName) {
    struct Case {
        const char* what;
        uint64_t record;
        uint32_t type;
        const char* name;
        int expected;
    } cases[] = {
        {"$BadClus:$Bad", 8, AT_DATA, "$Bad", 1},
        {"$BadClus's unnamed data", 8, AT_DATA, "", 0},
        {"another case", 8, AT_DATA, "$BAD", 0},
        {"a longer name", 8, AT_DATA, "$Bad2", 0},
        {"another record", 9, AT_DATA, "$Bad", 0},
        {"another type", 8, AT_BITMAP, "$Bad", 0},
    };
    for (const Case& c : cases) {
        RecordWithAttr record(0, c.type, c.name, true, 0, 0);
        EXPECT_EQ(ntfs_is_badclus_bad_data_dry(c.record, record.search.attr), c.expected) << c.what;
    }
}

TEST(NtfsResizeStepsDry, RelocationCountTakesTheClustersPastTheNewEnd) {
    StepsLog();
    struct Case {
        const char* what;
        int64_t record;
        // For the run {0, 90, 20} and a new size of 100, clusters 90..109 are in use and 100..109
        // have to go, so 10 is counted.
        runlistx run;
        int64_t newSize;
        int result;
        uint64_t counted;
        // The message expected in the log, or null when the step must log nothing. A new size of 0
        // fails without a message, while an $MFTMirr run lying across the new end fails with one.
        const char* message;
    } cases[] = {
        {"a run below the end", 40, {0, 10, 90}, 100, 0, 0, nullptr},
        {"a run past the end", 40, {0, 150, 20}, 100, 0, 20, nullptr},
        {"a run across the end counts its tail", 40, {0, 90, 20}, 100, 0, 10, nullptr},
        {"$Bitmap's data is written anew", 6, {0, 150, 20}, 100, 0, 0, nullptr},
        {"$MFTMirr's data past the end moves whole", 1, {0, 150, 1}, 100, 0, 1, nullptr},
        {"$MFTMirr's data across the end", 1, {0, 99, 2}, 100, -1, 0,
         "$MFTMirr can't be split up yet. Please try a different size."},
        {"a new size of 0", 40, {0, 5, 2}, 0, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordWithAttr record(0, AT_DATA, "", true, 0, 0);
        NtfsResizeContextDry ctx{};
        ctx.searchContext = &record.search;
        ctx.mftReference = c.record;
        ctx.newSize = c.newSize;
        ctx.relocations = 0;
        EXPECT_EQ(ntfs_count_relocations_dry(&ctx, &c.run), c.result);
        EXPECT_EQ(ctx.relocations, c.counted);
        EXPECT_EQ(StepsLog(), c.message ? std::string(c.message) + "\r\n" : "");
    }
}

// The rebuilt mapping pairs decode to the runs given, the attribute record growing in its MFT record
// when they need more room; no room, or a name stored after the pairs, fails and leaves the record.
TEST(NtfsResizeStepsDry, MappingPairsAreRebuiltInTheRecord) {
    StepsLog();
    // Four runs over 41 clusters, chosen to need more than the 8 bytes of pairs the record starts
    // with. Each pair stores its length and the distance from the last LCN: 3 bytes for the first
    // run, 4 for the second (+4,900), 2 for the hole, 5 for the last (+65,000) and a closing zero,
    // 15 in all.
    const Runs runs{{0, 100, 10}, {10, 5000, 20}, {30, H, 8}, {38, 70000, 3}, {41, E, 0}};
    // The first extent of an attribute whose runs from VCN 30 on lie in other records.
    const Runs baseExtent{{0, 100, 10}, {10, 70000, 20}, {30, U, 11}, {41, E, 0}};
    struct Case {
        const char* what;
        Runs runs;
        // Last VCN this attribute record covers: 40 when it holds the 41 clusters itself, 29 for
        // the base extent, whose runs end after 10 + 20 clusters.
        int64_t highestVcn;
        // 0x88 is exactly what the record uses, 0x38 + 0x48 + 8, so the attribute cannot grow by a
        // single byte. 1024 leaves ample room.
        uint32_t allocated;  // the record's allocated bytes
        bool nameAfterPairs;
        int result;
        const char* message;
    } cases[] = {
        {"the record has room", runs, 40, 1024, false, 0, nullptr},
        {"a base extent stores its own runs", baseExtent, 29, 1024, false, 0, nullptr},
        {"no room in the record", runs, 40, 0x88, false, -1, nullptr},
        {"a name after the pairs", runs, 40, 1024, true, -1, "Attribute name is after mapping pairs! Please report!"},
    };
    NtfsVolumeRecord vol{};
    vol.clusterSize = 4096;
    vol.majorVersion = 3;  // holes stored as holes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A record with one non-resident attribute (8 bytes of pairs at 0x40) and its end marker.
        std::vector<uint8_t> record(1024, 0);
        // The attribute starts at 0x38 and is 0x48 bytes long; with the pairs at 0x40 that leaves
        // 8 bytes for them.
        const uint32_t at = 0x38, length = 0x48;
        PutLe<uint16_t>(record, 20, at);
        PutLe<uint32_t>(record, 24, at + length + 8);
        PutLe<uint32_t>(record, 28, c.allocated);
        PutLe<uint32_t>(record, at, AT_DATA);
        PutLe<uint32_t>(record, at + 4, length);
        record[at + 8] = 1;
        PutLe<uint16_t>(record, at + 32, 0x40);
        PutLe<int64_t>(record, at + 24, c.highestVcn);
        PutLe<int64_t>(record, at + 40, 41 * 4096);  // allocated size
        // Gives the attribute a one-character name at the same offset as the pairs. Longer pairs
        // would run over it, so the step must refuse before it changes anything.
        if (c.nameAfterPairs) {
            record[at + 9] = 1;
            PutLe<uint16_t>(record, at + 10, 0x40);
        }
        PutLe<uint32_t>(record, at + length, 0xFFFFFFFF);
        // Taken after the record is complete, so that a failing case can be compared byte for
        // byte, header included.
        const std::vector<uint8_t> before = record;
        NtfsSearchCtxDry search{};
        search.record = record.data();
        search.attr = record.data() + at;
        runlistx* rl = ToRunArray(c.runs);
        EXPECT_EQ(ntfs_replace_mapping_pairs_dry(nullptr, &vol, &search, &rl), c.result);
        ntfs_free_dry(rl);
        EXPECT_EQ(StepsLog(), c.message ? std::string(c.message) + "\r\n" : "");
        // A refused rebuild has nothing to decode, so the case ends once the record is shown to be
        // untouched.
        if (c.result != 0) {
            EXPECT_EQ(record, before);
            continue;
        }
        const uint32_t grownLength = le::U32(record.data() + at + 4);
        EXPECT_GT(grownLength, length);
        EXPECT_EQ(le::U32(record.data() + 24), at + grownLength + 8) << "bytes in use follow the attribute";
        EXPECT_EQ(le::U32(record.data() + at + grownLength), 0xFFFFFFFFu) << "the end marker moved along";
        runlistx* decoded = ntfs_decompress_mapping_pairs_dry(&vol, record.data() + at, 1024 - at, nullptr);
        ASSERT_NE(decoded, nullptr);
        // For the base extent the unmapped part {30, U, 11} comes back too, although no pair
        // stores it: the highest VCN is 29 while the allocated size says 41 clusters, so the
        // difference must lie in other records.
        EXPECT_EQ(RunTableText(FromRunArray(decoded)), RunTableText(c.runs));
        ntfs_free_dry(decoded);
    }
}

// ---- Steps that reach the disk ------------------------------------------------------------------------
namespace {

// $LogFile of the fixture volume lies in clusters 4096..4607.
constexpr int64_t kLogFileLast = 4607;
// Option text that makes reads of the journal's last cluster fail. The range is in 512-byte
// sectors of the disk, not of the volume: 2,048 sectors of lead plus 4,607 * 8 gives 38,904 to
// 38,911. With the last cluster chosen, a fill fails only if it really reads to the end.
const std::string kLogFileEndUnreadable = ",failread=" + std::to_string(kStepsLead / 512 + kLogFileLast * 8) + "-" +
                                          std::to_string(kStepsLead / 512 + kLogFileLast * 8 + 7);

// A fixture volume (by default the 8,192-cluster one) on a disk with room after it; read-only for a
// write-free step.
struct StepDisk {
    // Declared before `before`, because members are initialised in this order and the snapshot is
    // taken from the disk.
    VolumeOnDisk disk;
    std::string before;
    NtfsVolumeRecord* vol = nullptr;
    bool writeFree;
    // The snapshot is taken before the mount in the constructor body, so anything the mount itself
    // wrote would show up as a change as well. A failed mount leaves `vol` null, which the tests
    // check before use.
    StepDisk(bool writeFreeStep, const std::string& options = "", const std::string& fixture = "ntfs_resize4k")
        : disk(fixture, 512, kStepsLead, 1 << 20, options + (writeFreeStep ? ",ro" : "")),
          before(disk.Snapshot()),
          writeFree(writeFreeStep) {
        vol = writeFree ? ntfs_mount_volume_dry(disk.handle(), kStepsLead)
                        : ntfs_mount_volume(disk.handle(), kStepsLead);
    }
    ~StepDisk() { Unmount(); }
    // Each kind of mount is undone by its own counterpart. Setting `vol` to null makes a second
    // call harmless, as happens when Unchanged is followed by the destructor.
    void Unmount() {
        if (vol) writeFree ? ntfs_unmount_volume_dry(vol, kStepsLead) : ntfs_unmount_volume(vol, kStepsLead);
        vol = nullptr;
    }
    // Unmounts and closes the disk before comparing, so that the comparison covers those steps
    // too. The volume is gone afterwards, so this has to be the last use of the object.
    bool Unchanged() {
        Unmount();
        disk.Close();
        return disk.Unchanged(before);
    }
};

// Reads at a byte offset within the volume, not on the disk. Called inside a write-free run it
// sees what the run has "written". EXPECT is used because gtest's ASSERT macros need a function
// returning void, so after a failed read the caller still gets a vector of the full size.
std::vector<uint8_t> ReadVolume(HANDLE disk, int64_t at, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    EXPECT_EQ(ntfs_read_raw_dry(disk, at, count, bytes.data(), kStepsLead), count);
    return bytes;
}

}  // namespace

// The write-free fill reads the whole journal as the engine's does and fails where it fails; what it
// "wrote" reads back as 0xFF within the run, and the disk keeps its bytes.
TEST(NtfsResizeStepsDry, LogFileFillAnswersAsTheEngine) {
    struct Case {
        const char* what;
        std::string options;
        int32_t marked;  // the volume's log-file-empty mark before the step
        int result;
    } cases[] = {
        {"a readable journal", "", 0, 0},
        {"the journal's last cluster unreadable", kLogFileEndUnreadable, 0, -1},
        {"emptied before in this mount: not read again", kLogFileEndUnreadable, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two disks with the same options, one for the engine's step and one for the write-free
        // step, so that both meet the same read errors.
        StepDisk writing(false, c.options), dry(true, c.options);
        ASSERT_NE(writing.vol, nullptr);
        ASSERT_NE(dry.vol, nullptr);
        writing.vol->logFileEmpty = dry.vol->logFileEmpty = c.marked;
        EXPECT_EQ(ntfs_clear_logfile(writing.vol, 3, kStepsLead), c.result);
        {
            // What the step "writes" can be read back only while this object lives, so the read of
            // the journal's tail has to happen in this block.
            WriteFreeRun run;
            NtfsInodeDry* ni = ntfs_open_inode_dry(dry.vol, 2, kStepsLead);
            ASSERT_NE(ni, nullptr);
            NtfsAttrDry* na = ntfs_open_attr_dry(ni, AT_DATA, nullptr, 0, kStepsLead);
            ASSERT_NE(na, nullptr);
            EXPECT_EQ(ntfs_logfile_fill_dry(na, 3, kStepsLead), c.result);
            // With the mark already set, the step returns before it fills anything, so there would
            // be no 0xFF bytes to find.
            if (c.result == 0 && !c.marked) {
                std::vector<uint8_t> tail(4096);
                EXPECT_EQ(ntfs_read_attr_dry(na, na->dataSize - 4096, 4096, tail.data(), kStepsLead), 4096);
                EXPECT_EQ(tail, std::vector<uint8_t>(4096, 0xFF));
            }
            // The attribute was opened from the inode and is closed before it.
            ntfs_close_attr_dry(na);
            EXPECT_EQ(ntfs_close_inode_checked_dry(ni, kStepsLead), 0);
        }
        EXPECT_EQ(dry.vol->logFileEmpty, writing.vol->logFileEmpty);
        // The mark is set by a successful fill and stays set where it already was; after a failed
        // read it must remain 0, or a later step would skip the journal.
        EXPECT_EQ(dry.vol->logFileEmpty, c.result == 0 ? 1 : 0);
        EXPECT_TRUE(dry.Unchanged());
    }
}

// Relocated clusters are read at their old place and, within the run, read back at the new one; a
// move of $MFTMirr's data is noted for the boot sector once, in one run.
TEST(NtfsResizeStepsDry, RelocateClustersCopiesAndNotesTheMirror) {
    StepsLog();
    StepDisk dry(true);
    ASSERT_NE(dry.vol, nullptr);
    NtfsResizeContextDry ctx{};
    ctx.volume = dry.vol;
    RecordWithAttr mirrorData(0, AT_DATA, "", true, 0, 0);
    const int64_t cluster = dry.vol->clusterSize;
    {
        WriteFreeRun run;
        std::atomic<uint64_t> stepDone = 0, overallDone = 0;
        // Two runs far apart, to show that each cluster is read from the right place: the source
        // is one stretch from cluster 4096, so VCN 1 comes from 4097 although it goes to 7100.
        const Runs moved{{0, 7000, 1}, {1, 7100, 1}, {2, H, 0}};
        ctx.mftReference = 40;
        ASSERT_EQ(ntfs_relocate_clusters_dry(&ctx, 0, moved.data(), 4096, &stepDone, &overallDone, kStepsLead), 0);
        EXPECT_EQ(stepDone, 16u) << "two clusters of 8 sectors";
        EXPECT_EQ(overallDone, 16u);
        EXPECT_EQ(ReadVolume(dry.disk.handle(), 7000 * cluster, cluster),
                  ReadVolume(dry.disk.handle(), 4096 * cluster, cluster));
        EXPECT_EQ(ReadVolume(dry.disk.handle(), 7100 * cluster, cluster),
                  ReadVolume(dry.disk.handle(), 4097 * cluster, cluster));
        EXPECT_EQ(ctx.mftMirrOldLcn, 0) << "not $MFTMirr's data";

        // From here on the context describes $MFTMirr's unnamed data: record 1 and a data
        // attribute. The record number and the attribute decide together whether a move is noted.
        ctx.searchContext = &mirrorData.search;
        ctx.mftReference = 1;
        // The boot sector holds a single cluster number for $MFTMirr, so a copy spread over two
        // places cannot be recorded and is refused.
        const Runs split{{0, 7200, 1}, {1, 7300, 1}, {2, H, 0}};
        EXPECT_EQ(ntfs_relocate_clusters_dry(&ctx, 0, split.data(), 4096, nullptr, nullptr, kStepsLead), -1);
        EXPECT_EQ(StepsLog(), "Multi-run $MFTMirr.  Please report!\r\n");
        const Runs one{{0, 7200, 2}, {2, H, 0}};
        // The progress counters may be null. A success stores the old first cluster and the new
        // run, which the boot sector step uses later.
        ASSERT_EQ(ntfs_relocate_clusters_dry(&ctx, 0, one.data(), 4096, nullptr, nullptr, kStepsLead), 0);
        EXPECT_EQ(ctx.mftMirrOldLcn, 4096);
        EXPECT_EQ(RunTableText({ctx.mftMirrNewRun}), RunTableText({one[0]}));
        // A move is already noted and the context has room for one, so even the same run is
        // refused the second time.
        EXPECT_EQ(ntfs_relocate_clusters_dry(&ctx, 0, one.data(), 4096, nullptr, nullptr, kStepsLead), -1);
        EXPECT_EQ(StepsLog(), "Multi-run $MFTMirr.  Please report!\r\n") << "a second move";
    }
    EXPECT_TRUE(dry.Unchanged());
}

// The boot-sector step on a shrink: the write-free step gives the engine's result, and within the run
// the boot sector reads back as the engine wrote it; a disk without geometry fails both.
TEST(NtfsResizeStepsDry, BootSectorStepAnswersAsTheEngine) {
    struct Case {
        const char* what;
        bool mirrorMoved;
        bool geometry;
        int result;
    } cases[] = {
        {"only the size changes", false, true, 0},
        {"$MFTMirr moved", true, true, 0},
        {"no disk geometry", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepDisk writing(false), dry(true);
        ASSERT_NE(writing.vol, nullptr);
        ASSERT_NE(dry.vol, nullptr);
        // Builds equal contexts for both volumes, so that any difference in the result comes from
        // the steps themselves.
        auto context = [&](NtfsVolumeRecord* vol) {
            NtfsResizeContextDry ctx{};
            ctx.volume = vol;
            ctx.newSize = 6000;
            // The partition is one cluster longer than the new volume, 48,008 sectors against
            // 48,000, so that a step writing the wrong one of the two is caught below.
            ctx.partitionSectors = 6001 * 8;
            if (c.mirrorMoved) {
                ctx.mftMirrOldLcn = vol->mftMirrLcn;
                ctx.mftMirrNewRun = {0, 5000, 1};
            }
            return ctx;
        };
        // Changed only after both volumes are mounted, as the case is about the step and not about
        // the mount. Both steps work with the same global entry, so one change serves for both.
        if (!c.geometry) g_DiskGeometry[0].bytesPerSector = 0;
        NtfsResizeContextDry writingCtx = context(writing.vol), dryCtx = context(dry.vol);
        EXPECT_EQ(ntfs_resize_update_boot_sector(&writingCtx, 0, kStepsLead), c.result);
        {
            WriteFreeRun run;
            EXPECT_EQ(ntfs_resize_update_boot_sector_dry(&dryCtx, 0, kStepsLead), c.result);
            const std::vector<uint8_t> boot = ReadVolume(dry.disk.handle(), 0, 512);
            // The whole sector is compared, in the failing case too, where both must still hold
            // their old bytes.
            EXPECT_EQ(boot, writing.disk.ReadDisk(kStepsLead, 512));
            if (c.result == 0) {
                // Offset 0x28 holds the volume's size in sectors, 6,000 * 8 = 48,000, and 0x38 the
                // first cluster of $MFTMirr.
                EXPECT_EQ(ntfs_les64(boot.data() + 0x28), 6000 * 8);
                EXPECT_EQ(ntfs_les64(boot.data() + 0x38), c.mirrorMoved ? 5000 : writing.vol->mftMirrLcn);
            }
        }
        EXPECT_TRUE(dry.Unchanged());
    }
}

// ---- $BadClus and $Bitmap data against the engine's updates -----------------------------------------
namespace {

// The attribute records of an MFT record (fix-ups undone): from its first attribute to its end.
std::vector<uint8_t> AttributeBytes(const std::vector<uint8_t>& record) {
    // The record's header is left out, since the engine's record was written and read back while
    // the other was edited in memory, and header fields may differ from that alone. Capping the
    // bytes in use at the vector's size keeps the range inside the buffer, and a first attribute
    // at or past the end gives an empty result.
    const uint32_t first = ntfs::FirstAttributeOffset(record.data());
    const uint32_t inUse = std::min<uint32_t>(ntfs::BytesInUse(record.data()), record.size());
    return first < inUse ? std::vector<uint8_t>(record.begin() + first, record.begin() + inUse)
                         : std::vector<uint8_t>();
}

// Matches by type and name length, which is enough to tell "$Bad" from an unnamed attribute in the
// records used here. The pointer leads into `record`, so it lasts as long as the vector's buffer;
// null means there was no match.
uint8_t* FindData(std::vector<uint8_t>& record, const char* name) {
    ntfs::AttributeWalk walk(record.data(), ntfs::BytesInUse(record.data()), ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);)
        if (a.type == AT_DATA && a.nameLength == std::strlen(name)) return record.data() + a.offset;
    return nullptr;
}

// A resize context on a mounted volume with the cluster bitmap $Bitmap gives, the free-zone search
// started afresh as a resize starts it.
NtfsResizeContextDry ContextFor(NtfsVolumeRecord* vol, int64_t newSize) {
    // The bitmap the scan filled goes over to the context, and the caller has to release it from
    // there.
    NtfsResizeContextDry ctx{};
    ctx.volume = vol;
    ctx.newSize = newSize;
    ctx.shrink = newSize < vol->clusterCount;
    NtfsClusterScanDry scan;
    EXPECT_EQ(ntfs_scan_cluster_allocation_dry(vol, &scan, ntfs_bitmap_clusters, kStepsLead, 0, 0), 0);
    ctx.bitmap = scan.bitmap;
    // The search position and bound are globals shared by successive contexts. Without the reset,
    // the second of two contexts would search from where the first stopped and pick other
    // clusters, and the records compared would differ.
    ntfs_alloc_search_pos = 0;
    ntfs_alloc_max_free_run = 0;
    return ctx;
}

// Returns a copy of one MFT record that the steps can edit without touching the volume. A failed
// read is reported, but the vector still comes back at full size.
std::vector<uint8_t> RecordOf(NtfsVolumeRecord* vol, uint64_t n) {
    std::vector<uint8_t> record(vol->mftRecordSize);
    EXPECT_EQ(ntfs_read_one_mft_record_dry(vol, n, record.data(), kStepsLead), 0);
    return record;
}

}  // namespace

// The single steps edit $BadClus's and $Bitmap's records as the engine's updates do, leave the same
// cluster bitmap, and the bitmap written reads back within the run as the engine wrote it.
TEST(NtfsResizeStepsDry, BadClusAndBitmapStepsEditAsTheEngine) {
    const int64_t sizes[] = {6000, 8300};  // a shrink and a grow of the 8,192-cluster volume
    for (const int64_t newSize : sizes) {
        SCOPED_TRACE(newSize);
        StepDisk writing(false), dry(true);
        ASSERT_NE(writing.vol, nullptr);
        ASSERT_NE(dry.vol, nullptr);
        NtfsResizeContextDry writingCtx = ContextFor(writing.vol, newSize);
        // Read before the engine's updates, which change this record on the writing volume.
        std::vector<uint8_t> badBefore = RecordOf(writing.vol, 8);
        ASSERT_EQ(ntfs_resize_truncate_badclus(&writingCtx, kStepsLead), 0);
        ASSERT_EQ(ntfs_resize_update_bitmap(&writingCtx, kStepsLead), 0);
        const std::vector<uint8_t> engineBad = RecordOf(writing.vol, 8), engineBitmap = RecordOf(writing.vol, 6);
        // $Bad was never written: its initialised size stays what the format gave it, its data size
        // follows the volume.
        std::vector<uint8_t> badAfter = engineBad;
        const uint8_t* badAttrBefore = FindData(badBefore, "$Bad");
        const uint8_t* badAttrAfter = FindData(badAfter, "$Bad");
        ASSERT_TRUE(badAttrBefore && badAttrAfter);
        EXPECT_EQ(le::U64(badAttrAfter + ntfs::kAttrInitializedSize), le::U64(badAttrBefore + ntfs::kAttrInitializedSize));
        // For 6,000 clusters of 4 KiB that is 24,576,000 bytes, and for 8,300 it is 33,996,800.
        // The product is made in 64 bits.
        EXPECT_EQ(le::U64(badAttrAfter + ntfs::kAttrDataSize),
                  static_cast<uint64_t>(newSize) * static_cast<uint64_t>(writing.vol->clusterSize));

        // Made after the engine's updates have finished, since it also puts the shared search
        // globals back to 0; this side then searches from the same start as the engine's did.
        NtfsResizeContextDry ctx = ContextFor(dry.vol, newSize);
        std::vector<uint8_t> bad = RecordOf(dry.vol, 8), bitmap = RecordOf(dry.vol, 6);
        NtfsSearchCtxDry search{};
        ctx.searchContext = &search;
        // The steps find their attribute through the search context, so the test points it at a
        // record in memory. It is pointed at $Bitmap's record further down, before the second
        // step.
        search.record = bad.data();
        search.attr = FindData(bad, "$Bad");
        ASSERT_NE(search.attr, nullptr);
        EXPECT_EQ(ntfs_badclus_truncate_data_dry(&ctx), 0);
        // Compared at once, as the first step edits the record in memory and needs no disk.
        EXPECT_EQ(AttributeBytes(bad), AttributeBytes(engineBad));
        {
            WriteFreeRun run;
            search.record = bitmap.data();
            search.attr = FindData(bitmap, "");
            ASSERT_NE(search.attr, nullptr);
            // Writing the bitmap anew takes clusters for it, so the step changes the attribute's
            // runs as well as the cluster bitmap. Both are compared with the engine's, since a
            // different choice of clusters would show in either.
            EXPECT_EQ(ntfs_bitmap_rewrite_data_dry(&ctx, kStepsLead), 0);
            EXPECT_EQ(AttributeBytes(bitmap), AttributeBytes(engineBitmap));
            // Checked with ASSERT, because the memcmp below reads this many bytes from both
            // bitmaps.
            ASSERT_EQ(ctx.bitmap.size, writingCtx.bitmap.size);
            EXPECT_EQ(std::memcmp(ctx.bitmap.bytes, writingCtx.bitmap.bytes, ctx.bitmap.size), 0);
            // Decoded from the edited record, as the old runs may no longer be where the data was
            // written. The length passed is what remains of the record after the attribute's
            // start, which bounds the decoder.
            runlistx* rl = ntfs_decompress_mapping_pairs_dry(dry.vol, search.attr,
                                                             dry.vol->mftRecordSize - (search.attr - bitmap.data()),
                                                             nullptr);
            ASSERT_NE(rl, nullptr);
            std::vector<uint8_t> written(ctx.bitmap.size);
            EXPECT_EQ(ntfs_read_runlist_dry(dry.vol, rl, 0, ctx.bitmap.size, written.data(), kStepsLead),
                      ctx.bitmap.size);
            EXPECT_EQ(std::memcmp(written.data(), writingCtx.bitmap.bytes, written.size()), 0);
            ntfs_free_dry(rl);
        }
        ntfs_bitmap_release_dry(&ctx.bitmap);
        ntfs_bitmap_release_dry(&writingCtx.bitmap);
        // The engine's updates leave the record they worked on in the context, and it is freed
        // here.
        ntfs_free_dry(writingCtx.record);
        EXPECT_TRUE(dry.Unchanged());
    }
}

// ---- Allocation check ---------------------------------------------------------------------------------

// The walk over the records marks exactly the clusters $Bitmap holds in use, each once; marking inode
// by inode (extent records with their base) marks the same.
TEST(NtfsResizeStepsDry, AllocationWalkMarksWhatTheBitmapHolds) {
    StepDisk dry(true);
    ASSERT_NE(dry.vol, nullptr);
    NtfsClusterScanDry records{}, inodes{};
    ASSERT_EQ(ntfs_bitmap_alloc_dry(&records.bitmap, dry.vol->clusterCount), 0);
    ASSERT_EQ(ntfs_build_allocation_bitmap_dry(dry.vol, &records, kStepsLead), 0);
    // Guards against a walk that marks nothing, which would also report no doubles and no clusters
    // outside.
    EXPECT_GT(records.inUse, 0);
    EXPECT_EQ(records.multipleReferences, 0);
    EXPECT_EQ(records.outside, 0);
    EXPECT_EQ(ntfs_compare_bitmaps_dry(dry.vol, &records.bitmap, kStepsLead), 0);

    ASSERT_EQ(ntfs_bitmap_alloc_dry(&inodes.bitmap, dry.vol->clusterCount), 0);
    // Counts records in the initialised part of $MFT's data.
    const int64_t count = dry.vol->mftData->initializedSize / dry.vol->mftRecordSize;
    for (int64_t n = 0; n < count; ++n) {
        if (ntfs_mft_record_in_use_dry(dry.vol, static_cast<uint64_t>(n), kStepsLead) != 1) continue;
        NtfsInodeDry* ni = ntfs_open_inode_dry(dry.vol, static_cast<uint64_t>(n), kStepsLead);
        if (!ni) continue;
        inodes.inode = ni;
        // The flag bit tells that the record is in use. A record whose base reference names
        // another file's record is passed over, because its clusters are marked together with that
        // base, and marking them again would count them twice.
        if (MREF(ntfs::BaseReference(ni->record)) == 0 && (ntfs::RecordFlags(ni->record) & 1)) {
            EXPECT_EQ(ntfs_inode_mark_clusters_dry(dry.vol, &inodes, kStepsLead), 0) << n;
        }
        EXPECT_EQ(ntfs_close_inode_checked_dry(ni, kStepsLead), 0);
    }
    // The totals alone could agree by chance, so the bitmaps are compared byte by byte as well,
    // after their sizes.
    EXPECT_EQ(inodes.inUse, records.inUse);
    ASSERT_EQ(inodes.bitmap.size, records.bitmap.size);
    EXPECT_EQ(std::memcmp(inodes.bitmap.bytes, records.bitmap.bytes, records.bitmap.size), 0);
    ntfs_bitmap_release_dry(&inodes.bitmap);
    ntfs_bitmap_release_dry(&records.bitmap);
    EXPECT_TRUE(dry.Unchanged());
}

// One attribute's runs: holes mark nothing, a cluster marked before counts as used twice, clusters
// from the volume's end on count as outside it.
TEST(NtfsResizeStepsDry, AttributeClustersAreMarkedAndCounted) {
    StepsLog();
    struct Case {
        const char* what;
        Runs runs;
        int result;
        // `inUse` counts each cluster of the real runs, also those that are already marked or lie
        // outside. Clusters 95..104 on a volume of 100 give 10 in use, of which 5 are outside.
        int64_t inUse, outside;
        int twice;
    } cases[] = {
        {"runs and a hole", {{0, 10, 4}, {4, H, 6}, {10, 20, 2}, {12, E, 0}}, 0, 6, 0, 0},
        {"a cluster already marked", {{0, 2, 3}, {3, E, 0}}, 0, 3, 0, 1},
        {"a run past the volume's end", {{0, 95, 10}, {10, E, 0}}, 0, 10, 5, 0},
    };
    NtfsVolumeRecord vol{};
    vol.clusterSize = 4096;
    vol.majorVersion = 3;
    vol.mftRecordSize = 1024;
    vol.clusterCount = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The highest VCN is one below the end marker's, and the allocated size set below covers
        // the same clusters, so the decoder sees one complete extent with nothing in other
        // records.
        RecordWithAttr record(0, AT_DATA, "", true, 0, c.runs[c.runs.size() - 1].vcn - 1);
        uint8_t* attr = record.search.attr;
        // The pairs go at 0x48 in the attribute, which leaves 0x38 bytes of its 0x80 for them. The
        // same two numbers bound the call that encodes them.
        PutLe<uint16_t>(record.bytes, 0x38 + 32, 0x48);
        PutLe<int64_t>(record.bytes, 0x38 + 40, c.runs.back().vcn * 4096);
        ASSERT_EQ(ntfs_build_mapping_pairs_dry(&vol, attr + 0x48, 0x80 - 0x48, c.runs.data(), 0, nullptr), 0);
        NtfsClusterScanDry scan{};
        ASSERT_EQ(ntfs_bitmap_alloc_dry(&scan.bitmap, vol.clusterCount), 0);
        // Cluster 4 counts as taken before the step starts. The second case covers clusters 2..4
        // and so meets it once.
        ntfs_store_bit_dry(scan.bitmap.bytes, 4, 1);
        scan.searchContext = &record.search;
        EXPECT_EQ(ntfs_attr_mark_clusters_dry(&vol, &scan), c.result);
        EXPECT_EQ(scan.inUse, c.inUse);
        EXPECT_EQ(scan.outside, c.outside);
        EXPECT_EQ(scan.multipleReferences, c.twice);
        EXPECT_EQ(ntfs_test_bit_dry(scan.bitmap.bytes, c.runs[0].lcn), 1);
        ntfs_bitmap_release_dry(&scan.bitmap);
    }
    EXPECT_EQ(StepsLog(), "");
}

// ---- Relocation and constraint steps on a volume ------------------------------------------------------
namespace {

// The runs of a non-resident attribute record in an MFT record, end marker included.
Runs AttrRuns(NtfsVolumeRecord* vol, const uint8_t* record, const uint8_t* attr) {
    // Hands out a copy and frees the decoder's array, so callers have nothing to release. An
    // attribute that cannot be decoded gives an empty table, which then fails the caller's
    // comparison.
    runlistx* rl = ntfs_decompress_mapping_pairs_dry(vol, attr, vol->mftRecordSize - (attr - record), nullptr);
    if (!rl) return {};
    Runs runs = FromRunArray(rl);
    ntfs_free_dry(rl);
    return runs;
}

// Whether the real runs end at or below newSize and, together, hold `clusters` clusters.
::testing::AssertionResult AllBelow(const Runs& runs, int64_t newSize, int64_t clusters) {
    // Holes and markers have negative LCNs and are skipped. A run may end exactly at `newSize`,
    // since that is the first cluster past the volume. The total catches a step that loses or
    // doubles clusters while each single run still lies in range.
    int64_t held = 0;
    for (const runlistx& r : runs) {
        if (r.lcn < 0) continue;
        if (r.lcn + r.length > newSize) return ::testing::AssertionFailure() << RunTableText(runs);
        held += r.length;
    }
    if (held != clusters) return ::testing::AssertionFailure() << held << " clusters in " << RunTableText(runs);
    return ::testing::AssertionSuccess();
}

}  // namespace

// A run of a file's data against the new end (6,000 of 8,192 clusters): below it the run stays; across
// it the part past the end moves; past it the whole run moves, $MFTMirr's noted for the boot sector.
// The runlist keeps its VCNs, the clusters taken lie below the end and are marked, the counters rise
// by the sectors copied, and within the run the copy reads back at the new place.
TEST(NtfsResizeStepsDry, RelocateRunMovesWhatLiesPastTheNewEnd) {
    StepsLog();
    constexpr int64_t kNewSize = 6000;
    struct Case {
        const char* what;
        int64_t record;
        Runs before;
        // Position in `before` of the run given to the step; the other runs must come through
        // unharmed.
        int index;
        // Clusters of that run at or past 6,000. For {0, 5990, 20} these are 6000..6009, so 10
        // move and 10 stay.
        int64_t movedClusters;
    } cases[] = {
        {"a run below the new end", 40, {{0, 5000, 20}, {20, E, 0}}, 0, 0},
        {"a hole", 40, {{0, H, 50}, {50, E, 0}}, 0, 0},
        {"a run across the new end", 40, {{0, 5990, 20}, {20, E, 0}}, 0, 10},
        {"a run past the new end after another", 40, {{0, 100, 4}, {4, 7000, 12}, {16, E, 0}}, 1, 12},
        {"$MFTMirr's data", 1, {{0, 7100, 1}, {1, E, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepDisk dry(true);
        ASSERT_NE(dry.vol, nullptr);
        NtfsResizeContextDry ctx = ContextFor(dry.vol, kNewSize);
        ntfs_bitmap_mark_runlist_dry(&ctx.bitmap, c.before.data(), 1);  // the run's clusters are in use
        RecordWithAttr data(0, AT_DATA, "", true, 0, 0);
        ctx.searchContext = &data.search;
        ctx.mftReference = c.record;
        // Copied from the table, as the step may replace the array in `rl`.
        const runlistx run = c.before[c.index];
        // The first cluster, counted within the run, that has to move: 20 - 10 = 10 for the run
        // across the end, 0 for one that moves whole.
        const int64_t firstMoved = run.length - c.movedClusters;  // within the run
        const int64_t cluster = dry.vol->clusterSize;
        {
            WriteFreeRun writeFree;
            std::atomic<uint64_t> stepDone = 0, overallDone = 0;
            runlistx* rl = ToRunArray(c.before);
            EXPECT_EQ(ntfs_relocate_run_dry(&ctx, 0, &rl, c.index, &stepDone, &overallDone, kStepsLead), 0);
            const Runs after = FromRunArray(rl);
            ntfs_free_dry(rl);
            // Progress is counted in 512-byte sectors, 8 to a cluster, so ten clusters raise each
            // counter by 80.
            EXPECT_EQ(stepDone, static_cast<uint64_t>(c.movedClusters * 8));
            EXPECT_EQ(overallDone, stepDone.load());
            // The run step alone leaves 2 here when something moved. The attribute, walk and
            // record steps tested further down finish with 1.
            EXPECT_EQ(ctx.dirtyState, c.movedClusters ? 2 : 0);
            // Each run must begin where the one before it ended. A move may split a run into
            // several, but a gap or overlap in the VCNs would attach data to the wrong part of the
            // file.
            int64_t vcn = 0;
            for (const runlistx& r : after) {
                EXPECT_EQ(r.vcn, vcn) << RunTableText(after);
                vcn += r.length;
            }
            // The runs now holding the VCNs that were past the new end.
            Runs moved;
            // Selected by VCN, because the place has changed and the number of runs may have too.
            // The part of a split run that stays has lower VCNs and is left out.
            for (const runlistx& r : after)
                if (r.lcn >= 0 && r.vcn >= run.vcn + firstMoved && r.vcn < run.vcn + run.length) moved.push_back(r);
            if (c.movedClusters == 0) {
                EXPECT_EQ(RunTableText(after), RunTableText(c.before));
            } else {
                EXPECT_TRUE(AllBelow(moved, kNewSize, c.movedClusters));
                for (const runlistx& r : moved)
                    for (int64_t i = 0; i < r.length; ++i)
                        EXPECT_EQ(ntfs_test_bit_dry(ctx.bitmap.bytes, r.lcn + i), 1);
                // The old place still holds its bytes after the move, so the source can be read in
                // the same run and compared with the first cluster of the copy.
                const int64_t to = moved.empty() ? 0 : moved[0].lcn;
                EXPECT_EQ(ReadVolume(dry.disk.handle(), to * cluster, cluster),
                          ReadVolume(dry.disk.handle(), (run.lcn + firstMoved) * cluster, cluster));
            }
            EXPECT_EQ(ctx.mftMirrOldLcn, c.record == 1 ? run.lcn : 0);
        }
        ntfs_bitmap_release_dry(&ctx.bitmap);
        EXPECT_TRUE(dry.Unchanged());
    }
    EXPECT_EQ(StepsLog(), "");

    // No free cluster below the new end: the runlist stays as it was.
    StepDisk dry(true);
    ASSERT_NE(dry.vol, nullptr);
    NtfsResizeContextDry ctx = ContextFor(dry.vol, kNewSize);
    // Takes clusters 0..5999. Free ones may remain past the new end, and the step must fail rather
    // than use them.
    ntfs_bitmap_set_range_dry(&ctx.bitmap, 0, kNewSize, 1);
    RecordWithAttr data(0, AT_DATA, "", true, 0, 0);
    ctx.searchContext = &data.search;
    ctx.mftReference = 40;
    const Runs before{{0, 7000, 12}, {12, E, 0}};
    runlistx* rl = ToRunArray(before);
    EXPECT_EQ(ntfs_relocate_run_dry(&ctx, 0, &rl, 0, nullptr, nullptr, kStepsLead), -1);
    EXPECT_EQ(RunTableText(FromRunArray(rl)), RunTableText(before));
    EXPECT_EQ(StepsLog(), "Cluster allocation failed for 40:12\r\n");
    ntfs_free_dry(rl);
    ntfs_bitmap_release_dry(&ctx.bitmap);
    EXPECT_TRUE(dry.Unchanged());
}

namespace {

// The volume whose $MFT has 23 clusters: VCNs 0..18 at clusters 4..22 and VCNs 19..22 at 2560..2563;
// shrunk to 2,048 of its 4,096 clusters.
constexpr int64_t kFragmentedNewSize = 2048, kMftClusters = 23, kMftHighestVcn = 22, kMftFirstRunLast = 22,
                  kMftTailClusters = 4;

// Finds the first unnamed attribute of a type. The pointer leads into the record given, and null
// means there is none.
uint8_t* FindAttrOfType(uint8_t* record, uint32_t type) {
    ntfs::AttributeWalk walk(record, ntfs::BytesInUse(record), ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);)
        if (a.type == type && a.nameLength == 0) return record + a.offset;
    return nullptr;
}

}  // namespace

// $MFT's data past the new end moves through each relocation step: the record step and the attribute
// walk take it only in the backward pass (the forward pass notes its highest VCN), the attribute step
// at once; a resident attribute and a record not in use are left alone. Nothing reaches the image.
TEST(NtfsResizeStepsDry, RelocationStepsMoveMftDataPastTheNewEnd) {
    const std::string& image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    using Counter = std::atomic<uint64_t>;
    using Step = std::function<int(NtfsResizeContextDry&, std::vector<uint8_t>&, Counter*)>;
    // The record step reads the record into `ctx.record` itself. The forward pass must come first,
    // as it sets the mark by which the backward pass recognises $MFT's last extent. The edited
    // record is then copied out, so that the checks shared by all cases can look at `record`.
    auto inode = [](uint64_t n) {
        return [n](NtfsResizeContextDry& ctx, std::vector<uint8_t>& record, Counter* done) {
            int result = ntfs_relocate_inode_dry(&ctx, 0, n, 0, done, done, kStepsLead);
            if (result == 0 && ctx.record) {
                EXPECT_EQ(ctx.mftHighestVcn, kMftHighestVcn) << "noted going forward";
                result = ntfs_relocate_inode_dry(&ctx, 0, n, 1, done, done, kStepsLead);
                std::memcpy(record.data(), ctx.record, record.size());
            }
            return result;
        };
    };
    auto attributes = [](NtfsResizeContextDry& ctx, std::vector<uint8_t>& record, Counter* done) {
        // Lends the test's own buffer to the context. It must be taken back before returning,
        // because the end of the loop frees `ctx.record`, and this memory belongs to the vector.
        ctx.record = record.data();
        int result = ntfs_relocate_attributes_dry(&ctx, 0, 0, done, done, kStepsLead);
        EXPECT_EQ(ctx.dirtyState, 0) << "nothing moves going forward";
        if (result == 0) result = ntfs_relocate_attributes_dry(&ctx, 0, 1, done, done, kStepsLead);
        ctx.record = nullptr;
        return result;
    };
    auto attribute = [](uint32_t type) {
        return [type](NtfsResizeContextDry& ctx, std::vector<uint8_t>& record, Counter* done) {
            NtfsSearchCtxDry search{};
            search.record = record.data();
            search.attr = FindAttrOfType(record.data(), type);
            ctx.searchContext = &search;
            const int result = ntfs_relocate_attribute_dry(&ctx, 0, done, done, kStepsLead);
            // The search is a local of this lambda, so the context must not keep its address.
            ctx.searchContext = nullptr;
            return result;
        };
    };
    struct Case {
        const char* what;
        Step step;
        bool moves;
    } cases[] = {
        {"the record, forward then backward", inode(0), true},
        {"its attributes, forward then backward", attributes, true},
        {"$MFT's data attribute", attribute(AT_DATA), true},
        {"a resident attribute", attribute(AT_STANDARD_INFORMATION), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepDisk dry(true, "", image);
        ASSERT_NE(dry.vol, nullptr);
        NtfsResizeContextDry ctx = ContextFor(dry.vol, kFragmentedNewSize);
        std::vector<uint8_t> record = RecordOf(dry.vol, 0);
        const std::vector<uint8_t> before = record;
        {
            WriteFreeRun writeFree;
            Counter done = 0;
            EXPECT_EQ(c.step(ctx, record, &done), 0);
            // The same counter is passed for the step and for the whole, so it rises twice: 2 * 4
            // clusters * 8 sectors = 64.
            EXPECT_EQ(done, c.moves ? 2 * kMftTailClusters * 8 : 0u) << "both counters rise, by the sectors copied";
            EXPECT_EQ(ctx.dirtyState, c.moves ? 1 : 0);
            uint8_t* data = FindAttrOfType(record.data(), AT_DATA);
            ASSERT_NE(data, nullptr);
            const Runs runs = AttrRuns(dry.vol, record.data(), data);
            // Without a move the runs at 2560..2563 stay past the new end, so they are held
            // against the old size of 4,096. The 23 clusters of $MFT must be there in either case.
            EXPECT_TRUE(AllBelow(runs, c.moves ? kFragmentedNewSize : 4096, kMftClusters));
            if (!c.moves) {
                EXPECT_EQ(record, before);
            }
        }
        ntfs_bitmap_release_dry(&ctx.bitmap);
        // Holds a buffer only after the record step; the other steps leave it null.
        ntfs_free_dry(ctx.record);
        EXPECT_TRUE(dry.Unchanged());
    }
}

// A record whose $MFT bitmap bit is clear is not read.
TEST(NtfsResizeStepsDry, RelocateInodePassesOverARecordNotInUse) {
    const std::string& image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    StepDisk dry(true, "", image);
    ASSERT_NE(dry.vol, nullptr);
    const int64_t records = dry.vol->mftData->initializedSize / dry.vol->mftRecordSize;
    // One bit per record, rounded up to whole bytes.
    std::vector<uint8_t> inUse(static_cast<size_t>(records + 7) / 8);
    ASSERT_EQ(ntfs_read_attr_dry(dry.vol->mftBitmap, 0, inUse.size(), inUse.data(), kStepsLead),
              static_cast<int64_t>(inUse.size()));
    // The search starts at 16 because the first sixteen records are kept for NTFS's own files.
    int64_t free = 16;
    while (free < records && ntfs_test_bit_dry(inUse.data(), free) != 0) ++free;
    ASSERT_LT(free, records);
    // Shows that the record itself can be read, so that the step passing over it must come from
    // the clear bit in $MFT's bitmap.
    ASSERT_EQ(ntfs_mft_record_in_use_dry(dry.vol, static_cast<uint64_t>(free), kStepsLead), 1) << "a readable record";
    NtfsResizeContextDry ctx{};
    ctx.volume = dry.vol;
    ctx.newSize = kFragmentedNewSize;
    // A value no record has. It stays if the step turns back before taking up the record, and so
    // does the null `record`.
    ctx.mftReference = -1;
    EXPECT_EQ(ntfs_relocate_inode_dry(&ctx, 0, static_cast<uint64_t>(free), 0, nullptr, nullptr, kStepsLead), 0);
    EXPECT_EQ(ctx.mftReference, -1);
    EXPECT_EQ(ctx.record, nullptr);
    EXPECT_TRUE(dry.Unchanged());
}

// The constraint walk's steps on the fragmented $MFT: of all runs only $MFT's first is unmovable, and a
// shrink counts the clusters of its tail past the new end.
TEST(NtfsResizeStepsDry, ConstraintStepsKeepOnlyMftFirstRunUnmovable) {
    StepsLog();
    const std::string& image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    StepDisk dry(true, "", image);
    ASSERT_NE(dry.vol, nullptr);
    // `lastUnsupported` starts at 0 here; the single-run cases below set it to -1 themselves.
    auto contextOn = [&](NtfsSearchCtxDry* search, int64_t record, int shrink) {
        NtfsResizeContextDry ctx{};
        ctx.volume = dry.vol;
        ctx.newSize = kFragmentedNewSize;
        ctx.shrink = shrink;
        ctx.searchContext = search;
        ctx.mftReference = record;
        return ctx;
    };
    // Every attribute of every record in use, one by one.
    for (const int shrink : {0, 1}) {
        SCOPED_TRACE(shrink);
        // One context for the whole walk, since the highest unmovable cluster and the relocation
        // count build up over the records.
        NtfsResizeContextDry walk = contextOn(nullptr, 0, shrink);
        const int64_t records = dry.vol->mftData->initializedSize / dry.vol->mftRecordSize;
        for (int64_t n = 0; n < records; ++n) {
            if (ntfs_mft_record_in_use_dry(dry.vol, static_cast<uint64_t>(n), kStepsLead) != 1) continue;
            std::vector<uint8_t> record = RecordOf(dry.vol, static_cast<uint64_t>(n));
            if (!(ntfs::RecordFlags(record.data()) & 1)) continue;
            // Lives for one record, so the context is pointed at a new one each time round before
            // a step uses it.
            NtfsSearchCtxDry search{};
            search.record = record.data();
            walk.searchContext = &search;
            walk.mftReference = n;
            ntfs::AttributeWalk attrs(record.data(), ntfs::BytesInUse(record.data()), ntfs::kEngineAttributeRules);
            for (ntfs::Attribute a; attrs.Next(&a);) {
                search.attr = record.data() + a.offset;
                ASSERT_EQ(ntfs_attr_resize_constraints_dry(&walk), 0) << n << " " << a.type;
            }
        }
        // $MFT's first run is 19 clusters from cluster 4 on, so its last is 4 + 19 - 1 = 22.
        EXPECT_EQ(walk.lastUnsupported, kMftFirstRunLast);
        if (shrink) {
            // At least the four clusters of $MFT's tail; other files with clusters past the new
            // end may add to it. When growing there is nothing past the end to move, so the count
            // stays 0.
            EXPECT_GE(walk.relocations, static_cast<uint64_t>(kMftTailClusters));
        } else {
            EXPECT_EQ(walk.relocations, 0u);
        }
        // The step that walks the volume by itself must reach the same two numbers as the
        // attribute-by-attribute loop above.
        NtfsResizeContextDry engine = contextOn(nullptr, 0, shrink);
        ASSERT_EQ(ntfs_walk_resize_constraints_dry(&engine, kStepsLead), 0);
        EXPECT_EQ(walk.lastUnsupported, engine.lastUnsupported);
        EXPECT_EQ(walk.relocations, engine.relocations);
    }

    // Single runs of the system files' data.
    struct Case {
        const char* what;
        int64_t record;
        const char* name;
        runlistx run;
        // -1 where the run may be moved or is handled elsewhere, so the note must leave the
        // context as it was.
        int64_t lastUnsupported;
    } cases[] = {
        {"$MFT's first run", 0, "", {0, 4, 19}, kMftFirstRunLast},
        {"$MFT's second run", 0, "", {19, 2560, 4}, -1},
        {"$MFTMirr's one run", 1, "", {0, 2047, 1}, -1},
        {"$Bitmap's data", 6, "", {0, 3000, 1}, -1},
        {"$BadClus:$Bad is passed over", 8, "$Bad", {0, 3000, 1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record = RecordOf(dry.vol, static_cast<uint64_t>(c.record));
        NtfsSearchCtxDry search{};
        search.record = record.data();
        search.attr = FindData(record, c.name);
        ASSERT_NE(search.attr, nullptr);
        NtfsResizeContextDry ctx = contextOn(&search, c.record, 1);
        // Set below any cluster number, as 0 is a real cluster and could not be told from "nothing
        // noted".
        ctx.lastUnsupported = -1;
        EXPECT_EQ(ntfs_note_unsupported_run_dry(&ctx, &c.run), 0);
        EXPECT_EQ(ctx.lastUnsupported, c.lastUnsupported);
        EXPECT_EQ(ctx.relocations, 0u) << "the note counts nothing";
    }
    EXPECT_EQ(StepsLog(), "");
    EXPECT_TRUE(dry.Unchanged());
}
