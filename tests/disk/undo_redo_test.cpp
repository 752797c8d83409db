// Undo and redo of queued operations and the queries on the chains, on models built in memory:
// pairs moving between the pending and the undone chain unchanged, the published state, the
// newest pending and undone operation, node lookups and the operation under the snapshot cursor.
#include <tuple>

#include "edit_fixture.h"
#include "disk/DiskScan.h"
#include "disk/MapSelection.h"

namespace {

// Both chains begin with a head that carries no operation, so the helpers start at head->next. An
// empty chain therefore yields an empty list or a length of 0.
class UndoRedoTest : public EditModelTest {
protected:
    // Only disk 0 is read. Two equal lists mean the same nodes in the same order, not merely nodes
    // that look alike.
    std::vector<uint64_t> Uids(const LayoutSnapshot* snapshot) {
        std::vector<uint64_t> uids;
        for (const PartitionNode* node = snapshot->disks[0].listHead->next; node; node = node->next)
            uids.push_back(node->uid);
        return uids;
    }
    static int Length(const LayoutSnapshot* head) {
        int count = 0;
        for (const LayoutSnapshot* s = head->next; s; s = s->next) ++count;
        return count;
    }
    // The sentences come oldest first, so index 0 is the operation that was queued first.
    std::vector<std::string> Sentences() {
        std::vector<std::string> sentences;
        for (const LayoutSnapshot* s = model().HeadSnapshot()->next; s; s = s->next)
            sentences.push_back(s->record->szListText);
        return sentences;
    }
    static void ExpectFlags(int undo, int redo) {
        EXPECT_EQ(g_bCanUndo, undo);
        EXPECT_EQ(g_bCanRedo, redo);
    }
    // GetLastOperationInfo's result and outputs, the outputs set to 9 before.
    std::tuple<int, int32_t, uint64_t> LastInfo() {
        int32_t slot = 9;
        // 9 is an answer no test here expects, so a 0 in the outputs was written by the call and
        // is not left over.
        uint64_t start = 9;
        const int result = model().GetLastOperationInfo(&slot, &start);
        return {result, slot, start};
    }
    // Hide, set active and format act on three different partitions, so each undo shows in a row
    // of its own. A failed ASSERT leaves only this helper, not the test that called it.
    void QueueThree() {
        ASSERT_EQ(model().AddHidePartitionOperation(0, kN2, "E: DATA", "FAT32", 18, "", &queued_), 0);
        ASSERT_EQ(model().AddSetActiveOperation(0, 28, "", "H: LAST", "NTFS", kN5, 40960, 0, "", &queued_), 0);
        ASSERT_EQ(model().AddFormatPartitionOperation(0, 27, "", "G: ", "NTFS", kN4, 40960, 0, "", &queued_), 0);
        ASSERT_EQ(model().GetPendingOperationCount(), 3);
    }
};

TEST_F(UndoRedoTest, QueueThreeUndoTwoRedoOne) {
    SetSelectedRowName("row");
    QueueThree();
    const std::vector<std::string> all = Sentences();
    const LayoutSnapshot* second = model().HeadSnapshot()->next->next;
    // Node ids and rows are copied while the second operation is still pending. After the undo and
    // the redo they serve as the reference for what must come back.
    const std::vector<uint64_t> secondUids = Uids(second);
    const std::vector<std::string> secondLines = Lines(0, model().HeadSnapshot()->next->next);

    EXPECT_EQ(model().UndoOperation(), 0);
    EXPECT_EQ(model().UndoOperation(), 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 1);
    EXPECT_EQ(Length(model().UndoneChain()), 2);
    // Oldest undo first: the third operation, then the second.
    EXPECT_EQ(std::string(model().UndoneChain()->next->record->szListText), all[2]);
    EXPECT_EQ(std::string(model().UndoneChain()->next->next->record->szListText), all[1]);
    ExpectFlags(1, 1);
    // The hide is still in force, so the name keeps its "(*)" mark. The format is gone, so the
    // partition at 165888 is FAT16 again and not NTFS.
    EXPECT_EQ(Lines(0)[2], "63488-104447 40960 k3 '(*)DATA' FAT32 fb20480 fa20480");
    EXPECT_EQ(Lines(0)[5], "165888-206847 40960 k1 'G: ' FAT16 fb0 fa0 *");
    EXPECT_EQ(model().GetLastUndoneDisk(), 0);

    // The disk map now points elsewhere; the redone operation still acts on its own partition.
    g_u64CurrentStart = kN1;
    // Redo takes the end of the undone chain, the operation undone last. The chain held the third
    // and then the second operation; the second returns and the third stays.
    EXPECT_EQ(model().RedoOperation(), 1);
    EXPECT_EQ(Sentences(), (std::vector<std::string>{all[0], all[1]}));
    const LayoutSnapshot* redone = model().NewestSnapshot();
    EXPECT_EQ(redone->record->nKind, 28);
    // The start comes from the record made when the operation was queued, not from
    // g_u64CurrentStart, which now holds kN1.
    EXPECT_EQ(redone->record->u64Start, kN5);
    EXPECT_STREQ(redone->record->szSelectedName, "row");
    // Equal uids show that the snapshot came back with its own nodes and was not built anew.
    EXPECT_EQ(Uids(redone), secondUids);
    EXPECT_EQ(Lines(0), secondLines);
    for (const DiskEntry& disk : redone->disks) EXPECT_EQ(disk.accessible, 0);
    for (const PartitionNode* node = redone->disks[0].listHead->next; node; node = node->next)
        EXPECT_EQ(node->isNewPartition, 1);
    EXPECT_EQ(Length(model().UndoneChain()), 1);
    EXPECT_EQ(std::string(model().UndoneChain()->next->record->szListText), all[2]);
    ExpectFlags(1, 1);

    // The slot is that of the newest pending operation. The start output is 0 even though that
    // operation's record has kN5 as its u64Start.
    EXPECT_EQ(LastInfo(), std::make_tuple(1, 0, uint64_t{0}));

    // Everything undone, then everything redone, in order.
    model().UndoOperation();
    model().UndoOperation();
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    ExpectFlags(0, 1);
    for (int i = 0; i < 3; ++i) model().RedoOperation();
    EXPECT_EQ(Sentences(), all);
    ExpectFlags(1, 0);
    EXPECT_EQ(Length(model().UndoneChain()), 0);
}

TEST_F(UndoRedoTest, EmptyChainsAnswerNone) {
    // Both flags start out wrong on purpose: the zeros expected below show that undo and redo
    // publish the state even when there is nothing to move.
    g_bCanUndo = g_bCanRedo = 1;
    // Undo answers 0 and redo answers 1 on empty chains just as they do after moving an operation,
    // so the result does not tell whether anything moved.
    EXPECT_EQ(model().UndoOperation(), 0);
    EXPECT_EQ(model().RedoOperation(), 1);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    EXPECT_EQ(model().UndoneChain()->next, nullptr);
    ExpectFlags(0, 0);
    EXPECT_EQ(LastInfo(), std::make_tuple(0, 0, uint64_t{0}));
    EXPECT_EQ(model().GetLastUndoneDisk(), -1);
    // A job's scratch snapshot carries no operation either.
    model().AppendLayoutSnapshot();
    EXPECT_EQ(std::get<0>(LastInfo()), 0);
    model().FreeScratchSnapshots();
}

TEST_F(UndoRedoTest, UndoingTheOnlyConversionToBasicClearsItsFlag) {
    AppendOperation(30, 1);
    // The flag is set by hand because the operation was appended through the fixture. From here
    // the undo has to clear it, the redo to set it again and the discard to clear it once more.
    g_bDynamicConversionQueued = 1;
    model().UndoOperation();
    EXPECT_EQ(g_bDynamicConversionQueued, 0);
    model().RedoOperation();
    EXPECT_EQ(g_bDynamicConversionQueued, 1);
    // The redo emptied the undone chain, so there is no disk to name, while LastInfo finds the
    // conversion pending on slot 1.
    EXPECT_EQ(model().GetLastUndoneDisk(), -1);
    EXPECT_EQ(LastInfo(), std::make_tuple(1, 1, uint64_t{0}));
    model().DiscardAllOperations();
    EXPECT_EQ(g_bDynamicConversionQueued, 0);
}

TEST_F(UndoRedoTest, TheOperationUnderTheSnapshotCursor) {
    ASSERT_EQ(model().AddDeletePartitionOperation(0, 4, "E: DATA", kN2, 40960, "FAT32", 3, "", 0, &queued_), 0);
    struct Texts {
        std::string text, letter, source, target, start;
        int kind;
    };
    // One read collects the answers of all six getters for the same cursor position, so the head
    // and the operation can be compared field by field.
    auto read = [&] {
        Texts t;
        model().GetCurrentOperationText(t.text);
        model().GetCurrentOperationLetter(t.letter);
        model().GetCurrentOperationText2(t.source);
        model().GetCurrentOperationText3(t.target);
        model().GetCurrentOperationText4(t.start);
        t.kind = model().GetCurrentOperationKind();
        return t;
    };
    model().ResetSnapshotCursor();  // the head: the disks as found, no operation
    Texts none = read();
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.letter, "");
    // Without an operation the source text is empty, which keeps it apart from disk 0, whose text
    // is "0". The start text has no such difference and reads "0".
    EXPECT_EQ(none.source, "");
    EXPECT_EQ(none.target, "");
    EXPECT_EQ(none.start, "0");
    EXPECT_EQ(none.kind, 0);
    model().NextSnapshot();
    Texts one = read();
    EXPECT_EQ(one.text, "1 . Detele partition E: DATA  on disk 0 .");
    EXPECT_EQ(one.letter, "E:");
    EXPECT_EQ(one.source, "0");
    // A delete has no target disk, which reads as "-1".
    EXPECT_EQ(one.target, "-1");
    EXPECT_EQ(one.start, "63488");
    EXPECT_EQ(one.kind, 4);
    // Undoing the operation under the cursor leaves no cursor on it.
    model().UndoOperation();
    // The cursor must not keep pointing at a snapshot that has moved to the undone chain. Kind 0
    // is the same answer as at the head.
    EXPECT_EQ(read().kind, 0);
}

