// On-disk record handling of the NTFS scan (boot sector, update sequences, run lists), the tree
// building rules, the Full Scan filter and the time texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/TimeTexts.h"
#include "recovery/scan_harness.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Checks the NTFS recovery code at rising levels. Decoding, tree and filter functions first get
// hand-made bytes, index entries or values; later tests present an image file as a physical drive
// through ScopedDisks and let a CRecoveryEngine scan it, then look up results by path. An engine
// needs its source set and its boot sector read before m_NtfsBoot means anything, and a finished
// scan before m_pVfsRoot and m_pMftExtents can be used. Filter switches and time texts are globals
// shared by the tests, so a test sets the ones it depends on before calling the code.
void PutRaw16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// ---- Boot sector --------------------------------------------------------------------------------

struct BootCase {
    // Becomes the last part of the test name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* title;
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    // Read as a signed byte: a positive value counts clusters per file record, a negative value -n
    // means 2^n bytes. 0xF6 is -10, so 1024 bytes; 2 with 8 sectors of 512 bytes is 8192.
    uint8_t recordCode;  // byte 64
    // 0 for accepted geometry, -1 for a sector that was read but refused.
    int expected;
    // Compared for refused sectors as well, so it is the size the reader computes, not a size it
    // approves.
    uint32_t recordSize;
};

class NtfsBootSectorRead : public ::testing::TestWithParam<BootCase> {};

TEST_P(NtfsBootSectorRead, BoundsTheGeometry) {
    const BootCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> image(8192, 0);
    // The eight-byte file system name at byte 3, padded with spaces; the geometry fields around it
    // are little-endian.
    std::memcpy(image.data() + 3, "NTFS    ", 8);
    PutRaw16(image.data() + 11, c.bytesPerSector);
    image[13] = c.sectorsPerCluster;
    // Byte 40 holds the total sector count and byte 48 the cluster where the MFT starts. Both stay
    // the same in every case, so only the geometry fields decide the result.
    Put64(image.data() + 40, 100000);
    Put64(image.data() + 48, 4);
    image[64] = c.recordCode;
    WriteWholeFile(dir / "boot.img", image);
    ScopedDisks disks(dir / "boot.img");
    CRecoveryEngine engine;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    EXPECT_EQ(engine.ReadNtfsBootSector(), c.expected);
    // Holds after a refusal too: the 8192 and 640 cases return -1 and still leave their size in
    // m_NtfsBoot, so callers must go by the return value and not by a plausible record size.
    EXPECT_EQ(engine.m_NtfsBoot.bytesPerFileRecord, c.recordSize);
}

// The sizes follow from the three fields: 128 * 1 * 5 gives 640, and code 0 gives 0. Code 0x80 is
// -128, a shift no integer here can hold, and must end as size 0. With a negative code the cluster
// size plays no part, so the cases without bytes per sector or sectors per cluster still show 1024
// and are refused for the zero field itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, NtfsBootSectorRead,
    ::testing::Values(BootCase{"usual_F6", 512, 8, 0xF6, 0, 1024},
                      BootCase{"two_clusters_of_4k_too_big", 512, 8, 2, -1, 8192},
                      BootCase{"no_bytes_per_sector", 0, 8, 0xF6, -1, 1024},
                      BootCase{"zero_clusters_per_record", 512, 8, 0, -1, 0},
                      BootCase{"record_of_640_bytes", 128, 1, 5, -1, 640},
                      BootCase{"shift_beyond_32_bits", 512, 8, 0x80, -1, 0},
                      BootCase{"no_sectors_per_cluster", 512, 0, 0xF6, -1, 1024}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.title); });

// An empty image yields no boot sector bytes, which is reported as 1 and so stays distinct from
// -1, a sector that was read and refused.
TEST(NtfsBootSectorRead, NothingReadableGivesOne) {
    TempDir dir;
    WriteWholeFile(dir / "empty.img", {});
    ScopedDisks disks(dir / "empty.img");
    CRecoveryEngine engine;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    EXPECT_EQ(engine.ReadNtfsBootSector(), 1);
}

// ---- Update sequence ----------------------------------------------------------------------------

