// The write-free engines' smaller named entries: runlist placements, cluster-bitmap bits, the
// format's geometry refusals and helpers, the browser's work stack, and the FAT sizing entries. They
// work in memory; the geometry check runs on a zeroed volume record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/dryrun/dry_runlists.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"

namespace {

// Returns what the engine logged since the last call, then empties the log and clears the error
// flag. Both are global, so a test that skips this first step would compare its expected text with
// messages left by an earlier one.
std::string TakeLog() {
    std::string log = g_strEngineLog.Get();
    g_strEngineLog.Empty();
    g_bErrorOccurred = 0;
    return log;
}

// ---- Runlist placements ------------------------------------------------------------------------------
using NamedRuns = RunTable;
// Short names for the markers in the run tables, whose entries read {VCN, LCN, length}. U stands
// for clusters not loaded yet, E closes a table whose end is known, and a bare -1 is a hole. An
// entry of length 0 is the terminator; with U in it, the end is still unknown.
constexpr int64_t U = LCN_NOT_MAPPED, E = LCN_ENOENT;

using Placement = runlistx* (*)(runlistx*, int, const runlistx*, int, int);

// One call of a placement entry and the table it must give. dst carries its terminator and is
// counted with it; src is only the runs to place, without one.
struct PlacementCase {
    const char* what;
    Placement place;
    NamedRuns dst, src;
    // Index into dst, read differently by each entry: append puts the source after this run,
    // insert before it, replace in its stead, and split inside it.
    int loc;
    NamedRuns expected;
};

TEST(NtfsDryRunlistPlacement, PlacesTheSourceRunsAndJoinsNeighbours) {
    TakeLog();  // what earlier tests left
    // The LCNs decide whether neighbours join. In the second case 50 clusters from 0x3000 - 50 end
    // just where the run at 0x3000 starts, so 50 + 10 become one run of 60, and the unmapped run
    // before shrinks from 100 to 50. In the last case the tail starts 15 VCNs into the run, so its
    // LCN has to be 0x100 + 15.
    const PlacementCase cases[] = {
        {"append after a run", ntfs_rl_append_dry, {{0, 0x1000, 100}, {100, E, 0}}, {{100, 0x2000, 50}}, 0,
         {{0, 0x1000, 100}, {100, 0x2000, 50}, {150, E, 0}}},
        {"append joins the run that follows", ntfs_rl_append_dry,
         {{0, 0x1000, 100}, {100, U, 100}, {200, 0x3000, 10}, {210, E, 0}}, {{150, 0x3000 - 50, 50}}, 1,
         {{0, 0x1000, 100}, {100, U, 50}, {150, 0x3000 - 50, 60}, {210, E, 0}}},
        {"append never joins an unmapped end", ntfs_rl_append_dry, {{0, 0x1000, 100}, {100, U, 0}},
         {{100, U, 20}}, 0, {{0, 0x1000, 100}, {100, U, 20}, {120, U, 0}}},
        {"insert joins the run before", ntfs_rl_insert_dry, {{0, 0x1000, 100}, {100, U, 100}, {200, E, 0}},
         {{100, 0x1000 + 100, 50}}, 1, {{0, 0x1000, 150}, {150, U, 50}, {200, E, 0}}},
        {"insert fills a gap with an unmapped run", ntfs_rl_insert_dry,
         {{0, 0x1000, 10}, {10, U, 90}, {100, E, 0}}, {{20, 0x2000, 30}}, 1,
         {{0, 0x1000, 10}, {10, U, 10}, {20, 0x2000, 30}, {50, U, 50}, {100, E, 0}}},
        {"replace an unmapped run and join the run before", ntfs_rl_replace_dry,
         {{0, 0x1000, 100}, {100, U, 100}, {200, E, 0}}, {{100, 0x1000 + 100, 100}}, 1,
         {{0, 0x1000, 200}, {200, E, 0}}},
        {"replace with two runs", ntfs_rl_replace_dry, {{0, 0x1000, 10}, {10, U, 20}, {30, 0x4000, 5}, {35, E, 0}},
         {{10, 0x2000, 10}, {20, -1, 10}}, 1,
         {{0, 0x1000, 10}, {10, 0x2000, 10}, {20, -1, 10}, {30, 0x4000, 5}, {35, E, 0}}},
        {"split an unmapped run", ntfs_rl_split_dry, {{0, U, 300}, {300, E, 0}}, {{100, 0x5000, 50}}, 0,
         {{0, U, 100}, {100, 0x5000, 50}, {150, U, 150}, {300, E, 0}}},
        {"split a mapped run keeps its clusters in step", ntfs_rl_split_dry, {{0, 0x100, 30}, {30, E, 0}},
         {{10, -1, 5}}, 0, {{0, 0x100, 10}, {10, -1, 5}, {15, 0x100 + 15, 15}, {30, E, 0}}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned array takes the place of the one passed in, which must not be used or freed
        // afterwards; only rl is released below.
        runlistx* rl = c.place(ToRunArray(c.dst), static_cast<int>(c.dst.size()), c.src.data(),
                               static_cast<int>(c.src.size()), c.loc);
        ASSERT_NE(rl, nullptr);
        EXPECT_EQ(RunTableText(FromRunArray(rl)), RunTableText(c.expected));
        EXPECT_EQ(TakeLog(), "");
        ntfs_free_dry(rl);
    }
}

TEST(NtfsDryRunlistPlacement, RefusesMissingRunlistsAndPositionsOutside) {
    TakeLog();  // what earlier tests left
    const struct {
        const char* name;
        Placement place;
        int lastLoc;  // from the end: 1 the terminator, 2 the last run
    } placements[] = {{"ntfs_rl_append", ntfs_rl_append_dry, 1},
                      {"ntfs_rl_insert", ntfs_rl_insert_dry, 1},
                      {"ntfs_rl_replace", ntfs_rl_replace_dry, 1},
                      {"ntfs_rl_split", ntfs_rl_split_dry, 2}};
    // Two entries, so the valid indices are 0 for the run and 1 for the terminator. The calls
    // below pass this count of 2.
    const NamedRuns dst{{0, U, 100}, {100, E, 0}};
    const NamedRuns src{{10, 0x10, 5}};
    for (const auto& p : placements) {
        SCOPED_TRACE(p.name);
        const std::string nullMessage = std::string("Eeek. ") + p.name + "() invoked with NULL pointer!\n";
        runlistx* rl = ToRunArray(dst);
        // Cleared before the call, so that the code found afterwards was set by this refusal and
        // not by an earlier one.
        ntfs_error_code = 0;
        EXPECT_EQ(p.place(nullptr, 2, src.data(), 1, 0), nullptr);
        EXPECT_EQ(ntfs_error_code, NTFS_EINVAL);
        // The message has its own line feed and the log ends each entry with CR LF, hence both at
        // the end.
        EXPECT_EQ(TakeLog(), nullMessage + "\r\n");
        EXPECT_EQ(p.place(rl, 2, nullptr, 1, 0), nullptr);
        EXPECT_EQ(TakeLog(), nullMessage + "\r\n");
        // The nearest positions beyond either end. With lastLoc 1 the upper one is 2 - 1 + 1 = 2,
        // just past the terminator. For split it is 2 - 2 + 1 = 1, the terminator itself, which
        // has no clusters to divide.
        const int outside[] = {-1, 2 - p.lastLoc + 1};
        for (int loc : outside) {
            ntfs_error_code = 0;
            EXPECT_EQ(p.place(rl, 2, src.data(), 1, loc), nullptr) << loc;
            EXPECT_EQ(ntfs_error_code, NTFS_EINVAL);
            EXPECT_NE(TakeLog().find(std::string(p.name) + "(): position " + std::to_string(loc)), std::string::npos);
        }
        // Position 0 is valid for all four entries, so only the source count of 0 can cause this
        // refusal.
        EXPECT_EQ(p.place(rl, 2, src.data(), 0, 0), nullptr);  // no source runs
        EXPECT_NE(TakeLog().find(p.name), std::string::npos);
        EXPECT_EQ(RunTableText(FromRunArray(rl)), RunTableText(dst));  // the destination stays with its holder as it was
        // One array served all the refused calls: a refusal neither frees nor replaces it, so it
        // is released once, here.
        ntfs_free_dry(rl);
    }
}

// ---- Runlist merge -----------------------------------------------------------------------------------
// A decoded fragment merged into the runlist held for its attribute: it takes the place of the VCNs not
// loaded yet, joins a run whose clusters it continues, and carries a known end over.
TEST(NtfsDryRunlistMerge, FragmentsFillTheUnloadedPartsAndCarryTheEnd) {
    TakeLog();  // what earlier tests left
    // A fragment's table starts at VCN 0, with an unmapped run up to its first cluster. In the
    // last case the destination ends at 150 and the source knows the end is 200, so an unmapped
    // run of 50 is added before the terminator. The marker message appears only where an unmapped
    // terminator at the same VCN is replaced.
    const struct {
        const char* what;
        NamedRuns dst, src, expected;
        std::string log;
    } cases[] = {
        {"an extent's runs replace the part not loaded and join the run before",
         {{0, 0x1000, 100}, {100, U, 100}, {200, E, 0}}, {{0, U, 100}, {100, 0x1000 + 100, 100}, {200, U, 0}},
         {{0, 0x1000, 200}, {200, E, 0}}, ""},
        {"a fragment in the middle of the part not loaded", {{0, 0x1000, 10}, {10, U, 90}, {100, E, 0}},
         {{0, U, 20}, {20, 0x2000, 30}, {50, U, 0}},
         {{0, 0x1000, 10}, {10, U, 10}, {20, 0x2000, 30}, {50, U, 50}, {100, E, 0}}, ""},
        {"the base extent after a later one: its known end replaces the unmapped one",
         {{0, U, 100}, {100, 0x2000, 100}, {200, U, 0}}, {{0, 0x1000, 100}, {100, U, 100}, {200, E, 0}},
         {{0, 0x1000, 100}, {100, 0x2000, 100}, {200, E, 0}}, "Old marker = -2, replacing with LCN_ENOENTx.\n\r\n"},
        {"a known end past what is loaded: an unmapped run reaches it",
         {{0, U, 100}, {100, 0x2000, 50}, {150, U, 0}}, {{0, 0x1000, 100}, {100, U, 100}, {200, E, 0}},
         {{0, 0x1000, 100}, {100, 0x2000, 50}, {150, U, 50}, {200, E, 0}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful merge takes over both arrays, so the result is the only one left to free.
        runlistx* merged = ntfs_runlists_merge_dry(ToRunArray(c.dst), ToRunArray(c.src));
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(RunTableText(FromRunArray(merged)), RunTableText(c.expected));
        EXPECT_EQ(TakeLog(), c.log);
        ntfs_free_dry(merged);
    }
    // Without a destination the fragment is the runlist, from VCN 0 on; without a source nothing changes.
    runlistx* alone = ntfs_runlists_merge_dry(nullptr, ToRunArray({{100, 0x5000, 10}, {110, U, 0}}));
    // The fragment began at VCN 100, so a run {0, U, 100} had to be put in front; the terminator
    // keeps its VCN 110 and stays unmapped.
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(RunTableText(FromRunArray(alone)), RunTableText({{0, U, 100}, {100, 0x5000, 10}, {110, U, 0}}));
    // The very same pointer comes back, so there is still just one array to free.
    EXPECT_EQ(ntfs_runlists_merge_dry(alone, nullptr), alone);
    ntfs_free_dry(alone);
}

// A fragment whose runs would lie over clusters the runlist already maps, wherever it starts, would
// drop those clusters from the attribute; one with nothing mapped has nothing to give. Both runlists
// stay with their holders as they were.
TEST(NtfsDryRunlistMerge, RefusesOverlapsAndUnmappedFragments) {
    TakeLog();
    const NamedRuns mapped{{0, 0x1000, 100}, {100, E, 0}};
    const std::string overlap = "Run lists overlap. Cannot merge!\n\r\n";
    // Overlap and an empty fragment are told apart by their error codes. A hole counts as content
    // here: laid over VCNs 0 to 99 it is refused like real clusters, since it would replace their
    // mapping.
    const struct {
        const char* what;
        NamedRuns src;
        int32_t error;
        std::string log;
    } cases[] = {
        {"the same first VCN, clusters on both sides", {{0, 0x2000, 50}, {50, E, 0}}, NTFS_ERANGE, overlap},
        {"a fragment inside mapped clusters", {{0, U, 50}, {50, 0x3000, 10}, {60, U, 0}}, NTFS_ERANGE, overlap},
        {"a hole laid over mapped clusters", {{0, -1, 100}, {100, E, 0}}, NTFS_ERANGE, overlap},
        {"nothing mapped", {{0, U, 100}, {100, U, 0}}, NTFS_EINVAL,
         "Eeek! ntfs_runlists_merge() received entirely unmapped source runlistx.\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runlistx* dst = ToRunArray(mapped);
        // New arrays for each case, and both are freed at its end: unlike a successful merge, a
        // refused one leaves them with the caller.
        runlistx* src = ToRunArray(c.src);
        ntfs_error_code = 0;
        EXPECT_EQ(ntfs_runlists_merge_dry(dst, src), nullptr);
        EXPECT_EQ(ntfs_error_code, c.error);
        EXPECT_EQ(TakeLog(), c.log);
        EXPECT_EQ(RunTableText(FromRunArray(dst)), RunTableText(mapped));
        EXPECT_EQ(RunTableText(FromRunArray(src)), RunTableText(c.src));
        ntfs_free_dry(dst);
        ntfs_free_dry(src);
    }
}

// ---- Cluster-bitmap bits -------------------------------------------------------------------------------
TEST(NtfsDryBits, TestAndSetChangesOnlyADifferingBitAndToggleInverts) {
    // Bits count from the lowest of each byte, so 0x05 has bits 0 and 2 set. The cases share these
    // bytes and build on one another; their order matters.
    uint8_t bytes[2] = {0x05, 0x00};
    // The result is the bit's former value, or -1 when the bit is negative or the value is neither
    // 0 nor 1, and then the byte stays as it was. Setting bit 1 turns 0x05 into 0x07 and returns
    // 0; setting it again returns 1.
    const struct {
        int64_t bit;
        int value;
        int result;
        uint8_t after;  // byte 0
    } cases[] = {
        {1, 1, 0, 0x07},  {1, 1, 1, 0x07},  {0, 0, 1, 0x06},          {0, 0, 0, 0x06},
        {2, 2, -1, 0x06}, {2, -1, -1, 0x06}, {-1, 1, -1, 0x06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + " <- " + std::to_string(c.value));
        EXPECT_EQ(ntfs_test_and_set_bit_dry(bytes, c.bit, c.value), c.result);
        EXPECT_EQ(bytes[0], c.after);
    }
    EXPECT_EQ(ntfs_test_and_set_bit_dry(nullptr, 0, 1), -1);
    // Bit 9 is bit 1 of byte 1, which gives 0x02 there.
    EXPECT_EQ(ntfs_test_and_set_bit_dry(bytes, 9, 1), 0);
    EXPECT_EQ(bytes[1], 0x02);

    // 0x06 with bit 3 (0x08) inverted is 0x0E; the second toggle brings back 0x06, and toggling
    // bit 9 clears what was set in byte 1 above.
    ntfs_bit_toggle_dry(bytes, 3);
    EXPECT_EQ(bytes[0], 0x0E);
    ntfs_bit_toggle_dry(bytes, 3);
    ntfs_bit_toggle_dry(bytes, 9);
    EXPECT_EQ(bytes[0], 0x06);
    EXPECT_EQ(bytes[1], 0x00);
    ntfs_bit_toggle_dry(nullptr, 3);  // nothing to invert
    ntfs_bit_toggle_dry(bytes, -1);
    EXPECT_EQ(bytes[0], 0x06);
}

// ---- Format geometry and helpers ------------------------------------------------------------------
TEST(NtfsDryFormatGeometry, RefusesWhatABootSectorCannotHold) {
    TakeLog();  // what earlier tests left
    // The boot sector keeps heads and sectors per track in 16-bit fields, so 65535 is the last
    // value that passes and 65536 the first refused, each tried on its own.
    const struct {
        uint32_t heads, sectorsPerTrack;
        int result;
        const char* message;
    } cases[] = {
        {255, 63, 1, ""},
        {65535, 65535, 1, ""},
        {65536, 63, 0,
         "Invalid number of heads.  Maximum is 65535.\n please click MENU 'Partition - Check file system' to fix "
         "the problem and try again."},
        {255, 65536, 0,
         "Invalid number of sectors per track.  Maximum is 65535.\n please click MENU 'Partition - Check file "
         "system' to fix the problem and try again."},
    };
    // The geometry table is global and is put back after the loop. The loop uses EXPECT only: a
    // failing ASSERT would leave the test early and let the changed entry reach later tests.
    const DiskGeometryEntry saved = g_DiskGeometry[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.heads) + " heads, " + std::to_string(c.sectorsPerTrack) + " sectors");
        // Heads and sectors per track are not arguments of CheckGeometry; the case's values get to
        // it through this table entry.
        g_DiskGeometry[0] = DiskGeometryEntry{0, c.heads, c.sectorsPerTrack, 512, 1 << 20};
        CNtfsToolDry tool;
        NtfsVolumeRecord vol{};
        EXPECT_EQ(tool.CheckGeometry(&vol, 0, 2048, 512, 1 << 16), c.result);
        const std::string log = TakeLog();
        EXPECT_EQ(log, c.result ? "" : std::string(c.message) + "\r\n");
    }
    g_DiskGeometry[0] = saved;
}

TEST(NtfsDryFormatHelpers, GuidsZeroedBlocksAndNames) {
    for (int i = 0; i < 64; ++i) {
        uint8_t guid[16] = {};
        CNtfsToolDry::GenerateGuid(guid);
        // The marks of a random (version 4) GUID in its Windows byte layout: the version is the
        // high half of byte 7, and the two top bits of byte 8 are 10. Repeated, because random
        // bytes could match once by chance.
        EXPECT_EQ(guid[7] >> 4, 4);
        EXPECT_EQ(guid[8] >> 6, 2);
    }
    std::srand(7);
    uint8_t first[16], again[16];
    CNtfsToolDry::GenerateGuid(first);
    std::srand(7);
    std::vector<uint8_t> expected;
    // Rebuilt from the same seed. The masks keep the random low bits: 0xAB in byte 7 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF. An extra or reordered rand() call would shift the bytes and
    // fail the comparison.
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(std::rand() & 0xFF));
    expected[7] = static_cast<uint8_t>((expected[7] & 0x0F) | 0x40);
    expected[8] = static_cast<uint8_t>((expected[8] & 0x3F) | 0x80);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 16), expected);  // one rand() per byte, in order
    std::srand(7);
    CNtfsToolDry::GenerateGuid(again);
    EXPECT_EQ(std::memcmp(first, again, 16), 0);
    CNtfsToolDry::GenerateGuid(nullptr);

