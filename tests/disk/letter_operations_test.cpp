// The letter and label builders: the record and list sentence of each, the display name the newest
// snapshot shows, the volumes they refuse without queuing anything, the cut of long labels, and the
// partition number of an added letter read from the drive layouts of scanned MBR, GPT, dynamic and
// raw disks.
#include <cstring>
#include <string>

#include "disk/MapSelection.h"
#include "model_fixture.h"
#include "scan_support.h"
#include "support/support.h"

namespace {

// Queues letter and label changes on a small hand-made disk and checks what each one leaves
// behind: the operation record, its list sentence and the renamed node in the newest snapshot,
// with the head snapshot unchanged. A builder finds its volume by slot and start sector; when it
// finds none, it must queue nothing. Adding a letter needs a partition number from the drive
// layout, so its test scans image files first and works on the global g_MyPartition instead of the
// fixture's model. Cases discard their operations before the next one, since sentence numbers and
// names build on what is queued.
class LetterOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        DiskEntry& disk = AddDisk(model().HeadSnapshot(), 0, 1'000'000);
        // The nodes join without holes: 2048 + 40960 = 43008 and 43008 + 20480 = 63488, from where
        // free space fills the disk.
        AddNode(disk.listHead, 0, 2048, 40960, kKindPrimary, "C: System", "NTFS");
        AddNode(disk.listHead, 0, 43008, 20480, kKindLogical, "(*)Data", "FAT32");
        AddNode(disk.listHead, 0, 63488, 1'000'000 - 63488, kKindMbrFree, "(*)", "Unallocated");
        // The change-letter call has no sector-size argument, yet its record is expected to hold
        // 512.
        g_DiskGeometry[0].bytesPerSector = 512;
    }
    // Skips the list head and returns null when no node starts there. The node belongs to the
    // snapshot that is newest now, so look it up again after each queued operation.
    const PartitionNode* NewestNode(uint64_t start) {
        for (PartitionNode* node = model().NewestSnapshot()->disks[0].listHead->next; node; node = node->next)
            if (node->start == start) return node;
        return nullptr;
    }
    // 7 is neither of the values a flag would take, so a call that leaves the flag alone can be
    // told from one that writes 0 or 1.
    uint8_t queued_ = 7;
    // Collects for the whole test, so checks on a single call compare with the count taken before
    // it.
    testsupport::ScopedMessageBoxes boxes_;
};

// Fields every letter and label record leaves as the cleared record has them.
void ExpectUntouchedFields(const OperationRecord& record) {
    EXPECT_EQ(record.nSectorsPerCluster, 0);
    // -1 because 0 is a valid slot and would name a disk.
    EXPECT_EQ(record.nTargetDisk, -1);
    EXPECT_EQ(record.u64TargetStart, 0u);
    EXPECT_EQ(record.u64TargetLength, 0u);
    EXPECT_EQ(record.nTargetKind, 0);
    EXPECT_EQ(record.nWipeMethod, 0);
    EXPECT_EQ(record.nBootCode, 0);
    EXPECT_EQ(record.nSourceStyle, kStyleBasicMbr);
    EXPECT_EQ(record.nPartitionKind, 0);
    EXPECT_EQ(record.nTargetStyle, 0);
    EXPECT_STREQ(record.szSpare, "");
    EXPECT_STREQ(record.szImagePath, "");
    EXPECT_EQ(record.bDiskLevel, 0);
    for (const FoundPartition& found : record.found) EXPECT_EQ(found.u64FoundStart + found.u64FoundLength, 0u);
}

