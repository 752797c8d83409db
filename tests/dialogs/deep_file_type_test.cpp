// The "Deep Scan Setting" dialog as a user ticks it: the tree of 40 types in six groups, the type
// codes OK hands to the engine for the root, a group and one type, the refusal with nothing
// ticked, and Cancel, the close box, Enter and Escape that hand nothing over.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <functional>
#include <set>
#include <vector>

#include "base/UiText.h"
#include "dialogs/DeepFileType.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/carve/DeepScanTypes.h"
#include "support/support.h"

namespace {

int RunDialog(CDLGDeepFileType& dialog, const std::function<void()>& act) {
    QTimer::singleShot(20, &dialog, act);
    return dialog.DoModal();
}

std::set<int> SelectedCodes(const CRecoveryEngine& engine) {
    std::set<int> codes;
    for (int code = 0; code < kCarveFlagCount; ++code)
        if (engine.m_DeepTypeFlags[code]) codes.insert(code);
    return codes;
}

int StateOf(CDLGDeepFileType& dialog, const char* text) {
    return int(dialog.Tree()->GetItemState(dialog.FindItem(text), TVIS_STATEIMAGEMASK) >> 12);
}

class DeepFileTypeDialog : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        // A selection an earlier scan left, to see what OK replaces and Cancel keeps.
        engine_.m_DeepTypeFlags[kCarveHtm] = 1;
    }
    CRecoveryEngine engine_;
};

// The ticks a user makes, and the codes OK hands over: every carvable type but the html pages for
// the root, the nine picture types for their group, one type alone; the ancestors' marks.
TEST_F(DeepFileTypeDialog, TickedItemsGiveTheirTypeCodes) {
    std::set<int> all;
    for (int code = 1; code <= kCarveTypeCount; ++code)
        if (code != kCarveHtm) all.insert(code);
    struct Case {
        const char* what;
        std::vector<const char*> clicks;
        std::set<int> codes;
        int groupState, rootState;  // of the group of the last click
    };
    const Case cases[] = {
        {"the root", {"All Supported Types"}, all, 3, 3},
        {"the pictures group", {"Pictures   *.*"}, {14, 15, 16, 17, 18, 19, 20, 21, 37}, 3, 2},
        {"one type", {"*.mp4  (MPEG-4 Files)"}, {kCarveMp4}, 2, 2},
        {"a group ticked and one of its types cleared",
         {"Compressed Files   *.*", "*.rar (WinRAR Compressed Files)"}, {kCarveZip, kCarveCab, kCarveJar}, 2, 2},
        {"the office types one by one",
         {"*.doc  (MS Word XP/2003 Documents)", "*.docx  (MS Word 2007 Documents)",
          "*.xls  (MS Word XP/2003 Spreadsheets)", "*.xlsx  (MS Word 2007 Spreadsheets)",
          "*.ppt  (MS Word XP/2003 Presentations)", "*.pptx  (MS Word 2007 Presentations)",
          "*.pst  (MS outlook Data Files)"},
         {1, 2, 3, 30, 38, 39, 40}, 3, 2},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDLGDeepFileType dialog(nullptr, &engine_);
        int groupState = -1, rootState = -1;
        size_t typeItems = 0;
        const int result = RunDialog(dialog, [&] {
            CMutiTreeCtrl2* tree = dialog.Tree();
            const HTREEITEM root = tree->GetRootItem();
            for (HTREEITEM group = tree->GetChildItem(root); group; group = tree->GetNextSiblingItem(group))
                for (HTREEITEM type = tree->GetChildItem(group); type; type = tree->GetNextSiblingItem(type)) ++typeItems;
            for (const char* text : c.clicks) ASSERT_TRUE(guitest::ClickTreeStateIcon(tree, dialog.FindItem(text))) << text;
            const HTREEITEM last = dialog.FindItem(c.clicks.back());
            const HTREEITEM group = tree->GetParentItem(last) == root || last == root ? last : tree->GetParentItem(last);
            groupState = int(tree->GetItemState(group, TVIS_STATEIMAGEMASK) >> 12);
            rootState = StateOf(dialog, "All Supported Types");
            if (first) guitest::SaveScreenshot(guitest::Grab(&dialog), "deep_scan_setting");
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        first = false;
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(typeItems, 40u);
        EXPECT_EQ(SelectedCodes(engine_), c.codes);
        EXPECT_EQ(groupState, c.groupState);
        EXPECT_EQ(rootState, c.rootState);
    }
}

// OK with nothing ticked says so and stays open (the engine then holds no type); a later OK with
// a type is taken.
TEST_F(DeepFileTypeDialog, NothingTickedIsRefused) {
    testsupport::ScopedMessageBoxes boxes;
    CDLGDeepFileType dialog(nullptr, &engine_);
    bool stillOpen = false;
    std::set<int> afterRefusal;
    const int result = RunDialog(dialog, [&] {
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        stillOpen = dialog.isVisible();
        afterRefusal = SelectedCodes(engine_);
        guitest::ClickTreeStateIcon(dialog.Tree(), dialog.FindItem("*.jpg  (JPEG Images)"));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Please select one file type at least you want to recover.");
    EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    EXPECT_TRUE(afterRefusal.empty());
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(SelectedCodes(engine_), std::set<int>{kCarveJpg});
}

// Ticks made, then Cancel or the close box: IDCANCEL and the engine's selection untouched; Enter
// and Escape before them end nothing.
TEST_F(DeepFileTypeDialog, CancelCloseEnterAndEscapeHandNothingOver) {
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        CDLGDeepFileType dialog(nullptr, &engine_);
        bool openAfterKeys = false;
        const int result = RunDialog(dialog, [&] {
            guitest::ClickTreeStateIcon(dialog.Tree(), dialog.FindItem("All Supported Types"));
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(dialog.Tree(), key);
            openAfterKeys = dialog.isVisible();
            if (closeBox) dialog.close();
            else QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        });
        EXPECT_TRUE(openAfterKeys);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(SelectedCodes(engine_), std::set<int>{kCarveHtm});
    }
}

}  // namespace