    auto* block = static_cast<uint8_t*>(CNtfsToolDry::AllocZeroed(5000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 5000), std::vector<uint8_t>(5000, 0));
    ntfs_free_dry(block);
    // A size of zero or less yields null rather than a block, so there is nothing to free.
    EXPECT_EQ(CNtfsToolDry::AllocZeroed(0), nullptr);
    EXPECT_EQ(CNtfsToolDry::AllocZeroed(-1), nullptr);

    // A converted name is released (the leak checker sees one that is not); the shared empty name
    // and an empty converted name are kept by their owners.
    int length = 0;
    uint16_t* name = ntfs_str_to_ucs_dry("$Bad", &length);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(length, 4);
    CNtfsToolDry::FreeUnicodeName(name, length);
    // A null text gives length 0 and the shared NTFS_EMPTY_NAME, not a block of its own.
    // FreeUnicodeName therefore has to go by the length as well as the pointer.
    uint16_t* empty = ntfs_str_to_ucs_dry(nullptr, &length);
    EXPECT_EQ(length, 0);
    CNtfsToolDry::FreeUnicodeName(empty, length);
    EXPECT_EQ(empty, NTFS_EMPTY_NAME);
    EXPECT_EQ(NTFS_EMPTY_NAME[0], 0);
    // An array on the stack: an attempt to free it would corrupt the heap, so this shows that
    // length 0 releases nothing.
    uint16_t own[1] = {0};
    CNtfsToolDry::FreeUnicodeName(own, 0);
    CNtfsToolDry::FreeUnicodeName(nullptr, 3);
}

