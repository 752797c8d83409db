// The engine's write cases run twice: writing on a copy of the volume, and write-free on an identical
// copy (writable, and as a read-only disk entry). Write-free runs leave the image byte for byte as it
// was and no write reaches a disk, while returning what the writing run returns: results, error
// codes, engine log lines and the in-memory records, runlists and bitmaps. Each write-free entry is a
// run of its own: where a later entry reads back what an earlier one wrote, it reads the disk as it is;
// those cases pin the answer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/dryrun/WriteFreeRun.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/tsk_oracle.h"
#include "support/support.h"

using namespace imagefile;
using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// The engine operations the cases use, in one mode.
struct Ops {
    const char* mode;
    NtfsVolumeRecord* (*mount)(HANDLE, int64_t);
    int (*unmount)(NtfsVolumeRecord*, int64_t);
    NtfsInode* (*openInode)(NtfsVolumeRecord*, uint64_t, int64_t);
    int (*closeInode)(NtfsInode*, int64_t);
    NtfsAttr* (*openAttr)(NtfsInode*, uint32_t, const uint16_t*, uint32_t, int64_t);
    int (*closeAttr)(NtfsAttr*);
    int64_t (*pwrite)(NtfsAttr*, int64_t, int64_t, const void*, int64_t);
    int (*truncate)(NtfsAttr*, int64_t, int64_t);
    int (*mapWhole)(NtfsAttr*, int64_t);
    int (*rewritePairs)(NtfsAttr*, int64_t, int64_t);
    RunlistElement* (*allocateClusters)(NtfsVolumeRecord*, int64_t, int64_t, int64_t, int, int64_t);
    int (*freeRunlistClusters)(NtfsVolumeRecord*, const RunlistElement*, int64_t);
    NtfsInode* (*allocateMftRecord)(NtfsVolumeRecord*, NtfsInode*, int64_t);
    int (*freeMftRecord)(NtfsVolumeRecord*, NtfsInode*, int64_t);
    int (*extendMftData)(NtfsVolumeRecord*, int64_t);
    int (*formatMftRecord)(NtfsVolumeRecord*, uint64_t, int64_t);
    int (*readMftRecord)(NtfsVolumeRecord*, uint64_t, void*, int64_t);
    int (*addResident)(NtfsInode*, uint32_t, const uint16_t*, uint8_t, const uint8_t*, uint32_t, uint16_t, int64_t);
    int (*addAttrlist)(NtfsInode*, int64_t);
    int (*freeRecordSpace)(NtfsInode*, int, int64_t);
    NtfsSearchContext* (*newSearchCtx)(NtfsInode*, uint8_t*);
    int (*lookupAttr)(uint32_t, const uint16_t*, uint32_t, int, int64_t, const uint8_t*, uint32_t, NtfsSearchContext*,
                      int64_t);
    int (*syncInode)(NtfsInode*, int64_t);
    void (*free)(void*);
};

const Ops kWriting = {"writing",
                      ntfs_mount_volume,
                      ntfs_unmount_volume,
                      ntfs_open_inode,
                      ntfs_close_inode,
                      ntfs_open_attr,
                      ntfs_close_attr,
                      ntfs_pwrite_attr,
                      ntfs_truncate_attr,
                      ntfs_attr_map_whole_runlist,
                      ntfs_update_mapping_pairs,
                      ntfs_allocate_clusters,
                      ntfs_free_runlist_clusters,
                      ntfs_allocate_mft_record,
                      ntfs_free_mft_record,
                      ntfs_extend_mft_data,
                      ntfs_format_mft_record,
                      ntfs_read_mft_record,
                      ntfs_add_resident_record,
                      ntfs_add_attrlist,
                      ntfs_free_record_space,
                      ntfs_new_search_ctx,
                      ntfs_lookup_attr,
                      ntfs_sync_inode,
                      ntfs_free};

const Ops kWriteFree = {"write-free",
                        ntfs_mount_volume_dry,
                        ntfs_unmount_volume_dry,
                        ntfs_open_inode_dry,
                        ntfs_close_inode_dry,
                        ntfs_open_attr_dry,
                        ntfs_close_attr_dry,
                        ntfs_write_attr_bytes_dry,
                        ntfs_truncate_attr_dry,
                        ntfs_attr_map_whole_runlist_dry,
                        ntfs_rewrite_mapping_pairs_dry,
                        ntfs_allocate_clusters_dry,
                        ntfs_free_runlist_clusters_dry,
                        ntfs_allocate_mft_record_dry,
                        ntfs_free_mft_record_dry,
                        ntfs_extend_mft_data_dry,
                        ntfs_format_mft_record_dry,
                        ntfs_read_one_mft_record_dry,
                        ntfs_add_resident_attr_record_dry,
                        ntfs_add_attrlist_dry,
                        ntfs_free_mft_record_space_dry,
                        ntfs_new_search_ctx_dry,
                        ntfs_lookup_attr_dry,
                        ntfs_sync_inode_dry,
                        ntfs_free_dry};

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 7 + i * 13 + i / 251);
    return bytes;
}

