// The apply worker on image disks scanned into the model: whole lists applied through its starter
// (the file systems checked by the peer tools, a fresh scan compared with the newest snapshot),
// the failure report with later disks left untouched, a stop between operations, a thread that
// cannot start, the hand-over to boot time read back by the helper's stand-in, and each disk-level
// kind through the dispatcher with its step ticks.
#include "executor_fixture.h"

#include <glob.h>

#include <algorithm>

#include <optional>

#include "base/UiText.h"
#include "disk/DiskScan.h"
#include "disk/DiskSummaryTable.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/RecoveryLayout.h"
#include "disk/RowSelection.h"
#include "disk/ldm_oracle.h"
#include "partition/exec/ApplyWorker.h"
#include "partition/ops/RebootOperationFile.h"
#include "platform/win32/drive_folders.h"

using namespace exectest;

namespace {

// A partition of a layout given by hand.
struct HandMadePartition {
    // Start and length count sectors. Layout derives the inclusive last sector from them, so a
    // part {2048, 8192} ends at sector 10239.
    uint64_t start;
    uint64_t length;
    const char* fileSystem;
};

// A volume of the copied disk and the checker it goes to.
struct VolumeAt {
    // Both numbers are sectors of 512 bytes, handed to ExtractVolume as they stand. The flag picks
    // NtfsProblems when set and FatProblems otherwise, so a wrong flag would send a volume to the
    // checker of another file system.
    uint64_t start;
    uint64_t length;
    bool ntfs;
};

// Only start and length are kept, in list order, and nodes that are not partitions are skipped.
// Letters, labels and kinds therefore don't take part when two layouts are compared. The result is
// a copy, so it stays valid when the model is scanned again after an apply.
std::vector<Extent> PartitionExtents(const LayoutSnapshot* snapshot, int slot) {
    std::vector<Extent> extents;
    for (PartitionNode* node = model::FirstNodeOf(snapshot, slot); node; node = node->next)
        if (scantest::IsPartition(node)) extents.push_back({node->start, node->length});
    return extents;
}

// Records filled by hand in the shape the executors read, until the builders of their kinds exist;
// each appends its record and snapshot to the model's pending chain.
class HandQueue {
public:
    // A record of `kind` on `slot` with the disk's bytes per sector and style.
    static OperationRecord* Queue(int kind, int slot) {
        // The record is appended to the chain before the caller has finished with it. Callers go
        // on writing through the returned pointer, for example to set a target disk or a wrong
        // sector size, so the fields they add must be in place before the list is applied, not
        // before it is queued.
        OperationRecord* record = g_MyPartition.NewOperationRecord(kind, slot);
        record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
        g_MyPartition.AppendOperationSnapshot(record);
        return record;
    }
    // Old and new position are set equal, so the record describes a partition that stays where it
    // is; a test that needs a target sets those fields itself. The kind is fixed to primary,
    // whatever stands at that place on the disk.
    static OperationRecord* OnPartition(int kind, int slot, uint64_t start, uint64_t length, const char* fileSystem,
                                        const char* name) {
        OperationRecord* record = Queue(kind, slot);
        record->u64Start = record->u64NewStart = start;
        record->u64Length = record->u64NewLength = length;
        std::snprintf(record->szFileSystem, sizeof record->szFileSystem, "%s", fileSystem);
        std::snprintf(record->szSourceName, sizeof record->szSourceName, "%s", name);
        record->nPartitionKind = kKindPrimary;
        record->bPrimary = 1;
        return record;
    }
    // The newest snapshot's layout of a disk, given whole: its partitions in order, its style.
    static void Layout(int slot, int style, const std::vector<HandMadePartition>& parts) {
        // Only the newest snapshot is changed, so call this after the record it belongs to has
        // been queued. An empty list of parts leaves a disk with just its list head, and no nodes
        // for free regions are made in any case.
        LayoutSnapshot* snapshot = g_MyPartition.NewestSnapshot();
        DiskEntry& disk = snapshot->disks[slot];
        disk.style = style;
        scan::EmptyList(disk.listHead);
        disk.listHead->next = nullptr;
        // The list head is a node that carries no partition. Starting from it lets the first part
        // be inserted in the same way as the later ones, and moving `last` along keeps the nodes
        // in the order the caller gave.
        PartitionNode* last = disk.listHead;
        for (const HandMadePartition& part : parts) {
            PartitionNode* node = scan::NewNode(slot);
            node->start = part.start;
            node->length = part.length;
            // The end is the last sector that belongs to the partition, hence the minus one: start
            // 2048 and length 8192 give 10239.
            node->end = part.start + part.length - 1;
            node->tableSector = style == kStyleBasicGpt ? part.start : 0;
            node->kind = style == kStyleBasicGpt ? kKindGptData : kKindPrimary;
            node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
            std::snprintf(node->fileSystem, sizeof node->fileSystem, "%s", part.fileSystem);
            std::snprintf(node->name, sizeof node->name, "(*)");
            scan::InsertAfter(last, node);
            last = node;
        }
    }
};

// Fixture for whole lists. A test gives its images to UseDisks, queues operations through Click
// and the builders, saves what it wants to compare, and calls Apply, which locks the disks, runs
// the worker and waits for it. A Rescan then reads the images afresh, so the planned layout can be
// held against what is really on the disk.
class ApplyTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // The flags, the engine message and the system folder are process-wide and outlive a test,
        // so they are put back here. A stop request left over from an earlier test would otherwise
        // reach the next worker.
        g_bStopRequested = 0;
        g_bJobRunning = 0;
        if (g_pszEngineMessage) g_pszEngineMessage[0] = 0;
        win32::SetSystemFolder(nullptr);
        drives_ = dir_ / "drives";
        ::mkdir(drives_.c_str(), 0755);
        // The text is copied into a string before setenv runs, because the pointer from getenv may
        // not survive a change of the environment. The optional also tells a variable that was
        // unset from one that was set to nothing, which TearDown needs to restore either state.
        if (const char* old = std::getenv("KORVALUNE_DRIVES")) oldDrives_ = old;
        ::setenv("KORVALUNE_DRIVES", drives_.c_str(), 1);
    }
    void TearDown() override {
        // A test that ends at a failed assertion can leave disks locked and operations queued, so
        // both are released here whether or not Apply did it. This happens while the images are
        // still in use as disks; `disks_` is dropped only after the model is gone.
        g_MyPartition.UnlockAllVolumes();
        g_MyPartition.DiscardAllOperations();
        g_MyPartition.FreeModel();
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        win32::SetSystemFolder(nullptr);
        // PutSystemOn makes disk 0 the system disk through these globals. Without the reset the
        // next test would start with a system disk it never asked for, and its operations could be
        // handed over to boot time.
        g_nSystemDisk = g_nProgramDisk = -1;
        g_chSystemDrive = g_chProgramDrive = 'c';
        if (oldDrives_) ::setenv("KORVALUNE_DRIVES", oldDrives_->c_str(), 1);
        else ::unsetenv("KORVALUNE_DRIVES");
        disks_.reset();
        TableTest::TearDown();
    }
    // The images as disks 0, 1, ... (each "path" or "path@options") and the start-up scan of them.
    void UseDisks(const std::vector<std::string>& images) {
        // The images are joined with colons, so two of them give "a.img:b.img". Options such as
        // "@failwrite=0-0" stay in that list but are cut from `paths_`, which the checkers open as
        // plain files.
        std::string list;
        paths_.clear();
        for (const std::string& image : images) {
            list += (list.empty() ? "" : ":") + image;
            paths_.push_back(image.substr(0, image.find('@')));
        }
        // The old set has to be gone before the new one is built. With the assignment alone,
        // make_unique would run first and the old object's destructor after it, so its clean-up
        // would come on top of the new set.
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(list);
        Rescan();
    }
    void Rescan() {
        // The geometry of disks used before is cleared first, so that a slot without an image in
        // the present set doesn't keep old numbers. The assertion below leaves only this function;
        // the calling test carries on after it.
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        ASSERT_EQ(scantest::RunScan(), 1u);
    }
    // The system folder on the drive letter of disk 0's partition at `start`: disk 0 becomes the
    // system disk at the next scan.
    char PutSystemOn(uint64_t start) {
        // The disks must have been scanned once already, since the letter is looked up from them.
        // The folder, for instance "D:\Windows\system32", takes effect only with the second scan,
        // which is why Rescan follows and the system disk is checked after it. EXPECT is used
        // because a function that returns a value can't use ASSERT.
        const char letter = LetterAt(start, 512);
        EXPECT_NE(letter, 0);
        const std::string folder = std::string(1, letter) + ":\\Windows\\system32";
        win32::SetSystemFolder(folder.c_str());
        Rescan();
        EXPECT_EQ(g_nSystemDisk, 0);
        return letter;
    }
    // A row of the panel's list as the user clicks it: the list rebuilt from the newest layout and
    // the row of (disk, start) selected. Its values are what the task dialogs hand to the builders.
    struct Row {
        uint64_t start = 0, length = 0;
        std::string name, label, fileSystem;
        int kind = 0;
        uint8_t active = 0;
        int sectorsPerCluster = 0;
        int style = 0;
        uint64_t freeAfter = 0;  // the free region that follows it in the newest layout
    };
    Row Click(int disk, uint64_t start) {
        // The table is built from the newest layout, not from the images, so a partition that
        // exists only in the queue can be clicked too. That is how the tests stack operations,
        // such as a label change on a partition that a queued disk copy will create.
        g_MyPartition.BuildSummaryTable();
        const std::vector<DiskListRow>& rows = g_MyPartition.SummaryTable().Rows();
        int found = -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].diskNumber == disk && rows[i].startSector == start) found = static_cast<int>(i);
        EXPECT_GE(found, 0) << "no row at " << disk << ":" << start;
        // A click that finds no row records a test failure and returns an empty Row with start and
        // length 0. The selection is then left as it was.
        Row row;
        if (found < 0) return row;
        g_nClickedRow = found;
        g_MyPartition.SelectListRow(found, false);
        EXPECT_EQ(g_nCurrentDisk, disk);
        // The values are read from the selection globals that SelectListRow has just filled, not
        // from the table row, because those are what the dialogs use. A later click overwrites
        // them, so a test keeps the returned Row and not the globals.
        row.start = g_u64CurrentStart;
        row.length = g_u64CurrentLength;
        row.name = g_pszSelName;
        // The first three characters of a name are either a letter with colon and space or "(*)",
        // and the label follows. "(*)KVMBRFAT2" gives "KVMBRFAT2", while a name of just three
        // characters gives an empty label.
        row.label = row.name.size() > 3 ? row.name.substr(3) : "";
        row.fileSystem = g_strCurrentFileSystem;
        row.kind = g_nCurrentKind;
        row.active = g_bCurrentActive;
        row.sectorsPerCluster = g_nCurrentSectorsPerCluster;
        row.style = g_nCurrentDiskStyle;
        // The free region counts only when it comes directly after the partition in the list. If
        // another partition follows, or nothing does, `freeAfter` stays 0.
        PartitionNode* node = g_MyPartition.FindOperationNode(g_MyPartition.NewestSnapshot(), disk, start);
        if (node && node->next && (node->next->kind == kKindMbrFree || node->next->kind == kKindGptFree))
            row.freeAfter = node->next->length;
        return row;
    }
    // The resize dialog's shrink of a clicked partition in place: the cut-off end joins the free
    // region after it.
    static void QueueShrink(int slot, const Row& row, uint64_t newLength, uint8_t primary) {
        // The start is passed as both old and new position, so only the end moves. The free space
        // after it is the old region plus what is cut off: shrinking 81920 sectors to 69632 adds
        // 12288 to `freeAfter`. A new length above the old one doesn't belong here, as the
        // unsigned sum could wrap.
        uint8_t queued = 0;
        g_MyPartition.AddResizePartitionOperation(slot, 2, row.label.c_str(), row.name.c_str(), row.name.c_str(),
                                                  row.fileSystem.c_str(), row.start, row.start, row.length, newLength,
                                                  row.sectorsPerCluster, row.style, row.kind, "", "", primary, &queued,
                                                  0, row.freeAfter + row.length - newLength, row.active);
        ASSERT_EQ(queued, 1);
    }
    // Locks the disks of the list and applies it through the starter; the worker's result.
    int32_t Apply() {
        // The whole-list bar as the progress dialog sees it at each pause of the worker.
        totalsSeen_.clear();
        // The sampling hook is installed only if the test has not set one of its own. A test with
        // its own hook gets no totals, so it must not use ExpectListApplied, which demands at
        // least one.
        const bool sample = !onPause_;
        if (sample) onPause_ = [this](DWORD) { totalsSeen_.push_back(g_u64OverallTotal.load()); };
        EXPECT_EQ(g_MyPartition.LockDisk(), 1);
        // The counters start at 7 and the result at -5 so that a value the starter or the worker
        // failed to write is noticed. The counters must read 0 as soon as the starter returns, and
        // -5 is none of the results that the tests expect.
        uint64_t counters[4] = {7, 7, 7, 7};
        running_ = 0;
        result_ = -5;
        EXPECT_EQ(g_MyPartition.StartApplyThread(&counters[0], &counters[1], &counters[2], &counters[3], &running_,
                                                 &result_),
                  0);
        EXPECT_EQ(counters[0] + counters[1] + counters[2] + counters[3], 0u);
        HANDLE worker = g_MyPartition.WorkerHandle();
        EXPECT_NE(worker, nullptr);
        if (worker) {
            // The wait lasts at most ten minutes. The checks in the tests read the images, so the
            // worker has to be finished before Apply returns.
            EXPECT_EQ(WaitForSingleObject(worker, 600000), WAIT_OBJECT_0);
        }
        // The worker writes the running flag and the result through plain pointers from its own
        // thread. Reading them through atomic_ref keeps these reads defined even if the wait above
        // ran out and the worker is still busy.
        EXPECT_EQ(std::atomic_ref<uint8_t>(running_).load(), 0);
        g_MyPartition.UnlockAllVolumes();
        // Only a hook set by this call is taken away. It captures the fixture and writes to
        // `totalsSeen_`, so it must not stay behind for pauses outside the apply.
        if (sample) onPause_ = nullptr;
        return std::atomic_ref<int32_t>(result_).load();
    }
    // A list of `operations` applied whole: no report, every operation counted, and the whole-list
    // bar at the estimated total from the first pause to its end.
    void ExpectListApplied(int operations) {
        ExpectNoReport();
        // The counter is one-based and moves on past the last operation when the list is complete,
        // so a list of 7 ends at 8. A list that stopped early leaves a smaller number here.
        EXPECT_EQ(g_nCurrentOperation.load(), operations + 1);
        EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), operations);
        // The newest snapshot holds the work summed up to the end of the list, so it serves as the
        // expected value for the total and for the work done.
        const uint64_t total = g_MyPartition.NewestSnapshot()->workDoneAfter;
        EXPECT_EQ(g_u64OverallTotal.load(), total);
        EXPECT_EQ(g_u64OverallDone.load(), total);
        // Without this check the loop below would pass on an empty vector and say nothing about
        // the bar during the run.
        EXPECT_FALSE(totalsSeen_.empty());
        for (uint64_t seen : totalsSeen_) EXPECT_EQ(seen, total);
    }
    // The peer checker's findings on a volume of disk 0.
    std::string Problems(uint64_t start, uint64_t length, bool ntfs) const {
        // Works on the first image only and assumes 512-byte sectors. The volume is cut out to a
        // file of its own for the checker; an empty string means the checker had nothing to
        // report. The same file name serves every call, so an extract doesn't outlast the next
        // one.
        const std::string volume = ExtractVolume(paths_[0], start, length, 512, dir_ / "volume.img");
        return ntfs ? NtfsProblems(volume) : FatProblems(volume);
    }
    std::vector<uint8_t> RebootFile() const {
        // Drive C is a folder below the one that SetUp put in the environment. A size of 0 gives
        // an empty vector, which is how the tests see that nothing was handed over.
        const std::string path = drives_ + "/C/reboot_operation";
        return FileSize(path) ? BytesAt(path, 0, FileSize(path)) : std::vector<uint8_t>{};
    }
    std::vector<win32::BootOperation> BootOperations() {
        std::vector<win32::BootOperation> operations;
        std::string error;
        EXPECT_TRUE(win32::ReadBootOperations(&operations, &error)) << error;
        return operations;
    }
    void ExpectNoReport() {
        EXPECT_EQ(g_bErrorOccurred.load(), 0);
        EXPECT_EQ(g_strErrorCaption.Get(), "");
        EXPECT_EQ(g_strErrorTitle.Get(), "");
        EXPECT_EQ(g_strErrorDescription.Get(), "");
        // Disk -1 and start ~0 stand for "no place reported". Zero can't serve for that, since
        // disk 0 and sector 0 are real places and one failure case does report them.
        EXPECT_EQ(g_nErrorDisk.load(), -1);
        EXPECT_EQ(g_u64ErrorStart.load(), ~0ull);
    }

    std::string drives_;
    std::optional<std::string> oldDrives_;
    std::vector<std::string> paths_;
    std::unique_ptr<ScopedDisks> disks_;
    // These are members and not locals because the worker keeps their addresses while it runs on
    // its own thread. Tests that start the worker without Apply must set them first, as Apply
    // does.
    uint8_t running_ = 0;
    int32_t result_ = 0;
    std::vector<uint64_t> totalsSeen_;
};

}  // namespace