// ---- The browser's work stack ---------------------------------------------------------------------------
TEST(NtfsDryEntryStack, PushesAndPopsAboveTheBottomCell) {
    // The bottom cell is a local and holds no entry. Pushing moves top to a new cell above it, and
    // popping moves top back until it is the bottom again.
    NtfsEntryStackCellDry bottom;
    NtfsEntryStackCellDry* top = &bottom;
    NtfsDirEntryDry a, b, untouched;
    EXPECT_EQ(CNtfsToolDry::PushEntry(top, &a), 2);
    EXPECT_EQ(CNtfsToolDry::PushEntry(top, nullptr), 2);  // a null entry is pushed like any other
    EXPECT_EQ(CNtfsToolDry::PushEntry(top, &b), 2);
    EXPECT_EQ(top->below->above, top);

    NtfsDirEntryDry* popped = nullptr;
    const NtfsDirEntryDry* expected[] = {&b, nullptr, &a};
    for (const NtfsDirEntryDry* e : expected) {
        // Reset to an entry that was never pushed, so that a pop that fails to write its result is
        // noticed, also where the expected entry is null.
        popped = &untouched;
        EXPECT_EQ(CNtfsToolDry::PopEntry(top, popped), 2);
        EXPECT_EQ(popped, e);
        EXPECT_EQ(top->above, nullptr);
    }
    EXPECT_EQ(top, &bottom);
    popped = &b;
    // The result is 2 here as well, so it does not tell an empty stack from a real pop; a caller
    // has to look at top.
    EXPECT_EQ(CNtfsToolDry::PopEntry(top, popped), 2);  // empty: nothing changes
    EXPECT_EQ(popped, &b);
    EXPECT_EQ(top, &bottom);
}

