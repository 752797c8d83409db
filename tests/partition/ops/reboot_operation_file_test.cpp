// The boot-time operation file: golden bytes of its records, read back by the layer's stand-in
// of the boot-time helper (a reader written apart from the writer), and the refusals that keep a
// damaged or partial file from reaching the helper.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk/model_fixture.h"
#include "partition/ops/RebootOperationFile.h"
#include "platform/win32/drive_folders.h"
#include "support/support.h"

namespace {

using testsupport::ReadWholeFile;
using Bytes = std::vector<uint8_t>;

// Queues operations on the model, has the boot-time file written from a chosen snapshot onwards,
// and checks the result both as raw bytes and through win32::ReadBootOperations. Each operation
// takes 8,192 bytes in two blocks of 4,096: first the record with its numbers, flags and texts,
// then 120 partition entries of 32 bytes and the disk styles, each block closed by the marker.
// Numbers are big-endian. An environment variable set before each test sends the file into a
// temporary folder, and message boxes are captured so that refusals can be checked by their text.
class RebootFileTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        ::setenv("KORVALUNE_DRIVES", drives_.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is taken out again; otherwise
    // later tests would still be pointed at this test's folder.
    void TearDown() override {
        ::unsetenv("KORVALUNE_DRIVES");
        ModelTest::TearDown();
    }

    std::string FilePath() const { return win32::DriveFolder('C') + "/reboot_operation"; }
    // Read anew at each call, so it shows what the latest write left on disk.
    Bytes File() const { return ReadWholeFile(FilePath()); }
    // The head snapshot stands before the queue, so at least one operation must have been appended
    // before this is handed to the writer.
    LayoutSnapshot* FirstQueued() { return model().HeadSnapshot()->next; }

    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failed read the test goes on with whatever was read, so callers
    // check the size or use at().
    std::vector<win32::BootOperation> ReadBack() {
        std::vector<win32::BootOperation> operations;
        std::string error;
        EXPECT_TRUE(win32::ReadBootOperations(&operations, &error)) << error;
        return operations;
    }

    // Built before SetUp runs, which is why its path can be put into the environment there.
    testsupport::TempDir drives_;
    testsupport::ScopedMessageBoxes boxes_;
};

// A range past the end gives an empty result, so a file that is too short fails the comparison
// instead of being read out of bounds.
Bytes Slice(const Bytes& bytes, size_t at, size_t count) {
    return at + count <= bytes.size() ? Bytes(bytes.begin() + at, bytes.begin() + at + count) : Bytes();
}
// The range is half open, from included and to left out. It is not checked against the size, so
// the caller must know the file is long enough.
bool AllZero(const Bytes& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}
Bytes Marker() { return {'O', 'P', 'E', 'R'}; }

}  // namespace