// ---- Whole lists --------------------------------------------------------------------------------

TEST_F(ApplyTest, AnEmptyListEndsWithResultOneAfterItsPause) {
    UseDisks({});
    EXPECT_EQ(Apply(), 1);
    EXPECT_EQ(g_u64OverallTotal.load(), 0u);
    EXPECT_EQ(g_nCurrentOperation.load(), 1);
    // An empty list still takes its pause, which shows on the fixture's clock as at least 1000 ms.
    // The operation counter ends at 1, the same "operations plus one" as for longer lists.
    EXPECT_GE(clockMs_, 1000u);
    EXPECT_EQ(g_bRebootRequired.load(), 0);
    ExpectNoReport();
}

// Disk 0 (disk_mbr) is copied onto a larger disk 1; the copy's partitions are then relabelled,
// flagged, imaged and their flag cleared again, disk 0's FAT16 volume is copied into disk 1's free
// end and the free rest of disk 1 wiped. Every operation is queued as the user's clicks queue it.
TEST_F(ApplyTest, CopiesLabelsBootFlagsImagesAndWipesAreApplied) {
    const std::string source = dir_.CopyFixture("disk_mbr.img", "source.img");
    // The target is 65536 sectors larger than the 288768 that are copied. That leaves room behind
    // the copied layout for a FAT16 volume of 32768 sectors and for a free rest to wipe.
    const std::string target = EmptyImage(dir_, "target.img", (288768ull + 65536) * 512);
    UseDisks({source, target});
    uint8_t queued = 0;
    // The builders don't agree on their return value: this one gives 0 on success, the label
    // change below gives 1. Each call is therefore compared with its own value, and `queued` is
    // the sign they share.
    ASSERT_EQ(g_MyPartition.AddCopyDiskOperation(0, 1, 6, 288768, "141.00 MB", &queued), 0);
    ASSERT_EQ(queued, 1);
    Row row = Click(1, 2048);
    ASSERT_EQ(row.name.substr(1, 2), ": ") << "the copy's partitions get letters";
    ASSERT_EQ(g_MyPartition.AddChangeLabelOperation(1, row.name.c_str(), row.start, row.length, "COPIED",
                                                    row.fileSystem.c_str(), 1, row.active, &queued),
              1);
    row = Click(1, 51200);
    ASSERT_EQ(row.fileSystem, "FAT32");
    const std::string imageBase = dir_ / "fat2.img";
    // The kinds run in this order so that the image is taken while the flag is set: 28 sets it, 9
    // writes the partition to a file and 29 clears it again. `queued` goes back to 0 in each
    // round, since a 1 from the round before would hide a builder that refused.
    for (int kind : {28, 9, 29}) {
        queued = 0;
        if (kind == 9)
            g_MyPartition.AddCopyPartitionToFileOperation(1, 9, row.label.c_str(), row.name.c_str(),
                                                          row.fileSystem.c_str(), row.start, row.length, 0, 0, 0,
                                                          "40.00 MB", imageBase.c_str(), &queued);
        else
            g_MyPartition.AddSetActiveOperation(1, kind, row.label.c_str(), row.name.c_str(), row.fileSystem.c_str(),
                                                row.start, row.length, row.sectorsPerCluster, "40.00 MB", &queued);
        ASSERT_EQ(queued, 1) << kind;
    }
    // Disk 1's free end, past the copied layout.
    PartitionNode* freeEnd = nullptr;
    // The last copied partition ends at 253952 + 32768 = 286720, which is also 288768 - 2048. The
    // limit thus passes over gaps between the partitions and finds only the region behind them;
    // with more than one match the last would be taken.
    for (PartitionNode* node = model::FirstNodeOf(g_MyPartition.NewestSnapshot(), 1); node; node = node->next)
        if (node->kind == kKindMbrFree && node->start >= 288768 - 2048) freeEnd = node;
    ASSERT_NE(freeEnd, nullptr) << scantest::Describe(1);
    const uint64_t copyStart = freeEnd->start;
    // The user first clicks the destination and then the source. The second click replaces the
    // selection, so the values for the copy come from disk 0 and the destination is passed by its
    // number and start.
    Click(1, copyStart);
    row = Click(0, 253952);
    ASSERT_EQ(g_MyPartition.AddCopyPartitionOperation(0, 5, row.label.c_str(), row.name.c_str(), "",
                                                      row.fileSystem.c_str(), row.start, row.length, 1, copyStart,
                                                      row.length, kKindPrimary, "16.00 MB", &queued),
              0);
    ASSERT_EQ(queued, 1);
    // The wipe begins right behind the 32768 sectors the copied volume will take up. The row found
    // there has to reach the end of the disk, which the length check states as 288768 + 65536 less
    // this start.
    const uint64_t wipeStart = copyStart + 32768;
    row = Click(1, wipeStart);
    ASSERT_EQ(row.length, 288768 + 65536 - wipeStart);
    queued = 0;
    g_MyPartition.AddWipeUnusedSpaceOperation(1, row.name.c_str(), 0, row.start, row.start + row.length,
                                              "16.00 MB", &queued);
    ASSERT_EQ(queued, 1);
    // Some bytes are put into the region to be wiped, written straight into the image behind the
    // model's back. Without them the later check for zeros could pass on sectors that never held
    // anything. The notrunc option keeps dd from cutting the image off at that place.
    RunCommand("printf 'tail' | dd of=" + ShellQuote(target) + " bs=512 seek=" + std::to_string(wipeStart + 10) +
               " conv=notrunc status=none");
    const LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
    // The expected layouts are saved before the apply because the rescan at the end replaces what
    // the model knows. Disk 1 should show six partitions: the five of the source and the FAT16
    // copy behind them.
    const std::vector<Extent> wanted0 = PartitionExtents(newest, 0), wanted1 = PartitionExtents(newest, 1);
    ASSERT_EQ(wanted1.size(), 6u);
    const std::string before0 = CopyOf(source);

    EXPECT_EQ(Apply(), 1) << g_strErrorCaption.Get() << g_strErrorTitle.Get() << g_strErrorDescription.Get()
                          << g_strEngineLog.Get() << (boxes_.calls().empty() ? "" : boxes_.calls().back().text);
    ExpectListApplied(7);
    EXPECT_GT(g_u64OverallTotal.load(), 288768u);

    EXPECT_TRUE(ChangedSectors(before0, source, 512).empty());  // the source is only read
    EXPECT_TRUE(SfdiskAccepts(target));
    EXPECT_EQ(BytesAt(target, 446, 1)[0], 0);  // flagged active, then inactive
    // A disk copy keeps the starts and lengths of the source, so the first five entries are the
    // source's own places. The sixth is the separately copied FAT16 volume. Each one must satisfy
    // the checker of its file system after all seven operations.
    for (const VolumeAt& part : std::vector<VolumeAt>{{2048, 49152, true},
                                                          {51200, 81920, false},
                                                          {135168, 32768, true},
                                                          {169984, 81920, false},
                                                          {253952, 32768, false},
                                                          {copyStart, 32768, false}}) {
        SCOPED_TRACE(part.start);
        const std::string volume = ExtractVolume(target, part.start, part.length, 512, dir_ / "volume.img");
        EXPECT_EQ(part.ntfs ? NtfsProblems(volume) : FatProblems(volume), "");
    }
    EXPECT_EQ(FileHashes(target, copyStart, 512), FileHashes(source, 253952, 512));
    EXPECT_TRUE(AllAre(BytesAt(target, (wipeStart + 10) * 512, 512), 0));
    glob_t pieces{};
    // In a glob pattern the parentheses are ordinary characters and only the star matches
    // anything, so this finds names of the form "fat2(...).img". A result of 0 means that at least
    // one file matched, which makes the access to the first path below valid.
    ASSERT_EQ(::glob((dir_ / "fat2(*).img").c_str(), 0, nullptr, &pieces), 0);
    EXPECT_EQ(FileSize(pieces.gl_pathv[0]), 81920u * 512);
    globfree(&pieces);

    Rescan();
    EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 0), wanted0);
    EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 1), wanted1);
    const std::vector<PartitionNode*> copied = scantest::Partitions(1);
    ASSERT_FALSE(copied.empty());
    EXPECT_NE(std::string(copied[0]->name).find("COPIED"), std::string::npos) << copied[0]->name;
}