std::vector<uint8_t> RecordWithFixups(uint32_t size) {
    // Builds a record as it lies on disk, before repair: the true sector ends sit in the update
    // sequence array, and the sector ends themselves carry the sequence number.
    std::vector<uint8_t> record(size, 0);
    std::memcpy(record.data(), "FILE", 4);
    const uint16_t sectors = static_cast<uint16_t>(size / 512);
    // Byte 4 holds where the array starts, here 48. The longest array made here, nine values for
    // 4096 bytes, ends at 66 and stays clear of the first sector end at 510.
    PutRaw16(record.data() + 4, 48);
    // The count includes the sequence number itself, so a 1024-byte record has 3 values and a
    // 4096-byte record has 9.
    PutRaw16(record.data() + 6, sectors + 1);
    PutRaw16(record.data() + 48, 0x0707);
    for (uint16_t i = 1; i <= sectors; ++i) {
        PutRaw16(record.data() + 48 + 2 * i, static_cast<uint16_t>(0xA000 + i));  // the true end bytes
        // Sector i ends at i * 512, so its last two bytes start at 510, 1022 and so on. The repair
        // compares them with the sequence number before it puts the saved bytes back.
        PutRaw16(record.data() + i * 512 - 2, 0x0707);
    }
    return record;
}

TEST(UpdateSequence, RestoresTheEndOfEverySector) {
    for (uint32_t size : {1024u, 4096u}) {
        auto record = RecordWithFixups(size);
        ASSERT_TRUE(NtfsApplyFixups(record.data(), size));
        // Only the low byte is compared: sector 2 saved 0xA002, which is stored as 02 A0, so byte
        // 1022 must read 2 after the repair.
        for (uint32_t i = 1; i <= size / 512; ++i) EXPECT_EQ(record[i * 512 - 2], i) << size;
    }
}

TEST(UpdateSequence, RefusesATornOrMisdescribedRecord) {
    auto torn = RecordWithFixups(1024);
    PutRaw16(torn.data() + 1022, 0x0808);  // the second sector was not written with the first
    EXPECT_FALSE(NtfsApplyFixups(torn.data(), 1024));
    auto shortArray = RecordWithFixups(1024);
    // Two values cover the sequence number and one sector, but 1024 bytes need three values.
    PutRaw16(shortArray.data() + 6, 2);
    EXPECT_FALSE(NtfsApplyFixups(shortArray.data(), 1024));
    auto outside = RecordWithFixups(1024);
    // Three values from byte 1020 would end at 1026, two bytes past the record.
    PutRaw16(outside.data() + 4, 1020);
    EXPECT_FALSE(NtfsApplyFixups(outside.data(), 1024));
}

// A deleted file whose record fails its update-sequence check is skipped; the others stay.
TEST(UpdateSequence, ScanSkipsARecordThatFailsTheCheck) {
    TempDir dir;
    const std::string image = dir / "scan.img";
    if (!scanharness::MakeScanImage(image)) GTEST_SKIP() << "cannot build the scan image (no FUSE)";
    // Record 0 is the MFT itself and can't belong to a listed user file, so 0 serves as "not
    // found" for the assertion below.
    uint64_t victim = 0;
    for (const auto& entry : scanharness::ListWithFls(image, 0, true))
        if (entry.path == "rootdel.jpg") victim = entry.record;
    ASSERT_NE(victim, 0u);
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    // Needed before the offset below, which takes the MFT start and the cluster size from
    // m_NtfsBoot.
    ASSERT_EQ(engine.ReadNtfsBootSector(), 0);
    // Byte position of the last two bytes in the victim's second sector. With an MFT at cluster 4,
    // 4096-byte clusters and record 40 it would be 16384 + 40960 + 1022 = 58366. The sum holds for
    // 1024-byte records lying in the first contiguous piece of the MFT.
    const uint64_t offset = engine.m_NtfsBoot.mftCluster * engine.m_NtfsBoot.BytesPerCluster() + victim * 1024 + 1022;
    // Overwrites the two check bytes with 0xFF 0xFF. bs=1 makes seek count bytes, and conv=notrunc
    // keeps the rest of the image, which dd would otherwise cut off after the write.
    RunCommand("printf '\\377\\377' | dd of=" + ShellQuote(image) + " bs=1 seek=" + std::to_string(offset) +
               " conv=notrunc status=none");
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    EXPECT_EQ(tree.count("rootdel.jpg"), 0u);
    EXPECT_EQ(tree.count("deldir/inner.doc"), 1u);
}

// ---- Run lists ----------------------------------------------------------------------------------