TEST_F(RebootFileTest, TwoOperationsGiveTwoRecordsFromTheHandedOverOne) {
    // -1 fills all four bytes of the target disk with 0xFF, which shows that the sign survives the
    // trip through the file.
    AppendOperation(10, 0)->record->nTargetDisk = -1;
    AppendOperation(15, 2);
    ASSERT_EQ(WriteRebootOperationFile(FirstQueued()), 1);
    const Bytes file = File();
    // Two operations of two 4,096-byte blocks each.
    ASSERT_EQ(file.size(), 16384u);
    // Every block ends in the marker: 4,096 - 4 = 4,092, and then one block further each time.
    for (size_t at : {4092u, 8188u, 12284u, 16380u}) EXPECT_EQ(Slice(file, at, 4), Marker()) << at;
    // A record whose texts are all empty: nine empty items, then zeros up to the marker.
    for (size_t item = 0; item < 9; ++item)
        EXPECT_EQ(Slice(file, 416 + 8 * item, 8), (Bytes{'C', 'H', 'A', 'R', 0, 0, 0, 0})) << item;
    // The nine empty items take 8 bytes each from 416 on, so they end at 416 + 72 = 488.
    EXPECT_TRUE(AllZero(file, 488, 4092));
    // The last flag is at 104 and the first text item at 416; the gap between them stays zero.
    EXPECT_TRUE(AllZero(file, 105, 416));
    // Kind 10, source disk 0 and target disk -1, four bytes each with the highest byte first.
    EXPECT_EQ(Slice(file, 0, 12), (Bytes{0, 0, 0, 10, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    const auto operations = ReadBack();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].kind, 10);
    EXPECT_EQ(operations[0].targetDisk, -1);
    EXPECT_EQ(operations[1].kind, 15);
    EXPECT_EQ(operations[1].sourceDisk, 2);
    EXPECT_EQ(boxes_.calls().size(), 0u);

    // Handing over from the second operation writes it alone, over the earlier file.
    ASSERT_EQ(WriteRebootOperationFile(FirstQueued()->next), 1);
    // The size falls from 16,384 to 8,192, so nothing of the earlier file trails behind the new
    // one.
    ASSERT_EQ(File().size(), 8192u);
    EXPECT_EQ(ReadBack()[0].kind, 15);
}

TEST_F(RebootFileTest, FoundPartitionsFillAllHundredTwentyEntries) {
    OperationRecord& record = *AppendOperation(10, 1)->record;
    record.found[0] = FoundPartition{2048, 204800, 3, 'E'};
    record.found[1] = FoundPartition{206848, 409600, 2, 0};
    record.found[125] = FoundPartition{999, 999, 1, 'Z'};  // past the 120 the file carries
    g_DiskStyle[0] = 1;
    g_DiskStyle[5] = 0x103;  // only its low byte is written
    ASSERT_EQ(WriteRebootOperationFile(FirstQueued()), 1);
    const Bytes file = File();
    ASSERT_EQ(file.size(), 8192u);
    // An entry holds the start in 8 bytes, the length in 8, the file system code in 4 and the
    // letter at offset 24. Here 2,048 is 0x0800 and 204,800 is 0x032000.
    EXPECT_EQ(Slice(file, 4096, 32), (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0x03, 0x20, 0, 0, 0, 0, 3,
                                            0, 0, 0, 0, 'E', 0, 0, 0, 0, 0, 0, 0}));
    // A partition without a letter leaves offset 24 zero.
    EXPECT_EQ(Slice(file, 4128, 32), (Bytes{0, 0, 0, 0, 0, 0x03, 0x28, 0, 0, 0, 0, 0, 0, 0x06, 0x40, 0, 0, 0, 0, 2,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Entries 2 to 119 are unused. The table ends at 4,096 + 120 * 32 = 7,936, where the disk
    // styles begin.
    EXPECT_TRUE(AllZero(file, 4160, 7936));
    EXPECT_EQ(file[7936], 1);
    // One byte per disk: disk 5 is at 7,936 + 5, and 0x103 cut to its low byte is 3.
    EXPECT_EQ(file[7941], 3);
    // Entry 125 would have started at 4,096 + 125 * 32 = 8,096, inside this range, so a writer
    // that ran past 120 entries would be caught here.
    EXPECT_TRUE(AllZero(file, 8000, 8188));
    const auto operations = ReadBack();
    ASSERT_EQ(operations.size(), 1u);
    ASSERT_EQ(operations[0].entries.size(), 120u);
    EXPECT_EQ(operations[0].entries[1].start, 206848u);
    EXPECT_EQ(operations[0].entries[1].fileSystem, 2);
    EXPECT_EQ(operations[0].diskStyles[5], 3);
}

TEST_F(RebootFileTest, StyleConversionsListThePartitionsOfTheConvertedDisk) {
    struct Node {
        uint64_t start, length;
        int kind;
        const char* name;
        const char* fileSystem;
        int boot;
    };
    // Seven nodes of which the two free ones get no entry, leaving five in list order.
    const Node nodes[] = {
        {34, 2014, kKindGptFree, "(*)", "", 0},
        {2048, 100000, kKindPrimary, "C: System", "ntfs", 0x80},
        {102048, 2000, kKindMbrFree, "(*)", "", 0},
        {104048, 50000, kKindPrimary, "E: Data", "FAT32", 0},
        {154111, 20000, kKindLogical, "(*)", "FAT16", 0},
        {174111, 30000, kKindGptReserved, "(*)", "", 0},
        {204111, 10000, kKindGptData, "F: ", "ext4", 0},
    };
    struct Expected {
        const char* tag;
        uint8_t code, active, name0, name1;
    };
    // The code follows the file system text: 3 for ntfs, 2 for FAT32, 1 for FAT16, and 0 for an
    // empty one or ext4. The GPT data partition shares its tag with the primaries.
    const Expected expected[] = {{"MAN", 3, 1, 'C', ':'}, {"MAN", 2, 0, 'E', ':'}, {"LOG", 1, 0, '(', '*'},
                                 {"REV", 0, 0, '(', '*'}, {"MAN", 0, 0, 'F', ':'}};
    for (int kind : {19, 20, 30}) {
        SCOPED_TRACE(kind);
        LayoutSnapshot* snapshot = AppendOperation(kind, 1);
        AddDisk(snapshot, 1, 409600);
        for (const Node& n : nodes) AddNode(snapshot->disks[1].listHead, 1, n.start, n.length, n.kind, n.name, n.fileSystem)->bootIndicator = n.boot;
        snapshot->record->found[0] = FoundPartition{7, 7, 7, 'Q'};  // conversions do not write `found`
        ASSERT_EQ(WriteRebootOperationFile(snapshot), 1);
        const Bytes file = File();
        ASSERT_EQ(file.size(), 8192u);
        for (size_t k = 0; k < std::size(expected); ++k) {
            const size_t at = 4096 + 32 * k;
            // Skips the free nodes 0 and 2: entries 0 to 4 belong to nodes 1, 3, 4, 5 and 6.
            const Node& n = nodes[k < 1 ? 1 : k < 2 ? 3 : k + 2];
            Bytes head(16, 0);
            for (int i = 0; i < 8; ++i) {
                // Builds the big-endian bytes by hand, apart from the writer: for i = 0 the shift
                // is 56 and gives the highest byte, for i = 7 it is 0.
                head[i] = static_cast<uint8_t>(n.start >> (56 - 8 * i));
                head[8 + i] = static_cast<uint8_t>(n.length >> (56 - 8 * i));
            }
            EXPECT_EQ(Slice(file, at, 16), head) << k;
            // Three letters fill offsets 16 to 18, so the code lands at 19, the same byte that
            // carries it for a found partition.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at + 16]), 3), expected[k].tag) << k;
            EXPECT_EQ(file[at + 19], expected[k].code) << k;
            // The boot indicator 0x80 is written as a plain 1.
            EXPECT_EQ(file[at + 20], expected[k].active) << k;
            EXPECT_EQ(file[at + 24], expected[k].name0) << k;
            EXPECT_EQ(file[at + 25], expected[k].name1) << k;
            // Only two characters of the name are kept: the blank after "C:" would show up here as
            // 0x20.
            EXPECT_TRUE(AllZero(file, at + 21, at + 24) && AllZero(file, at + 26, at + 32)) << k;
        }
        EXPECT_TRUE(AllZero(file, 4096 + 32 * std::size(expected), 7936));
        model().DiscardAllOperations();
    }
}

TEST_F(RebootFileTest, EveryFieldLandsWhereTheHelperReadsIt) {
    OperationRecord& r = *AppendOperation(7, 3)->record;
    r.nTargetDisk = 4;
    // No byte value repeats within or between the six sector numbers, so swapped fields and a
    // wrong byte order both show.
    r.u64Start = 0x0102030405060708ull;
    r.u64NewStart = 0x1112131415161718ull;
    r.u64TargetStart = 0x2122232425262728ull;
    r.u64NewLength = 0x3132333435363738ull;
    r.u64Length = 0x4142434445464748ull;
    r.u64TargetLength = 0x5152535455565758ull;
    r.nBytesPerSector = 4096;
    r.nSectorsPerCluster = 8;
    r.nTargetKind = 11;
    r.nPartitionNumber = 5;
    r.nWipeMethod = 9;
    int32_t* words[] = {&r.nBootCode, &r.nSourceStyle, &r.nPartitionKind, &r.nTargetStyle, &r.nPartitionKindCopy};
    for (int i = 0; i < 5; ++i) *words[i] = 20 + i;
    // Flags get the values 1 to 5 instead of plain ones, so that two exchanged flags can be told
    // apart.
    uint8_t* flags[] = {&r.bDiskLevel, &r.bPrimary, &r.bSpare, &r.bActive, &r.bCreateFlag};
    for (int i = 0; i < 5; ++i) *flags[i] = static_cast<uint8_t>(1 + i);
    const char* texts[] = {"row", "D:\\img\\disk.vhd", "Old", "New", "F:", "E: Old", "NTFS", "E:", "spare"};
    char* fields[] = {r.szSelectedName, r.szImagePath, r.szLabel, r.szNewLabel, r.szTargetName,
                      r.szSourceName, r.szFileSystem, r.szLetter, r.szSpare};
    for (size_t i = 0; i < 9; ++i) std::strcpy(fields[i], texts[i]);
    std::strcpy(r.szListText, "1 . Move partition");  // the list and size texts stay out of the file
    std::strcpy(r.szSizeText, "12 GB");
    std::strcpy(r.szNewSizeText, "14 GB");
    ASSERT_EQ(WriteRebootOperationFile(FirstQueued()), 1);
    const Bytes file = File();
    // The start follows three 4-byte numbers, hence offset 12.
    EXPECT_EQ(Slice(file, 12, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Slice(file, 100, 5), (Bytes{1, 2, 3, 5, 4}));  // create flag at 103, active at 104
    // An item is the tag, a 4-byte length and the text without its terminator: 8 + 3 = 11 bytes
    // for "row".
    EXPECT_EQ(Slice(file, 416, 11), (Bytes{'C', 'H', 'A', 'R', 0, 0, 0, 3, 'r', 'o', 'w'}));
    const std::string whole(file.begin(), file.end());
    for (const char* absent : {"Move partition", "12 GB", "14 GB"}) EXPECT_EQ(whole.find(absent), std::string::npos) << absent;
    const win32::BootOperation o = ReadBack().at(0);
    EXPECT_EQ(o.kind, 7);
    EXPECT_EQ(o.sourceDisk, 3);
    EXPECT_EQ(o.targetDisk, 4);
    EXPECT_EQ(o.start, r.u64Start);
    EXPECT_EQ(o.newStart, r.u64NewStart);
    EXPECT_EQ(o.targetStart, r.u64TargetStart);
    EXPECT_EQ(o.newLength, r.u64NewLength);
    EXPECT_EQ(o.length, r.u64Length);
    EXPECT_EQ(o.targetLength, r.u64TargetLength);
    EXPECT_EQ(o.bytesPerSector, 4096);
    EXPECT_EQ(o.sectorsPerCluster, 8);
    EXPECT_EQ(o.targetKind, 11);
    EXPECT_EQ(o.partitionNumber, 5);
    EXPECT_EQ(o.wipeMethod, 9);
    EXPECT_EQ((std::vector<int>{o.bootCode, o.sourceStyle, o.partitionKind, o.targetStyle, o.partitionKindCopy}),
              (std::vector<int>{20, 21, 22, 23, 24}));
    EXPECT_EQ((Bytes{o.diskLevel, o.primary, o.spare, o.active, o.createFlag}), (Bytes{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(o.texts[i], texts[i]) << i;
}

TEST_F(RebootFileTest, TextsThatDoNotFitAreRefusedBeforeTheFileIsTouched) {
    // The texts end at 4,092: nine items take 72 bytes besides their texts, leaving 3,604.
    struct Case {
        size_t total;
        bool fits;
    };
    // The last total that fits, one byte more, and all nine fields full.
    for (const Case& c : {Case{3604, true}, Case{3605, false}, Case{9 * 511, false}}) {
        SCOPED_TRACE(c.total);
        // Old content that must survive a refusal, which shows that the texts are measured before
        // the file is opened for writing.
        testsupport::WriteWholeFile(FilePath(), {'o', 'l', 'd'});
        OperationRecord& r = *AppendOperation(4, 0)->record;
        AppendOperation(4, 0);  // a second, sound record: the refusal is whole
        char* fields[] = {r.szSelectedName, r.szImagePath, r.szLabel, r.szNewLabel, r.szTargetName,
                          r.szSourceName, r.szFileSystem, r.szLetter, r.szSpare};
        size_t left = c.total;
        for (char* field : fields) {
            // Fills the fields front to back. For 3,604 seven fields take 511 each, 3,577
            // together, the eighth takes the remaining 27 and the ninth stays empty.
            const size_t n = std::min<size_t>(left, 511);
            std::memset(field, 'x', n);
            field[n] = '\0';
            left -= n;
        }
        // The captured boxes add up over the cases, so each case compares against its own starting
        // count.
        const size_t boxesBefore = boxes_.calls().size();
        EXPECT_EQ(WriteRebootOperationFile(FirstQueued()), c.fits ? 1 : 0);
        if (c.fits) {
            const Bytes file = File();
            ASSERT_EQ(file.size(), 16384u);
            // The last item, the empty spare text, ends right at the marker.
            EXPECT_EQ(Slice(file, 4076, 20), (Bytes{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'C', 'H', 'A', 'R', 0, 0, 0, 0,
                                                    'O', 'P', 'E', 'R'}));
            size_t read = 0;
            const auto operations = ReadBack();
            for (const std::string& text : operations.at(0).texts) read += text.size();
            // The reader must get back every character, so a text cut short to make it fit would
            // fail here.
            EXPECT_EQ(read, c.total);
            EXPECT_EQ(boxes_.calls().size(), boxesBefore);
        } else {
            EXPECT_EQ(File(), (Bytes{'o', 'l', 'd'}));
            ASSERT_EQ(boxes_.calls().size(), boxesBefore + 1);
            EXPECT_EQ(boxes_.calls().back().text, "The texts of operation 1 are too long for the boot-time operation file.");
        }
        // Without this the next case would still find this case's record at the front of the
        // queue.
        model().DiscardAllOperations();
    }
    // The item writer itself never runs into the marker.
    Bytes record(kRebootRecordSize, 0);
    // An empty item needs 8 bytes: 4,085 + 8 = 4,093 is one past the marker's start at 4,092.
    EXPECT_EQ(WriteRecordString(4085, record.data(), ""), 0);
    // 4,080 + 8 + 5 = 4,093, again one too many; from 4,079 the same text ends exactly at 4,092.
    EXPECT_EQ(WriteRecordString(4080, record.data(), "abcde"), 0);
    EXPECT_EQ(WriteRecordString(-8, record.data(), ""), 0);
    // The refused calls leave no trace, not even the tag of an item whose text did not fit.
    EXPECT_EQ(record, Bytes(kRebootRecordSize, 0));
    EXPECT_EQ(WriteRecordString(4079, record.data(), "abcde"), 1);
    EXPECT_EQ(Slice(record, 4079, 13), (Bytes{'C', 'H', 'A', 'R', 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}));
}

TEST_F(RebootFileTest, AFileThatCannotBeWrittenWholeIsReportedAndRemoved) {
    AppendOperation(13, 0);
    AppendOperation(14, 0);
    // A folder in the file's place: the file cannot be created.
    ASSERT_EQ(::mkdir(FilePath().c_str(), 0755), 0);
    EXPECT_EQ(WriteRebootOperationFile(FirstQueued()), 0);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].text, "Open file failed.");
    // The folder has to go before the second half, which needs the file to be created.
    ASSERT_EQ(::rmdir(FilePath().c_str()), 0);

    // A file-size limit lets the first record through and cuts the second one short.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    // 12,000 lies between the first operation's end at 8,192 and the full 16,384. Only the soft
    // limit is lowered, so it can be raised again without privileges.
    limit.rlim_cur = 12000;
    // SIGXFSZ must be ignored by now: its default action ends the process, while an ignored one
    // lets the write fail with an error.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked only after the limit is back, so that the test's own output
    // is not written under it.
    const int result = WriteRebootOperationFile(FirstQueued());
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, 0);
    // The first operation did reach the disk; the whole file is removed so that the helper does
    // not find half a queue.
    EXPECT_FALSE(testsupport::FileExists(FilePath()));
    ASSERT_EQ(boxes_.calls().size(), 2u);
    EXPECT_EQ(boxes_.calls()[1].text, "Write file failed.");
}
