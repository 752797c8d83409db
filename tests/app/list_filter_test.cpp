// The file list's filter and search: the criteria as a table (groups, sizes across 4 GiB, date
// bounds and kinds), a filtered rebuild of a demo folder, Find Next wrapping, the status line's note
// while the list is filtered, Enter in the search box and the search box's whole letters.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/FilterSettings.h"
#include "app/RecoveryDialogs.h"
#include "controls/Skin.h"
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
    // How far right the status line's text reaches, as drawn.
    int StatusInkRight() {
        const QImage shot = guitest::Grab(List());
        const CRect band = List()->m_rcStatus;
        int right = -1;
        for (int y = std::max(0, band.top); y < std::min(shot.height(), band.bottom); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128) right = std::max(right, x);
        return right;
    }
    void ChooseFilter(const FilterSettings& filter) {
        static FilterSettings chosen;
        chosen = filter;
        RecoveryDialogMakers makers = RecoveryDialogs();
        makers.runFilter = [](QWidget*, FilterSettings* out) {
            *out = chosen;
            return IDOK;
        };
        SetRecoveryDialogMakers(makers);
        QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton);
    }
    void SaveShots(const QString& name) { guitest::SaveShotsInSkins8And9(frame_.get(), frame_.get(), name); }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Row& row : Rows(List()->m_listFiles)) names.push_back(row.name);
        return names;
    }
};

// A folder opened with the keyboard leaves the list where it was: the filter then rebuilds the
// folder the list shows, not the one just opened.
TEST_F(ListFilterWindow, FilterStaysWithTheListedFolderWhenAnotherOpensByTheKeyboard) {
    ShowFat32Root();
    HTREEITEM old = nullptr;
    for (HTREEITEM child = Tree().GetChildItem(Tree().GetRootItem()); child; child = Tree().GetNextSiblingItem(child))
        if (Tree().GetItemText(child) == "Old") old = child;
    ASSERT_NE(old, nullptr);
    Tree().setFocus();
    for (int guard = 0; guard < 10 && Tree().GetSelectedItem() != old; ++guard) QTest::keyClick(&Tree(), Qt::Key_Down);
    ASSERT_EQ(Tree().GetSelectedItem(), old);
    QTest::keyClick(&Tree(), Qt::Key_Right);
    guitest::PumpEvents();
    ASSERT_FALSE(Tree().HasPlaceholderChild(old)) << "the folder was not opened";
    FilterSettings pictures;
    pictures.useFilter = pictures.byName = 1;
    pictures.patterns = "*.jpg,*.gif,*.png,*.bmp";
    ChooseFilter(pictures);
    EXPECT_EQ(Names(), (std::vector<std::string>{"deleted photo.jpg", "deleted chart.png", "deleted anim.gif",
                                                 "deleted drawing.bmp"}));
}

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

// While the list shows only what the filter kept, the status line says so after the total; a
// filter that is not used, and the next fill from the folder tree, take the note away.
TEST_F(ListFilterWindow, StatusLineSaysTheListIsFilteredUntilTheNextFill) {
    ShowFat32Root();
    const int plain = StatusInkRight();
    ASSERT_GT(plain, 0) << "no status text drawn";
    FilterSettings pictures;
    pictures.useFilter = pictures.byName = 1;
    pictures.patterns = "*.jpg,*.gif,*.png,*.bmp";
    ChooseFilter(pictures);
    ASSERT_EQ(Names().size(), 4u);
    EXPECT_GT(StatusInkRight(), plain + 40) << "the status line does not say the list is filtered";
    SaveShots("list_filtered_status");
    // A tick changes the total; the note stays.
    CListCtrlEx& list = List()->m_listFiles;
    CRect box;
    ASSERT_TRUE(list.GetCheckBoxRect(0, 0, &box));
    const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.CenterPoint().ToQPoint() - offset);
    guitest::PumpEvents();
    ASSERT_EQ(list.GetCheck(0, 0), 2);
    EXPECT_GT(StatusInkRight(), plain + 40);

    panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
    ASSERT_EQ(Names().size(), 5u);
    EXPECT_LT(StatusInkRight(), plain + 40) << "the note outlived the filter";
    ChooseFilter(pictures);
    FilterSettings unused = pictures;
    unused.useFilter = 0;
    ChooseFilter(unused);
    ASSERT_EQ(Names().size(), 5u);
    EXPECT_LT(StatusInkRight(), plain + 40) << "every file is listed, yet the note stays";
}

// Enter in the search box is the Search button: each press selects the next name holding the text.
TEST_F(ListFilterWindow, EnterInTheSearchBoxRunsFindNext) {
    ShowFat32Root();
    ASSERT_EQ(Names().size(), 5u);
    CEditEx& search = List()->m_editSearch;
    QTest::mouseClick(search.viewport(), Qt::LeftButton, {}, QPoint(5, search.viewport()->height() / 2));
    QTest::keyClicks(&search, "deleted");
    ASSERT_EQ(search.GetWindowText(), "deleted");
    List()->m_nSelectedRow = 0;
    std::vector<int> selected;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&search, Qt::Key_Return);
        selected.push_back(List()->m_listFiles.GetNextItem(-1, LVNI_SELECTED));
    }
    EXPECT_EQ(selected, (std::vector<int>{0, 1, 2}));
    QTest::keyClick(&search, Qt::Key_Enter);
    EXPECT_EQ(List()->m_listFiles.GetNextItem(-1, LVNI_SELECTED), 3) << "the keypad's Enter";
    EXPECT_EQ(search.GetWindowText(), "deleted") << "Enter went into the text";
    SaveShots("list_search_by_enter");
}

// The search box shows whole letters: what it draws of a typed text is as tall as the same text
// drawn with its font where nothing cuts it.
TEST_F(ListFilterWindow, SearchBoxShowsWholeLetters) {
    CEditEx& search = List()->m_editSearch;
    const QString typed = "Ågjpqy|";
    QTest::keyClicks(&search, typed);
    ASSERT_EQ(search.GetWindowText(), typed);
    search.clearFocus();
    guitest::PumpEvents();
    auto inkRows = [](const QImage& image, const QRect& area) {
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 160) {
                    if (top < 0) top = y;
                    bottom = y;
                    break;
                }
        return std::pair{top, bottom};
    };
    const QImage shown = guitest::Grab(&search);
    const int edge = search.NonClientEdge();
    const auto [shownTop, shownBottom] = inkRows(shown, shown.rect().adjusted(edge, edge, -edge, -edge));
    QImage free(400, 80, QImage::Format_RGB32);
    free.fill(Qt::white);
    {
        QPainter painter(&free);
        painter.setFont(search.font());
        painter.setPen(QColor(40, 40, 40));
        painter.drawText(10, 50, typed);
    }
    const auto [freeTop, freeBottom] = inkRows(free, free.rect());
    ASSERT_GE(freeTop, 0);
    ASSERT_GE(shownTop, 0) << "no text drawn";
    EXPECT_LT(shownBottom, shown.height() - 1 - edge) << "the bottoms of the letters are cut";
    EXPECT_NEAR(shownBottom - shownTop, freeBottom - freeTop, 1)
        << "shown rows " << shownTop << "-" << shownBottom << " of " << shown.height() << ", free " << freeTop << "-" << freeBottom;
    guitest::SaveShotsInSkins8And9(frame_.get(), List(), "list_search_box");
}

}  // namespace
