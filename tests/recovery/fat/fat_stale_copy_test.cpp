// FAT copies not kept in step with the kept FAT, on byte-built volumes: what a cluster must hold to
// join a folder's chain through another copy's link; a deleted folder read along that copy past
// file data and reused clusters, at several cluster sizes, whichever copy is kept and with
// mirroring on; the root's chain read through the kept FAT before any other copy's link, which
// leads into no file or folder the kept FAT holds; live chains going on through the other copy
// where the kept FAT lost a link; a file completed by a stale copy counted apart; and steps over
// refused clusters bounded whatever the links.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"
#include "recovery/SearchFilter.h"
#include "recovery/fat/FatFileData.h"
#include "recovery/fat/FatScan.h"
#include "recovery/fat/byte_volume.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
namespace fatstalecopytest {

using bytevolume::ByteVolume;
using bytevolume::ExpectFullScanTree;
using bytevolume::FastScanByteVolume32;
using bytevolume::FullScanItem;
using bytevolume::kDevice;
using bytevolume::LayOutLiveFiles;
using bytevolume::LiveFile;
using bytevolume::LiveFileTree;
using bytevolume::ExpectWriterSaid;
using bytevolume::WriterSaid;
using bytevolume::LongEntries;
using bytevolume::Put16;
using bytevolume::PutDots;
using bytevolume::ShortEntry;

namespace {

enum class Data { kRandom, kText, kZeros, kEntries };

// Cluster c's bytes, written apart from the volume's head.
std::vector<uint8_t>& ClusterBytes(ByteVolume& v, uint64_t c) {
    std::vector<uint8_t>& bytes = v.apart[v.ClusterOffset(c)];
    bytes.resize(size_t{v.spc} * v.bps);
    return bytes;
}

// File data of several kinds; kEntries is what a FAT image kept as a file holds: short entries.
void FillCluster(ByteVolume& v, uint64_t c, Data data, uint32_t seed) {
    std::vector<uint8_t>& bytes = ClusterBytes(v, c);
    std::mt19937 random(seed);
    static const char kText[] = "Minutes of the meeting held on Tuesday; the budget was agreed. ";
    for (size_t at = 0; at < bytes.size(); ++at) {
        switch (data) {
            case Data::kRandom: bytes[at] = static_cast<uint8_t>(random()); break;
            case Data::kText: bytes[at] = static_cast<uint8_t>(kText[at % (sizeof kText - 1)]); break;
            case Data::kZeros: bytes[at] = 0; break;
            case Data::kEntries: break;
        }
    }
    if (data == Data::kEntries) {
        char name[12];
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            std::snprintf(name, sizeof name, "FLOP%04zuTXT", at / 32 % 10000);
            const std::vector<uint8_t> entry = ShortEntry(name, 0x20, 0, 100 + static_cast<uint32_t>(at));
            std::memcpy(&bytes[at], entry.data(), 32);
        }
    }
}

void PutEntryAt(ByteVolume& v, uint64_t c, size_t slot, const std::vector<uint8_t>& entry) {
    v.PutEntryApart(c, slot * 32, entry);
}

// The slots of a directory cluster from `from` on as a long name deleted there leaves them: a
// folder's cluster other than its last is full, since writers take a new cluster only then.
void FillWithDeletedParts(ByteVolume& v, uint64_t c, size_t from) {
    std::vector<uint8_t> part(32, 0);
    part[0] = 0xE5;
    part[11] = 0x0F;
    for (size_t slot = from; slot < size_t{v.spc} * v.bps / 32; ++slot) PutEntryAt(v, c, slot, part);
}

// FAT32's extended flags: mirroring off with `kept` the active FAT, or on.
void SetMirroring(ByteVolume& v, bool off, uint32_t kept) { Put16(v.bytes, 40, off ? 0x80 | kept : 0); }

struct CopyShape {
    const char* what;
    bool mirroringOff;
    uint32_t kept;  // the FAT read first; the other is not kept in step
};
const CopyShape kCopyShapes[] = {{"mirroring off, FAT 0 kept", true, 0},
                                 {"mirroring off, FAT 1 kept", true, 1},
                                 {"mirroring on, FAT 1 stale", false, 0}};

// The Full Scan of the FAT32 volume on the disk list's first image, every file listed.
void RunFullScan(CRecoveryEngine& engine) {
    engine.Init();
    engine.SetSource(kDevice, "", 0, 100000);
    engine.SetFileSystemName("FAT32");
    ASSERT_EQ(engine.ReadLostFat32BootSector(), 0);
    ResetSearchFilter();
    ResetSearchExtensions();
    g_bSearchListedTypes = 0;
    g_u64ScanTotal = 100000;
    g_bJobRunning = 1;
    engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    ResetSearchFilter();
    ResetSearchExtensions();
    ASSERT_EQ(g_bJobRunning.load(), 0);
}

FatNode* ChildNamed(FatNode* folder, const std::string& name) {
    for (FatNode* node = folder->firstChild; node; node = node->next)
        if (node->name == name) return node;
    return nullptr;
}

}  // namespace

// ---- The look at a cluster a further copy's link leads a folder's chain to ----

