// Every way out of the process removes the preview folder with its copy of a found file: the
// out-of-memory exits of the process services and of the engine, the engine's thread-start
// failure, the NTFS tree's exit, any other exit code, and a normal end of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/ProcessServices.h"
#include "platform/win32/win32.h"
#include "recovery/Preview.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// A preview copy of a deleted file, as the list's click makes it; the folder that holds it.
fs::path MakePreviewCopy() {
    const std::string target = PreviewTargetPath("deleted photo.jpg");
    EXPECT_FALSE(target.empty());
    std::ofstream(target) << "someone's recovered picture";
    EXPECT_TRUE(fs::exists(target));
    return fs::path(target).parent_path();
}

TEST(PreviewExit, EveryExitCodeRemovesThePreviewFolder) {
    struct Case {
        const char* what;
        std::function<void()> exit;
        UINT code;
    };
    const Case cases[] = {
        {"the process services out of memory", [] { FatalOutOfMemory(); }, kExitOutOfMemory},
        {"the engine out of memory", [] { FatalOutOfMemoryBox(); }, kExitOutOfMemory},
        {"a worker thread that cannot start", [] { ReportThreadStartFailure(ERROR_NOT_ENOUGH_MEMORY); }, 88},
        {"an NTFS tree node that cannot be allocated", [] { FatalNodeOutOfMemory(); }, 999},
        {"a failed start-up step", [] { ExitProcess(99); }, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedMessageBoxes boxes;
        testsupport::ScopedExitTrap trap;
        const fs::path folder = MakePreviewCopy();
        UINT code = 0;
        try {
            c.exit();
            ADD_FAILURE() << "returned";
        } catch (const win32::ProcessExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(fs::exists(folder)) << "the preview copy outlived the process";
    }
    // A preview after such an exit gets a new folder, which the next exit removes as well.
    testsupport::ScopedExitTrap trap;
    const fs::path folder = MakePreviewCopy();
    EXPECT_THROW(ExitProcess(90), win32::ProcessExit);
    EXPECT_FALSE(fs::exists(folder));
}

// A process that ends by returning from main passes the C library's exit, which removes the folder
// too: a copy of this process, forked once the preview copy is made, ends so.
TEST(PreviewExitDeathTest, NormalEndRemovesThePreviewFolder) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child is this process as it stands
    const fs::path folder = MakePreviewCopy();
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(folder)) << "a normal end left the preview folder";
    RemovePreviewFolder();
}

}  // namespace
