// FAT scans on byte-built volumes: chains end at loops, reserved and out-of-range clusters and end
// marks, and long chains stay fast; long names are paired with their short entry only when they
// belong to it and entries are classified by their directory bit; a cluster larger than the read
// buffer is read whole; the Fast Scan's folder loading and the found-partition tree pass over
// loops, mark folders without "." and "..", and apply the filter below the root only; a ticked
// load shows a folder named many times within a bound; the found-partition tree reads chains that
// run into one another once and costs about one read of the volume's entries, with progress below
// the end until the build ends; a chain that visits the regions of a large FAT in turn costs about
// one read of the FAT, and so does the writing and the preview of a file whose chain does; a
// writer run reads the FAT stretch its files share once, and a bad sector of the FAT loses only
// the links it holds; a file's links lost in the first FAT come from the second, and a link lost in
// both is a guess that ends where another live file begins and leaves the file incomplete, in the
// writer and the preview alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/ByteOrder.h"
#include "recovery/fat/FatFileData.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "base/ProcessServices.h"
#include "recovery/Preview.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/fat/byte_volume.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
namespace fatbytevolumetest {

using bytevolume::ByteVolume;
using bytevolume::ExpectFullScanTree;
using bytevolume::FastScanByteVolume32;
using bytevolume::FullScanItem;
using bytevolume::FullScanTreeByPath;
using bytevolume::kDevice;
using bytevolume::LayOutLiveFiles;
using bytevolume::LiveFile;
using bytevolume::LiveFileReads;
using bytevolume::LiveFileTree;
using bytevolume::ExpectWriterSaid;
using bytevolume::WriterSaid;
using bytevolume::LongEntries;
using bytevolume::Put16;
using bytevolume::Put32;
using bytevolume::PutDots;
using bytevolume::ShortEntry;

namespace {

std::vector<uint64_t> Chain(const ByteVolume& v, uint64_t first, bool timed = false) {
    ClusterLink head;
    const FatBootFields boot = v.Boot();
    int result;
    if (v.fat16) result = (timed ? Fat16BuildClusterChainTimed : Fat16BuildClusterChain)(&head, first, kDevice, 0, boot);
    else result = (timed ? Fat32BuildClusterChainTimed : Fat32BuildClusterChain)(&head, first, kDevice, 0, boot);
    EXPECT_EQ(result, 2);
    std::vector<uint64_t> clusters;
    for (const ClusterLink* link = head.next; link; link = link->next) {
        EXPECT_EQ(link->previous->next, link);
        clusters.push_back(link->cluster);
    }
    FreeCellsBehind(&head);
    return clusters;
}

struct ChainCase {
    const char* title;
    bool fat16;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // FAT entries: cluster -> next
    uint32_t first;
    std::vector<uint64_t> expected;
};

class FatChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FatChains, EndWhereTheyShould) {
    const ChainCase& c = GetParam();
    ByteVolume v;
    v.fat16 = c.fat16;
    if (c.fat16) {
        v.sectorsPerFat = 256;  // 65,536 entries
        v.rootEntries = 512;
        v.clusters = 65000;
    }
    v.Build();
    for (const auto& [cluster, next] : c.links) v.SetFat(cluster, next);
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    EXPECT_EQ(Chain(v, c.first), c.expected);
    EXPECT_EQ(Chain(v, c.first, true), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatChains,
    ::testing::Values(
        ChainCase{"fat32_self_loop", false, {{10, 10}}, 10, {10}},
        ChainCase{"fat32_loop_to_earlier", false, {{20, 21}, {21, 22}, {22, 20}}, 20, {20, 21, 22}},
        ChainCase{"fat32_cluster_1", false, {{30, 31}, {31, 1}}, 30, {30, 31}},
        ChainCase{"fat32_past_the_table", false, {{40, 41}, {41, 200000}}, 40, {40, 41}},
        ChainCase{"fat32_past_the_data_area", false, {{42, 125000}}, 42, {42}},
        // The reserved top four bits are no part of a link, nor of an end mark.
        ChainCase{"fat32_top_bits_set", false, {{43, 0x10000044}, {68, 0xF0FFFFFF}}, 43, {43, 68}},
        ChainCase{"fat32_end_mark", false, {{50, 51}, {51, 0x0FFFFFF8}}, 50, {50, 51}},
        ChainCase{"fat32_bad_cluster_mark", false, {{52, 0x0FFFFFF7}}, 52, {52}},
        ChainCase{"fat32_free_entry", false, {{60, 0}}, 60, {60}},
        ChainCase{"fat32_first_cluster_0", false, {}, 0, {0}},
        ChainCase{"fat32_first_cluster_past_table", false, {}, 500000, {500000}},
        ChainCase{"fat32_across_windows", false, {{1000, 110000}, {110000, 300}, {300, 0x0FFFFFFF}}, 1000,
                  {1000, 110000, 300}},
        ChainCase{"fat16_self_loop", true, {{10, 10}}, 10, {10}},
        ChainCase{"fat16_loop_to_earlier", true, {{20, 21}, {21, 20}}, 20, {20, 21}},
        ChainCase{"fat16_cluster_1", true, {{30, 1}}, 30, {30}},
        ChainCase{"fat16_past_the_data_area", true, {{40, 65010}}, 40, {40}},
        ChainCase{"fat16_end_mark", true, {{50, 51}, {51, 0xFFF8}}, 50, {50, 51}},
        ChainCase{"fat16_across_windows", true, {{100, 60000}, {60000, 0xFFFF}}, 100, {100, 60000}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.title); });

TEST(FatChainsLong, HundredThousandClustersEndFast) {
    ByteVolume v;
    v.Build();
    // Two interleaved runs, so the walk keeps crossing between FAT regions.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < 50000; ++i) {
        order.push_back(3 + i);
        order.push_back(60003 + i);
    }
    for (size_t i = 0; i + 1 < order.size(); ++i) v.SetFat(order[i], order[i + 1]);
    v.SetFat(order.back(), order[0]);  // and a loop back to the start at the end
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    const auto started = std::chrono::steady_clock::now();
    const auto chain = Chain(v, order[0]);
    const auto timedChain = Chain(v, order[0], true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(chain.size(), 100000u);
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), order.begin()));
    EXPECT_EQ(timedChain.size(), 100000u);
    EXPECT_LT(seconds, 3.0);
}

std::vector<uint64_t> Walk(FatChainWalker& walker, uint64_t first) {
    ClusterLink head;
    EXPECT_EQ(walker.Walk(&head, first, 0), 2);
    std::vector<uint64_t> clusters;
    for (const ClusterLink* link = head.next; link; link = link->next) clusters.push_back(link->cluster);
    FreeCellsBehind(&head);
    return clusters;
}

// One walker serves every folder of a scan: the FAT stretches one chain loaded must give the next
// chain the same answer a fresh walk gives, and a stretch that came back short must not stay short;
// so too when the walker keeps one stretch whole and reads the others again in pages.
class FatChainWalkerTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FatChainWalkerTest, KeptWindowsAnswerLikeFreshWalksAndShortReadsAreRetried) {
    ByteVolume v;
    v.Build();
    const std::vector<std::vector<uint64_t>> chains = {
        {1000, 110000, 300}, {300}, {40000, 60000, 61000}, {20, 21, 22}, {110000, 300}, {61000}};
    v.SetFat(1000, 110000);
    v.SetFat(110000, 300);
    v.SetFat(300, v.EndMark());
    v.SetFat(40000, 60000);
    v.SetFat(60000, 61000);
    v.SetFat(61000, v.EndMark());
    v.SetFat(20, 21);
    v.SetFat(21, 22);
    v.SetFat(22, 20);
    TempDir dir;
    const std::string path = v.Write(dir);
    ScopedDisks disks(path);
    const FatGeometry g = Fat32Geometry(v.Boot(), 0);
    RawDeviceReader device;
    ASSERT_TRUE(device.Open(kDevice));
    {
        FatChainWalker walker(device, g, GetParam());
        for (int round = 0; round < 2; ++round)
            for (const auto& chain : chains) EXPECT_EQ(Walk(walker, chain[0]), chain) << "round " << round;
    }

