// Free drive letters from the volumes present now and the queued layouts.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "support/support.h"

using testsupport::ScopedDisks;

namespace {

// Checks which drive letters the model reports as free. A letter is taken by a mounted volume or
// by a partition name in a queued layout, and a queued delete, wipe or hide gives its partition's
// letter back. The model tests start from a head snapshot with one disk, append operations through
// QueueLayout, whose order matters, and then query the free letters. The mounted variant adds real
// volumes under the same in-memory model.
class LettersTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        AddDisk(model().HeadSnapshot(), 0, 1000000);
    }
    // A queued snapshot whose disk 0 shows the given node names.
    LayoutSnapshot* QueueLayout(int kind, const std::vector<const char*>& names, const char* sourceName = "") {
        // The source name goes into the operation's record, while the names go into the layout
        // that results from it, so a test can set the two independently.
        LayoutSnapshot* snapshot = AppendOperation(kind, 0, sourceName);
        DiskEntry& disk = AddDisk(snapshot, 0, 1000000);
        uint64_t start = 2048;
        // Partitions adjoin: the first covers sectors 2048 to 3047 and the second starts at 3048.
        // Without names the disk is present with an empty list.
        for (const char* name : names) {
            AddNode(disk.listHead, 0, start, 1000, kKindPrimary, name);
            start += 1000;
        }
        return snapshot;
    }
    // As a base member it is built before SetUp and destroyed after TearDown, so the disk scope of
    // a derived fixture nests inside it.
    ScopedDisks noVolumes_{""};
};

}  // namespace

// Indexes run from 0 for C to 23 for Z, matching the 24-slot arrays below. The -1 for '(' means a
// "(*)" name claims no letter.
TEST(DriveLetterIndex, MapsCToZInEitherCase) {
    EXPECT_EQ(DriveLetterIndex('C'), 0);
    EXPECT_EQ(DriveLetterIndex('c'), 0);
    EXPECT_EQ(DriveLetterIndex('z'), 23);
    EXPECT_EQ(DriveLetterIndex('B'), -1);
    EXPECT_EQ(DriveLetterIndex('('), -1);
}

TEST_F(LettersTest, WithoutQueuedOperationsEveryMissingVolumeIsFree) {
    char letters[24] = {};
    // The result is not a count of letters: it is 2 while all 24 slots are filled.
    EXPECT_EQ(model().GetFreeDriveLetters(letters), 2);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(letters[i], 'C' + i);
    EXPECT_EQ(model().GetFirstFreeDriveLetter(), 'C');
}

TEST_F(LettersTest, LettersTakenByQueuedLayoutsAndTheProposedLayout) {
    struct Case {
        const char* what;
        std::vector<const char*> queuedNames;
        const char* searchName;
        char first;
    };
    // The first character decides, in either case; "Cdata" holds C without a colon.
    const Case cases[] = {
        {"upper-case letter in a queued layout", {"C: New"}, nullptr, 'D'},
        {"lower-case letter in a queued layout", {"c: New", "d: Copy"}, nullptr, 'E'},
        {"name without letter", {"(*)New Volume"}, nullptr, 'C'},
        {"proposed layout holds C", {}, "C: Found", 'D'},
        {"proposed label begins with C", {}, "Cdata", 'D'},
    };
    for (const Case& c : cases) {
        // Resets the model, so the layouts of the previous case do not count, even where the
        // continue below skipped TearDown.
        SetUp();
        if (!c.queuedNames.empty()) QueueLayout(1, c.queuedNames);
        if (c.searchName) AddNode(model().SearchList(), 0, 2048, 100, kKindPrimary, c.searchName);
        EXPECT_EQ(model().GetFirstFreeDriveLetter(), c.first) << c.what;
        if (c.searchName) continue;  // the search list only counts for the first-letter query
        char letters[24] = {};
        model().GetFreeDriveLetters(letters);
        EXPECT_EQ(letters[c.first - 'C'], c.first) << c.what;
        // Slots keep their letter's position: when E is the first free letter, slots 0 and 1 are 0
        // and slot 2 holds 'E'.
        for (int i = 0; i < c.first - 'C'; ++i) EXPECT_EQ(letters[i], 0) << c.what;
        TearDown();
    }
}

