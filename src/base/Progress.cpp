// Progress steps of the executors and engines that publish a step count while they wait.
#include "base/ProcessServices.h"

int ProgressTick(int n) {
    for (int i = 0; i < n; ++i) {
        ++g_u64StepDone;
        ++g_u64OverallDone;
        Sleep(20);
    }
    return 1;
}

int SimulateProgress(std::atomic<uint64_t>* total, std::atomic<uint64_t>* done) {
    *total = 100;
    *done = 0;
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    for (int i = 0; i < 50; ++i) {
        *done += 2;
        Sleep(50);
    }
    return 1;
}