    // The image loses its end while the device is open: the read stops inside the first FAT
    // stretch, past cluster 40000's entry but before 60000's.
    FatChainWalker walker(device, g, GetParam());
    std::vector<uint8_t> head(v.bytes.begin(), v.bytes.begin() + v.FatStart() + 50000 * 4);
    WriteWholeFile(path, head);
    EXPECT_EQ(Walk(walker, 40000), (std::vector<uint64_t>{40000, 60000}));
    EXPECT_EQ(Walk(walker, 40000), (std::vector<uint64_t>{40000, 60000}));  // read again, in pages
    WriteWholeFile(path, v.bytes);  // the rest can be read again
    EXPECT_EQ(Walk(walker, 40000), (std::vector<uint64_t>{40000, 60000, 61000}));
}

INSTANTIATE_TEST_SUITE_P(Bounds, FatChainWalkerTest, ::testing::Values(kFatKeptBytes, uint64_t{kFatWindowBytes}),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             return info.param == kFatKeptBytes ? std::string("fat_kept_whole")
                                                                 : std::string("one_stretch_kept");
                         });

// A file's runs follow its chain for no more links than the device holds clusters: a chain that
// loops under a size far beyond the volume ends there, incomplete, instead of listing the loop
// for every cluster the size claims.
TEST(FatFileRunsTest, ALoopingChainEndsAtTheClustersTheDeviceHolds) {
    ByteVolume v;
    v.Build();
    v.SetFat(10, 11);
    v.SetFat(11, 10);
    v.Grow(v.ClusterOffset(2 + 1000));  // the image ends after 1,000 of the 120,000 clusters claimed
    TempDir dir;
    const std::string path = dir / "short.img";
    WriteWholeFile(path, v.bytes);
    ScopedDisks disks(path);
    RawDeviceReader device;
    ASSERT_TRUE(device.Open(kDevice));
    FatGeometry g;
    ASSERT_TRUE(MakeFatGeometry(v.Boot(), false, 0, &g));
    bool complete = true;
    FatReader fat(device, g);
    const auto runs = FatFileRuns(fat, 10, 0xFFFFFFFF, false, &complete);
    EXPECT_FALSE(complete);
    uint64_t clusters = 0;
    for (const FatRun& run : runs) clusters += run.count;
    EXPECT_EQ(clusters, 1000u);
}

// A live file's links on a volume of two FATs: the first FAT's entry, or where it is free, cannot
// be read or can never be a link (1, the bad-cluster mark, a cluster past the volume) the second
// FAT's, read only then, but not into a cluster where a live file of the scan begins; where both
// are free, a lost link: the chain
// goes on in the next cluster and through the FAT from there, unless a live file or folder of the
// scan begins there (a deleted one does not stop it: its clusters are free to be taken), and a
// file with a guessed link is never complete. The file's chain is 400 to 403, then 900 and 901
// (six clusters); another file may begin at 404 (404 and 405).
TEST(FatFileRunsTest, LinksComeFromTheFatCopiesAndALostLinkIsAGuess) {
    enum Other { kNone, kLive, kDeleted };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> first, second;  // entries changed in each FAT
        bool firstUnreadable;  // the first FAT's sector of 400 to 403's entries cannot be read
        Other other;           // the file beginning at 404
        std::vector<FatRun> runs;
        bool complete;
        // Reads of the FATs; 0: not counted. A lookup reads its page; a link the second FAT gives
        // reads the first whole once (both its stretches here), to know which clusters it links.
        uint64_t loads;
    };
    ByteVolume probe;
    const uint32_t end = probe.EndMark();
    const std::vector<std::pair<uint32_t, uint32_t>> lost = {{400, 0}, {401, 0}, {402, 0}, {403, 0}};
    const std::vector<FatRun> chain = {{400, 4}, {900, 2}}, guessed = {{400, 6}}, cut = {{400, 4}};
    const Case cases[] = {
        {"both FATs link", {}, {}, false, kLive, chain, true, 1},
        {"the first FAT's entries free, the second links", lost, {}, false, kLive, chain, true, 4},
        {"the first FAT's sector unreadable, the second links", {}, {}, true, kLive, chain, true, 0},
        {"the first FAT's entry free, the second's an end mark", {{403, 0}}, {{403, end}}, false, kNone, cut, false,
         2},
        {"both free, no file begins after", {{403, 0}}, {{403, 0}}, false, kNone, guessed, false, 2},
        {"both free, then the FAT's own links", {{401, 0}}, {{401, 0}}, false, kLive, chain, false, 2},
        {"both free, a live file begins after", {{403, 0}}, {{403, 0}}, false, kLive, cut, false, 2},
        {"both free, a deleted file began after", {{403, 0}}, {{403, 0}}, false, kDeleted, guessed, false, 2},
        {"an end mark before the size", {{403, end}}, {{403, end}}, false, kNone, cut, false, 1},
        {"a link past the volume", {{403, 200000}}, {{403, 200000}}, false, kNone, cut, false, 2},
        {"the first FAT's entry past the volume, the second links", {{403, 200000}}, {}, false, kLive, chain, true, 4},
        {"the first FAT's entry the bad-cluster mark, the second links", {{403, 0x0FFFFFF7}}, {}, false, kLive, chain,
         true, 4},
        {"the first FAT's entry 1, the second links", {{403, 1}}, {}, false, kLive, chain, true, 4},
        {"the first FAT's entry free, the second's link where a live file begins", {{403, 0}}, {{403, 404}}, false,
         kLive, cut, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.fats = 2;
        v.Build();
        const std::vector<uint32_t> clusters = {400, 401, 402, 403, 900, 901};
        for (size_t k = 0; k < clusters.size(); ++k)
            v.SetFat(clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : end);
        if (c.other == kLive) {
            v.SetFat(404, 405);
            v.SetFat(405, end);
        }
        for (const auto& [cluster, entry] : c.first) v.SetFatIn(0, cluster, entry);
        for (const auto& [cluster, entry] : c.second) v.SetFatIn(1, cluster, entry);
        FatNode root, volume, file, other;
        volume.kind = kNodeFolder;
        root.firstChild = &volume;
        file.kind = other.kind = kNodeFile;
        file.firstCluster = 400;
        other.firstCluster = 404;
        other.deleted = c.other == kDeleted;
        volume.firstChild = &file;
        if (c.other != kNone) file.next = &other;
        TempDir dir;
        // Entries 400 to 403 lie in the fourth sector of the first FAT, which begins at sector 1.
        ScopedDisks disks(v.Write(dir) + (c.firstUnreadable ? "@shortread=4" : ""));
        RawDeviceReader device;
        ASSERT_TRUE(device.Open(kDevice));
        FatGeometry g;
        ASSERT_TRUE(MakeFatGeometry(v.Boot(), false, 0, &g));
        FatReader fat(device, g);
        FatFileStarts starts(&root, 2);
        bool complete = !c.complete;
        const std::vector<FatRun> runs = FatFileRuns(fat, 400, 6 * 512 - 100, false, &complete, &starts);
        std::vector<std::pair<uint64_t, uint64_t>> got, want;
        for (const FatRun& run : runs) got.emplace_back(run.cluster, run.count);
        for (const FatRun& run : c.runs) want.emplace_back(run.cluster, run.count);
        EXPECT_EQ(got, want);
        EXPECT_EQ(complete, c.complete);
        if (c.loads) { EXPECT_EQ(fat.loads(), c.loads); }
    }
}

// ---- Directory entries ----

struct EntryCase {
    const char* title;
    std::vector<std::vector<uint8_t>> entries;
    FatEntryKind kind;
    bool deleted;
    const char* name;
};

std::vector<std::vector<uint8_t>> Join(std::vector<std::vector<uint8_t>> a, const std::vector<uint8_t>& b) {
    a.push_back(b);
    return a;
}

class FatEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FatEntries, AreClassifiedAndNamed) {
    const EntryCase& c = GetParam();
    FatEntryReader reader;
    FatShortEntry entry;
    FatFeedResult result = FatFeedResult::kNothing;
    for (const auto& bytes : c.entries) result = reader.Feed(bytes.data(), &entry);
    ASSERT_EQ(result, FatFeedResult::kShortEntry);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.deleted, c.deleted);
    if (c.kind != FatEntryKind::kOther) { EXPECT_EQ(entry.name, c.name); }
}

const char kReport[] = "REPORT  DOC";
const char kReportDeleted[] = "\xE5" "EPORT  DOC";
const char kOther[] = "OTHER   TXT";

INSTANTIATE_TEST_SUITE_P(
    Cases, FatEntries,
    ::testing::Values(
        EntryCase{"live_long_name", Join(LongEntries("Quarterly report.doc", kReport, false), ShortEntry(kReport, 0x20, 5, 9)),
                  FatEntryKind::kFile, false, "Quarterly report.doc"},
        EntryCase{"deleted_long_name",
                  Join(LongEntries("Quarterly report.doc", kReport, true), ShortEntry(kReportDeleted, 0x20, 5, 9)),
                  FatEntryKind::kFile, true, "Quarterly report.doc"},
        EntryCase{"stale_long_name_of_another_entry",
                  Join(LongEntries("Quarterly report.doc", kReport, false), ShortEntry(kOther, 0x20, 5, 9)),
                  FatEntryKind::kFile, false, "OTHER.TXT"},
        EntryCase{"long_name_missing_its_first_part",
                  Join({LongEntries("A name long enough for two parts.txt", kReport, false)[1]},
                       ShortEntry(kReport, 0x20, 5, 9)),
                  FatEntryKind::kFile, false, "REPORT.DOC"},
        EntryCase{"deleted_short_name_only", {ShortEntry(kReportDeleted, 0x20, 5, 9)}, FatEntryKind::kFile, true,
                  "_EPORT.DOC"},
        EntryCase{"deleted_read_only_archive_file", {ShortEntry(kReportDeleted, 0x21, 5, 9)}, FatEntryKind::kFile, true,
                  "_EPORT.DOC"},
        EntryCase{"hidden_archive_is_a_file", {ShortEntry(kReportDeleted, 0x22, 5, 9)}, FatEntryKind::kFile, true,
                  "_EPORT.DOC"},
        EntryCase{"hidden_folder", {ShortEntry("PHOTOS     ", 0x12, 5, 0)}, FatEntryKind::kFolder, false, "PHOTOS"},
        EntryCase{"folder_without_dot", {ShortEntry("NOTE       ", 0x10, 5, 0)}, FatEntryKind::kFolder, false, "NOTE"},
        EntryCase{"file_without_extension", {ShortEntry("NOTE       ", 0x20, 5, 0)}, FatEntryKind::kFile, false, "NOTE"},
        EntryCase{"volume_label", {ShortEntry("KVFAT32    ", 0x08, 0, 0)}, FatEntryKind::kOther, false, ""},
        EntryCase{"volume_label_archive", {ShortEntry("KVFAT32    ", 0x28, 0, 0)}, FatEntryKind::kOther, false, ""}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.title); });

TEST(FatEntriesSize, LargeSizesStayUnsigned) {
    FatEntryReader reader;
    FatShortEntry entry;
    ASSERT_EQ(reader.Feed(ShortEntry(kReportDeleted, 0x20, 5, 3000000000u).data(), &entry), FatFeedResult::kShortEntry);
    EXPECT_EQ(entry.size, 3000000000u);
    EXPECT_EQ(entry.modified.year, 2024);
    EXPECT_EQ(entry.modified.month, 3);
}

// ---- Whole volumes: clusters larger than the buffer, the Fast Scan's loop guard ----

TEST(FatFastScan, ClusterLargerThanTheBufferIsReadWhole) {
    ByteVolume v;
    v.bps = 4096;
    v.spc = 128;  // 524,288-byte clusters
    v.sectorsPerFat = 1;
    v.clusters = 100;
    v.Build();
    v.SetFat(3, v.EndMark());
    v.PutEntry(2, 0, ShortEntry("\xE5" "IRST   BIN", 0x20, 3, 100));
    for (uint64_t at = 32; at < 450000 / 32 * 32; at += 32) v.PutEntry(2, at, ShortEntry("LIVE    BIN", 0x20, 3, 1));
    v.PutEntry(2, 450000 / 32 * 32, ShortEntry("\xE5" "AST    BIN", 0x20, 3, 200));
    TempDir dir;
    ScopedDisks disks(v.Write(dir) + "@4096");
    CRecoveryEngine engine;
    ASSERT_NO_FATAL_FAILURE(FastScanByteVolume32(engine));
    std::vector<std::string> names;
    for (const FatNode* n = engine.m_pFatRoot->firstChild->firstChild; n; n = n->next) names.push_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"_IRST.BIN", "_AST.BIN"}));
}

TEST(FatFastScan, LoopingAndRepeatedFoldersAndBadBootSectors) {
    ByteVolume v;
    v.clusters = 1000;
    v.Build();
    // Root (2): folder A (3) and B (4), a second "A" (5); A holds a folder pointing back at A and one at
    // the root.
    for (uint32_t c : {3u, 4u, 5u}) v.SetFat(c, v.EndMark());
    v.PutEntry(2, 0, ShortEntry("A          ", 0x10, 3, 0));
    v.PutEntry(2, 32, ShortEntry("B          ", 0x10, 4, 0));
    v.PutEntry(2, 64, ShortEntry("A          ", 0x10, 5, 0));
    PutDots(v, 3, 0);
    PutDots(v, 4, 0);
    PutDots(v, 5, 0);
    v.PutEntry(3, 64, ShortEntry("SELF       ", 0x10, 3, 0));
    v.PutEntry(3, 96, ShortEntry("ROOT       ", 0x10, 2, 0));
    v.PutEntry(3, 128, ShortEntry("\xE5" "ONE    TXT", 0x20, 9, 10));
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    CRecoveryEngine engine;
    ASSERT_NO_FATAL_FAILURE(FastScanByteVolume32(engine));
    FatNode* a = engine.m_pFatRoot->firstChild->firstChild;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->next, nullptr);
    ASSERT_NE(a->next->next, nullptr);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->next->name, "B");
    EXPECT_EQ(a->next->next->name, "$Dir0");
    ASSERT_EQ(engine.LoadFastFatChildren(a, 1), 2);
    ASSERT_NE(a->firstChild, nullptr);
    EXPECT_EQ(a->firstChild->name, "_ONE.TXT");
    EXPECT_EQ(a->firstChild->next, nullptr);
    EXPECT_EQ(a->firstChild->checkState, 1);

    // Boot sectors that give no usable geometry are refused.
    for (auto breakIt : {+[](ByteVolume& b) { b.bytes[13] = 0; }, +[](ByteVolume& b) { Put16(b.bytes, 11, 520); },
                         +[](ByteVolume& b) { Put32(b.bytes, 36, 0); }}) {
        ByteVolume bad = v;
        breakIt(bad);
        TempDir badDir;
        ScopedDisks badDisks(bad.Write(badDir));
        engine.ClearBootFields();
        EXPECT_EQ(engine.ReadFat32BootSector(), -1);
    }
}