// The record of a file of the fixture, from one fls of it.
uint64_t InodeOf(const std::string& name) {
    static const std::map<std::string, tskoracle::ListedFile> names =
        tskoracle::AllocatedNames(FixturePath("ntfs_write.img"));
    return tskoracle::InodeOfAddress(names.at(name).address);
}

std::vector<int64_t> FlatRuns(const RunlistElement* rl) {
    std::vector<int64_t> out;
    for (int i = 0; rl && i < 100000; ++i) {
        out.insert(out.end(), {rl[i].vcn, rl[i].lcn, rl[i].length});
        if (rl[i].length == 0) break;
    }
    return out;
}

std::vector<int64_t> AttrState(const NtfsAttr* na) {
    if (!na) return {};
    std::vector<int64_t> out = {na->type,          na->state,          na->allocatedSize,
                                na->dataSize,      na->initializedSize, na->compressedSize};
    std::vector<int64_t> runs = FlatRuns(na->runlist);
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

// The in-memory state a case leaves behind, its answers and the engine's log.
struct PairedOutcome {
    std::vector<int64_t> answers;  // step results, error codes, close results
    std::string log;
    std::vector<int64_t> attr;
    Bytes record;
    std::vector<int64_t> volume;  // zones, $MFT and bitmap attributes
    bool operator==(const PairedOutcome&) const = default;
};

void PrintTo(const PairedOutcome& o, std::ostream* os) {
    *os << "answers";
    for (int64_t a : o.answers) *os << ' ' << a;
    *os << "\nlog: " << o.log << "\nattr";
    for (int64_t a : o.attr) *os << ' ' << a;
    *os << "\nrecord of " << o.record.size() << " bytes";
}

std::vector<int64_t> VolumeState(const NtfsVolumeRecord* vol) {
    std::vector<int64_t> out = {vol->mftZoneStart, vol->mftZoneEnd, vol->mftZonePos, vol->dataZone1Pos,
                                vol->dataZone2Pos, vol->mftDataPos};
    for (const NtfsAttr* na : {vol->mftData, vol->mftBitmap, vol->bitmapData}) {
        std::vector<int64_t> state = AttrState(na);
        out.insert(out.end(), state.begin(), state.end());
    }
    return out;
}

// One case: the step gets the ops, the volume and the opened data attribute of the file (none when
// the case names no file) and appends its answers.
using Step = std::function<void(const Ops&, NtfsVolumeRecord*, NtfsAttr*, std::vector<int64_t>&)>;

// What a run of a case leaves.
struct CaseRun {
    PairedOutcome outcome;
    bool imageUnchanged = false;
    uint64_t diskWrites = 0;
};

// A copy of ntfs_write in `dir` (the runs of a test share it: a folder per run costs a shell and an rm)
// mounted as disk 0 with the given options; the case runs, everything is closed.
// oneRun: the write-free entries of the case make one run (they share what they write).
CaseRun RunCase(const TempDir& dir, const Ops& ops, const std::string& options, const char* file, const Step& step,
                bool oneRun = false) {
    CaseRun run;
    const std::string image = dir / "ntfs_write.img", before = dir / "before.img";
    CopyImage(FixturePath("ntfs_write.img"), image);
    CopyImage(image, before);
    const uint64_t inode = file ? InodeOf(file) : 0;
    const uint64_t writesBefore = ntfs_disk_write_count();
    {
        std::optional<WriteFreeRun> oneWriteFreeRun;
        if (oneRun && &ops == &kWriteFree) oneWriteFreeRun.emplace();
        ScopedDisks disks(image + options);
        HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        NtfsVolumeRecord* vol = ops.mount(h, 0);
        EXPECT_NE(vol, nullptr);
        if (!vol) return run;
        std::vector<int64_t>& answers = run.outcome.answers;
        NtfsInode* ni = file ? ops.openInode(vol, inode, 0) : nullptr;
        NtfsAttr* na = ni ? ops.openAttr(ni, AT_DATA, nullptr, 0, 0) : nullptr;
        EXPECT_TRUE(!file || na);
        g_strEngineLog.Empty();
        ntfs_error_code = 0;
        step(ops, vol, na, answers);
        answers.push_back(ntfs_error_code);
        run.outcome.attr = AttrState(na);
        if (ni) run.outcome.record.assign(ni->record, ni->record + vol->mftRecordSize);
        if (ni) answers.insert(answers.end(), {ni->state, ni->dataSize, ni->allocatedSize, ni->fileAttributes});
        if (na) answers.push_back(ops.closeAttr(na));
        if (ni) answers.push_back(ops.closeInode(ni, 0));
        answers.push_back(ntfs_error_code);
        run.outcome.volume = VolumeState(vol);
        run.outcome.log = g_strEngineLog.Get();
        ops.unmount(vol, 0);
        CloseHandle(h);
    }
    run.imageUnchanged = SameContent(image, before);
    run.diskWrites = ntfs_disk_write_count() - writesBefore;
    return run;
}

int64_t Write(const Ops& ops, NtfsAttr* na, int64_t pos, const Bytes& data) {
    return ops.pwrite(na, pos, static_cast<int64_t>(data.size()), data.data(), 0);
}

struct PairedCase {
    const char* name;
    const char* file;
    Step step;
    bool writes = true;  // whether the writing run changes the image
};

}  // namespace