TEST(FatClusterHoldsEntriesTest, TakesDirectoryEntriesAndRefusesFileData) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> slots;  // slot -> 32 bytes, the rest zero
        Data fill;  // the whole cluster's bytes before the slots are written
        bool holds;
    };
    const auto raw = [](std::vector<uint8_t> bytes) {
        bytes.resize(32, 0);
        return bytes;
    };
    const std::vector<uint8_t> file = ShortEntry("REPORT  TXT", 0x20, 7, 100);
    std::vector<uint8_t> deletedJunk(32, 0x5A);
    deletedJunk[0] = 0xE5;
    std::vector<uint8_t> endThenJunk(32, 0);
    endThenJunk[31] = 1;
    const auto longParts = LongEntries("a long file name.txt", "ALONGF~1TXT", false);
    std::vector<uint8_t> badSequence = longParts[0], clusterInPart = longParts[0];
    badSequence[0] = 0x40;  // part 0
    clusterInPart[26] = 9;
    const Case cases[] = {
        {"zeros: the end mark and zeros after it", {}, Data::kZeros, true},
        {"dots, files, a folder, the end", {{0, ShortEntry(".          ", 0x10, 3, 0)}, {1, ShortEntry("..         ", 0x10, 0, 0)},
                                            {2, file}, {3, ShortEntry("SUB        ", 0x10, 9, 0)}}, Data::kZeros, true},
        {"deleted entries of any bytes", {{0, deletedJunk}, {1, file}}, Data::kZeros, true},
        {"long-name parts and their short entry", {{0, longParts[0]}, {1, longParts[1]},
                                                   {2, ShortEntry("ALONGF~1TXT", 0x20, 7, 9)}}, Data::kZeros, true},
        {"0x05 for a first byte 0xE5, 0xE5 further on", {{0, ShortEntry("\x05" "AB\xE5" "    TXT", 0x20, 7, 9)}},
         Data::kZeros, true},
        {"a volume label keeps its letter case", {{0, ShortEntry("My disk    ", 0x08, 0, 0)}}, Data::kZeros, true},
        {"a short name in lower case", {{0, ShortEntry("report  txt", 0x20, 7, 100)}}, Data::kZeros, false},
        {"a name beginning with a blank", {{0, ShortEntry(" EPORT  TXT", 0x20, 7, 100)}}, Data::kZeros, false},
        {"a name with a character no name holds", {{0, ShortEntry("RE*ORT  TXT", 0x20, 7, 100)}}, Data::kZeros, false},
        {"reserved attribute bits", {{0, ShortEntry("REPORT  TXT", 0x60, 7, 100)}}, Data::kZeros, false},
        {"a folder that is a label", {{0, ShortEntry("REPORT     ", 0x18, 7, 0)}}, Data::kZeros, false},
        {"a first cluster past the volume", {{0, ShortEntry("REPORT  TXT", 0x20, 5000, 100)}}, Data::kZeros, false},
        {"a long-name part numbered 0", {{0, badSequence}}, Data::kZeros, false},
        {"a long-name part with a cluster", {{0, clusterInPart}}, Data::kZeros, false},
        {"bytes after the end mark", {{0, file}, {1, endThenJunk}}, Data::kZeros, false},
        {"an entry after the end mark", {{0, raw({})}, {5, file}}, Data::kZeros, false},
        {"random data", {}, Data::kRandom, false},
        {"text", {}, Data::kText, false},
        {"a FAT image's entries", {}, Data::kEntries, true},
    };
    for (const uint32_t spc : {1u, 8u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(spc * 512) + "-byte clusters");
            ByteVolume v;
            v.spc = spc;
            v.clusters = 2000;
            v.Build();
            FillCluster(v, 40, c.fill, 40);
            for (const auto& [slot, bytes] : c.slots) PutEntryAt(v, 40, slot, bytes);
            TempDir dir;
            ScopedDisks disks(v.Write(dir));
            RawDeviceReader device;
            ASSERT_TRUE(device.Open(kDevice));
            FatGeometry g;
            ASSERT_TRUE(MakeFatGeometry(v.Boot(), false, 0, &g));
            ScratchBlock buffer(kFatWindowBytes);
            EXPECT_EQ(FatClusterHoldsEntries(device, buffer.get(), g, 40), c.holds);
        }
    }
}

// A cluster that cannot be read whole, and one larger than the read buffer whose last slot is file
// data, are no directory; the same cluster with an entry there is.
TEST(FatClusterHoldsEntriesTest, ReadsTheWholeClusterAndRefusesWhatItCannotRead) {
    ByteVolume v;
    v.bps = 4096;
    v.spc = 128;  // 524,288 bytes
    v.sectorsPerFat = 1;
    v.clusters = 100;
    v.Build();
    FillCluster(v, 10, Data::kEntries, 0);
    FillCluster(v, 11, Data::kEntries, 0);
    ClusterBytes(v, 11).back() = 0xFF;  // the last slot's size field: still an entry
    ClusterBytes(v, 11)[ClusterBytes(v, 11).size() - 32] = 'a';
    TempDir dir;
    const std::string image = v.Write(dir);
    for (const bool bad : {false, true}) {
        SCOPED_TRACE(bad ? "a sector of cluster 10 cannot be read" : "every sector read");
        const uint64_t badSector = (v.ClusterOffset(10) + 300000) / 4096;
        ScopedDisks disks(image + "@4096" + (bad ? ",failread=" + std::to_string(badSector) : ""));
        RawDeviceReader device;
        ASSERT_TRUE(device.Open(kDevice));
        device.SetSectorSize(4096);
        FatGeometry g;
        ASSERT_TRUE(MakeFatGeometry(v.Boot(), false, 0, &g));
        ScratchBlock buffer(kFatWindowBytes);
        EXPECT_EQ(FatClusterHoldsEntries(device, buffer.get(), g, 10), !bad);
        EXPECT_FALSE(FatClusterHoldsEntries(device, buffer.get(), g, 11));
    }
}