// A root of 400 entries all naming one folder of 400 deleted files, the volume ticked: the
// folders are read in one load, and their places past the first show the first place's entries
// only while the allowance lasts (four for each entry read at a first place, plus 10,000), not
// 400 × 400 files; the first place shows them all.
TEST(FatFastScan, TickedFolderNamedManyTimesStaysBounded) {
    constexpr uint32_t kEntries = 400;
    ByteVolume v;
    v.spc = 32;  // 16 KiB clusters: 400 entries and the dots fit in one
    v.clusters = 1000;
    v.Build();
    v.SetFat(3, v.EndMark());
    PutDots(v, 3, 0);
    char name[12];
    for (uint32_t i = 0; i < kEntries; ++i) {
        std::snprintf(name, sizeof name, "D%07u   ", i);
        v.PutEntry(2, 32 * i, ShortEntry(name, 0x10, 3, 0));
        std::snprintf(name, sizeof name, "\xE5" "F%06uJPG", i);
        v.PutEntry(3, 64 + 32 * i, ShortEntry(name, 0x20, 100 + i, 10));
    }
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    CRecoveryEngine engine;
    ASSERT_NO_FATAL_FAILURE(FastScanByteVolume32(engine));
    FatNode* volume = engine.m_pFatRoot->firstChild;
    WalkResultTree(volume, [](FatNode* node) {
        node->checkState = 1;
        return true;
    });
    uint64_t files = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    engine.LoadTickedFastFatFolders(volume, &files, &bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_GT(files, 2 * kEntries);  // further places are shown, up to the bound
    EXPECT_LE(files, 10000 + 5 * kEntries);
    EXPECT_EQ(bytes, 10 * files);
    size_t shown = 0;
    for (const FatNode* n = volume->firstChild->firstChild; n; n = n->next, ++shown) EXPECT_EQ(n->checkState, 1);
    EXPECT_EQ(shown, kEntries);
}

}  // namespace

// ---- The found-partition tree: every level, the filter below the root, loops and bad folders ----

namespace {

// The Full Scan of the volume as disk 0 (a range of 1,000 sectors), below the root jpg files only;
// it shows no message. A build that walks more entries than walkCeiling (when given) stops there.
void RunFullScanOfJpgFiles(const ByteVolume& v, CRecoveryEngine& engine, uint64_t walkCeiling = 0) {
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    ScopedMessageBoxes boxes;
    engine.Init();
    engine.SetSource(kDevice, "", 0, 1000);
    engine.SetFileSystemName(v.fat16 ? "FAT16" : "FAT32");
    ASSERT_EQ(v.fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector(), 0);
    ResetSearchFilter();
    std::memset(g_szSearchExt, 0, sizeof g_szSearchExt);
    std::strcpy(g_szSearchExt[0], "jpg");
    g_u64ScanTotal = 1000;
    g_bJobRunning = 1;
    engine.m_LostFatParams.walkCeiling = walkCeiling;
    if (v.fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    ResetSearchFilter();
    ResetSearchExtensions();
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_TRUE(boxes.calls().empty());
}

}  // namespace

TEST(FatFullScan, ReadsEveryLevelThroughTheFilterAndSkipsLoops) {
    ByteVolume v;
    v.clusters = 1000;
    v.Build();
    for (uint32_t c = 3; c <= 8; ++c) v.SetFat(c, v.EndMark());
    std::vector<std::vector<uint8_t>> root = {
        ShortEntry("ZERO    TXT", 0x20, 0, 0), ShortEntry("ROOT    TXT", 0x20, 20, 5),
        ShortEntry("A          ", 0x10, 3, 0), ShortEntry("\xE5" "OLD       ", 0x10, 4, 0),
        ShortEntry("BAD        ", 0x10, 5, 0), ShortEntry("SELF       ", 0x10, 2, 0)};
    for (size_t i = 0; i < root.size(); ++i) v.PutEntry(2, 32 * i, root[i]);
    PutDots(v, 3, 0);
    std::vector<std::vector<uint8_t>> a = {
        ShortEntry("EMPTY   TXT", 0x20, 0, 0), ShortEntry("PIC     JPG", 0x20, 21, 100),
        ShortEntry("DOC     TXT", 0x20, 22, 100), ShortEntry("BACK       ", 0x10, 2, 0),
        ShortEntry("UP         ", 0x10, 3, 0), ShortEntry("C          ", 0x10, 6, 0),
        ShortEntry("BAD2       ", 0x10, 7, 0),
        // Files that hold no data of their own: no cluster, their folder's, the root directory's.
        ShortEntry("NONE    JPG", 0x20, 0, 100), ShortEntry("OWN     JPG", 0x20, 3, 100),
        ShortEntry("TOP     JPG", 0x20, 2, 100)};
    for (size_t i = 0; i < a.size(); ++i) v.PutEntry(3, 64 + 32 * i, a[i]);
    PutDots(v, 4, 0);
    v.PutEntry(4, 64, ShortEntry("LIVE    JPG", 0x20, 23, 10));
    v.PutEntry(5, 0, ShortEntry("NOT A DIRENT", 0x20, 24, 10));
    PutDots(v, 6, 3);
    v.PutEntry(6, 64, ShortEntry("LOOP       ", 0x10, 3, 0));
    v.PutEntry(6, 96, ShortEntry("DEEP    JPG", 0x20, 25, 50));
    v.PutEntry(6, 128, ShortEntry("UPTO    JPG", 0x20, 3, 100));  // the folder above
    v.PutEntry(7, 0, ShortEntry("JUNK    BIN", 0x20, 26, 10));
    CRecoveryEngine engine;
    RunFullScanOfJpgFiles(v, engine);
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);
    EXPECT_EQ(engine.m_pFatRoot->firstChild->name, " (FAT32)");

    const std::map<std::string, FullScanItem> expected = {
        {"ZERO.TXT", {kNodeFile, 0, 0, 0}},         // a root file is kept whatever its size and type
        {"ROOT.TXT", {kNodeFile, 0, 0, 5}},
        {"A", {kNodeFolder, 0, 0, 0}},
        {"A/PIC.JPG", {kNodeFile, 0, 0, 100}},      // below the root only jpg passes; no empty file
        {"A/C", {kNodeFolder, 0, 0, 0}},
        {"A/C/DEEP.JPG", {kNodeFile, 0, 0, 50}},    // LOOP (back to A) is dropped
        {"A/BAD2", {kNodeFolder, 0, 1, 0}},         // no "." and "..": marked, not read
        {"_OLD", {kNodeFolder, 1, 0, 0}},
        {"_OLD/LIVE.JPG", {kNodeFile, 1, 0, 10}},   // deleted because its folder is
        {"BAD", {kNodeFolder, 0, 0, 0}},
    };
    ExpectFullScanTree(engine.m_pFatRoot->firstChild, expected);
}

// A folder named by several entries (a moved folder's deleted old entry, a cross-link) shows its
// content at each of them, each place judged by the folders above it: an entry naming one of those
// makes no node there and does elsewhere. Each file keeps its own deleted mark.
TEST(FatFullScan, AFolderNamedByTwoEntriesShowsItsContentUnderBoth) {
    ByteVolume v;
    v.clusters = 1000;
    v.Build();
    for (uint32_t c = 3; c <= 6; ++c) v.SetFat(c, v.EndMark());
    // Root: the deleted old entry of folder 4 first, then A (3), which names 4 and 6; 4 and 6 name
    // each other.
    v.PutEntry(2, 0, ShortEntry("\xE5" "OLD       ", 0x10, 4, 0));
    v.PutEntry(2, 32, ShortEntry("A          ", 0x10, 3, 0));
    PutDots(v, 3, 0);
    v.PutEntry(3, 64, ShortEntry("MOVED      ", 0x10, 4, 0));
    v.PutEntry(3, 96, ShortEntry("C          ", 0x10, 6, 0));
    PutDots(v, 4, 0);
    v.PutEntry(4, 64, ShortEntry("LIVE    JPG", 0x20, 23, 10));
    v.PutEntry(4, 96, ShortEntry("SIDE       ", 0x10, 6, 0));
    PutDots(v, 6, 0);
    v.PutEntry(6, 64, ShortEntry("DEEP    JPG", 0x20, 25, 50));
    v.PutEntry(6, 96, ShortEntry("AGAIN      ", 0x10, 4, 0));
    CRecoveryEngine engine;
    RunFullScanOfJpgFiles(v, engine);
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);

    const std::map<std::string, FullScanItem> expected = {
        {"_OLD", {kNodeFolder, 1, 0, 0}},
        {"_OLD/LIVE.JPG", {kNodeFile, 1, 0, 10}},
        {"_OLD/SIDE", {kNodeFolder, 1, 0, 0}},
        {"_OLD/SIDE/DEEP.JPG", {kNodeFile, 1, 0, 50}},  // AGAIN names _OLD's cluster
        {"A", {kNodeFolder, 0, 0, 0}},
        {"A/MOVED", {kNodeFolder, 0, 0, 0}},
        {"A/MOVED/LIVE.JPG", {kNodeFile, 0, 0, 10}},
        {"A/MOVED/SIDE", {kNodeFolder, 0, 0, 0}},
        {"A/MOVED/SIDE/DEEP.JPG", {kNodeFile, 0, 0, 50}},
        {"A/C", {kNodeFolder, 0, 0, 0}},
        {"A/C/DEEP.JPG", {kNodeFile, 0, 0, 50}},
        {"A/C/AGAIN", {kNodeFolder, 0, 0, 0}},
        {"A/C/AGAIN/LIVE.JPG", {kNodeFile, 0, 0, 10}},  // SIDE names C's cluster
    };
    ExpectFullScanTree(engine.m_pFatRoot->firstChild, expected);
}