// ---- FAT sizing entries -----------------------------------------------------------------------------
TEST(FatDryNamedEntries, ConstraintAnywhereAndSmallRegionChanges) {
    FatDevice device{};
    device.bytesPerSector = 512;
    device.length = 100000;
    // The widest constraint the device allows: start and end may lie anywhere in its 100000
    // sectors, and a grain of 1 asks for no alignment.
    FatConstraintDry* any = fat_constraint_any_dry(&device);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->startRange->start, 0);
    EXPECT_EQ(any->startRange->length, 100000);
    EXPECT_EQ(any->endRange->length, 100000);
    EXPECT_EQ(any->minSize, 1);
    EXPECT_EQ(any->maxSize, 100000);
    EXPECT_EQ(any->startAlign->grain, 1);
    fat_constraint_destroy_dry(any);
    EXPECT_EQ(fat_constraint_any_dry(nullptr), nullptr);

    // Ends are inclusive, and the shifts of start and end are added up. In the last row 10,000 +
    // 15,000 = 25,000, while the lengths are 400,000 and 405,000, so a tenth of the smaller is
    // 40,000 and the change is small.
    const struct {
        int64_t oldStart, oldEnd, newStart, newEnd;
        int small;
    } changes[] = {
        {0, 999999, 0, 999999, 1},          // unchanged
        {0, 999999, 20480, 999999, 1},      // exactly 20,480 sectors
        {0, 999999, 20481, 999999, 1},      // more, but within a tenth of both lengths
        {0, 999999, 0, 1099999, 1},         // a tenth of the old length exactly
        {0, 99999, 0, 130000, 0},           // more than a tenth of both
        {0, 999999, 0, 1120000, 0},         // more than a tenth of the old length
        {1000000, 1999999, 0, 999999, 0},   // moved far
        {0, 399999, 10000, 399999 + 15000, 1},  // 25,000 sectors, under a tenth of both
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(std::to_string(c.newStart) + ".." + std::to_string(c.newEnd));
        EXPECT_EQ(fat_region_change_is_small_dry(c.oldStart, c.oldEnd, c.newStart, c.newEnd), c.small);
    }
}