TEST(RunList, DecodesWideFieldsAndNegativeOffsets) {
    // In each run's first byte the low half counts the length bytes and the high half the offset
    // bytes. 0x21 thus has one length byte, 0x10 for 16 clusters, and two offset bytes, 0xF000,
    // which is -4096 as a signed number and is added to the previous run's start.
    const uint8_t runs[] = {
        0x88, 1, 0, 0, 0, 0, 0, 0, 1,  0, 0, 0, 0, 0x10, 0, 0, 0,  // 2^56+1 clusters at 2^36
        0x21, 0x10, 0x00, 0xF0,                                    // 16 clusters, 4096 before
        0x01, 0x05,                                                // sparse: no offset bytes
        0x00};
    MftExtent head;
    // Starts as false so that the true expected below can only come from the decoder meeting the
    // closing zero byte.
    bool end = false;
    // New cells are chained behind the caller's head, which holds no run itself; the returned
    // pointer is the last cell, or null on refusal.
    MftExtent* tail = NtfsDecodeRunList(runs, 0, sizeof runs, &head, &end);
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(end);
    const MftExtent* first = head.next;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->clusterCount, (uint64_t{1} << 56) + 1);
    EXPECT_EQ(first->startCluster, int64_t{1} << 36);
    const MftExtent* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->clusterCount, 16u);
    EXPECT_EQ(second->startCluster, (int64_t{1} << 36) - 4096);
    ASSERT_NE(second->next, nullptr);
    // A run without offset bytes leaves the running position alone, so the sparse cell repeats its
    // predecessor's start. The start cluster therefore can't tell a sparse run from a stored one.
    EXPECT_EQ(second->next->startCluster, second->startCluster);
    // The head lives on the stack and only the cells behind it are freed.
    FreeCellsBehind(&head);
}

TEST(RunList, EndsAtCCAndRefusesARunCrossingTheLimit) {
    // One run of 4 clusters at cluster 16, then 0xCC. The three bytes after it would form a valid
    // second run, which shows that decoding really stops there.
    const uint8_t cc[] = {0x11, 0x04, 0x10, 0xCC, 0x11, 0x01, 0x01};
    MftExtent head;
    // Starts as true, because 0xCC must report that the list was not closed by a zero byte.
    bool end = true;
    ASSERT_NE(NtfsDecodeRunList(cc, 0, sizeof cc, &head, &end), nullptr);
    EXPECT_FALSE(end);
    EXPECT_EQ(head.next->next, nullptr);
    FreeCellsBehind(&head);
    const uint8_t cut[] = {0x31, 0x04, 0x10, 0x00};  // three offset bytes, two present
    // The run needs 1 + 1 + 3 = 5 bytes and the limit is 3, so it is refused instead of being
    // decoded from bytes past the limit.
    EXPECT_EQ(NtfsDecodeRunList(cut, 0, 3, &head, &end), nullptr);
    // Called after a refusal as well, since the caller still owns whatever is chained behind the
    // head.
    FreeCellsBehind(&head);
}

// ---- Tree building ------------------------------------------------------------------------------

MftEntry* Entry(MftChildrenIndex& index, const char* name, uint64_t record, uint64_t parent, int32_t kind,
                uint8_t deleted) {
    // The index owns the entry. Until File chains it, tree building can't find it under its
    // parent.
    MftEntry* entry = index.NewEntry();
    // The name refers to the caller's text and is not stored in the index, so pass something that
    // outlives the index, such as a literal.
    entry->name = name;
    entry->recordNumber = record;
    entry->parentRecord = parent;
    entry->kind = kind;
    entry->deleted = deleted;
    return entry;
}

void File(MftChildrenIndex& index, MftEntry* entry) { index.Chain(entry); }

// Keeps the sibling order, so comparisons with this list check the order as well as the names.
std::vector<std::string> ChildNames(const VfsNode* node) {
    std::vector<std::string> names;
    for (const VfsNode* child = node->firstChild; child; child = child->next) names.push_back(child->name);
    return names;
}

// Entries and names come from the index's blocks; a record read and then not kept gives its entry
// and its text back, so a scan that keeps few of many records does not grow with the rejected ones.
TEST(ChildrenIndexArena, EntriesAndTextsFromBlocksAndGivenBack) {
    MftChildrenIndex index(4);
    MftEntry* first = index.NewEntry();
    first->name = index.StoreText("kept name.txt");
    MftEntry* rejected = index.NewEntry();
    rejected->name = index.StoreText("a name that is not kept");
    rejected->size = 7;
    // Taken before the entry is given back, since its name is cleared when the slot is reused.
    const char* rejectedText = rejected->name.data();
    // Works as an undo of the latest NewEntry and the text stored with it; the checks below expect
    // both places to be handed out again.
    index.ReturnEntry(rejected);
    MftEntry* next = index.NewEntry();
    EXPECT_EQ(next, rejected);  // the same slot, cleared
    EXPECT_EQ(next->size, 0u);
    EXPECT_TRUE(next->name.empty());
    const std::string_view text = index.StoreText("third");
    EXPECT_EQ(text.data(), rejectedText);  // the text room came back too
    EXPECT_EQ(first->name, "kept name.txt");
    index.ReturnEntry(first);  // not the last one taken: kept
    EXPECT_EQ(first->name, "kept name.txt");
    // Thousands of entries and long names, all distinct and intact.
    std::vector<MftEntry*> many;
    // About 2 MB of text in 10,000 entries. The pointers are kept while the index grows, so growth
    // must not move what was handed out earlier.
    for (int i = 0; i < 10000; ++i) {
        MftEntry* e = index.NewEntry();
        e->recordNumber = static_cast<uint64_t>(i);
        e->name = index.StoreText(std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i));
        many.push_back(e);
    }
    // A separate pass after the last allocation, so that damage done to an early entry by a later
    // one shows up.
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(many[i]->recordNumber, static_cast<uint64_t>(i));
        ASSERT_EQ(many[i]->name, std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
}