TEST_F(LetterOperationsTest, ChangeLetterReplacesTheLetterField) {
    struct Case {
        const char* what;
        uint64_t start;
        const char* name;
        const char* letter;
        const char* sentence;
        const char* shown;
    } cases[] = {
        {"a lettered volume", 2048, "C: System", "E:", "1 . Change drive letter from C:\\ to E: .", "E: System"},
        {"a volume without letter", 43008, "(*)Data", "F:", "1 . Change drive letter from (:\\ to F: .", "F: Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        ASSERT_EQ(model().AddChangeDriveLetterOperation(0, c.name, c.letter, c.start, "NTFS", "20.00 MB", &queued_), 1);
        EXPECT_EQ(queued_, 1);
        EXPECT_TRUE(g_bCanUndo);
        // Refers into the newest snapshot, so it is used only before the discard at the end of the
        // case.
        const OperationRecord& record = *model().NewestSnapshot()->record;
        // The record kind tells the builders apart: 21 for a changed letter, 24 for a changed
        // label and 25 for an added letter.
        EXPECT_EQ(record.nKind, 21);
        EXPECT_STREQ(record.szListText, c.sentence);
        EXPECT_STREQ(record.szLabel, "");
        EXPECT_STREQ(record.szNewLabel, "");
        // The target name is the bare new letter, while source name and szLetter keep the full old
        // display name.
        EXPECT_STREQ(record.szTargetName, c.letter);
        EXPECT_STREQ(record.szSourceName, c.name);
        EXPECT_STREQ(record.szFileSystem, "NTFS");
        EXPECT_STREQ(record.szLetter, c.name);
        EXPECT_EQ(record.nSourceDisk, 0);
        EXPECT_EQ(record.nBytesPerSector, 512);
        EXPECT_EQ(record.u64Start, c.start);
        EXPECT_EQ(record.u64NewStart, c.start);
        // The call takes no length, so both lengths stay 0 although the node has one.
        EXPECT_EQ(record.u64Length, 0u);
        EXPECT_EQ(record.u64NewLength, 0u);
        EXPECT_EQ(record.nPartitionNumber, 0);
        EXPECT_STREQ(record.szSizeText, "20.00 MB");
        EXPECT_STREQ(record.szNewSizeText, "20.00 MB");
        EXPECT_EQ(record.bPrimary + record.bActive, 0);
        ExpectUntouchedFields(record);
        ASSERT_NE(NewestNode(c.start), nullptr);
        // Only the three-character letter field is replaced: "C: " or "(*)" gives way to the new
        // letter and a blank, and the label follows unchanged.
        EXPECT_STREQ(NewestNode(c.start)->name, c.shown);
        // The disks as found keep their names.
        EXPECT_STREQ(model().HeadSnapshot()->disks[0].listHead->next->name, "C: System");
        // Empties the queue, so the next sentence starts with 1 again and the volume has its found
        // name back.
        model().DiscardAllOperations();
    }
}

TEST_F(LetterOperationsTest, ChangeLabelKeepsTheLetterField) {
    // One length below the limit of 253 and one above it: 252 characters pass whole, 300 lose
    // their last 47.
    const std::string long252(252, 'n'), long300(300, 'x');
    struct Case {
        const char* what;
        uint64_t start;
        std::string name, label;
        std::string wantOld;    // szLabel and the sentence's current label
        std::string wantShown;  // the display name in the newest snapshot
    } cases[] = {
        {"a lettered volume", 2048, "C: System", "Boot", "System", "C: Boot"},
        {"a volume without letter", 43008, "(*)Data", "Archive", "Data", "(*)Archive"},
        {"a name that is its letter field", 2048, "C: ", "New", "", "C: New"},
        {"an empty new label", 2048, "C: System", "", "System", "C: "},
        {"a new label of 252 characters", 2048, "C: System", long252, "System", "C: " + long252},
        {"a new label cut to 253 characters", 2048, "C: System", long300, "System", "C: " + long300.substr(0, 253)},
        {"a current label cut to 253 characters", 2048, "C: " + long300, "Boot", long300.substr(0, 253), "C: Boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        // The name passed in need not match the node, which is found by its start: some cases give
        // "C: " or a 303-character name for the volume shown as C: System.
        ASSERT_EQ(model().AddChangeLabelOperation(0, c.name.c_str(), c.start, 40960, c.label.c_str(), "NTFS", 1, 1,
                                                  &queued_),
                  1);
        EXPECT_EQ(queued_, 1);
        const OperationRecord& record = *model().NewestSnapshot()->record;
        EXPECT_EQ(record.nKind, 24);
        // A long new label is cut only in the display name; the sentence and szNewLabel hold all
        // 300 characters. The current label is already cut in both.
        EXPECT_EQ(std::string(record.szListText), "1 . Change drive label from " + c.wantOld + " to " + c.label + " .");
        EXPECT_EQ(record.szLabel, c.wantOld);
        EXPECT_EQ(record.szNewLabel, c.label);
        EXPECT_EQ(record.szTargetName, c.name);
        EXPECT_EQ(record.szSourceName, c.name);
        EXPECT_EQ(record.szLetter, c.name);
        EXPECT_STREQ(record.szFileSystem, "NTFS");
        EXPECT_EQ(record.u64Start, c.start);
        EXPECT_EQ(record.u64NewStart, c.start);
        // Length and flags come from the arguments, not from the node: the volume at 43008 has
        // 20480 sectors and is logical, yet its record shows 40960 and primary.
        EXPECT_EQ(record.u64Length, 40960u);
        EXPECT_EQ(record.u64NewLength, 40960u);
        EXPECT_EQ(record.bPrimary, 1);  // primary
        EXPECT_EQ(record.bActive, 1);  // active
        EXPECT_STREQ(record.szSizeText, "");
        EXPECT_STREQ(record.szNewSizeText, "");
        ExpectUntouchedFields(record);
        EXPECT_EQ(NewestNode(c.start)->name, c.wantShown);
        model().DiscardAllOperations();
    }
}

TEST_F(LetterOperationsTest, SentencesCountAndEachBuilderSeesTheLastOne) {
    ASSERT_EQ(model().AddChangeDriveLetterOperation(0, "C: System", "E:", 2048, "NTFS", "", &queued_), 1);
    // Passes the name the first operation produced, as the newest snapshot now shows it.
    ASSERT_EQ(model().AddChangeLabelOperation(0, "E: System", 2048, 40960, "Boot", "NTFS", 1, 0, &queued_), 1);
    // The leading number is the operation's place in the queue.
    EXPECT_STREQ(model().NewestSnapshot()->record->szListText, "2 . Change drive label from System to Boot .");
    EXPECT_STREQ(NewestNode(2048)->name, "E: Boot");
    // Each snapshot has its own nodes, so the second change leaves the name in the one before it
    // as it was.
    EXPECT_STREQ(model().NewestSnapshot()->prev->disks[0].listHead->next->name, "E: System");
    EXPECT_EQ(model().GetPendingOperationCount(), 2);
}

TEST_F(LetterOperationsTest, RefusalsQueueNothingAndEndRedo) {
    struct Case {
        // A bad slot gives -1 and a message, while a start without a volume gives 0 silently, so
        // callers can tell them apart. Slot 64 is the first one out of range.
        const char* what;
        int slot;
        uint64_t start;
        int result;
        bool message;
    } cases[] = {
        {"a negative slot", -1, 2048, -1, true},
        {"a slot past the last", 64, 2048, -1, true},
        {"no volume at the start", 0, 2049, 0, false},
    };
    for (const Case& c : cases) {
        for (int builder = 0; builder < 2; ++builder) {
            SCOPED_TRACE(std::string(c.what) + (builder ? " (label)" : " (letter)"));
            // Puts an entry into the undone chain, so the case can see whether the refused call
            // cleared it.
            AddUndoneOperation();
            const size_t boxes = boxes_.calls().size();
            queued_ = 7;
            const int result =
                builder ? model().AddChangeLabelOperation(c.slot, "C: System", c.start, 40960, "Boot", "NTFS", 1, 0,
                                                          &queued_)
                        : model().AddChangeDriveLetterOperation(c.slot, "C: System", "E:", c.start, "NTFS", "",
                                                                &queued_);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(queued_, 7);
            EXPECT_EQ(model().GetPendingOperationCount(), 0);
            // Only a bad slot keeps what undo left; every other call ends redo.
            EXPECT_EQ(model().UndoneChain()->next != nullptr, c.message);
            // Fatal on a mismatch, because back() below needs at least one recorded message.
            ASSERT_EQ(boxes_.calls().size(), boxes + (c.message ? 1 : 0));
            if (c.message) { EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID."); }
            // A bad slot leaves the chain filled, so it is emptied for the next builder.
            model().ClearUndoneOperations();
        }
    }
}

// Add letter reads the partition's number from the drive layout of the scanned disks.
class AddLetterTest : public scantest::ScanTest {};

TEST_F(AddLetterTest, TheNumberComesFromTheDriveLayout) {
    // Two primaries, an extended container and two logical partitions inside it. The container is
    // in the layout with number 0, so the logical ones get 3 and 4 instead of following Linux's
    // numbering from 5.
    const std::string mbr = scantest::MakeDisk(dir_, "mbr.img", 204800,
                                               "label: dos\nstart=2048, size=20480, type=7\n"
                                               "start=22528, size=20480, type=b\n"
                                               "start=43008, size=100000, type=5\n"
                                               "start=45056, size=20480, type=7\n"
                                               "start=67584, size=20480, type=7\n");
    const std::string gpt = scantest::MakeDisk(dir_, "gpt.img", 204800,
                                               "label: gpt\nstart=2048, size=20480\nstart=22528, size=20480\n");
    const std::string raw = scantest::MakeDisk(dir_, "raw.img", 204800, "");
    // Has to be in place before the scan. The order fixes the slots: MBR 0, GPT 1, raw 2 and
    // dynamic 3.
    testsupport::ScopedDisks disks(mbr + ":" + gpt + ":" + raw + ":" + testsupport::FixturePath("ldm_mbr.img"));
    ASSERT_EQ(scantest::RunScan(), 1u);
    ASSERT_EQ(g_MyPartition.GetDiskStyle(3), kStyleDynamicMbr);
    // Taken from the scan, so the dynamic case asks for a volume the model really shows and still
    // gets no number. The empty check avoids indexing an empty list.
    const uint64_t dynamicStart = scantest::Partitions(3).empty() ? 0 : scantest::Partitions(3)[0]->start;
    struct Case {
        const char* what;
        int slot;
        uint64_t start;
        int number;  // 0: "Locate partition failed."
    } cases[] = {
        {"the first primary", 0, 2048, 1},
        {"the second primary", 0, 22528, 2},
        {"the second logical", 0, 67584, 4},
        {"the extended container (number 0)", 0, 43008, 0},
        {"no entry at the start", 0, 2049, 0},
        {"the second GPT partition", 1, 22528, 2},
        {"a raw disk", 2, 2048, 0},
        {"a dynamic disk's volume", 3, dynamicStart, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t boxes = boxes_.calls().size();
        uint8_t queued = 7;
        const int result = g_MyPartition.AddDriveLetterOperation(c.slot, "K:", c.start, "NTFS", "10.00 MB", 512, &queued);
        // Number 0 means no usable partition, whether the layout has no such entry or the entry is
        // the container itself.
        if (c.number == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(queued, 7);
            EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
            ASSERT_EQ(boxes_.calls().size(), boxes + 1);
            EXPECT_EQ(boxes_.calls().back().text, "Locate partition failed.");
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(queued, 1);
        EXPECT_EQ(boxes_.calls().size(), boxes);
        const OperationRecord& record = *g_MyPartition.NewestSnapshot()->record;
        EXPECT_EQ(record.nKind, 25);
        EXPECT_EQ(record.nPartitionNumber, c.number);
        EXPECT_STREQ(record.szListText, "1 . Add drive letter K:\\.");
        EXPECT_STREQ(record.szTargetName, "K:");
        // The source name is a fixed "*:", since there is no old letter to record.
        EXPECT_STREQ(record.szSourceName, "*:");
        EXPECT_STREQ(record.szLetter, "K:");
        EXPECT_STREQ(record.szFileSystem, "NTFS");
        EXPECT_EQ(record.nSourceDisk, c.slot);
        EXPECT_EQ(record.u64Start, c.start);
        EXPECT_EQ(record.u64NewStart, c.start);
        EXPECT_EQ(record.u64Length, 0u);
        // Only slots 0 and 1 get this far, so a slot other than 1 is the MBR disk.
        EXPECT_EQ(record.nSourceStyle, c.slot == 1 ? kStyleBasicGpt : kStyleBasicMbr);
        EXPECT_STREQ(record.szSizeText, "10.00 MB");
        EXPECT_STREQ(record.szNewSizeText, "10.00 MB");
        PartitionNode* node = g_MyPartition.FindOperationNode(g_MyPartition.NewestSnapshot(), c.slot, c.start);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->name, 3), "K: ");
        const PartitionNode* found = g_MyPartition.FindOperationNode(g_MyPartition.HeadSnapshot(), c.slot, c.start);
        // Both names have a three-character prefix, so comparing from index 3 checks that the
        // label survived the new letter.
        EXPECT_STREQ(node->name + 3, found->name + 3);
        g_MyPartition.DiscardAllOperations();
    }

    // A volume the layout has but the newest layout no longer shows: nothing queued, no message.
    PartitionNode* node = g_MyPartition.FindOperationNode(g_MyPartition.HeadSnapshot(), 0, 22528);
    ASSERT_NE(node, nullptr);
    // Moves the node by one sector in the model only; the disk's own layout still has a partition
    // at 22528. The number is found but the volume is not.
    node->start = 22529;
    const size_t boxes = boxes_.calls().size();
    uint8_t queued = 7;
    EXPECT_EQ(g_MyPartition.AddDriveLetterOperation(0, "K:", 22528, "NTFS", "", 512, &queued), 0);
    EXPECT_EQ(queued, 7);
    // Unlike a start the drive layout lacks, this miss shows no message.
    EXPECT_EQ(boxes_.calls().size(), boxes);
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    // g_MyPartition is global and keeps the change, so the real start is put back.
    node->start = 22528;
    // A negative slot is refused before the layout is read.
    EXPECT_EQ(g_MyPartition.AddDriveLetterOperation(-1, "K:", 2048, "NTFS", "", 512, &queued), -1);
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
}

}  // namespace
