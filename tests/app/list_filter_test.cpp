// The file list's filter and search: the criteria as a table (groups, sizes across 4 GiB, date
// bounds and kinds), a filtered rebuild of a demo folder, and Find Next wrapping.
#include <gtest/gtest.h>

#include "app/FilterSettings.h"
#include "app/RecoveryDialogs.h"
#include "recovery_window.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

TEST(ListFilterCriteria, GroupsSizesAndDates) {
    struct NameCase {
        const char* extension;
        const char* group;
        bool match;
    };
    for (const NameCase& c : {NameCase{"doc", "*.docx,*.xlsx,*.pptx", true}, NameCase{"docx", "*.doc,*.xls,*.ppt,*.pst", true},
                              NameCase{"XLS", "*.docx,*.xlsx,*.pptx", true}, NameCase{"ma", "*.max,*.3ds,*.cdr,*.ma", true},
                              NameCase{"MA", "*.max,*.3ds,*.cdr,*.ma", true}, NameCase{"mat", "*.max,*.3ds,*.cdr,*.ma", false},
                              NameCase{"3gp", "*.mp4,*.wmv,*.mov,*.avi,*.3gp4", true}, NameCase{"txt", "*.msi,*.hlp,*.chm", false},
                              NameCase{"jpg", "*.jpg", false}})
        EXPECT_EQ(ExtensionInPatternGroup(c.extension, c.group), c.match) << c.extension << " in " << c.group;

    FilterSettings size;
    size.useFilter = size.bySize = 1;
    size.minBytes = 10 * 1024;
    size.maxBytes = 20 * 1024;
    for (auto [bytes, kept] : {std::pair{10240ULL, false}, {10241ULL, true}, {20479ULL, true}, {20480ULL, false}})
        EXPECT_EQ(PassesFilter(size, bytes, "", 0, 0, 0), kept) << bytes;
    size.minBytes = 4ULL << 30;
    size.maxBytes = 6ULL << 30;
    EXPECT_TRUE(PassesFilter(size, 5ULL << 30, "", 0, 0, 0)) << "a 5 GiB file";

    FilterSettings date;
    date.useFilter = date.byDate = 1;
    date.fromYear = 2009, date.fromMonth = 3, date.fromDay = 10;
    date.toYear = 2011, date.toMonth = 2, date.toDay = 20;
    EXPECT_TRUE(PassesFilter(date, 0, "", 2010, 12, 31));
    EXPECT_FALSE(PassesFilter(date, 0, "", 2009, 3, 10));
    EXPECT_FALSE(PassesFilter(date, 0, "", 2011, 2, 20));
    for (auto [kind, index] : {std::pair{"Created time", 0}, {"Modified time", 1}, {"Last access time", 2}}) {
        date.dateKind = kind;
        EXPECT_EQ(FilterDateIndex(date), index);
    }
    // Every criterion that is on must hold: a file listed once, only when it meets all of them.
    FilterSettings both = size;
    both.byName = 1;
    both.patterns = "*.jpg,*.gif,*.png,*.bmp";
    EXPECT_FALSE(PassesFilter(both, 5ULL << 30, "txt", 0, 0, 0));
    EXPECT_TRUE(PassesFilter(both, 5ULL << 30, "PNG", 0, 0, 0));
}

class ListFilterWindow : public FastScanWindow {
protected:
    void ShowFat32Root() {
        ModalUser user;
        user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "FAT32"); };
        ScopedMessageBoxes boxes;
        ClickFastScan();
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Row& row : Rows(List()->m_listFiles)) names.push_back(row.name);
        return names;
    }
};

TEST_F(ListFilterWindow, FilteredRebuildAndFindNext) {
    ShowFat32Root();
    static FilterSettings chosen;
    chosen = FilterSettings{};
    chosen.useFilter = chosen.byName = 1;
    chosen.patterns = "*.jpg,*.gif,*.png,*.bmp";
    RecoveryDialogMakers makers = RecoveryDialogs();
    makers.runFilter = [](QWidget*, FilterSettings* out) {
        *out = chosen;
        return IDOK;
    };
    SetRecoveryDialogMakers(makers);
    QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    EXPECT_EQ(Names(), (std::vector<std::string>{"deleted photo.jpg", "deleted chart.png", "deleted anim.gif",
                                                 "deleted drawing.bmp"}));
    // Nothing passes: the disabled placeholder row.
    chosen.patterns = "*.msi,*.hlp,*.chm";
    QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    EXPECT_EQ(Names(), (std::vector<std::string>{kNoDeletedFileText}));
    EXPECT_FALSE(List()->m_listFiles.IsItemEnabled(0, 0));
    // The filter on without a criterion leaves the list empty.
    chosen.byName = 0;
    QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    EXPECT_TRUE(Names().empty());
    // Not using the filter lists every file again.
    chosen.useFilter = 0;
    QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    ASSERT_EQ(Names().size(), 5u);

    // Find Next: "D" is in every name; the search goes row by row and wraps after the last but one.
    List()->m_editSearch.SetWindowText("DELETED");
    List()->m_nSelectedRow = 0;
    std::vector<int> selected;
    for (int i = 0; i < 6; ++i) {
        QTest::mouseClick(&List()->m_btnFindNext, Qt::LeftButton);
        selected.push_back(List()->m_listFiles.GetNextItem(-1, LVNI_SELECTED));
    }
    EXPECT_EQ(selected, (std::vector<int>{0, 1, 2, 3, 0, 1}));
    List()->m_editSearch.SetWindowText("scan");
    QTest::mouseClick(&List()->m_btnFindNext, Qt::LeftButton);
    EXPECT_EQ(List()->m_listFiles.GetNextItem(-1, LVNI_SELECTED), 4);
}

}  // namespace