// Cases whose steps never read back what an earlier step wrote: the write-free runs answer exactly
// what the writing run answers.
TEST(NtfsDryPaired, WriteFreeRunsAnswerWhatTheWritingRunAnswers) {
    const Bytes piece = Pattern(5000, 1), dot = {0x5A}, small = Pattern(60, 2);
    const PairedCase cases[] = {
        {"write in place, partial sectors", "plain.bin",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, 1000, piece));
             a.push_back(Write(ops, na, 4095, dot));
         }},
        {"past the end", "plain.bin",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, 50000, piece));
         }},
        {"into a sparse hole", "sparse.bin",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, 100001, dot));
             a.push_back(Write(ops, na, 150000, piece));
         }},
        {"resident grows non-resident and shrinks back", "resident.txt",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, 200, piece));
             a.push_back(ops.truncate(na, 150, 0));
         }},
        {"fragmented to nothing", "fragmented.bin",
         [](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(ops.truncate(na, 0, 0));
         }},
        {"fragmented grown by a hole", "fragmented.bin",
         [](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(ops.truncate(na, 300000, 0));
         }},
        {"truncate", "fragmented.bin",
         [](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(ops.truncate(na, 20000, 0));
         }},
        {"resident value rewritten", "resident.txt",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, 10, small));
             a.push_back(ops.truncate(na, 150, 0));
         }},
        {"mapping pairs rebuilt", "fragmented.bin",
         [](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(ops.mapWhole(na, 0));
             a.push_back(ops.rewritePairs(na, 0, 0));
         }},
        {"times written back whole", "keep.txt",
         [](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             NtfsInode* ni = na->inode;
             ni->creationTime = 133000000001234567LL;
             ni->lastAccessTime = 133300000009999999LL;
             a.push_back(ops.syncInode(ni, 0));
             // $STANDARD_INFORMATION comes first in the record: its value starts with the times.
             const uint8_t* attr = ni->record + le::U16(ni->record + 0x14);
             const uint8_t* value = attr + le::U16(attr + 20);
             a.insert(a.end(), {le::U32(attr), ntfs_les64(value), ntfs_les64(value + 24)});
             EXPECT_EQ(le::U32(attr), AT_STANDARD_INFORMATION) << ops.mode;
             EXPECT_EQ(ntfs_les64(value), 133000000001234567LL) << ops.mode;
             EXPECT_EQ(ntfs_les64(value + 24), 133300000009999999LL) << ops.mode;
         }},
        {"refused: a write at a negative position", "plain.bin",
         [&](const Ops& ops, NtfsVolumeRecord*, NtfsAttr* na, std::vector<int64_t>& a) {
             a.push_back(Write(ops, na, -1, piece));
         },
         false},
    };
    const TempDir dir;
    for (const PairedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseRun writing = RunCase(dir, kWriting, "", c.file, c.step);
        const CaseRun dry = RunCase(dir, kWriteFree, "", c.file, c.step);
        const CaseRun dryReadOnly = RunCase(dir, kWriteFree, "@ro", c.file, c.step);
        EXPECT_EQ(writing.imageUnchanged, !c.writes);
        EXPECT_EQ(dry.outcome, writing.outcome);
        EXPECT_EQ(dryReadOnly.outcome, writing.outcome);
        EXPECT_TRUE(dry.imageUnchanged);
        EXPECT_TRUE(dryReadOnly.imageUnchanged);
        EXPECT_EQ(dry.diskWrites, 0u);
        EXPECT_EQ(dryReadOnly.diskWrites, 0u);
    }
}