// Folders crafted to name one another many times over would make a tree of billions of nodes
// (400 entries a level, four levels): the places past the first are cut at a bound, the scan ends
// quickly, and every folder still shows its content at its first place.
TEST(FatFullScan, FoldersNamingOneAnotherManyTimesStayBounded) {
    constexpr uint32_t kEntries = 400;
    ByteVolume v;
    v.spc = 32;  // 16 KiB clusters: 400 entries and the dots fit in one
    v.clusters = 1000;
    v.Build();
    // Root (2) names folder 3 400 times, 3 names 4, 4 names 5, 5 names 6, which holds one file.
    for (uint32_t c = 3; c <= 6; ++c) v.SetFat(c, v.EndMark());
    for (uint32_t c = 2; c <= 5; ++c) {
        if (c > 2) PutDots(v, c, 0);
        for (uint32_t i = 0; i < kEntries; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "D%07u   ", i);
            v.PutEntry(c, (c > 2 ? 64 : 0) + 32 * i, ShortEntry(name, 0x10, c + 1, 0));
        }
    }
    PutDots(v, 6, 0);
    v.PutEntry(6, 64, ShortEntry("LEAF    JPG", 0x20, 30, 10));
    CRecoveryEngine engine;
    const auto start = std::chrono::steady_clock::now();
    // 1,601 entries at first places; the further places walk at most 10,000 more plus four for each.
    constexpr uint64_t kBound = 20000;
    RunFullScanOfJpgFiles(v, engine, 5 * kBound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_LE(engine.m_LostFatParams.entriesWalked, kBound);
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);
    const FatNode* volume = engine.m_pFatRoot->firstChild;

    size_t nodes = 0;
    std::vector<const FatNode*> stack{volume->firstChild};
    while (!stack.empty()) {
        const FatNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        ++nodes;
        stack.push_back(node->next);
        stack.push_back(node->firstChild);
    }
    EXPECT_GT(nodes, 2000u);  // further places are shown, up to the bound
    EXPECT_LT(nodes, 50000u);
    const FatNode* leaf = volume->firstChild;
    for (int level = 0; level < 4 && leaf; ++level) leaf = leaf->firstChild;
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->name, "LEAF.JPG");
}

// A root of 5,000 folder entries all naming one folder of 5,000 files the filter refuses: no place
// makes a node, yet every place would walk the folder's entries. What the places read and walk,
// counted where they decode or walk an entry, is bounded by the volume's entries (10,000 here), not
// by the nodes made, so the build costs about one scan of them instead of places × entries
// (25,000,000); a build past the bound is stopped soon after it.
TEST(FatFullScan, PlacesOfAFolderWhoseEntriesTheFilterRefusesCostAboutOneScan) {
    constexpr uint32_t kPlaces = 5000, kFiles = 5000;
    ByteVolume v;
    v.spc = 128;  // 64 KiB clusters: the root and the folder take three each
    v.clusters = 1000;
    v.Build();
    for (uint32_t first : {2u, 20u}) {
        v.SetFat(first, first + 1);
        v.SetFat(first + 1, first + 2);
        v.SetFat(first + 2, v.EndMark());
    }
    char name[12];
    for (uint32_t i = 0; i < kPlaces; ++i) {
        std::snprintf(name, sizeof name, "D%07u   ", i);
        v.PutEntry(2, 32 * i, ShortEntry(name, 0x10, 20, 0));
    }
    PutDots(v, 20, 0);
    for (uint32_t i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "F%07uDAT", i);
        v.PutEntry(20, 64 + 32 * i, ShortEntry(name, 0x20, 500, 100));
    }
    CRecoveryEngine engine;
    const uint64_t bound = 10 * uint64_t{kPlaces + kFiles};
    RunFullScanOfJpgFiles(v, engine, 2 * bound);
    ASSERT_LE(engine.m_LostFatParams.entriesWalked, bound);
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);

    uint32_t places = 0;
    for (const FatNode* folder = engine.m_pFatRoot->firstChild->firstChild; folder; folder = folder->next) {
        EXPECT_EQ(folder->kind, kNodeFolder);
        EXPECT_EQ(folder->firstChild, nullptr) << folder->name;
        ++places;
    }
    EXPECT_EQ(places, kPlaces);
    EXPECT_GE(engine.m_LostFatParams.entriesWalked, uint64_t{kPlaces + kFiles});
}

namespace {

// Links `chain` in the FAT (its last cluster ends it) and writes the entries one after another
// through its clusters; an empty chain stands for the FAT16 root region.
void PutFolder(ByteVolume& v, const std::vector<uint32_t>& chain, const std::vector<std::vector<uint8_t>>& entries) {
    for (size_t i = 0; i < chain.size(); ++i) v.SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : v.EndMark());
    const size_t perCluster = size_t{v.spc} * v.bps / 32;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (chain.empty()) v.PutEntry(0, 32 * i, entries[i]);
        else v.PutEntry(chain.at(i / perCluster), 32 * (i % perCluster), entries[i]);
    }
}

std::vector<std::vector<uint8_t>> Dots(uint32_t cluster) {
    return {ShortEntry(".          ", 0x10, cluster, 0), ShortEntry("..         ", 0x10, 0, 0)};
}

std::vector<uint32_t> ClusterRun(uint32_t first, uint32_t count) {
    std::vector<uint32_t> clusters(count);
    for (uint32_t i = 0; i < count; ++i) clusters[i] = first + i;
    return clusters;
}

}  // namespace

// Folders with first clusters of their own, each holding "." and "..", whose chains all run into
// one tail of jpg files (cross-linked: each folder's last FAT entry leads to the tail). The tail is
// read once, under the first folder that reaches it, and the build walks about the volume's
// entries, not folders × tail (204,800 here); a build past the bound is stopped soon after it.
// FAT32 keeps the folders' entries in the root's chain, FAT16 in its fixed root region.
class FatFullScanSharedTail : public ::testing::TestWithParam<bool> {};

