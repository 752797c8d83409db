// The disk model's copy-to-file starters: the copy block holds the arguments and the started
// worker ends at once with 0.
#include "table_fixture.h"

#include "disk/MyPartition.h"

using namespace tabletest;

namespace {

using StartFn = int (CMyPartition::*)(int, int32_t, int32_t, const char*, uint64_t, uint64_t);

class CopyToFileStarterTest : public TableTest {};

}  // namespace

TEST_F(CopyToFileStarterTest, TheWorkerGetsTheArgumentsAndEndsAtOnce) {
    // Both starters have the signature of StartFn, so one loop holds them to the same contract.
    const StartFn starters[] = {&CMyPartition::StartCopyDiskToFileThread, &CMyPartition::StartCopyPartitionToFileThread};
    for (StartFn start : starters) {
        // Set beforehand so that the later check for 0 proves the starter clears an old stop
        // request.
        g_bStopRequested = 1;
        ASSERT_EQ((g_MyPartition.*start)(3, 7, 9, "/srv/backups/a-rather-long-image-name.vhd", 2048, 409600), 1);
        const CopyToFileParams& block = g_MyPartition.CopyBlock();
        EXPECT_EQ(block.slot, 3);
        EXPECT_EQ(block.options[0], 7);
        EXPECT_EQ(block.options[1], 9);
        EXPECT_STREQ(block.text, "/srv/backups/a-rather-long");  // 26 characters are kept
        EXPECT_EQ(block.values[0], 2048u);
        EXPECT_EQ(block.values[1], 409600u);
        EXPECT_EQ(g_bStopRequested.load(), 0);
        HANDLE worker = g_MyPartition.WorkerHandle();
        ASSERT_NE(worker, nullptr);
        // The exit code is final only once the thread has ended, so the wait comes first; its
        // limit of 10 seconds turns a hanging worker into a failure. The 99 below shows that the 0
        // was really written.
        EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeThread(worker, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(worker);
    }
    // Neither good start showed a message box, so the single box counted below belongs to the
    // refused slot -1.
    EXPECT_TRUE(boxes_.calls().empty());
    EXPECT_EQ(g_MyPartition.StartCopyPartitionToFileThread(-1, 0, 0, "", 0, 0), -1);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].text, "Invalid disk ID.");
}