// ---- A deleted folder whose chain only the copy not kept holds ----

namespace {

enum class Damage {
    kNone,
    kReused,       // its second directory cluster taken by a live folder made later
    kOverwritten,  // its second directory cluster written over by a file deleted since
    kRecords,      // the old file past the folder's last cluster made of legal directory entries
    kNextFolder,   // the folder's last cluster full, a deleted folder TWO made after it along the copy
};

struct DeletedFolderCase {
    uint32_t spc;
    CopyShape shape;
    Damage damage;
};

// The root (2) holds the live folder KEEP (3, with KEEP.BIN at 4) and the deleted folder "ONE" at
// 100, made over the clusters of a large file deleted before it: the copy not kept still links
// that file's clusters 100 to 179 in a row. ONE's four directory clusters lie at 100, 104, 108 and
// 112, each followed by the clusters of the three deleted files whose entries it holds (random
// data, text and zeros in turn); the old file's data goes on after them: random, or (kRecords)
// records that read as directory entries, as a FAT image kept as a file holds, which the third
// file's cluster of each directory cluster keeps past its few bytes of its own. With kNextFolder,
// the deleted folder TWO follows along the copy: its directory clusters at 116 and 120, each
// followed by the clusters of its two files' data.
constexpr uint64_t kOne = 100, kTwo = 116;
constexpr uint32_t kDirClusters = 4, kFilesPerCluster = 3, kOldFileClusters = 80;

struct DeletedFolderVolume {
    ByteVolume v;
    std::map<std::string, std::vector<uint8_t>> files;  // tree path -> bytes, of those listed
    std::map<std::string, FullScanItem> tree;

    explicit DeletedFolderVolume(const DeletedFolderCase& c) {
        v.fats = 2;
        v.spc = c.spc;
        v.clusters = 2000;
        v.Build();
        const uint32_t kept = c.shape.kept, other = 1 - kept;
        SetMirroring(v, c.shape.mirroringOff, kept);
        const size_t clusterBytes = size_t{v.spc} * v.bps;
        PutEntryAt(v, 2, 0, ShortEntry("KEEP       ", 0x10, 3, 0));
        PutEntryAt(v, 2, 1, ShortEntry("\xE5" "ONE       ", 0x10, kOne, 0));
        PutDots(v, 3, 0);
        v.PutEntry(3, 64, ShortEntry("KEEP    BIN", 0x20, 4, 300));
        FillCluster(v, 4, Data::kRandom, 4);
        for (const uint32_t c3 : {3u, 4u}) v.SetFat(c3, v.EndMark());
        tree["KEEP"] = {kNodeFolder, 0, 0, 0};
        tree["KEEP/KEEP.BIN"] = {kNodeFile, 0, 0, 300};
        tree["_ONE"] = {kNodeFolder, 1, 0, 0};
        for (uint64_t c2 = kOne; c2 < kOne + kOldFileClusters; ++c2) {
            v.SetFatIn(other, c2, c2 + 1 < kOne + kOldFileClusters ? static_cast<uint32_t>(c2 + 1) : v.EndMark());
            FillCluster(v, c2, c.damage == Damage::kRecords ? Data::kEntries : Data::kRandom, static_cast<uint32_t>(c2));
        }
        for (uint32_t d = 0; d < kDirClusters; ++d) {
            const uint64_t at = kOne + d * (kFilesPerCluster + 1);
            FillCluster(v, at, Data::kZeros, 0);
            size_t slot = 0;
            if (d == 0) {
                PutEntryAt(v, at, slot++, ShortEntry(".          ", 0x10, kOne, 0));
                PutEntryAt(v, at, slot++, ShortEntry("..         ", 0x10, 0, 0));
            }
            const bool lost = d == 1 && (c.damage == Damage::kReused || c.damage == Damage::kOverwritten);
            for (uint32_t f = 0; f < kFilesPerCluster; ++f) {
                const uint32_t n = d * kFilesPerCluster + f;
                const uint64_t cluster = at + 1 + f;
                FillCluster(v, cluster, f == 0 ? Data::kRandom : f == 1 ? Data::kText : Data::kZeros, 1000 + n);
                // Over records, a file's last cluster keeps them past the file's few bytes.
                if (c.damage == Damage::kRecords && f == 2) {
                    FillCluster(v, cluster, Data::kEntries, 0);
                    std::fill_n(ClusterBytes(v, cluster).begin(), 3, uint8_t{'Q'});
                }
                char name[12];
                std::snprintf(name, sizeof name, "\xE5" "ILE%02u  BIN", n);
                const uint32_t size = static_cast<uint32_t>(clusterBytes - 10 - n);
                PutEntryAt(v, at, slot++, ShortEntry(name, 0x20, static_cast<uint32_t>(cluster), size));
                if (f + 1 == kFilesPerCluster && (d + 1 < kDirClusters || c.damage == Damage::kNextFolder))
                    FillWithDeletedParts(v, at, slot);
                if (lost) continue;
                const std::string path = "_ONE/_ILE" + std::string(name + 4, 2) + ".BIN";
                const std::vector<uint8_t>& bytes = ClusterBytes(v, cluster);
                files[path] = std::vector<uint8_t>(bytes.begin(), bytes.begin() + size);
                tree[path] = {kNodeFile, 1, 0, size};
            }
        }
        const uint64_t second = kOne + kFilesPerCluster + 1;
        if (c.damage == Damage::kReused) {
            // A live folder made since: the kept FAT holds it, the copy not kept ONE's old link.
            PutEntryAt(v, 2, 2, ShortEntry("NEW        ", 0x10, static_cast<uint32_t>(second), 0));
            FillCluster(v, second, Data::kZeros, 0);
            PutEntryAt(v, second, 0, ShortEntry(".          ", 0x10, static_cast<uint32_t>(second), 0));
            PutEntryAt(v, second, 1, ShortEntry("..         ", 0x10, 0, 0));
            PutEntryAt(v, second, 2, ShortEntry("NEW     TXT", 0x20, 1500, 40));
            v.SetFatIn(kept, second, v.EndMark());
            v.SetFatIn(kept, 1500, v.EndMark());
            tree["NEW"] = {kNodeFolder, 0, 0, 0};
            tree["NEW/NEW.TXT"] = {kNodeFile, 0, 0, 40};
        } else if (c.damage == Damage::kOverwritten) {
            FillCluster(v, second, Data::kRandom, 77);
        } else if (c.damage == Damage::kNextFolder) {
            PutTwo(clusterBytes);
        }
    }