TEST(VirtualFileSystem, SiblingNamesAreUniqueAtEveryLevel) {
    MftChildrenIndex index(100);
    // Parent 5 is the record number of the NTFS root directory, so these three folders belong
    // directly below the volume.
    File(index, Entry(index, "Temp", 40, 5, kNodeFolder, 1));
    File(index, Entry(index, "Temp", 41, 5, kNodeFolder, 1));
    File(index, Entry(index, "Temp", 42, 5, kNodeFolder, 1));
    File(index, Entry(index, "a.txt", 50, 42, kNodeFile, 1));
    File(index, Entry(index, "a.txt", 51, 42, kNodeFile, 1));
    File(index, Entry(index, "README", 52, 42, kNodeFile, 1));
    File(index, Entry(index, "README", 53, 42, kNodeFile, 1));
    VfsNode root;
    ASSERT_EQ(NtfsBuildVolumeTree2(&index, &root, "Partition 1"), 2);
    const VfsNode* volume = root.firstChild;
    EXPECT_EQ(volume->name, "Partition 1 (NTFS)");
    // The entry filed last comes first here and keeps the plain name: record 42 is "Temp", 41
    // "Temp(1)" and 40 "Temp(2)". "Lost Files" stands ahead of them.
    EXPECT_EQ(ChildNames(volume), (std::vector<std::string>{"Lost Files", "Temp", "Temp(1)", "Temp(2)"}));
    VfsNode* first = volume->firstChild->next;  // record 42, filed last
    std::atomic<uint64_t> done{0};
    // Fills one folder from the entries that name its record as parent, here the four children of
    // record 42, and adds them to the counter.
    NtfsAttachChildren(first, &index, 0, &done);
    // The number goes before the extension, giving "a(1).txt", or to the end when there is none,
    // giving "README(1)".
    EXPECT_EQ(ChildNames(first), (std::vector<std::string>{"README", "README(1)", "a.txt", "a(1).txt"}));
    EXPECT_EQ(done.load(), 4u);
    // The root is a local variable, while FreeVfsTree is handed a heap node. The children are
    // therefore unhooked from the root and moved under a heap copy of a holder, which leaves them
    // reachable from one place only.
    VfsNode* children = root.firstChild;
    root.firstChild = nullptr;
    VfsNode holder;
    holder.firstChild = children;
    FreeVfsTree(new VfsNode(holder));
}

// Every node below `node` as "path marked deleted", parents first.
std::vector<std::string> SubtreeLines(const VfsNode* node, const std::string& prefix = "") {
    std::vector<std::string> lines;
    for (const VfsNode* child = node->firstChild; child; child = child->next) {
        const std::string path = prefix + child->name;
        lines.push_back(path + " " + std::to_string(child->marked) + " " + std::to_string(child->deleted));
        // Passing the path on as prefix puts a folder's whole subtree right after its own line,
        // before its next sibling.
        for (const std::string& line : SubtreeLines(child, path + "/")) lines.push_back(line);
    }
    return lines;
}