// A GPT disk copied onto a larger MBR disk that holds a partition: the destination is emptied and
// made GPT like the source (the record gives the source's style for both), then copied by the GPT
// method, its entries moved to the destination's end.
TEST_F(ApplyTest, AGptDiskIsCopiedOntoAnMbrDisk) {
    const std::string source = dir_.CopyFixture("disk_gpt.img", "source.img");
    const uint64_t sourceSectors = FileSize(source) / 512;
    // The target holds a partition of its own that the copy must clear away, and it is 40960
    // sectors larger. The source's end and the target's end therefore differ, which makes the
    // place of the GPT entries matter.
    const std::string target = MakeMbrImage(dir_, "target.img", sourceSectors + 40960, "2048,8192,6\n");
    UseDisks({source, target});
    ASSERT_EQ(g_DiskStyle[0], kStyleBasicGpt);
    ASSERT_EQ(g_DiskStyle[1], kStyleBasicMbr);
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddCopyDiskOperation(0, 1, 6, sourceSectors, "75.00 MB", &queued), 0);
    ASSERT_EQ(queued, 1);
    const OperationRecord& record = *g_MyPartition.NewestSnapshot()->record;
    EXPECT_EQ(record.nSourceStyle, kStyleBasicGpt);
    EXPECT_EQ(record.nTargetStyle, kStyleBasicGpt);
    const std::vector<Extent> wanted = PartitionExtents(g_MyPartition.NewestSnapshot(), 1);
    // Already in the plan the destination has the source's partitions, so the plan is compared
    // with the scanned layout of disk 0 before anything is written.
    ASSERT_EQ(wanted, PartitionExtents(g_MyPartition.HeadSnapshot(), 0));

    EXPECT_EQ(Apply(), 1) << g_strErrorCaption.Get() << g_strErrorTitle.Get() << g_strErrorDescription.Get()
                          << g_strEngineLog.Get();
    ExpectListApplied(1);
    EXPECT_TRUE(SgdiskAccepts(target));
    // The entries are made again by the GPT method, under its own partition name.
    auto startsAndSizes = [](const std::string& image) {
        // Keeps the lines of sgdisk's list that begin with a number and prints their second and
        // third columns, which are the first and the last sector of an entry. Type codes and names
        // are left out, because the names are expected to differ.
        return RunCommand("sgdisk -p " + ShellQuote(image) + " 2>/dev/null | awk '$1 ~ /^[0-9]+$/ {print $2, $3}'");
    };
    EXPECT_EQ(startsAndSizes(target), startsAndSizes(source));
    // Two empty outputs would compare equal above, for instance if sgdisk could read neither
    // image. This line rules that out.
    EXPECT_NE(startsAndSizes(target), "");
    for (const Extent& part : wanted) {
        SCOPED_TRACE(part.start);
        EXPECT_EQ(FileHashes(target, part.start, 512), FileHashes(source, part.start, 512));
        const std::string volume = ExtractVolume(target, part.start, part.length, 512, dir_ / "volume.img");
        EXPECT_EQ(part.start == 2048 ? NtfsProblems(volume) : FatProblems(volume), "");
    }
    Rescan();
    EXPECT_EQ(g_DiskStyle[1], kStyleBasicGpt);
    EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 1), wanted) << scantest::Describe(1);
}