TEST_F(UndoRedoTest, NodeLookupsInTheHeadSnapshot) {
    // The head snapshot is what is searched, whatever is queued.
    ASSERT_EQ(model().AddDeletePartitionOperation(0, 4, "E: DATA", kN2, 40960, "FAT32", 3, "", 0, &queued_), 0);
    // The queued delete makes the newest snapshot differ from the head, yet kN2 must still be
    // found. A logical partition answers to two sectors, its start 63488 and its table sector
    // 63425.
    struct Case {
        const char* what;
        int slot;
        uint64_t sector;
        int found;
    } cases[] = {
        {"a partition's start", 0, kN2, 1},
        {"a logical partition's table sector", 0, kN2 - 63, 1},
        {"a free region's start", 0, kF3, 1},
        {"sector 0: the list head", 0, 0, 1},
        {"no node there", 0, kN2 + 1, 0},
        {"a disk without list", 9, kN2, 0},
        {"a negative slot", -1, kN2, 0},
        {"a slot past the last", 64, kN2, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(model().FindNodeByStart(c.slot, c.sector), c.found) << c.what;
    // Slots out of range simply answer 0 here. GetPartitionName, by contrast, shows a message for
    // a negative slot.
    EXPECT_TRUE(boxes_.calls().empty());
}

// The step ends on the last node that starts at or before the sector, but only once a node with a
// later start has been seen. kN2 + 5 stays on the node at kN2; at kF3 no later node follows, so
// the result is 0 and the cursor becomes null.
TEST_F(UndoRedoTest, TheNodeCursorStopsBeforeTheFirstLaterStart) {
    PartitionNode* head = model().HeadSnapshot()->disks[0].listHead;
    auto at = [&](uint64_t start) {
        for (PartitionNode* node = head->next; node; node = node->next)
            if (node->start == start) return node;
        // The cast is needed because all returns of a lambda without a declared return type must
        // have the same type, and a bare nullptr has a type of its own.
        return static_cast<PartitionNode*>(nullptr);
    };
    struct Case {
        const char* what;
        PartitionNode* from;
        uint64_t sector;
        int result;
        PartitionNode* cursor;
    } cases[] = {
        {"below the first start: the list head", head, 100, 1, head},
        {"at a start: that node", head, kN2, 1, at(kN2)},
        {"inside a node: that node", head, kN2 + 5, 1, at(kN2)},
        {"from a later node", at(kN3), kN4 + 1, 1, at(kN4)},
        {"at the last start: the list ends first", head, kF3, 0, nullptr},
        {"beyond the last start", head, 5'000'000, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cursor is both input and output, so each case works on a local copy.
        PartitionNode* cursor = c.from;
        EXPECT_EQ(model().StepNodeCursor(&cursor, c.sector), c.result);
        EXPECT_EQ(cursor, c.cursor);
    }
}

TEST_F(UndoRedoTest, SearchResultsAndDevicePaths) {
    // A freshly reset list already counts as having results; the answer turns false only after
    // EmptyList.
    model().ResetSearchList(0);
    EXPECT_TRUE(model().HasSearchResults());
    scan::EmptyList(model().SearchList());
    EXPECT_FALSE(model().HasSearchResults());

    CopyText(Newest(0, kN2)->devicePath, "\\Device\\Harddisk0\\Partition5");
    char out[CMyPartition::kDevicePathTextSize] = "untouched";
    EXPECT_EQ(model().GetPartitionName(0, kN2, out), 0);
    EXPECT_STREQ(out, "\\Device\\Harddisk0\\Partition5");
    CopyText(out, "untouched");
    // An unknown start and a disk without a list both return 0, the same as a found path. Only the
    // unchanged buffer tells the caller that nothing was found.
    EXPECT_EQ(model().GetPartitionName(0, kN2 + 1, out), 0);
    EXPECT_EQ(model().GetPartitionName(9, kN2, out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(boxes_.calls().empty());
    EXPECT_EQ(model().GetPartitionName(-1, kN2, out), -1);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
    EXPECT_STREQ(out, "untouched");
}

}  // namespace