TEST_F(LettersTest, NoLetterLeftGivesZero) {
    std::vector<const char*> names;
    // QueueLayout takes pointers, so the texts need storage that outlives each loop pass.
    static char held[24][8];
    for (int i = 0; i < 24; ++i) {
        std::snprintf(held[i], sizeof(held[i]), "%c: V", 'C' + i);
        names.push_back(held[i]);
    }
    QueueLayout(1, names);
    EXPECT_EQ(model().GetFirstFreeDriveLetter(), 0);
}

TEST_F(LettersTest, LetterFreedThenTakenAgainIsNotOffered) {
    // Delete "c: Old" (its letter would be free), then a later layout gives C to a new partition.
    QueueLayout(4, {}, "c: Old");
    QueueLayout(1, {"C: New"});
    EXPECT_EQ(model().GetFirstFreeDriveLetter(), 'D');
    char letters[24] = {};
    model().GetFreeDriveLetters(letters);
    EXPECT_EQ(letters[0], 0);
}

namespace {

// disk_mbr has five FAT and NTFS partitions: the mount manager gives them C to G.
class MountedLettersTest : public LettersTest {
protected:
    void SetUp() override {
        disks_.reset();  // restores the environment before the next scope saves it
        // The new scope is constructed before the assignment would destroy the old one; without
        // the reset above the two would overlap.
        disks_ = std::make_unique<ScopedDisks>(dir_.CopyFixture("disk_mbr.img"));
        LettersTest::SetUp();
    }
    void TearDown() override {
        // The model is torn down while its disks are still there, the reverse of SetUp.
        LettersTest::TearDown();
        disks_.reset();
    }
    std::string FreeLetters() {
        char letters[24] = {};
        model().GetFreeDriveLetters(letters);
        std::string text;
        // Taken letters leave a 0 in their slot; skipping these gives a compact string in
        // alphabetical order.
        for (char letter : letters)
            if (letter) text += letter;
        return text;
    }
    testsupport::TempDir dir_;
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST_F(MountedLettersTest, QueuedOperationsFreeTheLettersOfTheirPartitions) {
    EXPECT_EQ(FreeLetters(), "HIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(model().GetFirstFreeDriveLetter(), 'H');

    struct Case {
        const char* what;
        int kind;
        const char* sourceName;
        const char* freed;
    };
    // The record's source name tells which letter is freed, and only for some kinds: 4, 16 and 18
    // free it, 7 does not.
    const Case cases[] = {
        {"delete", 4, "e: KVMBRNTFS3", "E"},
        {"wipe", 16, "d: KVMBRFAT2", "D"},
        {"hide", 18, "g: KVMBRF165", "G"},
        {"partition without letter", 4, "(*)", ""},
        {"resize does not free", 7, "e: KVMBRNTFS3", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        QueueLayout(c.kind, {}, c.sourceName);
        EXPECT_EQ(FreeLetters(), std::string(c.freed) + "HIJKLMNOPQRSTUVWXYZ") << c.what;
        // An empty freed string starts with its terminator, so H, the first letter after the five
        // mounted volumes, is expected.
        EXPECT_EQ(model().GetFirstFreeDriveLetter(), c.freed[0] ? c.freed[0] : 'H') << c.what;
        TearDown();
    }
}

TEST_F(MountedLettersTest, DeleteAllFreesTheLettersOfTheDiskBeforeIt) {
    PartitionNode* head = model().HeadSnapshot()->disks[0].listHead;
    AddNode(head, 0, 2048, 49152, kKindPrimary, "c: KVMBRNTFS1");
    AddNode(head, 0, 51200, 81920, kKindPrimary, "d: KVMBRFAT2");
    AddNode(head, 0, 135168, 32768, kKindLogical, "(*)");
    // This kind names no source partition, so the letters come from the disk's list in the
    // snapshot before it: C and D are freed, "(*)" adds none, and E to G stay taken.
    QueueLayout(14, {}, "");
    EXPECT_EQ(FreeLetters(), "CDHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(model().GetFirstFreeDriveLetter(), 'C');
}