// What the root does not reach is grouped by the parent record number it names: files and folders,
// live and deleted, a folder with its whole subtree, each entry once, folders that name each other
// too. Below a system folder only deleted files are grouped, and nothing nameless is. The deleted
// files and the folders above them are marked.
TEST(VirtualFileSystem, OrphansAreGroupedByParentInNumberedFolders) {
    MftChildrenIndex index(100);
    File(index, Entry(index, "one.txt", 60, 11, kNodeFile, 1));  // parent: a system folder
    File(index, Entry(index, "two.txt", 61, 11, kNodeFile, 1));
    File(index, Entry(index, "in use.txt", 66, 11, kNodeFile, 0));  // NTFS's own, in use
    File(index, Entry(index, "$Txf", 67, 11, kNodeFolder, 0));
    File(index, Entry(index, "log", 68, 67, kNodeFile, 0));
    File(index, Entry(index, "three.txt", 62, 70, kNodeFile, 1));
    File(index, Entry(index, "four.txt", 63, 80, kNodeFile, 1));
    File(index, Entry(index, "live.txt", 64, 80, kNodeFile, 0));
    File(index, Entry(index, "dir", 65, 80, kNodeFolder, 1));
    File(index, Entry(index, "inner.txt", 69, 65, kNodeFile, 0));
    File(index, Entry(index, "nested", 71, 65, kNodeFolder, 0));
    File(index, Entry(index, "deep.txt", 72, 71, kNodeFile, 0));
    File(index, Entry(index, "", 73, 80, kNodeFile, 1));
    File(index, Entry(index, "a", 90, 91, kNodeFolder, 1));  // a and b name each other
    File(index, Entry(index, "b", 91, 90, kNodeFolder, 1));
    File(index, Entry(index, "c.txt", 92, 91, kNodeFile, 1));
    VfsNode lost;
    lost.kind = kNodeLostFiles;
    std::atomic<uint64_t> done{0};
    ASSERT_EQ(NtfsGroupOrphans(&lost, &index, 0, &done), 1);
    // Numbers rise with the parent record: 11, 70, 80 and 90 become 1 to 4, and the list shows the
    // newest group first. Records 65 and 71 get no group, because those folders are entries
    // themselves and carry their children along.
    EXPECT_EQ(ChildNames(&lost), (std::vector<std::string>{"$Dir0000004", "$Dir0000003", "$Dir0000002", "$Dir0000001"}));
    const VfsNode* system = lost.firstChild->next->next->next;
    EXPECT_EQ(system->recordNumber, 11u);
    EXPECT_EQ(lost.firstChild->next->recordNumber, 80u);
    // For the pair that name each other, group 4 stands for parent 90 and takes b, whose children
    // are c.txt and a. Folder a stays empty because b is already placed, which ends the circle. It
    // is unmarked, as is dir, since neither has a deleted file below it.
    EXPECT_EQ(SubtreeLines(&lost), (std::vector<std::string>{
                                       "$Dir0000004 1 0", "$Dir0000004/b 1 1", "$Dir0000004/b/c.txt 1 1",
                                       "$Dir0000004/b/a 0 1",
                                       "$Dir0000003 1 0", "$Dir0000003/dir 0 1", "$Dir0000003/dir/nested 0 0",
                                       "$Dir0000003/dir/nested/deep.txt 0 0", "$Dir0000003/dir/inner.txt 0 0",
                                       "$Dir0000003/four.txt 1 1", "$Dir0000003/live.txt 0 0",
                                       "$Dir0000002 1 0", "$Dir0000002/three.txt 1 1",
                                       "$Dir0000001 1 0", "$Dir0000001/two.txt 1 1", "$Dir0000001/one.txt 1 1"}));
    // Of the 16 entries 12 are placed. The other four are "in use.txt", "$Txf" and its "log" under
    // the system folder, and the nameless one.
    EXPECT_EQ(done.load(), 12u);
    // The skipped entries must leave the chains too, so nothing remains for a later pass to pick
    // up.
    for (MftEntry* head : index.heads) EXPECT_EQ(head, nullptr);
    VfsNode* groups = lost.firstChild;
    lost.firstChild = nullptr;
    VfsNode holder;
    holder.firstChild = groups;
    FreeVfsTree(new VfsNode(holder));
}

// ---- Full Scan filter ---------------------------------------------------------------------------

struct FilterCase {
    const char* title;
    const char* extension;
    uint64_t size;
    CalendarTime created;
    bool expected;
};

class SearchFilterCases : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SearchFilterCases, DecidesAsTheSwitchesSay) {
    ResetSearchExtensions();
    ResetSearchFilter();
    // Empties the whole extension table after the reset filled in the defaults, leaving jpg as the
    // only listed type.
    std::memset(g_szSearchExt, 0, sizeof g_szSearchExt);
    std::strcpy(g_szSearchExt[0], "jpg");
    g_bSearchTimeOn = 1;
    // With kind 0 the creation date is the one tested; the empty second date in the call below
    // must not cause a refusal.
    g_nSearchTimeKind = 0;
    // The range runs over a new year on purpose. 25 December 2008 has a later month and day than
    // the end, 10 February 2009, and passes only if whole dates are compared.
    g_SearchFromDate = {2008, 11, 20};
    g_SearchToDate = {2009, 2, 10};
    const FilterCase& c = GetParam();
    EXPECT_EQ(SearchFilterAccepts(c.extension, c.size, c.created, CalendarTime{}), c.expected);
}