TEST_P(FatFullScanSharedTail, IsReadOnceUnderTheFirstFolderReachingIt) {
    constexpr uint32_t kFolders = 200, kTailClusters = 64, kPerCluster = 16;  // 512-byte clusters
    constexpr uint32_t kFirstFolder = 20, kTail = 1000;
    ByteVolume v;
    v.fat16 = GetParam();
    if (v.fat16) {
        v.sectorsPerFat = 256;
        v.rootEntries = 512;
        v.clusters = 65000;
    }
    v.Build();
    std::vector<std::vector<uint8_t>> root, tail;
    char name[12];
    for (uint32_t i = 0; i < kFolders; ++i) {
        std::snprintf(name, sizeof name, "D%07u   ", i);
        root.push_back(ShortEntry(name, 0x10, kFirstFolder + i, 0));
        PutFolder(v, {kFirstFolder + i}, Dots(kFirstFolder + i));
        v.SetFat(kFirstFolder + i, kTail);
    }
    PutFolder(v, v.fat16 ? std::vector<uint32_t>{} : ClusterRun(2, (kFolders + kPerCluster - 1) / kPerCluster), root);
    for (uint32_t i = 0; i < kTailClusters * kPerCluster; ++i) {
        std::snprintf(name, sizeof name, "T%07uJPG", i);
        tail.push_back(ShortEntry(name, 0x20, 30000, 10));
    }
    PutFolder(v, ClusterRun(kTail, kTailClusters), tail);

    CRecoveryEngine engine;
    const uint64_t entries = kFolders + kTailClusters * kPerCluster;
    RunFullScanOfJpgFiles(v, engine, 10 * entries);
    ASSERT_LE(engine.m_LostFatParams.entriesWalked, 2 * entries);
    const FatNode* volume = engine.m_pFatRoot->firstChild;
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->name, v.fat16 ? "(FAT16)" : " (FAT32)");
    uint32_t folders = 0;
    for (const FatNode* folder = volume->firstChild; folder; folder = folder->next, ++folders) {
        std::vector<std::string> names;
        for (const FatNode* file = folder->firstChild; file; file = file->next) names.push_back(file->name);
        if (folders > 0) {
            EXPECT_TRUE(names.empty()) << folder->name;
            continue;
        }
        EXPECT_EQ(folder->name, "D0000000");
        ASSERT_EQ(names.size(), kTailClusters * kPerCluster);
        EXPECT_EQ(names.front(), "T0000000.JPG");
        EXPECT_EQ(names.back(), "T0001023.JPG");
    }
    EXPECT_EQ(folders, kFolders);
}

INSTANTIATE_TEST_SUITE_P(Fat32AndFat16, FatFullScanSharedTail, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "fat16" : "fat32"; });

// Where chains meet, the later one is cut: B's chain runs into A's, C's into the root directory's.
// B's further place (its deleted old entry) reads what B's first place read, no more; and C does
// not show the root's folders again below itself.
TEST(FatFullScan, CrossLinkedChainsAreCutWhereTheyMeet) {
    ByteVolume v;
    v.clusters = 1000;
    v.Build();
    PutFolder(v, {2}, {ShortEntry("A          ", 0x10, 3, 0), ShortEntry("B          ", 0x10, 4, 0),
                       ShortEntry("\xE5" "OLDB      ", 0x10, 4, 0), ShortEntry("C          ", 0x10, 5, 0)});
    auto folder = [](uint32_t cluster, const char* file) {
        auto entries = Dots(cluster);
        entries.push_back(ShortEntry(file, 0x20, 40, 10));
        return entries;
    };
    PutFolder(v, {3, 10, 11}, folder(3, "AFILE   JPG"));
    v.PutEntry(10, 0, ShortEntry("TAIL1   JPG", 0x20, 41, 10));
    v.PutEntry(11, 0, ShortEntry("TAIL2   JPG", 0x20, 42, 10));
    PutFolder(v, {4}, folder(4, "BFILE   JPG"));
    v.SetFat(4, 10);
    PutFolder(v, {5}, folder(5, "CFILE   JPG"));
    v.SetFat(5, 2);
    CRecoveryEngine engine;
    RunFullScanOfJpgFiles(v, engine, 1000);
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);

    const std::map<std::string, FullScanItem> expected = {
        {"A", {kNodeFolder, 0, 0, 0}},
        {"A/AFILE.JPG", {kNodeFile, 0, 0, 10}},
        {"A/TAIL1.JPG", {kNodeFile, 0, 0, 10}},
        {"A/TAIL2.JPG", {kNodeFile, 0, 0, 10}},
        {"B", {kNodeFolder, 0, 0, 0}},
        {"B/BFILE.JPG", {kNodeFile, 0, 0, 10}},
        {"_OLDB", {kNodeFolder, 1, 0, 0}},
        {"_OLDB/BFILE.JPG", {kNodeFile, 1, 0, 10}},
        {"C", {kNodeFolder, 0, 0, 0}},
        {"C/CFILE.JPG", {kNodeFile, 0, 0, 10}},
    };
    ExpectFullScanTree(engine.m_pFatRoot->firstChild, expected);
}

// Progress is an estimate against the range's length (1,000 sectors here) that entries claiming
// 3 GB each would pass many times over: while the build runs it stays below the end (a build
// stopped half way keeps it where it stood), and only the end sets it to the range's length.
TEST(FatFullScan, ProgressStaysBelowTheEndUntilTheBuildEnds) {
    ByteVolume v;
    v.clusters = 1000;
    v.Build();
    PutFolder(v, {2}, {ShortEntry("A          ", 0x10, 3, 0), ShortEntry("B          ", 0x10, 4, 0)});
    auto entries = Dots(3);
    char name[12];
    for (uint32_t i = 0; i < 12; ++i) {
        std::snprintf(name, sizeof name, "F%07uJPG", i);
        entries.push_back(ShortEntry(name, 0x20, 100 + i, 3000000000u));
    }
    PutFolder(v, {3}, entries);
    PutFolder(v, {4}, Dots(4));
    for (const bool stopped : {true, false}) {
        CRecoveryEngine engine;
        RunFullScanOfJpgFiles(v, engine, stopped ? 5 : 0);
        if (stopped) {
            EXPECT_GT(g_u64ScanDone.load(), 0u);
            EXPECT_LE(g_u64ScanDone.load(), 990u);  // 99 %
        } else {
            EXPECT_EQ(g_u64ScanDone.load(), 1000u);
        }
        EXPECT_EQ(g_u64StepDone.load(), g_u64ScanDone.load());
    }
}

// ---- A folder whose chain visits the regions of a large FAT in turn ----