namespace {

const std::u16string kStreamPrefix = u"stream";

std::u16string StreamName(int i) { return kStreamPrefix + std::u16string(1, static_cast<char16_t>(u'A' + i)); }

const uint16_t* Units(const std::u16string& name) { return reinterpret_cast<const uint16_t*>(name.data()); }

// Adds named resident streams to the file until its base record spills into extents behind an
// attribute list; answers the number of streams added, the extents, whether the list exists, then
// the lookup of each stream in memory.
void SpillStreams(const Ops& ops, NtfsInode* ni, std::vector<int64_t>& a) {
    const Bytes value = Pattern(120, 9);
    int added = 0;
    for (int i = 0; i < 30; ++i) {
        const std::u16string name = StreamName(i);
        auto add = [&] {
            return ops.addResident(ni, AT_DATA, Units(name), static_cast<uint8_t>(name.size()), value.data(),
                                   static_cast<uint32_t>(value.size()), 0, 0);
        };
        int result = add();
        if (result < 0) {
            if (!(ni->state & NI_ATTR_LIST) && ops.addAttrlist(ni, 0) != 0) break;
            if (ops.freeRecordSpace(ni, 200, 0) != 0) break;
            result = add();
        }
        if (result < 0) break;
        ++added;
    }
    a.insert(a.end(), {added, ni->extentCount, (ni->state & NI_ATTR_LIST) != 0});
    NtfsSearchContext* ctx = ops.newSearchCtx(ni, nullptr);
    for (int i = 0; i < added; ++i) {
        ntfs_init_search_ctx(ctx, ni, nullptr);
        const std::u16string name = StreamName(i);
        a.push_back(ops.lookupAttr(AT_DATA, Units(name), static_cast<uint32_t>(name.size()), 0, 0, nullptr, 0, ctx, 0));
    }
    ops.free(ctx);
}

// The lookup of a stream after the inode was closed and opened again from the disk.
int64_t LookUpAfterReopen(const Ops& ops, NtfsVolumeRecord* vol, uint64_t inode, int index) {
    NtfsInode* ni = ops.openInode(vol, inode, 0);
    if (!ni) return -100;
    NtfsSearchContext* ctx = ops.newSearchCtx(ni, nullptr);
    const std::u16string name = StreamName(index);
    const int64_t found =
        ops.lookupAttr(AT_DATA, Units(name), static_cast<uint32_t>(name.size()), 0, 0, nullptr, 0, ctx, 0);
    ops.free(ctx);
    ops.closeInode(ni, 0);
    return found;
}

}  // namespace

