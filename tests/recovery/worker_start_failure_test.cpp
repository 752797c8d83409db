// Every scan starter whose thread cannot start says why and lowers the busy flag it was given:
// no worker will, and the progress dialogs of the phases without Cancel close only when it falls.
#include <gtest/gtest.h>

#include <functional>

#include "base/ProcessServices.h"
#include "platform/win32/win32.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

namespace {

TEST(WorkerStartFailure, EveryStarterLowersTheBusyFlagAndSaysWhy) {
    testsupport::ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    std::atomic<uint64_t> done{0};
    std::atomic<uint8_t> busy{0}, failed{0};
    const struct {
        const char* name;
        std::function<void()> start;
    } starters[] = {
        {"read MFT", [&] { engine.StartReadMft(&done, &busy); }},
        {"read MFT of a lost partition", [&] { engine.StartReadMft2(&done, &busy); }},
        {"build tree", [&] { engine.StartBuildVirtualFileSystem(&done, &busy); }},
        {"build tree of a lost partition", [&] { engine.StartBuildVirtualFileSystem2(&done, &busy); }},
        {"deep scan", [&] { engine.StartDeepScan(0, 8, &done, &busy, &failed); }},
        {"lost FAT32", [&] { engine.StartBuildLostFat32Tree(&done, &busy); }},
        {"lost FAT16", [&] { engine.StartBuildLostFat16Tree(&done, &busy); }},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.name);
        const size_t boxesBefore = boxes.calls().size();
        busy = 1;
        win32::FailThreadStarts(ERROR_ACCESS_DENIED);
        starter.start();
        EXPECT_EQ(busy.load(), 0);
        ASSERT_EQ(boxes.calls().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.calls().back().text, "Error happened,error code :5");
    }
    win32::FailThreadStarts(0, 0);
}

// Running out of memory ends the process as a failure, after telling the user.
TEST(FatalOutOfMemoryBox, SaysSoAndExitsWithAFailureCode) {
    testsupport::ScopedMessageBoxes boxes;
    testsupport::ScopedExitTrap trap;
    try {
        FatalOutOfMemoryBox();
        FAIL() << "returned";
    } catch (const win32::ProcessExit& exit) {
        EXPECT_EQ(exit.code, kExitOutOfMemory);
        EXPECT_NE(exit.code, 0u);
    }
    EXPECT_EQ(boxes.calls().size(), 1u);
}

}  // namespace