// A disk whose table was wiped: initialised, its lost volumes recovered through the recovery
// wizard's layout, converted to GPT, one volume formatted anew, a partition created and wiped away
// again, and the FAT32 volume shrunk.
TEST_F(ApplyTest, DiskLevelKindsRecoveryFormatCreateAndResizeAreApplied) {
    const std::string disk = dir_.CopyFixture("disk_wiped.img", "wiped.img");
    // Growing the file to 180224 sectors, which is 88 MB, must come before UseDisks, or the scan
    // would take the old size. truncate adds zeros at the end and leaves the lost volumes as they
    // are.
    RunCommand("truncate -s " + std::to_string(180224ull * 512) + " " + ShellQuote(disk));  // room to create
    UseDisks({disk});
    const uint64_t sectors = FileSize(disk) / 512;
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddInitializeDiskOperation(0, 11, "88.00 MB", &queued), 0);
    // The wizard: the search list reset, the two found volumes ticked, Finish.
    ASSERT_EQ(g_MyPartition.ResetSearchList(0), 0);
    // The ranges are given with their last sector, so the first runs from 2048 to 83967 and the
    // second from 86016 to 135167. The search list has to be reset before, and the recovery
    // operation queued after, since it takes the layout built here.
    ASSERT_EQ(BuildRecoveryLayout(0, kStyleBasicMbr,
                                  {{"", "FAT32", 2048, 2048 + 81920 - 1}, {"", "NTFS", 86016, 86016 + 49152 - 1}}),
              0);
    queued = 0;
    ASSERT_EQ(g_MyPartition.AddPartitionRecoveryOperation(0, 10, "88.00 MB", &queued), 0);
    ASSERT_EQ(queued, 1);
    queued = 0;
    ASSERT_EQ(g_MyPartition.AddConvertDiskStyleOperation(0, 19, "88.00 MB", &queued), 0);
    ASSERT_EQ(queued, 1);
    // The conversion to GPT must leave both volumes in place, so the layout is checked before
    // further operations are built on top of it.
    ASSERT_EQ(PartitionExtents(g_MyPartition.NewestSnapshot(), 0),
              (std::vector<Extent>{{2048, 81920}, {86016, 49152}}))
        << scantest::Describe(0);
    Row row = Click(0, 86016);
    ASSERT_EQ(row.style, kStyleBasicGpt);
    queued = 0;
    g_MyPartition.AddFormatPartitionOperation2(0, 27, "", row.name.c_str(), "FAT16", row.start, row.length, 1, 1,
                                               "24.00 MB", 0, &queued);
    ASSERT_EQ(queued, 1);
    // A partition made in the free region after the NTFS volume, 2,048 sectors into it.
    row = Click(0, 135168);
    ASSERT_EQ(row.kind, kKindGptFree);
    // The free region starts at 135168, right where the second volume ends, and the new partition
    // 2048 sectors later at 137216. The builder is told both remainders: 2048 sectors before the
    // partition, and after it the region's length less 2048 and 40960.
    const uint64_t createStart = 137216, createLength = 40960;
    queued = 0;
    g_MyPartition.AddCreatePartitionOperation(0, 1, "", "(*)", "", "NTFS", row.start, createStart, createLength,
                                              kKindGptData, 8, "20.00 MB", &queued, 0, 0, createStart - row.start,
                                              row.length - (createStart - row.start) - createLength, 1, 0);
    ASSERT_EQ(queued, 1);
    row = Click(0, createStart);
    queued = 0;
    // The wipe is given a start and an end that is one past the last sector, not a length. It also
    // removes the partition's entry, which is why the layout checked further down has two
    // partitions and not three.
    g_MyPartition.AddWipePartitionOperation(0, row.name.c_str(), 0, row.start, row.start + row.length, 16,
                                            "20.00 MB", row.active, &queued);
    ASSERT_EQ(queued, 1);
    // The recovered partition's node carries no cluster size (the recovery layout's nodes have none),
    // so the volume's own is handed to the resize.
    row = Click(0, 2048);
    // Byte 13 of a FAT boot sector holds the sectors per cluster. It can be read from the image
    // now because wiping the table left the volume at sector 2048 in place; a value of 0 would
    // mean there is no such boot sector, hence the check after it.
    row.sectorsPerCluster = BytesAt(disk, 2048 * 512 + 13, 1)[0];
    ASSERT_NE(row.sectorsPerCluster, 0);
    QueueShrink(0, row, 69632, 1);
    ASSERT_EQ(PartitionExtents(g_MyPartition.NewestSnapshot(), 0),
              (std::vector<Extent>{{2048, 69632}, {86016, 49152}}))
        << scantest::Describe(0);
    const std::vector<Extent> wanted = PartitionExtents(g_MyPartition.NewestSnapshot(), 0);
    // The hashes are taken before the apply and must not be empty. Otherwise the comparison after
    // the shrink could hold for two lists without a single file.
    const std::string files = FileHashes(disk, 2048, 512);
    ASSERT_NE(files, "");

    EXPECT_EQ(Apply(), 1) << g_strErrorCaption.Get() << g_strErrorTitle.Get() << g_strErrorDescription.Get()
                          << g_strEngineLog.Get();
    ExpectListApplied(7);

    EXPECT_TRUE(SgdiskAccepts(disk));
    // Eleven characters are just the length of "2048 69632 ". The trailing space belongs to the
    // comparison, so that a longer number beginning with 69632 doesn't pass.
    EXPECT_EQ(GptPartitions(disk, 512).substr(0, 11), "2048 69632 ");
    EXPECT_EQ(FatProblems(ExtractVolume(disk, 2048, 69632, 512, dir_ / "a.img")), "");
    EXPECT_EQ(FatProblems(ExtractVolume(disk, 86016, 49152, 512, dir_ / "b.img")), "");
    EXPECT_EQ(FileHashes(disk, 2048, 512), files);
    EXPECT_TRUE(AllAre(BytesAt(disk, 137216ull * 512, 40960 * 512), 0));  // the wiped partition
    Rescan();
    EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 0), wanted) << scantest::Describe(0);
    EXPECT_EQ(g_MyPartition.HeadSnapshot()->disks[0].totalSectors, sectors);
}

// The partitions of one disk imaged, its master boot code rebuilt, an NTFS primary moved, a logical
// FAT16 partition deleted, a logical FAT32 shrunk and the moved volume given another letter.
TEST_F(ApplyTest, ImageMoveDeleteResizeAndLetterChangeAreApplied) {
    const std::string disk = SpaciousMbrDisk(dir_);
    UseDisks({disk});
    const uint64_t sectors = FileSize(disk) / 512;
    ASSERT_NE(LetterAt(2048, 512), 0);
    // The hashes are read at the places the volumes have before the apply. The NTFS ones are
    // compared later at sector 8192, so equal hashes show that the files came along with the move.
    const std::string files = FileHashes(disk, 2048, 512), fatFiles = FileHashes(disk, 169984, 512);
    const std::string imageBase = dir_ / "disk.vhd";
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddCopyDiskToFileOperation(0, 8, sectors, "173.00 MB", imageBase.c_str(), &queued), 0);
    ASSERT_EQ(queued, 1);
    ASSERT_EQ(g_MyPartition.AddRebuildMbrOperation(0, 0, 13, "173.00 MB", 0, &queued), 0);
    ASSERT_EQ(queued, 1);
    Row row = Click(0, 2048);
    ASSERT_EQ(row.fileSystem, "NTFS");
    // Moving the start from 2048 to 8192 pushes the end 6144 sectors further, so at least that
    // much free space must follow.
    ASSERT_GE(row.freeAfter, 6144u);
    const std::string ntfsName = row.name;
    queued = 0;
    // The move covers 6144 sectors, far less than the 49152 of the volume, so old and new place
    // overlap: 2048 to 51199 against 8192 to 57343. The last numbers give the free space after the
    // move, 6144 before the partition and that much less behind it.
    g_MyPartition.AddMovePartitionOperation(0, 7, row.label.c_str(), row.name.c_str(), row.name.c_str(),
                                            row.fileSystem.c_str(), row.start, 8192, row.length, row.length,
                                            row.sectorsPerCluster, row.style, row.kind, "24.00 MB", 1, &queued, 6144,
                                            row.freeAfter - 6144, row.active);
    ASSERT_EQ(queued, 1);
    row = Click(0, 253952);
    queued = 0;
    g_MyPartition.AddDeletePartitionOperation(0, 4, row.name.c_str(), row.start, row.length, row.fileSystem.c_str(),
                                              row.kind, "16.00 MB", 0, &queued);
    ASSERT_EQ(queued, 1);
    row = Click(0, 169984);
    ASSERT_EQ(row.kind, kKindLogical);
    QueueShrink(0, row, 73728, 0);
    // The moved partition is found at its new start although nothing has been written yet. Its
    // letter and label have to come along in the plan, since the letter change below names the
    // volume by them.
    row = Click(0, 8192);
    ASSERT_EQ(row.name, ntfsName);
    queued = 0;
    ASSERT_EQ(g_MyPartition.AddChangeDriveLetterOperation(0, row.name.c_str(), "T:", row.start,
                                                          row.fileSystem.c_str(), "24.00 MB", &queued),
              1);
    ASSERT_EQ(PartitionExtents(g_MyPartition.NewestSnapshot(), 0),
              (std::vector<Extent>{{8192, 49152}, {135168, 32768}, {169984, 73728}}))
        << scantest::Describe(0);
    const std::vector<Extent> wanted = PartitionExtents(g_MyPartition.NewestSnapshot(), 0);

    EXPECT_EQ(Apply(), 1) << g_strErrorCaption.Get() << g_strErrorTitle.Get() << g_strErrorDescription.Get()
                          << g_strEngineLog.Get();
    // The NTFS move and the resizes add to the list's bar and leave its total as estimated.
    ExpectListApplied(6);

    glob_t pieces{};
    ASSERT_EQ(::glob((dir_ / "disk(*).vhd").c_str(), 0, nullptr, &pieces), 0);
    EXPECT_EQ(FileSize(pieces.gl_pathv[0]), sectors * 512 + 512);  // the disk and the VHD footer
    globfree(&pieces);
    EXPECT_TRUE(SfdiskAccepts(disk));
    EXPECT_EQ(Problems(8192, 49152, true), "");
    EXPECT_EQ(Problems(169984, 73728, false), "");
    EXPECT_EQ(FileHashes(disk, 8192, 512), files);
    EXPECT_EQ(FileHashes(disk, 169984, 512), fatFiles);
    EXPECT_EQ(LetterAt(8192, 512), 'T');
    Rescan();
    EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 0), wanted) << scantest::Describe(0);
}