// Both ends of the date range count as inside. Letter case is ignored, and "jp" passes against the
// listed "jpg" while the longer "jpeg" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFilterCases,
    ::testing::Values(FilterCase{"date_inside_across_new_year", "jpg", 1, {2008, 12, 25}, true},
                      FilterCase{"first_day", "JPG", 1, {2008, 11, 20}, true},
                      FilterCase{"last_day", "jp", 1, {2009, 2, 10}, true},
                      FilterCase{"day_after", "jpg", 1, {2009, 2, 11}, false},
                      FilterCase{"day_before", "jpg", 1, {2008, 11, 19}, false},
                      FilterCase{"no_extension_passes_types", "", 1, {2009, 1, 1}, true},
                      FilterCase{"longer_extension_fails", "jpeg", 1, {2009, 1, 1}, false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.title); });

// With types, sizes and dates all on, each of them still decides.
TEST(SearchFilter, TypeSizeAndDateAllApply) {
    ResetSearchExtensions();
    ResetSearchFilter();
    g_bSearchSizeOn = 1;
    g_u64SearchMinSize = 1024;
    g_u64SearchMaxSize = 2048;
    g_bSearchTimeOn = 1;
    g_SearchFromDate = {2020, 1, 1};
    g_SearchToDate = {2020, 12, 31};
    // The accepted baseline. Each call after it changes a single value, so a refusal can be put
    // down to that one criterion.
    EXPECT_TRUE(SearchFilterAccepts("doc", 1500, CalendarTime{2020, 5, 5}, CalendarTime{}));
    EXPECT_FALSE(SearchFilterAccepts("doc", 1500, CalendarTime{1999, 1, 1}, CalendarTime{})) << "date outside";
    EXPECT_FALSE(SearchFilterAccepts("doc", 0, CalendarTime{2020, 5, 5}, CalendarTime{})) << "size outside";
    EXPECT_FALSE(SearchFilterAccepts("qqq", 1500, CalendarTime{2020, 5, 5}, CalendarTime{})) << "type not listed";
    // The switches are globals and would otherwise still be on for whatever test runs next in this
    // process.
    ResetSearchFilter();
}

// ---- Time texts ---------------------------------------------------------------------------------

TEST(TimeTexts, ElapsedAndRemaining) {
    // 3825 - 100 = 3725 seconds, which is 1 hour, 2 minutes and 5 seconds; the parts are not
    // padded with zeros.
    FormatElapsedTime(100, 3825);
    EXPECT_EQ(g_strElapsed.Get(), "1:2:5");
    // Carried from call to call, so the order of the calls below is part of the test.
    int64_t rate = 0;
    // The arguments are total, done, start and now. 50 units in 5 seconds would be 10 per second,
    // but no rate is given this early.
    FormatRemainingTime(&rate, 1000, 50, 0, 5);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(g_strRemaining.Get(), "Calculating...");
    // 220 / 11 gives a rate of 20, yet the text still holds back an estimate.
    FormatRemainingTime(&rate, 1000, 220, 0, 11);
    EXPECT_EQ(rate, 20);
    EXPECT_EQ(g_strRemaining.Get(), "Calculating...");
    // 500 / 20 is 25 per second, and the 500 units left then take 20 seconds.
    FormatRemainingTime(&rate, 1000, 500, 0, 20);
    EXPECT_EQ(rate, 25);
    EXPECT_EQ(g_strRemaining.Get(), "0:0:20");
    // A marker text: with start equal to now no time has passed, and the call must leave the text
    // as it is and not divide by zero.
    g_strRemaining = std::string("unchanged");
    FormatRemainingTime(&rate, 1000, 600, 20, 20);
    EXPECT_EQ(g_strRemaining.Get(), "unchanged");
    // More done than the total: 1200 in 10 seconds is 120 per second, and the 200 units of
    // difference make 1.67 seconds, shown as 2.
    FormatRemainingTime(&rate, 1000, 1200, 0, 10);
    EXPECT_EQ(g_strRemaining.Get(), "0:0:2");
    EXPECT_EQ(g_strRemainingCaption.Get(), "Time Remaining: 0:0:2");
    // 5 units in 10 seconds is 0 per second in whole numbers, which can't serve as a divisor, so
    // the text falls back.
    FormatRemainingTime(&rate, 1000, 5, 0, 10);
    EXPECT_EQ(g_strRemaining.Get(), "Calculating...");
}

}  // namespace

