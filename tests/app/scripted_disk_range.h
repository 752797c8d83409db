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
    // Runs inside the dialog before Scan, on the dialog's search filter (the "Search Filter"
    // button, for one).
    std::function<void(SearchFilter&)> inside;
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
    // The search filter the dialog opened on the last time.
    static SearchFilter& OpenedOn() {
        static SearchFilter filter;
        return filter;
    }

private:
    class Dialog : public CDiskRangeDialog {
    public:
        void ShowSearchFilter(unsigned char show) override { show_ = show; }
        void SetSearchFilter(const SearchFilter& filter) override { filter_ = filter; }
        SearchFilter GetSearchFilter() const override { return filter_; }
        int DoModal() override {
            ++Runs();
            SearchFilterShown() = show_;
            OpenedOn() = filter_;
            g_RecoveryEngine.ResetForNewScan();
            const RangeChoice& choice = Current();
            if (choice.inside) choice.inside(filter_);
            if (choice.result != IDOK) return choice.result;
            g_nRangeDisk = choice.disk;
            g_i64ScanStartLba = choice.start;
            g_u64ScanTotal = choice.sectors;
            g_strRangePartitionName = choice.partitionName;
            return IDOK;
        }

    private:
        unsigned char show_ = 0xFF;
        SearchFilter filter_;
    };
    RecoveryDialogMakers saved_;
};

}  // namespace recoverywindow