// Disk 0 (disk_mbr without its extended partition) has its NTFS primary made logical and then
// primary again; between the two the dynamic disk 1 is made basic.
TEST_F(ApplyTest, PrimaryLogicalAndDynamicToBasicConversionsAreApplied) {
    // TearDown doesn't touch this global, so the test keeps the old value and puts it back after
    // the loop. Both dynamic disks, the MBR one and the GPT one, are run with GPT support switched
    // on.
    const uint8_t gptSupported = g_bGptSupported;
    g_bGptSupported = 1;
    for (const char* dynamic : {"ldm_mbr", "ldm_gpt"}) {
        SCOPED_TRACE(dynamic);
        const std::string basic = dir_.CopyFixture("disk_mbr.img", "basic.img");
        // Taking out entry 3 removes the extended partition together with the logical ones inside
        // it, and two primaries remain. The two options about the kernel are there because the
        // image is a plain file.
        RunCommand("sfdisk --quiet --no-reread --no-tell-kernel --delete " + ShellQuote(basic) + " 3 >/dev/null 2>&1");
        const std::string ldm = dir_.CopyFixture(std::string(dynamic) + ".img", "dynamic.img");
        UseDisks({basic, ldm});
        const std::string files = FileHashes(basic, 2048, 512);
        uint8_t queued = 0;
        Row row = Click(0, 2048);
        ASSERT_EQ(row.kind, kKindPrimary);
        ASSERT_EQ(g_MyPartition.AddConvertToLogicalOperation(0, row.start, row.length, row.name.c_str(),
                                                             row.fileSystem.c_str(), row.kind, "24.00 MB", &queued),
                  1);
        // The style comes from the scan and is handed to the builder, so a disk that was not
        // recognised as dynamic ends the test here and not inside the conversion.
        const int style = g_DiskStyle[1];
        ASSERT_TRUE(style == kStyleDynamicMbr || style == kStyleDynamicGpt) << style;
        ASSERT_EQ(g_MyPartition.AddConvertDynamicToBasicOperation(1, 30, style, "64.00 MB", &queued), 1);
        // The partition is clicked again because its kind has changed in the plan. The values of
        // the first click still describe a primary, which is not what the way back needs.
        row = Click(0, 2048);
        ASSERT_EQ(row.kind, kKindLogical);
        ASSERT_EQ(g_MyPartition.AddConvertToPrimaryOperation(0, row.start, row.length, row.name.c_str(),
                                                             row.fileSystem.c_str(), row.kind, "24.00 MB", &queued),
                  1);
        const LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
        const std::vector<Extent> wanted0 = PartitionExtents(newest, 0), wanted1 = PartitionExtents(newest, 1);
        std::vector<Extent> pieces;
        const auto info = ldmtest::ReadInfo(dynamic);
        // The pieces are numbered from 1 and the loop ends at the first number missing. Of each
        // piece, field 0 is the start, field 1 the length and field 3 the file system that later
        // picks the checker.
        for (int n = 1; info.count("piece." + std::to_string(n)); ++n) {
            const auto fields = ldmtest::Fields(info.at("piece." + std::to_string(n)));
            pieces.push_back({std::stoull(fields[0]), std::stoull(fields[1])});
        }
        ASSERT_EQ(wanted1, pieces);

        EXPECT_EQ(Apply(), 1) << g_strErrorCaption.Get() << g_strErrorTitle.Get() << g_strErrorDescription.Get()
                              << g_strEngineLog.Get() << (boxes_.calls().empty() ? "" : boxes_.calls().back().text);
        ExpectListApplied(3);

        EXPECT_TRUE(SfdiskAccepts(basic));
        // The partition that was made logical and then primary again may come back in another slot
        // of the table, so the entries are sorted before the comparison. With just two entries
        // expected, an extended partition left over from the way there would also be noticed.
        std::vector<std::string> entries = SfdiskEntries(basic);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"2048 49152 7", "51200 81920 c"}));
        EXPECT_EQ(FileHashes(basic, 2048, 512), files);
        EXPECT_EQ(Problems(2048, 49152, true), "");
        // The dynamic disk is basic of its partition style, its volumes where they were.
        std::string layout;
        // Both ways give text with start and length separated by spaces, so one search serves both
        // styles. The space searched for after the length stops a piece of 8192 sectors from
        // matching one of 81920.
        if (style == kStyleDynamicGpt) layout = GptPartitions(ldm, 512);
        else
            for (const std::string& entry : MmlsEntries(ldm, 512)) layout += entry + "\n";
        for (size_t n = 0; n < pieces.size(); ++n) {
            const auto fields = ldmtest::Fields(info.at("piece." + std::to_string(n + 1)));
            SCOPED_TRACE(fields[2]);
            EXPECT_NE(layout.find(fields[0] + " " + fields[1] + " "), std::string::npos) << layout;
            const std::string volume = ExtractVolume(ldm, pieces[n].start, pieces[n].length, 512, dir_ / "volume.img");
            EXPECT_EQ(fields[3] == "NTFS" ? NtfsProblems(volume) : FatProblems(volume), "");
        }
        EXPECT_TRUE(style == kStyleDynamicGpt ? SgdiskAccepts(ldm) : SfdiskAccepts(ldm));

        Rescan();
        EXPECT_EQ(g_DiskStyle[1], style == kStyleDynamicGpt ? kStyleBasicGpt : kStyleBasicMbr);
        EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 0), wanted0) << scantest::Describe(0);
        EXPECT_EQ(PartitionExtents(g_MyPartition.HeadSnapshot(), 1), wanted1) << scantest::Describe(1);
        // The next round loads other images under the same file names. The operations of this
        // round refer to the old ones and have to go first.
        g_MyPartition.DiscardAllOperations();
    }
    g_bGptSupported = gptSupported;
}

// ---- Failures, stops, thread starts ------------------------------------------------------------