namespace {

// ---- The filter and damaged records inside a real scan -----------------------------------------

class MadeImageScan : public ::testing::Test {
protected:
    // Every test gets a fresh image in its own directory and may damage it freely. A skip here
    // keeps the test body from running.
    void SetUp() override {
        image_ = dir_ / "scan.img";
        if (!scanharness::MakeScanImage(image_)) GTEST_SKIP() << "cannot build the scan image (no FUSE)";
        for (const auto& entry : scanharness::ListWithFls(image_, 0, false)) records_[entry.path] = entry.record;
    }
    // Gives the byte position in the image of one field of a file's MFT record. The drive mapping
    // and engine end with the call, so the caller can change the image before its own scan. It
    // counts on 1024-byte records in the first contiguous piece of the MFT, and a path that was
    // not listed makes at() throw.
    uint64_t RecordOffset(const std::string& path, uint32_t field) {
        ScopedDisks disks(image_);
        CRecoveryEngine engine;
        engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
        EXPECT_EQ(engine.ReadNtfsBootSector(), 0);
        return engine.m_NtfsBoot.mftCluster * engine.m_NtfsBoot.BytesPerCluster() + records_.at(path) * 1024 + field;
    }
    TempDir dir_;
    std::string image_;
    // MFT record numbers by path, as listed from the image before a test alters it.
    std::map<std::string, uint64_t> records_;
};

// The Full Scan files only what the filter accepts: the default extensions, whole dates.
TEST_F(MadeImageScan, FullScanAppliesTheFilter) {
    ScopedDisks disks(image_);
    CRecoveryEngine engine;
    engine.Init();
    ResetSearchExtensions();
    ResetSearchFilter();
    scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", 0, "");
    auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    // The volume name is the given partition text followed by " (NTFS)"; with an empty text only
    // the suffix, including its space, is left.
    EXPECT_EQ(engine.m_pVfsRoot->firstChild->name, " (NTFS)");
    EXPECT_EQ(tree.count("rootdel.jpg"), 1u);
    EXPECT_EQ(tree.count("keep/live.txt"), 1u) << "a Full Scan lists live files too";
    EXPECT_EQ(tree.count("deldir/inner.doc"), 1u);
    EXPECT_EQ(tree.count("dir1/sub/big.bin"), 0u) << "bin is not a listed type";

    // A date range around today (the image was just made) across a month end passes everything;
    // one that ended yesterday passes nothing.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Turns the type check off, so big.bin can now appear and the date range alone decides.
    g_bSearchListedTypes = 0;
    g_bSearchTimeOn = 1;
    // From 31 December of last year to 1 January of next year, which contains today on every day
    // of the year.
    g_SearchFromDate = {now.wYear - 1, 12, 31};
    g_SearchToDate = {now.wYear + 1, 1, 1};
    // The engine still holds the previous scan's tree, so it is reset before being used again.
    engine.ResetForNewScan();
    scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", 0, "");
    tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    EXPECT_EQ(tree.count("dir1/sub/big.bin"), 1u);
    // A range that lies years before the image was made, so no file's date can fall into it.
    g_SearchFromDate = {2000, 1, 1};
    g_SearchToDate = {2001, 1, 1};
    engine.ResetForNewScan();
    scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", 0, "");
    tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    EXPECT_EQ(tree.size(), 1u) << "only Lost Files";
    ResetSearchFilter();
}

// A record claiming more than 64 KiB in use ends the read with one message; what was filed so far
// still becomes a tree.
TEST_F(MadeImageScan, ImpossibleBytesInUseEndsTheReadWithAMessage) {
    // Byte 24 of a file record is the four-byte count of bytes in use. The position must be worked
    // out before the damage is done.
    const uint64_t offset = RecordOffset("rootdel.jpg", 24);
    // The octal bytes are 70 11 01 00 in hexadecimal, which read little-endian make 0x11170 =
    // 70,000, above the limit of 65,536.
    RunCommand("printf '\\160\\021\\001\\000' | dd of=" + ShellQuote(image_) + " bs=1 seek=" + std::to_string(offset) +
               " conv=notrunc status=none");  // 70,000
    ScopedDisks disks(image_);
    // Records message boxes so that the test can count them and compare their text.
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    const auto outcome = scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    // Ending early on a bad record is not an abort by the user: the flag stays false, and the
    // smaller readDone below is what shows that the read stopped.
    EXPECT_FALSE(outcome.aborted);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Unexpected NTFS file system.");
    EXPECT_LT(outcome.readDone, outcome.readTotal);
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    EXPECT_EQ(tree.count("dir1/sub/small.dat"), 1u) << "filed before the bad record";
    EXPECT_EQ(tree.count("deldir/inner.doc"), 0u) << "after the bad record";
    EXPECT_EQ(tree.count("Lost Files"), 1u);
}

}  // namespace

