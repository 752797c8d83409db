// The life of the three disk-map rows (the disk row, the partition-recovery review row and the
// result row): no window without a parent, blocks made at creation and freed when the row is
// destroyed or created again, and the title the owner keeps in the row.
#include <gtest/gtest.h>

#include <QPointer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/StaticEx_Disk.h"
#include "controls/StaticEx_Disk_Partitioin_Recovery.h"
#include "controls/StaticEx_Disk_Result.h"
#include "disk_map_model.h"
#include "widget_host.h"

namespace {

using maptest::AppendNode;
using maptest::HandModel;

// Lets one test body run over three classes through their base CDiskMapRow. An entry's create
// casts the row to the class that its own make built, so the two functions of different entries
// must not be mixed.
struct RowKind {
    const char* name;
    std::function<std::unique_ptr<CDiskMapRow>()> make;
    // Creates the row at its rectangle in parent.
    std::function<BOOL(CDiskMapRow* row, QWidget* parent)> create;
};

const CRect kRowRect(10, 10, 610, 76);

const RowKind kRows[] = {
    {"disk row", [] { return std::make_unique<CStaticEx_Disk>(); },
     [](CDiskMapRow* row, QWidget* parent) {
         auto* disk = static_cast<CStaticEx_Disk*>(row);
         // The disk is chosen before the row is created, because creation is what makes the blocks
         // and it needs to know whose partitions to show.
         disk->SetDiskIndex(0);
         return disk->CreateRow(kRowRect, parent, 32894);
     }},
    {"review row", [] { return std::make_unique<CStaticEx_Disk_Partitioin_Recovery>(); },
     [](CDiskMapRow* row, QWidget* parent) {
         auto* review = static_cast<CStaticEx_Disk_Partitioin_Recovery*>(row);
         review->SetDiskIndex(0);
         return review->CreateRow(kRowRect, parent, 32894);
     }},
    {"result row", [] { return std::make_unique<CStaticEx_Disk_Result>(); },
     [](CDiskMapRow* row, QWidget* parent) {
         auto* result = static_cast<CStaticEx_Disk_Result*>(row);
         result->SetDiskSlot(0);
         return result->Create(WS_CHILD | WS_VISIBLE, kRowRect, parent, 1);
     }},
};

// Disk 0 with three partitions; the search and result lists hold the same three.
void FillModel(HandModel& model) {
    // The entries join without gaps: 63 + 1985 = 2048, 2048 + 50000 = 52048, and 52048 + 47952 =
    // 100000, the size of the disk.
    const std::vector<maptest::MapEntry> entries = {{63, 1985, ""}, {2048, 50000, "NTFS"}, {52048, 47952, "FAT32"}};
    model.AddDisk(0, 100000, entries);
    for (const maptest::MapEntry& entry : entries) {
        AppendNode(g_MyPartition.SearchList(), 0, entry.start, entry.length, entry.fileSystem, "S");
        AppendNode(g_MyPartition.ResultList(), 0, entry.start, entry.length, entry.fileSystem, "R");
    }
}

// Block() gives null past the last block, which ends the loop. The QPointers turn null by
// themselves when a block is deleted, so a test can ask about freed blocks without touching their
// memory.
std::vector<QPointer<CStaticEx>> Blocks(const CDiskMapRow& row) {
    std::vector<QPointer<CStaticEx>> blocks;
    for (int i = 0; row.Block(i); ++i) blocks.emplace_back(row.Block(i));
    return blocks;
}

// True for an empty list as well, so the number of blocks has to be checked before this result
// means anything.
bool AllGone(const std::vector<QPointer<CStaticEx>>& blocks) {
    for (const QPointer<CStaticEx>& block : blocks)
        if (block) return false;
    return true;
}

TEST(DiskMapRowLife, CreateRecreateAndDestroy) {
    for (const RowKind& kind : kRows) {
        SCOPED_TRACE(kind.name);
        HandModel model;
        FillModel(model);
        controltest::WidgetHost host(QSize(640, 100));

        // Declared after the host and therefore destroyed before it. If an ASSERT leaves the loop
        // early, the row first removes itself from its parent, which then does not delete it a
        // second time.
        std::unique_ptr<CDiskMapRow> row = kind.make();
        EXPECT_FALSE(row->isVisible());
        EXPECT_FALSE(kind.create(row.get(), nullptr)) << "no parent: no window";
        EXPECT_FALSE(row->HasWindow());
        EXPECT_EQ(row->BlockCount(), 0);

        ASSERT_TRUE(kind.create(row.get(), &host));
        host.ShowActive();
        EXPECT_TRUE(row->HasWindow());
        EXPECT_TRUE(row->isVisible());
        const std::vector<QPointer<CStaticEx>> first = Blocks(*row);
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(row->BlockCount(), 3);
        EXPECT_EQ(row->Block(3), nullptr);
        EXPECT_EQ(row->Block(-1), nullptr);
        for (const QPointer<CStaticEx>& block : first) EXPECT_EQ(block->parentWidget(), row.get());

        // Created again (the row's parent stands in for a missing one): new blocks, the old ones freed.
        ASSERT_TRUE(kind.create(row.get(), nullptr));
        EXPECT_EQ(row->BlockCount(), 3);
        EXPECT_TRUE(AllGone(first));

        const std::vector<QPointer<CStaticEx>> second = Blocks(*row);
        // Frees the blocks but leaves the row object usable: it is created once more below, then
        // deleted while its window exists.
        row->DestroyWindow();
        EXPECT_FALSE(row->HasWindow());
        EXPECT_FALSE(row->isVisible());
        EXPECT_EQ(row->BlockCount(), 0);
        EXPECT_EQ(row->Block(0), nullptr);
        EXPECT_TRUE(AllGone(second));

        ASSERT_TRUE(kind.create(row.get(), &host));
        const std::vector<QPointer<CStaticEx>> third = Blocks(*row);
        EXPECT_EQ(third.size(), 3u);
        row.reset();
        EXPECT_TRUE(AllGone(third)) << "deleting the row deletes its blocks";
    }
}

TEST(DiskMapRowLife, TitleIsKeptCutAndZeroFilled) {
    const std::string longTitle(300, 'x');
    struct Case {
        const char* what;
        const char* text;
        std::string kept;
    } cases[] = {
        {"a disk name", "Disk 0 (image)", "Disk 0 (image)"},
        {"cut to 255 characters", longTitle.c_str(), std::string(255, 'x')},
        {"none clears it", nullptr, ""},
    };
    for (const RowKind& kind : kRows) {
        std::unique_ptr<CDiskMapRow> row = kind.make();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            // An earlier title of 38 characters goes in first, so that a shorter one or none would
            // leave its tail behind if the rest of the buffer were not cleared.
            row->SetTitle("an earlier, longer title than the next");
            EXPECT_EQ(row->SetTitle(c.text), 2);
            // One byte more than the 256 that GetTitle fills. The pattern 0x55 shows both a byte
            // that was skipped and a write past the end.
            char out[257];
            std::memset(out, 0x55, sizeof out);
            EXPECT_EQ(row->GetTitle(out), 2);
            EXPECT_EQ(std::string(out), c.kept);
            // "Disk 0 (image)" has 14 characters, so bytes 14 to 255 must be zero; for the title
            // cut to 255 only byte 255 is left as terminator.
            for (size_t i = c.kept.size(); i < 256; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
            EXPECT_EQ(out[256], 0x55) << "GetTitle writes 256 bytes";
        }
    }
}

}  // namespace
