// The pending-operation count and the undo/redo state over the snapshot chains: counts of 0, 1 and
// 3 snapshots after the head, each chain's successor deciding its flag and nothing else changing.
#include <gtest/gtest.h>

#include "disk/MapSelection.h"
#include "disk/MyPartition.h"

namespace {

struct Chains : ::testing::Test {
    void SetUp() override {
        g_MyPartition.FreeModel();
        g_MyPartition.Init();
    }
    void TearDown() override {
        // The undone snapshot this test linked is freed with its chain.
        g_MyPartition.FreeModel();
    }
};

TEST_F(Chains, CountFollowsTheSnapshotsAfterTheHeadAndStateFollowsBothChains) {
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    g_bCanUndo = g_bCanRedo = 7;
    EXPECT_TRUE(g_MyPartition.UpdateUndoRedoState());
    EXPECT_EQ(g_bCanUndo, 0);
    EXPECT_EQ(g_bCanRedo, 0);

    g_MyPartition.AppendLayoutSnapshot();
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 1);
    g_MyPartition.AppendLayoutSnapshot();
    g_MyPartition.AppendLayoutSnapshot();
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 3);
    g_MyPartition.UpdateUndoRedoState();
    EXPECT_EQ(g_bCanUndo, 1);
    EXPECT_EQ(g_bCanRedo, 0);

    auto* undone = new LayoutSnapshot{};
    g_MyPartition.InitLayoutSnapshot(undone);
    undone->prev = g_MyPartition.UndoneChain();
    g_MyPartition.UndoneChain()->next = undone;
    g_MyPartition.FreeScratchSnapshots();
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    g_MyPartition.UpdateUndoRedoState();
    EXPECT_EQ(g_bCanUndo, 0);
    EXPECT_EQ(g_bCanRedo, 1);
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0) << "the state leaves the chains alone";
}

TEST(ChainsWithoutModel, CountIsZeroAndStateClearsBothFlags) {
    g_MyPartition.FreeModel();
    g_bCanUndo = g_bCanRedo = 1;
    EXPECT_EQ(g_MyPartition.GetPendingOperationCount(), 0);
    EXPECT_TRUE(g_MyPartition.UpdateUndoRedoState());
    EXPECT_EQ(g_bCanUndo, 0);
    EXPECT_EQ(g_bCanRedo, 0);
}

}  // namespace