namespace {

// ---- File runs ----------------------------------------------------------------------------------

// The bytes of one file through the run reader: its runs, or its resident value.
std::vector<uint8_t> ReadThroughRuns(CRecoveryEngine& engine, uint64_t record, uint64_t size) {
    MftExtent runs;
    // Neither 0 nor 1, so if the call leaves the flag untouched, no branch below runs and the
    // result is empty.
    uint8_t nonResident = 2;
    uint32_t dataOffset = 0;
    // 2 is the result for a record that was found; a record beyond the MFT gives 0.
    EXPECT_EQ(NtfsReadFileRuns(engine.m_szDevicePath, &runs, record, &nonResident, engine.m_pMftExtents,
                               engine.m_NtfsBoot, &dataOffset),
              2);
    HANDLE device = CreateFileA(engine.m_szDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    auto readAt = [&](uint64_t offset, size_t length) {
        // Zero-filled, so bytes that a short read does not deliver come back as zeros.
        std::vector<uint8_t> bytes(length);
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(offset);
        SetFilePointerEx(device, position, nullptr, FILE_BEGIN);
        DWORD got = 0;
        ReadFile(device, bytes.data(), static_cast<DWORD>(length), &got, nullptr);
        return bytes;
    };
    const uint64_t cluster = engine.m_NtfsBoot.BytesPerCluster();
    std::vector<uint8_t> data;
    if (nonResident == 1) {
        // Runs are read as whole clusters until enough bytes are there; the resize then cuts the
        // slack. A 5000-byte file on 4096-byte clusters reads 8192 bytes and keeps 5000.
        for (const MftExtent* run = runs.next; run && data.size() < size; run = run->next) {
            auto bytes = readAt(static_cast<uint64_t>(run->startCluster) * cluster, run->clusterCount * cluster);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        data.resize(size);
    } else if (nonResident == 0) {
        // A resident value lies inside the file record, so the record itself is read again. Only
        // the MFT's first extent is used, so the record must lie in it.
        const MftExtent* extent = engine.m_pMftExtents->next;
        auto buffer = readAt(static_cast<uint64_t>(extent->startCluster) * cluster + record * 1024, 1024);
        // Must come before the value is copied: it may cross a sector end, where the raw bytes are
        // still the sequence number.
        EXPECT_TRUE(NtfsApplyFixups(buffer.data(), 1024));
        uint32_t length = 0;
        // dataOffset is where the attribute starts in the record. A resident attribute keeps its
        // value length at +16 and, at +20, the value's offset counted from the attribute's own
        // start.
        std::memcpy(&length, buffer.data() + dataOffset + 16, 4);
        const uint16_t value = static_cast<uint16_t>(buffer[dataOffset + 20] | (buffer[dataOffset + 21] << 8));
        data.assign(buffer.begin() + dataOffset + value, buffer.begin() + dataOffset + value + length);
    }
    CloseHandle(device);
    FreeCellsBehind(&runs);
    return data;
}

TEST(FileRuns, DeletedFilesReadBackToTheirManifestBytes) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    // Supplies what the run reader needs later: the device path and the MFT extents, along with
    // the tree that turns paths into record numbers.
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    // Picks the manifest lines for deleted files. Their tab-separated fields hold the path at 2,
    // the size at 3 and the SHA-256 at 4.
    std::istringstream manifest(RunCommand("grep -P '^-\\tdeleted\\t' " + ShellQuote(FixturePath("ntfs_basic.manifest"))));
    std::string line;
    TempDir dir;
    int checked = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        ASSERT_EQ(fields.size(), 5u) << line;
        const auto found = tree.find(fields[2]);
        ASSERT_NE(found, tree.end()) << fields[2];
        const uint64_t size = std::stoull(fields[3]);
        WriteWholeFile(dir / "out", ReadThroughRuns(engine, found->second.node->recordNumber, size));
        EXPECT_EQ(Sha256OfFile(dir / "out"), fields[4]) << fields[2];
        ++checked;
    }
    // Keeps the test from passing on an empty selection, where the loop would have compared
    // nothing.
    EXPECT_GE(checked, 3);
}

TEST(FileRuns, RecordBeyondTheMftGivesZero) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    MftExtent runs;
    uint8_t nonResident = 2;
    uint32_t dataOffset = 0;
    // Record 2^30 at 1024 bytes each would lie 1 TiB into the MFT, beyond the extents the scan
    // found. The lookup must report 0 and chain no cells behind the head.
    EXPECT_EQ(NtfsReadFileRuns(engine.m_szDevicePath, &runs, 1u << 30, &nonResident, engine.m_pMftExtents,
                               engine.m_NtfsBoot, &dataOffset),
              0);
    EXPECT_EQ(runs.next, nullptr);
}

}  // namespace