TEST(FatDryNamedEntries, ClusterCountOrderSteersTheSearch) {
    for (FatType type : {FAT_TYPE_FAT16, FAT_TYPE_FAT32}) {
        SCOPED_TRACE(type);
        const int64_t size = type == FAT_TYPE_FAT16 ? 400000 : 2000000;
        int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
        // Lays out a file system of this size to get a matching cluster size and count; the checks
        // below vary one of them at a time.
        ASSERT_EQ(fat_choose_cluster_size(size, 0, type, type == FAT_TYPE_FAT16 ? 16 : 0, &clusterSectors,
                                          &clusterCount, &fatSectors, 512),
                  1);
        // Both entries must answer alike for both types. 0 means the size gives the wanted layout,
        // -1 that it is too small (one cluster more is wanted), and 1 that it is too large. A size
        // without any layout also counts as too small, which sends the search upwards.
        for (auto order : {fat_cluster_count_order_dry, fat16_cluster_count_order_dry}) {
            EXPECT_EQ(order(size, type, clusterSectors, clusterCount), 0);
            EXPECT_EQ(order(size, type, clusterSectors, clusterCount + 1), -1);
            EXPECT_EQ(order(size, type, clusterSectors, clusterCount - 1), 1);
            EXPECT_EQ(order(size, type, clusterSectors * 2, clusterCount), -1);  // a smaller cluster size
            EXPECT_EQ(order(100, type, clusterSectors, clusterCount), -1);        // no layout at all
        }
        // Starts from twice the size, so the search has to come down. The size found is checked by
        // its order and not against the original, because sizes that differ by a few sectors can
        // hold the same number of clusters.
        const int64_t found = fat_cluster_count_search_dry(size * 2, type, clusterSectors, clusterCount);
        EXPECT_EQ(fat_cluster_count_order_dry(found, type, clusterSectors, clusterCount), 0);
    }
}

}  // namespace
