// A stand-in for the "Disk Range" dialog of the Full Scan and the Disk Deep Scan: installed through
// the dialog makers for a scope, it answers as a user's Scan would (the range globals written, the
// search filter back to its defaults unless the opener keeps it and the old results handed to
// release, as the dialog does when it opens), after running what the test scripts inside it, or
// answers Cancel.
#pragma once

#include <functional>
#include <string>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "recovery/SearchFilter.h"

namespace recoverywindow {

struct RangeChoice {
    int disk = 0;
    int64_t start = 0;
    uint64_t sectors = 0;
    std::string partitionName;
    int result = IDOK;  // IDCANCEL: the user cancels
    // Runs inside the dialog before Scan (the "Search Filter" button, for one).
    std::function<void()> inside;
};

class ScopedDiskRange {
public:
    explicit ScopedDiskRange(RangeChoice choice) : saved_(RecoveryDialogs()) {
        Current() = std::move(choice);
        Runs() = 0;
        RecoveryDialogMakers makers = saved_;
        makers.newDiskRange = [] { return static_cast<CDiskRangeDialog*>(new Dialog); };
        SetRecoveryDialogMakers(makers);
    }
    ~ScopedDiskRange() { SetRecoveryDialogMakers(saved_); }
    ScopedDiskRange(const ScopedDiskRange&) = delete;
    ScopedDiskRange& operator=(const ScopedDiskRange&) = delete;

    static RangeChoice& Current() {
        static RangeChoice choice;
        return choice;
    }
    // How often the dialog ran, and whether its "Search Filter" button was shown the last time.
    static int& Runs() {
        static int runs = 0;
        return runs;
    }
    static unsigned char& SearchFilterShown() {
        static unsigned char shown = 0;
        return shown;
    }

private:
    class Dialog : public CDiskRangeDialog {
    public:
        void ShowSearchFilter(unsigned char show) override { show_ = show; }
        void KeepSearchFilter(unsigned char keep) override { keep_ = keep; }
        int DoModal() override {
            ++Runs();
            SearchFilterShown() = show_;
            if (!keep_) {
                ResetSearchFilter();
                ResetSearchExtensions();
            }
            const SearchExtensionsCopy extensions;
            g_RecoveryEngine.ResetForNewScan();
            if (keep_) extensions.Restore();
            const RangeChoice& choice = Current();
            if (choice.inside) choice.inside();
            if (choice.result != IDOK) return choice.result;
            g_nRangeDisk = choice.disk;
            g_i64ScanStartLba = choice.start;
            g_u64ScanTotal = choice.sectors;
            g_strRangePartitionName = choice.partitionName;
            return IDOK;
        }

    private:
        unsigned char show_ = 0xFF;
        unsigned char keep_ = 0;
    };
    RecoveryDialogMakers saved_;
};

}  // namespace recoverywindow