TEST_F(ApplyTest, AFailureEndsTheListWithItsReportAndLeavesLaterDisksAlone) {
    // Disk 0 refuses writes to sector 0; disk 1 would be emptied by the operation after the failing one.
    const std::string first = dir_.CopyFixture("disk_mbr.img", "first.img");
    const std::string second = dir_.CopyFixture("disk_gpt.img", "second.img");
    // The option is part of the disk list only, so `first` still names the plain file. Reading
    // works as usual; just writes to sector 0 are refused, which lets the plan be built before the
    // failure comes.
    UseDisks({first + "@failwrite=0-0", second});
    const std::string before0 = CopyOf(first), before1 = CopyOf(second);
    struct Case {
        const char* what;
        std::function<void()> queue;
        std::function<void()> afterLock;  // takes a lock back before the start
        // In each case either the caption or the title is filled and the other stays empty. Kinds
        // with a partition to show put their text in the caption; failures found outside an
        // executor use the title. The destination fields are set only where a copy names one.
        const char* caption;
        const char* title;
        const char* description;
        int32_t errorDisk;
        uint64_t errorStart;
        int32_t destDisk;
        uint64_t destStart;
    };
    // Records no dialog can make (and a copy onto disk 1, whose free region is smaller than every
    // volume of disk 0) are filled by hand; the others are queued as the clicks queue them.
    auto onFirst = [](int kind) { return HandQueue::OnPartition(kind, 0, 51200, 81920, "FAT32", "(*)KVMBRFAT2"); };
    auto clickBootFlag = [this](int kind) {
        const Row row = Click(0, 51200);
        uint8_t queued = 0;
        g_MyPartition.AddSetActiveOperation(0, kind, row.label.c_str(), row.name.c_str(), row.fileSystem.c_str(),
                                            row.start, row.length, row.sectorsPerCluster, "40.00 MB", &queued);
        ASSERT_EQ(queued, 1);
    };
    auto makeRaw = [](int slot) {
        uint8_t queued = 0;
        ASSERT_EQ(g_MyPartition.AddMakeRawDiskOperation(slot, "", &queued), 0);
        ASSERT_EQ(queued, 1);
    };

    // Returns a function that makes a disk look unlocked: it closes the handle and puts back the
    // values of a free entry. The handle must be closed here, as nobody could find it again once
    // the entry is cleared.
    auto unlock = [](int slot) {
        return [slot] {
            LockedDiskEntry& entry = g_MyPartition.LockedDisks()[slot];
            if (entry.handle) CloseHandle(entry.handle);
            entry = {-1, nullptr};
        };
    };
    const Case cases[] = {
        {"sector size 520", [&] { onFirst(1)->nBytesPerSector = 520; }, nullptr, "Create partition error!", "",
         "Parameter byte_per_sector of the partition error.\r\n", 0, 51200, -1, ~0ull},
        {"no cluster size", [&] { onFirst(27)->nSectorsPerCluster = 0; }, nullptr, "Format partition error!", "",
         "Parameter sector_per_cluster of the partition error.\r\n", 0, 51200, -1, ~0ull},
        {"a merge's cluster check", [&] { onFirst(3); }, nullptr, "Merge partition error!", "",
         "Parameter sector_per_cluster of the partition error.\r\n", 0, 51200, -1, ~0ull},
        {"sector 0 not written", [&] { clickBootFlag(28); }, nullptr, "Active partition error!", "",
         "There are some error occurred while read write device.\r\n", 0, 51200, -1, ~0ull},
        {"boot flag on an unlocked disk", [&] { clickBootFlag(29); }, unlock(0), "",
         "Inactive partition error.!\r\n Description: \r\n",
         "There are some error occurred while getting disk lock infomation.\r\n", -1, ~0ull, -1, ~0ull},
        {"copy onto an unlocked disk",
         [&] {
             // The copy is the one case that names a second place, so the report must carry both:
             // source 0 at 51200 and destination 1 at 200000. Unlocking disk 1 shows that the
             // destination's lock is looked up too, not just the source's.
             OperationRecord* copy = onFirst(5);
             copy->nTargetDisk = 1;
             copy->u64TargetStart = 200000;
         },
         unlock(1), "Copy partition error!", "",
         "There are some error occurred while getting disk lock infomation.\r\n", 0, 51200, 1, 200000},
        {"disk-level on an unlocked disk", [&] { makeRaw(0); }, unlock(0), "",
         "Apply changes error.!\r\n Description: \r\n",
         "There are some error occurred while getting disk lock infomation.\r\n", 0, 0, -1, ~0ull},
        {"conversion onto another disk", [&] { HandQueue::Queue(30, 0)->nTargetDisk = 1; }, nullptr, "",
         "Convert disk to basic error.!\r\n Description: \r\n",
         "There are some error occurred while getting disk lock infomation.\r\n", -1, ~0ull, -1, ~0ull},
        {"a kind no table lists", [&] { HandQueue::Queue(31, 0); }, nullptr, "",
         "Apply changes error.!\r\n Description: \r\n", "Unknown operation 31.\r\n", -1, ~0ull, -1, ~0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the disks, the queue and the report globals. A case that expects disk -1
        // after one that reported 51200 also shows that the old report is cleared before a new
        // list runs.
        g_MyPartition.DiscardAllOperations();
        c.queue();
        makeRaw(1);  // would make disk 1 raw
        if (c.afterLock) {
            ASSERT_EQ(g_MyPartition.LockDisk(), 1);
            c.afterLock();
            // Apply locks again: keep the changed table by starting the worker directly.
            running_ = 0;
            // This path does by hand what Apply does, except for the locking, and passes null for
            // the four counters. Setting the result to -5 again keeps the value of the case before
            // from passing as this one's.
            result_ = -5;
            g_MyPartition.StartApplyThread(nullptr, nullptr, nullptr, nullptr, &running_, &result_);
            ASSERT_EQ(WaitForSingleObject(g_MyPartition.WorkerHandle(), 60000), WAIT_OBJECT_0);
            g_MyPartition.UnlockAllVolumes();
        } else {
            Apply();
        }
        // A result of 2 stands for a failed list. A complete list gives 1, and a stop or a
        // hand-over to boot time gives 0, so callers can't treat every value but 1 as an error.
        EXPECT_EQ(std::atomic_ref<int32_t>(result_).load(), 2);
        EXPECT_EQ(std::atomic_ref<uint8_t>(running_).load(), 0);
        EXPECT_EQ(g_bErrorOccurred.load(), 1);
        EXPECT_EQ(g_strErrorCaption.Get(), c.caption);
        EXPECT_EQ(g_strErrorTitle.Get(), c.title);
        EXPECT_EQ(g_strErrorDescription.Get(), c.description);
        EXPECT_EQ(g_nErrorDisk.load(), c.errorDisk);
        EXPECT_EQ(g_u64ErrorStart.load(), c.errorStart);
        EXPECT_EQ(g_nErrorDestDisk.load(), c.destDisk);
        EXPECT_EQ(g_u64ErrorDestStart.load(), c.destStart);
        // The counter stays on the failing operation, which is the first. The second one, which
        // would make disk 1 raw, must not be reached, and the comparison of disk 1 below proves
        // that from its contents.
        EXPECT_EQ(g_nCurrentOperation.load(), 1);
        EXPECT_EQ(g_bRebootRequired.load(), 0);
        EXPECT_TRUE(ChangedSectors(before0, first, 512).empty());
        EXPECT_TRUE(ChangedSectors(before1, second, 512).empty());
    }
}

TEST_F(ApplyTest, AStopBetweenOperationsEndsWithoutAReport) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    UseDisks({disk});
    for (int kind : {28, 29}) {
        const Row row = Click(0, 51200);
        uint8_t queued = 0;
        g_MyPartition.AddSetActiveOperation(0, kind, row.label.c_str(), row.name.c_str(), row.fileSystem.c_str(),
                                            row.start, row.length, row.sectorsPerCluster, "40.00 MB", &queued);
        ASSERT_EQ(queued, 1);
    }
    // The stop comes while the first operation runs; its executor does not look, the loop does.
    onPause_ = [](DWORD ms) {
        // The pause of 500 ms during operation 1 is the moment chosen for the request. The check
        // on the counter keeps a pause before or after that operation from triggering it.
        if (ms == 500 && g_nCurrentOperation == 1) g_bStopRequested = 1;
    };
    g_bJobRunning = 1;
    // Set to 0 because the hook tests for 1 and an earlier run may have left just that value. The
    // running flag is set by the test as well, so that the check for 0 at the end shows the worker
    // cleared it.
    g_nCurrentOperation = 0;
    EXPECT_EQ(Apply(), 0);
    onPause_ = nullptr;
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    // The counter has already moved to the second operation when the loop sees the request, so it
    // reads 2 although only one operation was done. The request itself is used up, or the next
    // apply would stop at once.
    EXPECT_EQ(g_nCurrentOperation.load(), 2);
    ExpectNoReport();
    // The flagged partition is the second entry of the table, which begins at 446 + 16, and 0x80
    // marks it as active. Had the second operation run too, the byte would be 0 again.
    EXPECT_EQ(BytesAt(disk, 446 + 16, 1)[0], 0x80);  // the first operation was performed, the second not
}

