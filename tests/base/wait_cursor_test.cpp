// SimulateProgress shows the wait cursor through the layer's cursor handler before it walks the
// counters; LoadCursorA answers only the system's own cursors.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/ProcessServices.h"

namespace {

TEST(WaitCursor, SimulateProgressShowsItBeforeCounting) {
    std::vector<uintptr_t> shown;
    std::atomic<uint64_t> total{0}, done{0};
    std::vector<uint64_t> doneWhenShown;
    win32::SetCursorHandler([&](uintptr_t id) {
        shown.push_back(id);
        doneWhenShown.push_back(done.load());
    });
    EXPECT_EQ(SimulateProgress(&total, &done), 1);
    win32::SetCursorHandler({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], 32514u);
    EXPECT_EQ(doneWhenShown[0], 0u);
    EXPECT_EQ(total.load(), 100u);
    EXPECT_EQ(done.load(), 100u);
}

TEST(WaitCursor, OnlyStandardCursorsLoad) {
    EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), reinterpret_cast<HCURSOR>(uintptr_t{32514}));
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), reinterpret_cast<HCURSOR>(uintptr_t{32512}));
    int module = 0;
    EXPECT_EQ(LoadCursorA(&module, IDC_WAIT), nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, "custom"), nullptr);
    // SetCursor answers the cursor shown before.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(SetCursor(LoadCursorA(nullptr, IDC_WAIT)), reinterpret_cast<HCURSOR>(uintptr_t{32512}));
    SetCursor(nullptr);
}

}  // namespace
