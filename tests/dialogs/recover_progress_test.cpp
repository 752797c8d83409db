// The release-progress window: its caption, and runs as the closing windows open it, on an engine
// whose trees the release threads are still freeing and on one with nothing pending.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "dialogs/RecoverProgress.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"

namespace {

// A folder with `count` files under it: enough nodes that the release threads take a moment.
VfsNode* WideVfsTree(int count) {
    auto* root = new VfsNode;
    root->kind = kNodeFolder;
    VfsNode* previous = nullptr;
    for (int i = 0; i < count; ++i) {
        auto* node = new VfsNode;
        node->parent = root;
        node->previous = previous;
        if (previous) previous->next = node;
        else root->firstChild = node;
        previous = node;
    }
    return root;
}

void OpenerJobState(int kind) {
    g_nJobKind = kind;
    g_u64ScanDone = 0;
    g_u64ScanTotal = 100;
    g_bJobRunning = 1;
}

TEST(ReleaseWindow, CaptionTexts) {
    EXPECT_EQ(CDLGRecoverProgress::CaptionText(42, 100), "( 42 % ) - 42/100");
    EXPECT_EQ(CDLGRecoverProgress::CaptionText(0, 100), "( 0 % ) - 0/100");
    EXPECT_EQ(CDLGRecoverProgress::CaptionText(100, 100), "99 % )");
    EXPECT_EQ(CDLGRecoverProgress::CaptionText(0, 0), "99 % )");
}

TEST(ReleaseWindow, NothingPendingClosesOnTheFirstTick) {
    CRecoveryEngine engine;
    engine.Init();
    OpenerJobState(5);
    g_bScanAborted = 1;
    CDLGRecoverProgress window(nullptr, &engine);
    EXPECT_EQ(g_bScanAborted.load(), 0);
    // Ticks of a timer beside the window's own 10 ms one: a load that slows the event loop slows
    // both alike, where a clock would count the load; a close on the 1 s timer takes about 100.
    int ticks = 0;
    QTimer beside;
    QObject::connect(&beside, &QTimer::timeout, [&ticks] { ++ticks; });
    beside.start(10);
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_LT(ticks, 50);
    EXPECT_EQ(window.Bar()->value(), 100);
    engine.FreeReleaseSlots();
    g_bJobRunning = 0;
}

// The explorer's engine opens the window: its trees are released, the main engine's stay shown.
TEST(ReleaseWindow, ReleasesTheOpenersEngineAndLeavesTheMainOneAlone) {
    g_RecoveryEngine.Init();
    VfsNode* mainRoot = g_RecoveryEngine.m_pVfsRoot;
    mainRoot->firstChild = new VfsNode;
    CRecoveryEngine explorer;
    explorer.Init();
    delete explorer.m_pVfsRoot;
    explorer.m_pVfsRoot = WideVfsTree(200000);
    ASSERT_TRUE(explorer.HasScanResults());
    OpenerJobState(4);
    explorer.Cleanup();
    CDLGRecoverProgress window(nullptr, &explorer);
    EXPECT_EQ(window.DoModal(), IDOK);
    explorer.FreeReleaseSlots();
    EXPECT_TRUE(explorer.NoReleasePending());
    EXPECT_FALSE(explorer.HasScanResults());
    EXPECT_EQ(g_RecoveryEngine.m_pVfsRoot, mainRoot);
    EXPECT_NE(mainRoot->firstChild, nullptr);
    g_bJobRunning = 0;
    g_RecoveryEngine.Cleanup();
    g_RecoveryEngine.FreeReleaseSlots();
}

}  // namespace