namespace {

// The bytes this process has read so far, from any file, the page cache's too (rchar).
uint64_t ProcessBytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A FAT32 volume of 512-byte clusters whose FAT spans 12 stretches of 409,600 bytes (a volume of
// 600 MiB), its root holding one folder, FRAG, whose 1,200 clusters visit the 12 regions of the
// FAT in turn, as a folder grown bit by bit on a well-used volume does; in each region a cluster
// lies about a page of 4 KiB of FAT past the folder's one before. Each cluster holds four jpg
// entries ("." and ".." and two in the first).
struct FatRegionsVolume {
    static constexpr uint32_t kRegions = 12, kLinks = 1200, kPerCluster = 4;
    ByteVolume v;
    std::vector<uint64_t> chain;
    std::map<std::string, FullScanItem> tree;  // what the Full Scan lists

    FatRegionsVolume() {
        v.sectorsPerFat = kRegions * kFatWindowBytes / 512;
        v.clusters = v.sectorsPerFat * 128 - 1000;
        v.Build();
        for (uint32_t k = 0; k < kLinks; ++k) chain.push_back(k % kRegions * 102400 + 100 + k / kRegions * 1000);
        for (size_t k = 0; k < chain.size(); ++k) v.SetFat(chain[k], k + 1 < chain.size() ? chain[k + 1] : v.EndMark());
        const uint32_t first = static_cast<uint32_t>(chain[0]);
        v.PutEntry(2, 0, ShortEntry("FRAG       ", 0x10, first, 0));
        tree["FRAG"] = {kNodeFolder, 0, 0, 0};
        v.PutEntryApart(first, 0, ShortEntry(".          ", 0x10, first, 0));
        v.PutEntryApart(first, 32, ShortEntry("..         ", 0x10, 0, 0));
        char name[12];
        for (uint32_t k = 0, file = 0; k < kLinks; ++k)
            for (uint32_t i = k == 0 ? 2 : 0; i < kPerCluster; ++i, ++file) {
                std::snprintf(name, sizeof name, "F%07uJPG", file);
                v.PutEntryApart(chain[k], 32 * i, ShortEntry(name, 0x20, 50, 10));
                tree["FRAG/" + std::string(name, 8) + ".JPG"] = {kNodeFile, 0, 0, 10};
            }
    }
    uint64_t FatBytes() const { return uint64_t{v.sectorsPerFat} * v.bps; }
};

struct FatRegionsCase {
    const char* title;
    uint64_t keptBytes;  // the FAT the walks keep in whole stretches
    bool paged;          // whether the FAT is larger than that
};
void PrintTo(const FatRegionsCase& c, std::ostream* out) { *out << c.title; }

class FatChainVisitingRegionsInTurn : public ::testing::TestWithParam<FatRegionsCase> {};

}  // namespace

// Each link of the chain leaves the FAT region of the link before. The walks read the FAT about
// once whatever the order, where they read a whole stretch of 409,600 bytes at every link before
// (491 MB here): a FAT the walks may keep whole is read once; a larger one once in stretches, then
// in pages of 4 KiB, at most one a link. A later walk of the same walker reads no stretch again.
// The Full Scan lists the folder's every entry with the FAT kept whole or not.
TEST_P(FatChainVisitingRegionsInTurn, ReadsTheFatAboutOnce) {
    const FatRegionsCase& c = GetParam();
    const FatRegionsVolume volume;
    const uint64_t links = volume.chain.size();
    const uint64_t pages = c.paged ? links * 4096 : 0;
    constexpr uint64_t kSlack = 1 << 20;
    {
        TempDir dir;
        ScopedDisks disks(volume.v.Write(dir));
        const FatGeometry g = Fat32Geometry(volume.v.Boot(), 0);
        RawDeviceReader device;
        ASSERT_TRUE(device.Open(kDevice));
        FatChainWalker walker(device, g, c.keptBytes);
        for (const int round : {0, 1}) {
            const uint64_t before = ProcessBytesRead();
            EXPECT_EQ(Walk(walker, volume.chain[0]), volume.chain) << "round " << round;
            EXPECT_LE(ProcessBytesRead() - before, (round == 0 ? volume.FatBytes() : 0) + pages + kSlack)
                << "round " << round;
        }
        if (!c.paged) {  // a walk of its own, as a folder of the Fast Scan and a preview have
            const uint64_t before = ProcessBytesRead();
            EXPECT_EQ(Chain(volume.v, volume.chain[0]), volume.chain);
            EXPECT_LE(ProcessBytesRead() - before, volume.FatBytes() + kSlack);
        }
    }
    CRecoveryEngine engine;
    engine.m_LostFatParams.fatKeptBytes = c.keptBytes;
    const uint64_t before = ProcessBytesRead();
    RunFullScanOfJpgFiles(volume.v, engine);
    const uint64_t read = ProcessBytesRead() - before;
    ASSERT_NE(engine.m_pFatRoot->firstChild, nullptr);
    ExpectFullScanTree(engine.m_pFatRoot->firstChild, volume.tree);
    EXPECT_LE(read, volume.FatBytes() + pages + links * 512 + kSlack);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, FatChainVisitingRegionsInTurn,
    ::testing::Values(FatRegionsCase{"fat_kept_whole", kFatKeptBytes, false},
                      FatRegionsCase{"fat_larger_than_kept", 4 * kFatWindowBytes, true}),
    [](const ::testing::TestParamInfo<FatRegionsCase>& info) { return std::string(info.param.title); });

// ---- The writer and the preview of live files ----

namespace {

// `disk` adds options to the image's entry in the disk list.
LiveFileReads WriteAndPreviewLiveFiles(ByteVolume& v, const std::vector<LiveFile>& files,
                                       const std::string& disk = "") {
    const std::vector<std::vector<uint8_t>> expected = LayOutLiveFiles(v, files);
    TempDir dir;
    ScopedDisks disks(v.Write(dir) + disk);
    ScopedMessageBoxes boxes;
    LiveFileTree tree(v, files);
    CRecoveryEngine& engine = tree.engine;
    const uint64_t total = tree.total;
    TempDir out;
    LiveFileReads reads;
    uint64_t before = ProcessBytesRead();
    tree.Write(out.path());
    reads.writer = ProcessBytesRead() - before;
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_EQ(g_u64ScanDone.load(), total);
    EXPECT_TRUE(boxes.calls().empty());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(ReadWholeFile(writerharness::ExpectedOutput(out.path(), "Volume", files[i].name)) == expected[i])
            << files[i].name;
        const std::string preview = PreviewTargetPath(files[i].name);  // the one before goes
        before = ProcessBytesRead();
        engine.PreviewFat32File(preview, files[i].chain[0], files[i].size, false);
        reads.previews += ProcessBytesRead() - before;
        EXPECT_TRUE(ReadWholeFile(preview) == expected[i]) << "preview of " << files[i].name;
    }
    RemovePreviewFolder();
    return reads;
}

}  // namespace

// A live file whose chain visits the 12 regions of the FAT in turn (the folder's chain above, as a
// file's). The writer and the preview read the FAT about once, where they read a whole stretch
// of 409,600 bytes at every link before (491 MB here); the file comes out byte for byte, cut
// inside its last cluster.
TEST(FatWriterReads, AFileWhoseChainVisitsTheFatRegionsInTurnReadsTheFatAboutOnce) {
    FatRegionsVolume volume;
    const uint64_t fileBytes = volume.chain.size() * 512 - 100;
    const LiveFileReads reads = WriteAndPreviewLiveFiles(volume.v, {{"FRAG.BIN", volume.chain, fileBytes}});
    constexpr uint64_t kSlack = 1 << 20;
    EXPECT_LE(reads.writer, volume.FatBytes() + fileBytes + kSlack);
    EXPECT_LE(reads.previews, volume.FatBytes() + fileBytes + kSlack);
}

// Many two-cluster files whose FAT entries share one stretch: the run reads that stretch about
// once for all of them, where it read it for every file before (400 × 409,600 bytes here). A
// preview, on its own, reads it once, not once to tell a deleted file and again for the chain.
TEST(FatWriterReads, ManyFilesWhoseEntriesShareAStretchReadItAboutOnce) {
    constexpr uint32_t kFiles = 400;
    ByteVolume v;
    v.Build();
    std::vector<LiveFile> files;
    uint64_t fileBytes = 0;
    char name[16];
    for (uint32_t i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "F%04u.BIN", i);
        files.push_back({name, {100 + uint64_t{i} * 3, 101 + uint64_t{i} * 3}, 600 + i});
        fileBytes += files.back().size;
    }
    const LiveFileReads reads = WriteAndPreviewLiveFiles(v, files);
    EXPECT_LE(reads.writer, uint64_t{kFatWindowBytes} + fileBytes + (256 << 10));
    EXPECT_LE(reads.previews, kFiles * (uint64_t{kFatWindowBytes} + (64 << 10)) + fileBytes);
}

// A bad sector early in the FAT's first stretch (FAT bytes 4,608 to 5,119) cuts that stretch's
// read short; the links whose entries lie after it are still read, in the same 4 KiB page as the
// bad sector (cluster 1,300) or in later ones, so a file whose chain has its first entry before
// the bad sector and the others after it comes out whole, the first file of the run as well as
// one after it, where it came out cut after its first cluster.
TEST(FatWriterReads, ABadFatSectorLosesOnlyTheLinksItHolds) {
    ByteVolume v;
    v.Build();
    const std::vector<LiveFile> files = {{"FIRST.BIN", {100, 1300, 3000, 3001, 5000}, 5 * 512 - 7},
                                         {"SECOND.BIN", {101, 4000, 1301, 6000}, 4 * 512}};
    WriteAndPreviewLiveFiles(v, files, "@shortread=" + std::to_string(v.FatStart() / 512 + 9));
}