    // TWO's files are listed under TWO alone: ONE's chain ends at TWO's first cluster.
    void PutTwo(size_t clusterBytes) {
        PutEntryAt(v, 2, 2, ShortEntry("\xE5" "TWO       ", 0x10, static_cast<uint32_t>(kTwo), 0));
        tree["_TWO"] = {kNodeFolder, 1, 0, 0};
        for (uint32_t d = 0; d < 2; ++d) {
            const uint64_t at = kTwo + d * 4;
            FillCluster(v, at, Data::kZeros, 0);
            size_t slot = 0;
            if (d == 0) {
                PutEntryAt(v, at, slot++, ShortEntry(".          ", 0x10, static_cast<uint32_t>(kTwo), 0));
                PutEntryAt(v, at, slot++, ShortEntry("..         ", 0x10, 0, 0));
            }
            for (uint32_t f = 0; f < 2; ++f) {
                const uint32_t n = d * 2 + f;
                const uint64_t cluster = at + 1 + f;
                FillCluster(v, cluster, Data::kText, 2000 + n);
                char name[12];
                std::snprintf(name, sizeof name, "\xE5" "WO%02u   BIN", n);
                const uint32_t size = static_cast<uint32_t>(clusterBytes - 20 - n);
                PutEntryAt(v, at, slot++, ShortEntry(name, 0x20, static_cast<uint32_t>(cluster), size));
                const std::string path = "_TWO/_WO" + std::string(name + 3, 2) + ".BIN";
                const std::vector<uint8_t>& bytes = ClusterBytes(v, cluster);
                files[path] = std::vector<uint8_t>(bytes.begin(), bytes.begin() + size);
                tree[path] = {kNodeFile, 1, 0, size};
            }
            if (d == 0) FillWithDeletedParts(v, at, slot);
        }
    }
};

std::string DeletedFolderCaseName(const DeletedFolderCase& c) {
    const char* damage = c.damage == Damage::kNone          ? "whole"
                         : c.damage == Damage::kReused      ? "second_cluster_reused"
                         : c.damage == Damage::kOverwritten ? "second_cluster_overwritten"
                         : c.damage == Damage::kRecords     ? "records_after_it"
                                                            : "another_folder_after_it";
    const char* shape = !c.shape.mirroringOff ? "mirroring_on" : c.shape.kept == 0 ? "fat0_kept" : "fat1_kept";
    return "clusters_" + std::to_string(c.spc * 512) + "_" + shape + "_" + damage;
}

// Named as the test, so that a test's name is the same in every build.
void PrintTo(const DeletedFolderCase& c, std::ostream* out) { *out << DeletedFolderCaseName(c); }

class FatDeletedFolderAlongAStaleCopy : public ::testing::TestWithParam<DeletedFolderCase> {};

}  // namespace