TEST_F(ApplyTest, AThreadThatCannotStartShowsWhy) {
    UseDisks({});
    const struct {
        DWORD error;
        const char* text;
    } cases[] = {
        {1455, "The paging file is too small for this operation to complete.Please change the virtual memory size.'"},
        {8, "Not enough storage is available to process this command.Please close some programs to get more memory "
            "and try again.'"},
        {5, "Error happened,error code :5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The boxes of all rounds are kept in one list, so the number shown so far is noted first
        // and exactly one more is expected.
        const size_t shown = boxes_.calls().size();
        win32::FailThreadStarts(c.error, 1);
        running_ = 0;
        result_ = -5;
        // The starter returns 0 here just as it does when the thread runs. The missing worker
        // handle and the result of 0 are what tell a caller that nothing was started, so the
        // return value is no test for it.
        EXPECT_EQ(g_MyPartition.StartApplyThread(nullptr, nullptr, nullptr, nullptr, &running_, &result_), 0);
        EXPECT_EQ(g_MyPartition.WorkerHandle(), nullptr);
        EXPECT_EQ(result_, 0);
        EXPECT_EQ(running_, 0);
        ASSERT_EQ(boxes_.calls().size(), shown + 1);
        EXPECT_EQ(boxes_.calls().back().text, c.text);
    }
}

// ---- Hand-over to boot time ------------------------------------------------------------------

TEST_F(ApplyTest, OperationsOnTheSystemDiskOrDriveGoToTheBootTimeFile) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    const std::string other = EmptyImage(dir_, "other.img", 20480ull * 512);
    UseDisks({disk, other});
    const char system = PutSystemOn(51200);
    const std::string before = CopyOf(disk), beforeOther = CopyOf(other);
    // The list shows the letter in lower case while the system drive is known by the letter
    // LetterAt gave. The first case relies on that difference: comparing without regard to case is
    // needed to recognise the drive.
    const std::string lower = std::string(1, static_cast<char>(std::tolower(system))) + ": KVMBRFAT2";
    // The operations performed and the records in the file add up to the whole queue. In the third
    // case 2 are done on disk 1 and 2 are written, 4 in all.
    struct Case {
        const char* what;
        std::function<void()> queue;
        int performed;  // operations performed before the hand-over
        int records;    // records in the file
        const char* operation;
        std::string target;
    };
    // Records no dialog can make (a partition copy from a disk without partitions, a conversion of a
    // basic disk) are filled by hand; the others are queued by clicks. The list shows letters in
    // lower case.
    const std::string ntfsField =
        std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(LetterAt(2048, 512))))) + ": ";
    // Queues a whole-disk kind and checks that it was taken. On disk 1 it serves as an operation
    // that can run at once, on disk 0 as one that has to wait for the boot.
    auto initialize = [](int slot, int kind) {
        uint8_t queued = 0;
        ASSERT_EQ(g_MyPartition.AddInitializeDiskOperation(slot, kind, "", &queued), 0);
        ASSERT_EQ(queued, 1);
    };
    const Case cases[] = {
        {"the first operation on the system drive, whose letter the list shows in lower case",
         [&] {
             const Row row = Click(0, 51200);
             ASSERT_EQ(row.name, lower);
             uint8_t queued = 0;
             g_MyPartition.AddSetActiveOperation(0, 28, row.label.c_str(), row.name.c_str(), row.fileSystem.c_str(),
                                                 row.start, row.length, row.sectorsPerCluster, "", &queued);
             ASSERT_EQ(queued, 1);
             initialize(1, 11);
         },
         0, 2, "Resize partition", lower.substr(0, 3)},
        {"a boot-time resize first",
         [&] {
             const Row row = Click(0, 2048);
             uint8_t queued = 0;
             // This one works on the partition at 2048, which is not the system drive, yet it goes
             // to boot time as well. The expected target is thus that partition's own letter.
             g_MyPartition.AddResizePartitionOperation2(0, 32, row.label.c_str(), row.name.c_str(), row.name.c_str(),
                                                        row.fileSystem.c_str(), row.start, row.start, row.length,
                                                        row.length - 8192, row.sectorsPerCluster, row.style, row.kind,
                                                        "", "", 1, &queued, 0, row.freeAfter + 8192, row.active);
             ASSERT_EQ(queued, 1);
         },
         0, 1, "Resize partition", ntfsField},
        {"a delete of the system drive third",
         [&] {
             initialize(1, 12);
             initialize(1, 11);
             const Row row = Click(0, 51200);
             uint8_t queued = 0;
             g_MyPartition.AddDeletePartitionOperation(0, 4, row.name.c_str(), row.start, row.length,
                                                       row.fileSystem.c_str(), row.kind, "", 1, &queued);
             ASSERT_EQ(queued, 1);
             // Disk 1 is not the system disk, so on its own this operation could run right away.
             // Once something before it has been handed over it must follow into the file, or it
             // would run out of order.
             initialize(1, 12);
         },
         2, 2, "Delete partition", lower.substr(0, 3)},
        {"a disk copy onto the system disk",
         [&] {
             uint8_t queued = 0;
             ASSERT_EQ(g_MyPartition.AddCopyDiskOperation(1, 0, 6, 20480, "", &queued), 0);
         },
         0, 1, "Copy disk", "Hard disk 0"},
        {"a partition copy onto the system disk",
         [&] {
             // The source is disk 1 and only the destination is the system disk, which is enough
             // for a hand-over. Sector 286720 is where the last partition of disk 0 ends, 253952 +
             // 32768.
             OperationRecord* copy = HandQueue::OnPartition(5, 1, 2048, 1024, "FAT16", "(*)");
             copy->nTargetDisk = 0;
             copy->u64TargetStart = 286720;
         },
         0, 1, "Copy partition", "Hard disk 0"},
        {"a partition recovery on the system disk",
         [&] {
             ASSERT_EQ(g_MyPartition.ResetSearchList(0), 0);
             ASSERT_EQ(BuildRecoveryLayout(0, kStyleBasicMbr, {{"", "NTFS", 2048, 2048 + 49152 - 1}}), 0);
             uint8_t queued = 0;
             ASSERT_EQ(g_MyPartition.AddPartitionRecoveryOperation(0, 10, "", &queued), 0);
         },
         0, 1, "Partition recovery", "Hard disk 0"},
        {"a disk-level operation on the system disk",
         [&] {
             initialize(1, 11);
             initialize(0, 11);
         },
         1, 1, "Initialize disk to MBR", "Hard disk 0"},
        {"a hidden system drive",
         [&] {
             const Row row = Click(0, 51200);
             uint8_t queued = 0;
             g_MyPartition.AddHidePartitionOperation(0, row.start, row.name.c_str(), row.fileSystem.c_str(), 18, "",
                                                     &queued);
             ASSERT_EQ(queued, 1);
         },
         0, 1, "Resize partition", lower.substr(0, 3)},
        {"a dynamic conversion of the system disk",
         [&] {
             initialize(1, 11);
             OperationRecord* convert = HandQueue::Queue(30, 0);
             convert->nTargetDisk = 0;
         },
         1, 1, "Convert disk to basic", "Hard disk 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_MyPartition.DiscardAllOperations();
        // A file left by the case before could satisfy the checks on size and markers, so it is
        // removed before the new list is applied.
        RunCommand("rm -f " + ShellQuote(drives_ + "/C/reboot_operation"));
        c.queue();
        // A hand-over returns 0, the same value as a stop. The reboot flag is what sets the two
        // apart, and there must be no error report with it.
        EXPECT_EQ(Apply(), 0);
        EXPECT_EQ(g_bRebootRequired.load(), 1);
        EXPECT_EQ(g_strRebootOperation.Get(), c.operation);
        EXPECT_EQ(g_strRebootTarget.Get(), c.target);
        ExpectNoReport();
        if (c.performed > 0) {
            EXPECT_EQ(g_nCurrentOperation.load(), c.performed + 1);
        }
        const std::vector<uint8_t> file = RebootFile();
        ASSERT_EQ(file.size(), static_cast<size_t>(c.records) * kRebootRecordSize);
        for (int r = 0; r < c.records; ++r) {
            // Each record carries its marker twice, in the last four bytes of either half: at 4092
            // and 8188 for the first record, at 12284 and 16380 for the second. A text that ran
            // too far would overwrite one of them.
            EXPECT_EQ(std::string(file.begin() + r * 8192 + 4092, file.begin() + r * 8192 + 4096), "OPER");
            EXPECT_EQ(std::string(file.begin() + r * 8192 + 8188, file.begin() + r * 8192 + 8192), "OPER");
        }
        // The helper's stand-in reads the handed-over operation and the rest of the list.
        const std::vector<win32::BootOperation> operations = BootOperations();
        ASSERT_EQ(operations.size(), static_cast<size_t>(c.records));
        int skip = 0;
        // The head snapshot is the scanned layout and has no operation, so counting starts at the
        // one after it. With 2 operations performed, `handed` ends up on the third, which must be
        // the first in the file.
        for (LayoutSnapshot* s = g_MyPartition.HeadSnapshot()->next; s && skip < c.performed; s = s->next) ++skip;
        LayoutSnapshot* handed = g_MyPartition.HeadSnapshot()->next;
        for (int i = 0; i < skip; ++i) handed = handed->next;
        for (const win32::BootOperation& operation : operations) {
            EXPECT_EQ(operation.kind, handed->record->nKind);
            EXPECT_EQ(operation.sourceDisk, handed->record->nSourceDisk);
            EXPECT_EQ(operation.targetDisk, handed->record->nTargetDisk);
            handed = handed->next;
        }
        EXPECT_TRUE(ChangedSectors(before, disk, 512).empty());
        // Operations performed before the hand-over have changed disk 1. Its image is put back
        // because the model is not scanned again between the cases and still describes the
        // original contents.
        RunCommand("cp --sparse=always " + ShellQuote(beforeOther) + " " + ShellQuote(other));
    }
}

TEST_F(ApplyTest, AHandOverThatCannotBeWrittenFailsTheApply) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    UseDisks({disk});
    const char system = PutSystemOn(51200);
    // A delete on the system drive has to be handed over, so the writer is sure to be reached.
    // What then fails is only the writing of the file.
    OperationRecord* record =
        HandQueue::OnPartition(4, 0, 51200, 81920, "FAT32", (std::string(1, system) + ": KVMBRFAT2").c_str());
    // Nine texts of 500 bytes and more cannot fit between the numbers and the first marker.
    for (char* text : {record->szLabel, record->szNewLabel, record->szTargetName, record->szFileSystem,
                       record->szLetter, record->szSpare, record->szSelectedName, record->szImagePath})
        std::memset(text, 'x', 500);
    // The first three characters are left alone, since the letter in them is what marks the
    // operation as one on the system drive. With this the nine texts hold at least 4,500
    // characters, more than the 4,092 bytes in front of the first marker.
    std::memset(record->szSourceName + 3, 'x', 500);
    // The result is 2 and no reboot is asked for, because nothing is waiting to be done at boot
    // time. No contents may be left in the file either, so an incomplete list can't be picked up
    // later.
    EXPECT_EQ(Apply(), 2);
    EXPECT_EQ(g_bRebootRequired.load(), 0);
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
    EXPECT_EQ(g_strErrorTitle.Get(), "Apply changes error.!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "The operations could not be written to the boot-time operation file.\r\n");
    EXPECT_TRUE(RebootFile().empty());
    ASSERT_FALSE(boxes_.calls().empty());
    EXPECT_EQ(boxes_.calls().back().text, "The texts of operation 1 are too long for the boot-time operation file.");
}

TEST_F(ApplyTest, ADiskLevelOperationOnAnUnlockedSystemDiskFailsInsteadOfHandingOver) {
    UseDisks({dir_.CopyFixture("disk_mbr.img")});
    PutSystemOn(51200);
    OperationRecord* record = HandQueue::Queue(11, 0);
    HandQueue::Layout(0, kStyleBasicMbr, {});
    (void)record;
    // The dispatcher is called directly with a table in which no disk is locked. Disk 0 is the
    // system disk and would normally lead to a hand-over, but the missing lock must be noticed
    // first, and the empty boot-time file shows that it is.
    LockedDiskEntry locked[kDiskSlots];
    for (auto& entry : locked) entry = {-1, nullptr};
    EXPECT_EQ(ExecuteDiskLevelOperation(g_MyPartition.NewestSnapshot(), &g_u64StepDone, &g_u64OverallDone, locked), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Apply changes error.!\r\n Description: \r\n");
    EXPECT_TRUE(RebootFile().empty());
}

// ---- The disk-level dispatcher -------------------------------------------------------------------

namespace {

// Fixture for single disk-level operations, run without the worker. A test prepares an image and
// the record, sets the snapshot's weight where it matters and calls Dispatch, which fills the step
// counters and `pauses_` afresh for each call.
class DispatchTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        // With no system disk, and '/' in place of the drive letters, no operation can look like
        // one on the system drive. Each kind is therefore carried out here and not handed over to
        // boot time.
        g_nSystemDisk = g_nProgramDisk = -1;
        g_bGptSupported = 1;
        g_chSystemDrive = g_chProgramDrive = '/';
        onPause_ = [this](DWORD ms) { pauses_.push_back(ms); };
    }
    int Dispatch(bool lock = true) {
        LockedDiskEntry locked[kDiskSlots];
        for (auto& entry : locked) entry = {-1, nullptr};
        // The disk is opened in both cases and closed at the end, but it is entered in the lock
        // table only when asked for. That way a test can show that an open handle alone is not
        // enough.
        HANDLE disk = OpenPhysicalDrive(0);
        if (lock) locked[0] = {0, disk};
        pauses_.clear();
        g_u64StepDone = 0;
        g_u64OverallDone = 0;
        const int done = ExecuteDiskLevelOperation(snapshot_.get(), &g_u64StepDone, &g_u64OverallDone, locked);
        CloseHandle(disk);
        return done;
    }
    // Pauses of n ms taken.
    size_t Count(DWORD ms) const { return static_cast<size_t>(std::count(pauses_.begin(), pauses_.end(), ms)); }
    std::vector<DWORD> pauses_;
};

}  // namespace