// Cases where a step reads back what an earlier step wrote. Entry by entry, each a run of its own, the
// write-free run reads the disk as it is, so from that step on it answers from the unchanged volume:
// each case pins what it answers. Held together as one run, it answers as the writing run.
TEST(NtfsDryPaired, StepsThatReadBackAWriteSeeTheUnchangedDiskUnlessOneRun) {
    const uint64_t keepTxt = InodeOf("keep.txt");
    const struct {
        const char* name;
        Step step;
        std::vector<int64_t> writing, writeFree;  // the answers, error codes after the step and the close
        const char* writeFreeOnly = nullptr;       // a log line only the write-free run reports
        const char* writingOnly = nullptr;         // a log line only the writing run reports
    } cases[] = {
        // The record reads back free from the disk, so it does not open.
        {"a new MFT record opened after its allocation",
         [](const Ops& ops, NtfsVolumeRecord* vol, NtfsAttr*, std::vector<int64_t>& a) {
             NtfsInode* ni = ops.allocateMftRecord(vol, nullptr, 0);
             if (!ni) return a.push_back(-100);
             const Bytes standardInfo(48, 0);
             a.push_back(ops.addResident(ni, AT_STANDARD_INFORMATION, nullptr, 0, standardInfo.data(),
                                         static_cast<uint32_t>(standardInfo.size()), 0, 0));
             const uint64_t record = ni->recordNumber;
             a.insert(a.end(), {static_cast<int64_t>(record), ops.closeInode(ni, 0)});
             NtfsInode* again = ops.openInode(vol, record, 0);
             a.insert(a.end(), {again != nullptr, ntfs_error_code});
             if (again) ops.closeInode(again, 0);
         },
         {56, 27, 0, 1, NTFS_ENOENT, NTFS_ENOENT, NTFS_ENOENT},
         {56, 27, 0, 0, NTFS_ENOENT, NTFS_ENOENT, NTFS_ENOENT}},
        // Asked to start at the cluster just taken, the second allocation finds it free on the disk.
        {"two cluster allocations that read the same bitmap bytes",
         [](const Ops& ops, NtfsVolumeRecord* vol, NtfsAttr*, std::vector<int64_t>& a) {
             RunlistElement* first = ops.allocateClusters(vol, 0, 1, -1, 1, 0);
             if (!first) return a.push_back(-100);
             RunlistElement* second = ops.allocateClusters(vol, 0, 1, first->lcn, 1, 0);
             a.insert(a.end(), {first->lcn, second ? second->lcn : -100});
             if (second) a.push_back(ops.freeRunlistClusters(vol, second, 0));
             a.push_back(ops.freeRunlistClusters(vol, first, 0));
             ops.free(first);
             ops.free(second);
         },
         {373, 374, 0, 0, 0, 0},
         {373, 373, 0, 0, 0, 0}},
        // Records handed out until $MFT has to grow: each allocation finds the same record free on the
        // disk, so $MFT never grows.
        {"$MFT grown and then read",
         [](const Ops& ops, NtfsVolumeRecord* vol, NtfsAttr*, std::vector<int64_t>& a) {
             const int64_t sizeBefore = vol->mftData->allocatedSize;
             std::vector<NtfsInode*> records;
             for (int i = 0; i < 120; ++i) {
                 NtfsInode* ni = ops.allocateMftRecord(vol, nullptr, 0);
                 if (!ni) break;
                 records.push_back(ni);
             }
             a.insert(a.end(), {static_cast<int64_t>(records.size()), vol->mftData->allocatedSize > sizeBefore,
                                static_cast<int64_t>(records.front()->recordNumber),
                                static_cast<int64_t>(records.back()->recordNumber)});
             int freed = 0;
             for (NtfsInode* ni : records) freed += ops.freeMftRecord(vol, ni, 0) == 0;
             a.push_back(freed);
         },
         {120, 1, 27, 160, 120, 0, 0},
         {120, 0, 27, 44, 120, NTFS_EINVAL, NTFS_EINVAL},
         nullptr,
         "Wrote eight initialized bytes to mft bitmap.\n"},
        // Each new extent record is found free again at the same place on the disk, so the spill
        // stops early; reopened from the disk, the file has none of the new streams.
        {"an attribute list spilled into extents and looked up",
         [&](const Ops& ops, NtfsVolumeRecord* vol, NtfsAttr*, std::vector<int64_t>& a) {
             NtfsInode* ni = ops.openInode(vol, keepTxt, 0);
             if (!ni) return a.push_back(-100);
             SpillStreams(ops, ni, a);
             a.push_back(ops.closeInode(ni, 0));
             a.push_back(LookUpAfterReopen(ops, vol, keepTxt, 0));
         },
         [] {
             std::vector<int64_t> all = {30, 6, 1};
             all.resize(3 + 30 + 2, 0);
             all.insert(all.end(), {NTFS_ENOENT, NTFS_ENOENT});
             return all;
         }(),
         {7, 2, 1, 0, -1, 0, 0, 0, 0, 0, 0, -1, NTFS_ENOENT, NTFS_ENOENT},
         "No attributes left that can be moved out.\n"},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseRun writing = RunCase(dir, kWriting, "", nullptr, c.step);
        const CaseRun dry = RunCase(dir, kWriteFree, "@ro", nullptr, c.step);
        EXPECT_TRUE(dry.imageUnchanged);
        EXPECT_EQ(dry.diskWrites, 0u);
        const CaseRun oneRun = RunCase(dir, kWriteFree, "@ro", nullptr, c.step, true);
        EXPECT_TRUE(oneRun.imageUnchanged);
        EXPECT_EQ(oneRun.diskWrites, 0u);
        EXPECT_EQ(oneRun.outcome.answers, c.writing);
        EXPECT_EQ(oneRun.outcome.log, writing.outcome.log);
        EXPECT_EQ(writing.outcome.answers, c.writing);
        EXPECT_EQ(dry.outcome.answers, c.writeFree);
        if (!c.writeFreeOnly && !c.writingOnly) { EXPECT_EQ(dry.outcome.log, writing.outcome.log); }
        const struct {
            const char* line;
            const std::string &in, &notIn;
        } onlyOne[] = {{c.writeFreeOnly, dry.outcome.log, writing.outcome.log},
                       {c.writingOnly, writing.outcome.log, dry.outcome.log}};
        for (const auto& only : onlyOne) {
            if (!only.line) continue;
            EXPECT_NE(only.in.find(only.line), std::string::npos) << only.in;
            EXPECT_EQ(only.notIn.find(only.line), std::string::npos) << only.notIn;
        }
    }
}