// Every file whose entry lies in a directory cluster the folder still holds is listed and written
// byte for byte, in the Full Scan and the Fast Scan; the old file's data and the folder's own
// files' data, reached through the stale copy's links, list nothing; a directory cluster reused by
// a live folder or written over is passed over, and the folder's clusters after it are read. The
// folder ends with its end-of-folder slot, whatever the old file's bytes after it read as, or where
// the copy leads into another deleted folder.
TEST_P(FatDeletedFolderAlongAStaleCopy, ListsItsEntriesAndNothingFromFileData) {
    const DeletedFolderCase& c = GetParam();
    const DeletedFolderVolume volume(c);
    TempDir dir;
    ScopedDisks disks(volume.v.Write(dir));
    ScopedMessageBoxes boxes;

    CRecoveryEngine full;
    ASSERT_NO_FATAL_FAILURE(RunFullScan(full));
    ExpectFullScanTree(full.m_pFatRoot->firstChild, volume.tree);
    const std::string top = full.m_pFatRoot->firstChild->name;
    const uint64_t total = writerharness::TickFiles(full.m_pFatRoot, [](const FatNode&) { return true; });
    TempDir out;
    writerharness::RunWriter(full, total, [&] {
        full.StartRecoverLostFat32(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    for (const auto& [path, bytes] : volume.files)
        EXPECT_TRUE(ReadWholeFile(writerharness::ExpectedOutput(out.path(), top, path)) == bytes) << path;

    CRecoveryEngine fast;
    ASSERT_NO_FATAL_FAILURE(FastScanByteVolume32(fast));
    std::set<std::string> shown, listed;
    for (const char* name : {"_ONE", "_TWO"}) {
        FatNode* folder = ChildNamed(fast.m_pFatRoot->firstChild, name);
        if (!volume.tree.count(name)) continue;
        ASSERT_NE(folder, nullptr) << name;
        ASSERT_EQ(fast.LoadFastFatChildren(folder, 0), 2);
        for (const FatNode* node = folder->firstChild; node; node = node->next)
            shown.insert(std::string(name) + "/" + node->name);
    }
    for (const auto& [path, bytes] : volume.files) listed.insert(path);
    EXPECT_EQ(shown, listed);
    EXPECT_TRUE(boxes.calls().empty());
}

namespace {
std::vector<DeletedFolderCase> DeletedFolderCases() {
    std::vector<DeletedFolderCase> cases;
    for (const uint32_t spc : {1u, 8u, 64u})
        for (const CopyShape& shape : kCopyShapes)
            for (const Damage damage :
                 {Damage::kNone, Damage::kReused, Damage::kOverwritten, Damage::kRecords, Damage::kNextFolder})
                cases.push_back({spc, shape, damage});
    return cases;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Shapes, FatDeletedFolderAlongAStaleCopy, ::testing::ValuesIn(DeletedFolderCases()),
                         [](const ::testing::TestParamInfo<DeletedFolderCase>& info) {
                             return DeletedFolderCaseName(info.param);
                         });

// ---- Live chains whose link the kept FAT lost ----

namespace {

// The root (2, then 3 in the kept FAT) lists ROOT2.TXT, FLOPPY.IMG (40 to 42, a FAT image kept as a
// file: its bytes are directory entries) and the folder FOLD (50 and 51, 14 and 16 files); 3 lists
// ROOT3.TXT; 4, free in the kept FAT, holds ROOT4.TXT as a root cluster would; 60 random data.
// The kept FAT's entry of `from` is lost (free or the bad-cluster mark), and the other copy links
// it to `to`.
struct LiveChainCase {
    const char* what;
    uint32_t from, to;
    uint32_t lostAs;
    bool rootGoesOn;  // ROOT4.TXT listed
};

void BuildLiveChains(ByteVolume& v, const CopyShape& shape, const LiveChainCase& c) {
    v.fats = 2;
    v.clusters = 2000;
    v.Build();
    SetMirroring(v, shape.mirroringOff, shape.kept);
    FillCluster(v, 2, Data::kZeros, 0);
    PutEntryAt(v, 2, 0, ShortEntry("ROOT2   TXT", 0x20, 30, 100));
    PutEntryAt(v, 2, 1, ShortEntry("FLOPPY  IMG", 0x20, 40, 3 * 512));
    PutEntryAt(v, 2, 2, ShortEntry("FOLD       ", 0x10, 50, 0));
    FillCluster(v, 3, Data::kZeros, 0);
    PutEntryAt(v, 3, 0, ShortEntry("ROOT3   TXT", 0x20, 31, 100));
    FillWithDeletedParts(v, 3, 1);
    FillCluster(v, 4, Data::kZeros, 0);
    PutEntryAt(v, 4, 0, ShortEntry("ROOT4   TXT", 0x20, 32, 100));
    v.SetFat(2, 3);
    v.SetFat(3, v.EndMark());
    for (const uint32_t file : {30u, 31u, 32u}) {
        FillCluster(v, file, Data::kText, file);
        v.SetFat(file, v.EndMark());
    }
    for (const uint32_t floppy : {40u, 41u, 42u}) FillCluster(v, floppy, Data::kEntries, floppy);
    v.SetFat(40, 41);
    v.SetFat(41, 42);
    v.SetFat(42, v.EndMark());
    FillCluster(v, 50, Data::kZeros, 0);
    FillCluster(v, 51, Data::kZeros, 0);
    PutEntryAt(v, 50, 0, ShortEntry(".          ", 0x10, 50, 0));
    PutEntryAt(v, 50, 1, ShortEntry("..         ", 0x10, 0, 0));
    char name[12];
    for (uint32_t n = 0; n < 30; ++n) {
        std::snprintf(name, sizeof name, "FOLD%02u  TXT", n);
        PutEntryAt(v, n < 14 ? 50 : 51, n < 14 ? n + 2 : n - 14, ShortEntry(name, 0x20, 1000 + n, 10));
    }
    v.SetFat(50, 51);
    v.SetFat(51, v.EndMark());
    FillCluster(v, 60, Data::kRandom, 60);
    // 70: a deleted folder's cluster, only deleted entries; 71: zeros. Both free in the kept FAT.
    FillCluster(v, 70, Data::kZeros, 0);
    for (uint32_t n = 0; n < 16; ++n) {
        std::snprintf(name, sizeof name, "\xE5" "GONE%02u TXT", n);
        PutEntryAt(v, 70, n, ShortEntry(name, 0x20, 1100 + n, 10));
    }
    FillCluster(v, 71, Data::kZeros, 0);
    v.SetFatIn(shape.kept, c.from, c.lostAs);
    v.SetFatIn(1 - shape.kept, c.from, c.to);
    if (c.to == 4) v.SetFatIn(1 - shape.kept, 4, v.EndMark());
}

std::map<std::string, FullScanItem> LiveChainTree(bool rootGoesOn, uint32_t foldFiles) {
    std::map<std::string, FullScanItem> tree = {{"ROOT2.TXT", {kNodeFile, 0, 0, 100}},
                                                {"FLOPPY.IMG", {kNodeFile, 0, 0, 3 * 512}},
                                                {"FOLD", {kNodeFolder, 0, 0, 0}},
                                                {"ROOT3.TXT", {kNodeFile, 0, 0, 100}}};
    if (rootGoesOn) tree["ROOT4.TXT"] = {kNodeFile, 0, 0, 100};
    char name[24];
    for (uint32_t n = 0; n < foldFiles; ++n) {
        std::snprintf(name, sizeof name, "FOLD/FOLD%02u.TXT", n);
        tree[name] = {kNodeFile, 0, 0, 10};
    }
    return tree;
}

}  // namespace

// Where the kept FAT lost a live chain's link, the other copy's link is taken, whether mirroring is
// on or off, when it leads to directory entries that no file or folder of the kept FAT holds: the
// root goes on into its own next cluster, a folder into its second. A link into the FAT image's
// first cluster (an entry of the root begins there), into its second (the kept FAT links it from
// the first) or into FOLD's second is refused, and so is one into random data: the root then lists
// what the kept FAT gave it, and FOLD all of its 30 files, in the Full Scan and the explorer. A live
// chain takes no cluster of only deleted entries (another folder's, deleted) nor one of zeros. With
// mirroring off, the kept FAT's bad-cluster mark is its own: the chain ends there.
TEST(FatLiveChains, GoOnThroughTheOtherCopyOnlyIntoWhatTheChainNeeds) {
    const uint32_t bad = 0x0FFFFFF7;
    const LiveChainCase cases[] = {
        {"root: its next cluster", 3, 4, 0, true},
        {"root, bad-cluster mark: its next cluster", 3, 4, bad, true},
        {"root: a file's first cluster the root lists", 3, 40, 0, false},
        {"root: a file's second cluster", 3, 41, 0, false},
        {"root, bad-cluster mark: a folder's second cluster", 3, 51, bad, false},
        {"root: random data", 3, 60, 0, false},
        {"folder: its second cluster", 50, 51, 0, false},
        {"folder, bad-cluster mark: its second cluster", 50, 51, bad, false},
        {"folder: a cluster of deleted entries only", 50, 70, 0, false},
        {"folder: a cluster of zeros", 50, 71, 0, false},
        {"root: a cluster of deleted entries only", 3, 70, 0, false},
    };
    for (const CopyShape& shape : kCopyShapes) {
        for (const LiveChainCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + shape.what);
            ByteVolume v;
            BuildLiveChains(v, shape, c);
            TempDir dir;
            ScopedDisks disks(v.Write(dir));
            ScopedMessageBoxes boxes;
            CRecoveryEngine full;
            ASSERT_NO_FATAL_FAILURE(RunFullScan(full));
            const bool goesOn = !(shape.mirroringOff && c.lostAs != 0);
            const uint32_t foldFiles = c.from == 50 && (!goesOn || c.to != 51) ? 14 : 30;
            ExpectFullScanTree(full.m_pFatRoot->firstChild, LiveChainTree(c.rootGoesOn && goesOn, foldFiles));

            CRecoveryEngine explorer;
            explorer.Init();
            ASSERT_EQ(explorer.DirViewBuildFat32Root(0, 0, "volume", nullptr), 2);
            std::set<std::string> names, wanted = {"ROOT2.TXT", "FLOPPY.IMG", "FOLD", "ROOT3.TXT"};
            if (c.rootGoesOn && goesOn) wanted.insert("ROOT4.TXT");
            for (const FatNode* node = explorer.m_pFatRoot->firstChild->firstChild; node; node = node->next)
                names.insert(node->name);
            EXPECT_EQ(names, wanted);
            explorer.m_pFatCurrent = ChildNamed(explorer.m_pFatRoot->firstChild, "FOLD");
            ASSERT_NE(explorer.m_pFatCurrent, nullptr);
            ASSERT_EQ(explorer.DirViewLoadCurrentFolder(0), 2);
            size_t fold = 0;
            for (const FatNode* node = explorer.m_pFatCurrent->firstChild; node; node = node->next) ++fold;
            EXPECT_EQ(fold, foldFiles);
            EXPECT_TRUE(boxes.calls().empty());
        }
    }
}

// ---- A live file whose chain a stale copy completed ----

// A live file of 400, 401 and 900 whose kept FAT holds the bad-cluster mark (or nothing) at 401.
// Where the other copy is stale (another file's chain differs between the two at 800), its link out
// of 401 is taken, the file written whole in size and counted failed with a line of its own, whether
// the link is the file's or an older one's; where the other copy agrees with the kept FAT wherever
// both hold a link, the file is whole and counted so. FAT32 and FAT16 alike.
TEST(FatStaleCopyFiles, AFileCompletedByAStaleCopyIsNotCountedWhole) {
    struct Case {
        const char* what;
        bool fat16;
        uint32_t lostAs;
        bool stale;
        uint32_t otherLink;  // the other copy's link out of 401
    };
    const Case cases[] = {
        {"FAT32, bad-cluster mark, stale copy into a free cluster", false, 0x0FFFFFF7, true, 700},
        {"FAT16, bad-cluster mark, stale copy into a free cluster", true, 0xFFF7, true, 700},
        {"FAT32, lost link, stale copy holding the true link", false, 0, true, 900},
        {"FAT32, lost link, a copy in step", false, 0, false, 900},
        {"FAT16, bad-cluster mark, a copy in step", true, 0xFFF7, false, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.fat16 = c.fat16;
        v.fats = 2;
        v.clusters = 4000;
        if (c.fat16) v.rootEntries = 512;
        v.Build();
        const std::vector<LiveFile> files = {{"FRAG.BIN", {400, 401, 900}, 3 * 512 - 30},
                                             {"OTHER.BIN", {800, 801}, 900}};
        std::vector<std::vector<uint8_t>> expected = LayOutLiveFiles(v, files);
        FillCluster(v, 700, Data::kRandom, 700);
        v.SetFatIn(0, 401, c.lostAs);
        v.SetFatIn(1, 401, c.otherLink);
        if (c.stale) v.SetFatIn(1, 800, 805);
        if (c.otherLink == 700) {
            const std::vector<uint8_t>& wrong = ClusterBytes(v, 700);
            std::copy(wrong.begin(), wrong.begin() + (512 - 30), expected[0].begin() + 2 * 512);
        }
        TempDir dir;
        ScopedDisks disks(v.Write(dir));
        ScopedMessageBoxes boxes;
        LiveFileTree tree(v, files);
        TempDir out;
        writerharness::RunWriter(tree.engine, tree.total, [&] {
            if (c.fat16) tree.engine.StartRecoverFat16(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            else tree.engine.StartRecoverFat32(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        const std::string frag = writerharness::ExpectedOutput(out.path(), "Volume", "FRAG.BIN");
        EXPECT_TRUE(ReadWholeFile(frag) == expected[0]);
        EXPECT_TRUE(ReadWholeFile(writerharness::ExpectedOutput(out.path(), "Volume", "OTHER.BIN")) == expected[1]);
        if (c.stale) {
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), 1u);
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, "1 file may not be recovered completely: its data was read through an "
                                             "older copy of the FAT and may hold other data, for example \"" +
                                                 frag + "\".");
        } else {
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
            EXPECT_TRUE(boxes.calls().empty());
        }
    }
}

// A live file of six clusters in a row (400 to 405) whose kept FAT holds the bad-cluster mark at
// 401, mirroring on, the other copy in step with the kept FAT wherever both hold a link: its own
// links out of 401 lead where the case says. Into clusters the kept FAT holds free among the links
// of their FAT sector (ANCHOR.BIN's at 900), the file is written whole in size, with those
// clusters' bytes, and said to be read through another copy; where the kept FAT lost that sector
// whole, nothing tells the copy's link from a lost one, and the file counts whole. Led back into
// the file's own run, whose head the bad mark cut off (the kept FAT links it on from 402, which no
// chain reaches and no entry starts), the rest is written and the file keeps its length; led into
// another file's run, or to a cluster the kept FAT links from a cluster not just before it, the
// file ends there and its data is missing.
TEST(FatStaleCopyFiles, AFileReadThroughTheOtherCopySaysSo) {
    using Said = WriterSaid;
    struct Case {
        const char* what;
        std::vector<uint32_t> otherChain;  // the other copy's links out of 401, in turn, then an end mark
        std::vector<uint64_t> written;     // the clusters whose bytes the file gets
        Said said;
        bool keptSectorLost = false;       // the kept FAT's sector of 896 to 1023 zeroed
        bool keptLinkFromAfar = false;     // the kept FAT links 403 from 600, not from 402
    };
    const Case cases[] = {
        {"a run the kept FAT gave up", {905, 906, 907, 908}, {400, 401, 905, 906, 907, 908}, Said::kOtherCopy},
        {"a run the kept FAT gave up, its sector lost whole", {905, 906, 907, 908}, {400, 401, 905, 906, 907, 908},
         Said::kNothing, true},
        {"back into the file's own run past one cluster", {905, 403}, {400, 401, 905, 403, 404, 405}, Said::kOtherCopy},
        {"back into the file's own run past two clusters", {905, 906, 404}, {400, 401, 905, 906, 404, 405},
         Said::kOtherCopy},
        {"into another file's run", {905, 801}, {400, 401, 905}, Said::kNotRead},
        {"to a cluster the kept FAT links from afar", {905, 403}, {400, 401, 905}, Said::kNotRead, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.fats = 2;
        v.clusters = 4000;
        v.Build();
        const uint64_t size = 6 * 512 - 30;
        const std::vector<LiveFile> files = {{"FRAG.BIN", {400, 401, 402, 403, 404, 405}, size},
                                             {"OTHER.BIN", {800, 801, 802}, 3 * 512},
                                             {"ANCHOR.BIN", {900, 901}, 1000}};
        const std::vector<std::vector<uint8_t>> laid = LayOutLiveFiles(v, files);
        for (const uint32_t free : {905u, 906u, 907u, 908u}) {
            std::vector<uint8_t>& bytes = ClusterBytes(v, free);
            for (size_t at = 0; at < bytes.size(); at += 4) bytevolume::Put32(bytes, at, free);
        }
        v.SetFatIn(0, 401, 0x0FFFFFF7);
        uint32_t from = 401;
        for (const uint32_t to : c.otherChain) {
            v.SetFatIn(1, from, to);
            from = to;
        }
        if (from >= 905) v.SetFatIn(1, from, v.EndMark());
        if (c.keptSectorLost)
            for (uint32_t cluster = 896; cluster < 1024; ++cluster) v.SetFatIn(0, cluster, 0);
        if (c.keptLinkFromAfar) {
            v.SetFat(402, v.EndMark());
            v.SetFatIn(0, 600, 403);
        }
        std::vector<uint8_t> expected;
        for (const uint64_t cluster : c.written) {
            const std::vector<uint8_t>& bytes = ClusterBytes(v, cluster);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        expected.resize(std::min<uint64_t>(expected.size(), size));
        TempDir dir;
        ScopedDisks disks(v.Write(dir));
        ScopedMessageBoxes boxes;
        LiveFileTree tree(v, files);
        TempDir out;
        tree.Write(out.path());
        const std::string frag = writerharness::ExpectedOutput(out.path(), "Volume", "FRAG.BIN");
        EXPECT_TRUE(ReadWholeFile(frag) == expected);
        for (size_t i = 1; i < files.size(); ++i)
            EXPECT_TRUE(ReadWholeFile(writerharness::ExpectedOutput(out.path(), "Volume", files[i].name)) == laid[i])
                << files[i].name;
        ExpectWriterSaid(boxes, c.said, frag);
    }
}

// ---- Steps over refused clusters stay bounded ----

// 6,000 deleted folders whose chains the other copy leads into one live file of 100,000 clusters
// (the kept FAT marks each in use): each chain steps over refused clusters along that copy (no
// end-of-folder slot ends the folder's one cluster), and without a bound the steps would be 6,000
// times the file's clusters. The allowance of such steps belongs to the scan, not to a read of one
// folder: the Full Scan, the Fast Scan opening every folder on its own as clicks do, its tick
// reading them all, and the explorer opening each, all end soon and list every folder.
TEST(FatStaleCopySteps, ChainsLedIntoOneLongFileStayBoundedInEveryScan) {
    ByteVolume v;
    v.fats = 2;
    v.sectorsPerFat = 1000;
    v.clusters = 120000;
    v.Build();
    SetMirroring(v, true, 0);
    static constexpr uint32_t kFolders = 6000, kFirst = 3000, kLong = 110000, kRootClusters = (kFolders + 15) / 16;
    for (uint32_t c = 10000; c < kLong; ++c) v.SetFat(c, c + 1);
    v.SetFat(kLong, v.EndMark());
    for (uint32_t r = 2; r < 2 + kRootClusters; ++r) v.SetFat(r, r + 1 < 2 + kRootClusters ? r + 1 : v.EndMark());
    char name[12];
    for (uint32_t i = 0; i < kFolders; ++i) {
        const uint32_t folder = kFirst + i;
        std::snprintf(name, sizeof name, "\xE5" "%06u    ", i);
        v.PutEntryApart(2 + i / 16, (i % 16) * 32, ShortEntry(name, 0x10, folder, 0));
        v.PutEntryApart(folder, 0, ShortEntry(".          ", 0x10, folder, 0));
        v.PutEntryApart(folder, 32, ShortEntry("..         ", 0x10, 0, 0));
        FillWithDeletedParts(v, folder, 2);
        v.SetFatIn(1, folder, 10000 + i);
    }
    TempDir dir;
    ScopedDisks disks(v.Write(dir));
    ScopedMessageBoxes boxes;
    const auto timed = [](const char* what, const std::function<size_t()>& scan) {
        SCOPED_TRACE(what);
        const auto started = std::chrono::steady_clock::now();
        const size_t folders = scan();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(folders, kFolders);
        EXPECT_LT(seconds, 10.0);
    };
    const auto count = [](const FatNode* volume) {
        size_t folders = 0;
        for (const FatNode* node = volume->firstChild; node; node = node->next) folders += node->kind == kNodeFolder;
        return folders;
    };
    timed("Full Scan", [&] {
        CRecoveryEngine full;
        RunFullScan(full);
        return count(full.m_pFatRoot->firstChild);
    });
    timed("Fast Scan, every folder opened", [&] {
        CRecoveryEngine fast;
        FastScanByteVolume32(fast);
        FatNode* volume = fast.m_pFatRoot->firstChild;
        for (FatNode* node = volume->firstChild; node; node = node->next) EXPECT_EQ(fast.LoadFastFatChildren(node, 0), 2);
        return count(volume);
    });
    timed("Fast Scan's tick", [&] {
        CRecoveryEngine fast;
        FastScanByteVolume32(fast);
        FatNode* volume = fast.m_pFatRoot->firstChild;
        uint64_t files = 0, bytes = 0;
        for (FatNode* node = volume->firstChild; node; node = node->next) node->checkState = 1;
        fast.LoadTickedFastFatFolders(volume, &files, &bytes);
        size_t read = 0;
        for (const FatNode* node = volume->firstChild; node; node = node->next) read += node->childrenLoaded;
        EXPECT_EQ(read, kFolders);
        return count(volume);
    });
    timed("explorer, every folder opened", [&] {
        CRecoveryEngine explorer;
        explorer.Init();
        EXPECT_EQ(explorer.DirViewBuildFat32Root(0, 0, "volume", nullptr), 2);
        FatNode* volume = explorer.m_pFatRoot->firstChild;
        for (FatNode* node = volume->firstChild; node; node = node->next) {
            explorer.m_pFatCurrent = node;
            EXPECT_EQ(explorer.DirViewLoadCurrentFolder(0), 2);
        }
        return count(volume);
    });
    EXPECT_TRUE(boxes.calls().empty());
}

}  // namespace fatstalecopytest