TEST_F(DispatchTest, TableKindsTickTheirStepToOneHundred) {
    struct Case {
        int kind;
        int style;
        size_t halfSeconds;  // the default step's pause, and the table deletion's
        size_t ticks;
        std::function<void(const std::string& image)> check;
    };
    const Case cases[] = {
        {11, kStyleBasicMbr, 1, 100, [](const std::string& image) { EXPECT_TRUE(SfdiskEntries(image).empty()); }},
        {12, kStyleBasicMbr, 1, 100, [](const std::string& image) { EXPECT_TRUE(SgdiskAccepts(image)); }},
        {13, kStyleBasicMbr, 1, 100,
         [](const std::string& image) { EXPECT_EQ(SfdiskEntries(image).size(), 2u); }},
        {14, kStyleBasicMbr, 2, 100, [](const std::string& image) { EXPECT_TRUE(SfdiskEntries(image).empty()); }},
        {18, kStyleBasicMbr, 1, 100,
         [](const std::string& image) {
             // Hiding changes only the type of the record's partition, here from 6 to 16 in the
             // hexadecimal of sfdisk. The second entry keeps its 6, so a change applied to the
             // whole table would fail.
             EXPECT_EQ(SfdiskEntries(image), (std::vector<std::string>{"2048 8192 16", "10240 8192 6"}));
         }},
        {20, kStyleBasicGpt, 1, 100, [](const std::string& image) { EXPECT_TRUE(SfdiskAccepts(image)); }},
        {19, kStyleBasicMbr, 2, 100, [](const std::string& image) { EXPECT_TRUE(SgdiskAccepts(image)); }},
        {25, kStyleBasicMbr, 1, 100, nullptr},
        {26, kStyleBasicMbr, 1, 100,
         [](const std::string& image) { EXPECT_TRUE(AllAre(BytesAt(image, 0, 512), 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = "d" + std::to_string(c.kind) + ".img";
        // Both layouts hold the same two partitions, at 2048 and 10240 with 8192 sectors each. The
        // GPT one is written with last sectors, so 2048:10239 is the same extent as 2048,8192.
        const std::string image =
            c.style == kStyleBasicGpt
                ? MakeGptImage(dir_, name, 32768, "-n 1:2048:10239 -t 1:0700 -n 2:10240:18431 -t 2:0700")
                : MakeMbrImage(dir_, name, 32768, "2048,8192,6\n10240,8192,6\n");
        UseDisk(image, 512, c.style);
        Partition(2048, 8192, "FAT16", "(*)", kKindPrimary, 4);
        record_->nKind = c.kind;
        record_->found[0] = {2048, 8192, 1, 0};
        record_->found[1] = {10240, 8192, 1, 0};
        // With a weight of 100 each of the 100 pauses of 20 ms stands for one unit, so the step
        // must end at exactly 100 of 100.
        snapshot_->work = 100;
        EXPECT_EQ(Dispatch(), 1) << g_strErrorTitle.Get() << g_strErrorDescription.Get();
        EXPECT_EQ(Count(500), c.halfSeconds);
        EXPECT_EQ(Count(20), c.ticks);
        EXPECT_EQ(g_u64StepDone.load(), 100u);
        EXPECT_EQ(g_u64StepTotal.load(), 100u);
        if (c.check) c.check(image);
    }
}

TEST_F(DispatchTest, WipesStartAtTheRecordsRegion) {
    struct Case {
        int kind;
        uint64_t start, length;
        size_t entriesLeft;  // a disk wipe empties the table first, a partition wipe takes its entry out
    };
    // The regions are chosen to tell the kinds apart. 4096 lies inside the first partition, so the
    // disk wipe must follow the record and not the table; 18432 is the first sector behind the
    // second partition; 2048 with 8192 sectors is the first partition itself.
    for (const Case& c : {Case{15, 4096, 4096, 0}, Case{17, 18432, 2048, 2}, Case{16, 2048, 8192, 1}}) {
        SCOPED_TRACE(c.kind);
        const std::string image =
            MakeMbrImage(dir_, "w" + std::to_string(c.kind) + ".img", 32768, "2048,8192,6\n10240,8192,6\n");
        // Everything from sector 2048 to the end is filled with the letter k, leaving out the
        // first megabyte with the table. Each sector the wipe clears then differs from the copy
        // taken below, so the set of changed sectors shows exactly how far it went.
        RunCommand("tr '\\0' 'k' < /dev/zero | head -c " + std::to_string(32768 * 512 - 1024 * 1024) + " | dd of=" +
                   ShellQuote(image) + " bs=512 seek=2048 conv=notrunc status=none");
        const std::string before = CopyOf(image);
        UseDisk(image, 512, kStyleBasicMbr);
        Partition(c.start, c.length, "FAT16", "(*)", kKindPrimary, 4);
        record_->nKind = c.kind;
        const uint64_t bytes = c.length * 512;
        snapshot_->work = c.kind == 16 ? bytes + bytes / 5 : bytes;
        EXPECT_EQ(Dispatch(), 1) << g_strErrorDescription.Get();
        std::set<uint64_t> changed = ChangedSectors(before, image, 512);
        changed.erase(0);  // the table's sector, for the entry taken out
        // The set is sorted, so its first and last members are the edges of the wiped region. Both
        // are read without a further check, which is why an empty set has to end the test here.
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(*changed.begin(), c.start);
        EXPECT_EQ(*changed.rbegin(), c.start + c.length - 1);
        EXPECT_TRUE(AllAre(BytesAt(image, c.start * 512, static_cast<size_t>(bytes)), 0));
        EXPECT_EQ(SfdiskEntries(image).size(), c.entriesLeft);
        // The step counts the wiped bytes, after a fifth of the weight for a partition's entry.
        EXPECT_EQ(g_u64StepDone.load(), bytes + (c.kind == 16 ? snapshot_->work * 20 / 100 : 0));
    }
}

TEST_F(DispatchTest, ChangeAndAddLetterFailuresAreReported) {
    const std::string image = MakeMbrImage(dir_, "l.img", 73728, "2048,32768,6\n36864,32768,6\n");
    // mkfs.fat takes the offset in sectors and the size in units of 1024 bytes, so 16384 makes a
    // volume of 32768 sectors that just fills its partition. Both need a real file system here to
    // be given a letter.
    for (const char* at : {"2048", "36864"})
        RunCommand("mkfs.fat -F 16 --offset " + std::string(at) + " " + ShellQuote(image) + " 16384 >/dev/null 2>&1");
    UseDisk(image, 512, kStyleBasicMbr);
    const char letter = LetterAt(2048, 512), held = LetterAt(36864, 512);
    ASSERT_NE(letter, 0);
    ASSERT_NE(held, 0);
    Partition(2048, 32768, "FAT16", (std::string(1, letter) + ": ").c_str(), kKindPrimary, 4);
    // The letter moves to T:; a move onto the other volume's letter is refused and reported.
    record_->nKind = 21;
    std::snprintf(record_->szTargetName, sizeof record_->szTargetName, "T:");
    EXPECT_EQ(Dispatch(), 1) << g_strErrorTitle.Get() << g_strErrorDescription.Get();
    EXPECT_EQ(Count(20), 100u);
    EXPECT_EQ(LetterAt(2048, 512), 'T');
    // After the first dispatch the volume has the letter T, so the record has to name it by that.
    // It is written in lower case as the list shows it, and the report is expected to give it in
    // upper case.
    std::snprintf(record_->szSourceName, sizeof record_->szSourceName, "t: ");
    std::snprintf(record_->szTargetName, sizeof record_->szTargetName, "%c:", held);
    EXPECT_EQ(Dispatch(), 0);
    EXPECT_NE(g_strErrorTitle.Get().find(std::string("Change drive letter from T:\\ to ") + held + ":\\ error.\r\n"),
              std::string::npos)
        << g_strErrorTitle.Get();
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
    // A refused change must leave both volumes with the letters they had. Giving up T: before the
    // new letter was refused would show here.
    EXPECT_EQ(LetterAt(2048, 512), 'T');
    EXPECT_EQ(LetterAt(36864, 512), held);
    // Adding a letter to a partition that no volume answers is a failure, not a success.
    g_strErrorTitle.Empty();
    g_strErrorDescription.Empty();
    record_->nKind = 25;
    // Sector 20000 lies inside the first partition, which runs from 2048 to 34815, and no volume
    // begins there. Lying within a volume must not count as a match.
    record_->u64Start = 20000;
    std::snprintf(record_->szTargetName, sizeof record_->szTargetName, "R:");
    EXPECT_EQ(Dispatch(), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Add drive letter error!\r\n Description: \r\n");
    EXPECT_NE(g_strErrorDescription.Get().find("Add drive letter R: error.\r\n"), std::string::npos);
}

TEST_F(DispatchTest, UnlockedDisksAndUnknownKindsFail) {
    UseDisk(MakeMbrImage(dir_, "u.img", 32768, "2048,8192,6\n"), 512, kStyleBasicMbr);
    record_->nKind = 11;
    EXPECT_EQ(Dispatch(false), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Apply changes error.!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "There are some error occurred while getting disk lock infomation.\r\n");
    g_strErrorDescription.Empty();
    record_->nKind = 24;
    EXPECT_EQ(Dispatch(), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Unknown operation 24.\r\n");
    // Neither the missing lock nor the unknown kind may touch the disk. The single entry must
    // still be there, although kind 11 would have emptied the table with the disk locked.
    EXPECT_EQ(SfdiskEntries(path_).size(), 1u);
}