// A live file whose link out of its first fragment (400 to 403, then 900 and 901) is lost, its
// entries zeroed, and a live file beginning in the cluster after that fragment (404). Where the
// first FAT lost the whole sector holding those entries, the writer and the preview take the links
// from the second FAT and give both files whole. Where it lost only the file's entries, among links
// its sector still holds, the second FAT's links lead into clusters the first gave up: the file
// comes out the same, but is counted apart as read through another copy. Zeroed in both FATs, the
// writer writes the first fragment, stops where the other file begins and counts the file among
// those not recovered completely, and the preview shows the same bytes, also where the first
// cluster's own entry is zeroed in both: the file is still the live node the scan listed, not a
// deleted one whose clusters run on into the other file's. The other file comes out whole either
// way.
TEST(FatWriterReads, ALostLinkEndsWhereAnotherFileBeginsInTheWriterAndThePreview) {
    struct Case {
        const char* what;
        uint32_t zeroedFrom, zeroedTo;  // entries zeroed
        bool everyFat;
        size_t clusters;  // of the file's first bytes written
        WriterSaid said;
    };
    const Case cases[] = {{"first FAT's sector", 384, 511, false, 6, WriterSaid::kNothing},
                          {"first FAT, the file's entries only", 400, 403, false, 6, WriterSaid::kOtherCopy},
                          {"both FATs", 401, 403, true, 4, WriterSaid::kNotRead},
                          {"both FATs, the first cluster's entry too", 400, 403, true, 4, WriterSaid::kNotRead}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.fats = 2;
        v.Build();
        const std::vector<LiveFile> files = {{"FRAG.BIN", {400, 401, 402, 403, 900, 901}, 6 * 512 - 100},
                                             {"OTHER.BIN", {404, 405}, 1000}};
        std::vector<std::vector<uint8_t>> expected = LayOutLiveFiles(v, files);
        for (uint32_t cluster = c.zeroedFrom; cluster <= c.zeroedTo; ++cluster)
            for (uint32_t fat = 0; fat < (c.everyFat ? 2u : 1u); ++fat) v.SetFatIn(fat, cluster, 0);
        expected[0].resize(std::min<size_t>(expected[0].size(), c.clusters * 512));
        TempDir dir;
        ScopedDisks disks(v.Write(dir));
        ScopedMessageBoxes boxes;
        LiveFileTree tree(v, files);
        TempDir out;
        tree.Write(out.path());
        ExpectWriterSaid(boxes, c.said, writerharness::ExpectedOutput(out.path(), "Volume", "FRAG.BIN"));
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            const std::string written = writerharness::ExpectedOutput(out.path(), "Volume", files[i].name);
            EXPECT_TRUE(ReadWholeFile(written) == expected[i]);
            const std::string preview = PreviewTargetPath(files[i].name);
            tree.engine.PreviewFat32File(preview, files[i].chain[0], files[i].size, false);
            EXPECT_TRUE(ReadWholeFile(preview) == expected[i]) << "preview";
        }
        RemovePreviewFolder();
    }
}

// What the writer's notice says of files whose lost link was guessed (zeroed in both FATs): a file
// whose size the clusters after the lost link filled was read whole, yet from a guess: it "may not
// be recovered completely" for that reason, on a line of its own, and here, lying in one piece,
// comes out byte for byte. A guess that ends where another file begins leaves data out, and a
// guessed file with a sector that cannot be read lacks data too: both go under the reason of data
// that could not be read. A is 400 to 405, B 410 to 413 then 900, C 421 then 950, D 422 and 423.
TEST(FatWriterNotice, AGuessedChainIsToldApartFromDataThatCouldNotBeRead) {
    struct Case {
        const char* what;
        std::vector<uint32_t> zeroed;  // entries zeroed in both FATs
        bool files4;                   // B, C and D as well as A
        int64_t badDataCluster;        // a cluster whose first sector cannot be read; -1 none
        std::vector<std::string> lines;
    };
    const std::string guessedOne = "1 file may not be recovered completely: its cluster chain was lost, and its data "
                                   "was taken from the clusters that follow, for example \"A.BIN\".";
    const Case cases[] = {
        {"one file guessed", {400, 401, 402, 403, 404}, false, -1, {guessedOne}},
        {"two guessed, one cut where another file begins", {400, 401, 402, 403, 404, 410, 411, 412, 421}, true, -1,
         {"1 file could not be recovered completely: its data could not be read from the disk (damaged or "
          "overwritten), for example \"C.BIN\".",
          "2 files may not be recovered completely: their cluster chain was lost, and their data was taken from the "
          "clusters that follow, for example \"A.BIN\"."}},
        {"guessed, and a sector that cannot be read", {400, 401, 402, 403, 404}, false, 403,
         {"1 file could not be recovered completely: its data could not be read from the disk (damaged or "
          "overwritten), for example \"A.BIN\"."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.fats = 2;
        v.Build();
        std::vector<LiveFile> files = {{"A.BIN", {400, 401, 402, 403, 404, 405}, 6 * 512 - 33}};
        if (c.files4) {
            files.push_back({"B.BIN", {410, 411, 412, 413, 900}, 5 * 512});
            files.push_back({"C.BIN", {421, 950}, 2 * 512 - 1});
            files.push_back({"D.BIN", {422, 423}, 700});
        }
        const std::vector<std::vector<uint8_t>> expected = LayOutLiveFiles(v, files);
        for (const uint32_t cluster : c.zeroed)
            for (uint32_t fat = 0; fat < 2; ++fat) v.SetFatIn(fat, cluster, 0);
        TempDir dir;
        const std::string bad =
            c.badDataCluster < 0 ? "" : "@shortread=" + std::to_string(v.ClusterOffset(c.badDataCluster) / 512);
        ScopedDisks disks(v.Write(dir) + bad);
        ScopedMessageBoxes boxes;
        LiveFileTree tree(v, files);
        TempDir out;
        tree.Write(out.path());
        const std::string folder = out.path() + "/Volume/";
        std::string notice;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            std::string line = c.lines[i];
            line.insert(line.rfind('"', line.size() - 3) + 1, folder);
            notice += (i ? "\r\n" : "") + line;
        }
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, notice);
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), c.files4 ? 3u : 1u);
        // The files guessed whole and D, whose chain is whole, come out byte for byte.
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].name == "C.BIN" || c.badDataCluster >= 0) continue;
            EXPECT_TRUE(ReadWholeFile(folder + files[i].name) == expected[i]) << files[i].name;
        }
    }
}

// A 4 KiB page of the FAT that comes back short at a bad sector: on 512-byte sectors the sector
// holding a link after the bad one is read on its own; where a sector is the whole page, the page
// that failed is that sector, so its links are lost without reading it again. The reads are the
// reader's loads: the first page, the stretch, the page, and on 512-byte sectors the sector.
TEST(FatReaderLoads, AShortPageIsReadAgainOnlyWhereItHoldsSeveralSectors) {
    struct Case {
        uint32_t bytesPerSector;
        uint32_t badFatSector;  // in the volume's sectors from the FAT's start
        uint64_t cluster;       // a link in the bad sector's page, after the bad sector or in it
        bool read;
        uint64_t loads;
    };
    const Case cases[] = {{512, 8, 1300, true, 4}, {4096, 1, 1300, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSector);
        ByteVolume v;
        v.bps = c.bytesPerSector;
        v.sectorsPerFat = 40 * 4096 / c.bytesPerSector;
        v.clusters = 40000;
        v.Build();
        v.SetFat(100, 1300);
        v.SetFat(1300, 3000);
        v.SetFat(3000, v.EndMark());
        TempDir dir;
        const uint64_t badSector = v.FatStart() / c.bytesPerSector + c.badFatSector;
        ScopedDisks disks(v.Write(dir) + "@" + std::to_string(c.bytesPerSector) +
                          ",shortread=" + std::to_string(badSector));
        RawDeviceReader device;
        ASSERT_TRUE(device.Open(kDevice));
        device.SetSectorSize(c.bytesPerSector);
        FatGeometry g;
        ASSERT_TRUE(MakeFatGeometry(v.Boot(), false, 0, &g));
        FatReader fat(device, g);
        uint64_t next = 0;
        ASSERT_TRUE(fat.Entry(100, &next));  // its page; the next lookup in another page reads
        EXPECT_EQ(next, 1300u);              // the stretch, cut short at the bad sector
        EXPECT_EQ(fat.loads(), 1u);
        EXPECT_EQ(fat.Entry(c.cluster, &next), c.read);
        if (c.read) { EXPECT_EQ(next, 3000u); }
        EXPECT_EQ(fat.loads(), c.loads);
        ASSERT_TRUE(fat.Entry(3000, &next));  // a page after the bad sector's
        EXPECT_EQ(next, v.EndMark());
        EXPECT_EQ(fat.loads(), c.loads + 1);
    }
}

}  // namespace fatbytevolumetest
