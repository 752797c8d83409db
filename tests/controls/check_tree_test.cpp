// The tri-state check tree: ticking or clearing an item gives its subtree the mark and
// recomputes its ancestors; clicks on the check box and Space toggle, other clicks do not.
#include <gtest/gtest.h>

#include <QTest>

#include <map>
#include <sstream>

#include "controls/MutiTreeCtrl2.h"
#include "gui_support.h"

namespace {

// root
//   A: a1 a2 a3
//   B: b1 b2
struct TreeFixture {
    CMutiTreeCtrl2 tree;
    // Tests must use the names filled in below: operator[] would quietly add a null handle for an
    // unknown one.
    std::map<std::string, HTREEITEM> items;

    TreeFixture() {
        tree.Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_CHECKBOXES, CRect(0, 0, 260, 200), nullptr, 1024);
        items["root"] = tree.InsertItem("All file types");
        items["A"] = tree.InsertItem("Documents", items["root"]);
        items["a1"] = tree.InsertItem("doc", items["A"]);
        items["a2"] = tree.InsertItem("xls", items["A"]);
        items["a3"] = tree.InsertItem("ppt", items["A"]);
        items["B"] = tree.InsertItem("Pictures", items["root"]);
        items["b1"] = tree.InsertItem("jpg", items["B"]);
        items["b2"] = tree.InsertItem("png", items["B"]);
        // Opens each item that has children, so that every row has a rectangle and can be clicked.
        for (const char* name : {"root", "A", "B"}) tree.Expand(items[name], TVE_EXPAND);
    }
    // The state image index sits in bits 12 to 15, so 0x3000 gives 3. Here 0 is no check mark, 1
    // clear, 2 partly ticked and 3 ticked.
    int Index(const std::string& name) { return int(tree.GetItemState(items[name], TVIS_STATEIMAGEMASK) >> 12); }
    // The order is fixed and a space follows each item, the last one too, which is why the
    // expected strings end with a space.
    std::string States() {
        std::ostringstream out;
        for (const char* name : {"root", "A", "a1", "a2", "a3", "B", "b1", "b2"}) out << name << "=" << Index(name) << " ";
        return out.str();
    }
    // A point on the item's check box, found through the tree's own hit test.
    QPoint StateIconPoint(const std::string& name) {
        // TRUE asks for the label's rectangle only. The check box lies outside it, so the row is
        // scanned from the left at the label's middle height until the hit test names the state
        // icon. (-1, -1) means it was not found.
        CRect rect;
        tree.GetItemRect(items[name], &rect, TRUE);
        for (int x = 0; x < 250; ++x) {
            UINT flags = 0;
            if (tree.HitTest(CPoint(x, rect.CenterPoint().y), &flags) == items[name] && (flags & TVHT_ONITEMSTATEICON))
                return QPoint(x, rect.CenterPoint().y);
        }
        return QPoint(-1, -1);
    }
};

// A toggle first marks the subtree, then works upwards. With root and then b2, the first ticks all
// eight items; the second clears b2, which turns B and root to 2 while A keeps 3.
TEST(CheckTree, TickingAndClearingPropagatesDownAndUp) {
    struct Case {
        std::vector<std::string> toggles;
        std::map<std::string, int> unmarked;  // items given no check mark before the toggles
        const char* expected;
        const char* name;
    } cases[] = {
        {{"a1"}, {}, "root=2 A=2 a1=3 a2=1 a3=1 B=1 b1=1 b2=1 ", "one leaf makes its ancestors partly ticked"},
        {{"a1", "a2", "a3"}, {}, "root=2 A=3 a1=3 a2=3 a3=3 B=1 b1=1 b2=1 ", "a full group is ticked"},
        {{"A"}, {}, "root=2 A=3 a1=3 a2=3 a3=3 B=1 b1=1 b2=1 ", "a group ticks its subtree"},
        {{"root"}, {}, "root=3 A=3 a1=3 a2=3 a3=3 B=3 b1=3 b2=3 ", "the root ticks everything"},
        {{"root", "b2"}, {}, "root=2 A=3 a1=3 a2=3 a3=3 B=2 b1=3 b2=1 ", "clearing one among ticked siblings"},
        {{"a1", "a1"}, {}, "root=1 A=1 a1=1 a2=1 a3=1 B=1 b1=1 b2=1 ", "clearing the last tick clears the group"},
        {{"a1", "A"}, {}, "root=2 A=3 a1=3 a2=3 a3=3 B=1 b1=1 b2=1 ", "a partly ticked group becomes ticked"},
        {{"A", "B"}, {}, "root=3 A=3 a1=3 a2=3 a3=3 B=3 b1=3 b2=3 ", "both groups tick the root"},
        {{"root", "A"}, {}, "root=2 A=1 a1=1 a2=1 a3=1 B=3 b1=3 b2=3 ", "clearing a group under a ticked root"},
        {{"A"}, {{"a2", 0}}, "root=2 A=3 a1=3 a2=0 a3=3 B=1 b1=1 b2=1 ", "items without a mark keep none"},
        {{"a2"}, {{"a3", 0}}, "root=2 A=3 a1=1 a2=3 a3=0 B=1 b1=1 b2=1 ",
         "an unmarked last sibling decides alone: the preceding ones are not examined"},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so marks do not carry over.
        TreeFixture f;
        // Runs before the toggles, because the case is about how they treat an item already
        // without a mark. Index 0 is not passed on to other items.
        for (const auto& [name, index] : c.unmarked) f.tree.SetItemState(f.items[name], UINT(index) << 12, TVIS_STATEIMAGEMASK);
        for (const std::string& name : c.toggles) f.tree.Toggle(f.items[name]);
        EXPECT_EQ(f.States(), c.expected) << c.name;
    }
}

TEST(CheckTree, SetItemStateWithoutDownwardPropagationStillUpdatesTheAncestors) {
    TreeFixture f;
    // 0x3000 is index 3, ticked. FALSE holds back only the way down: a1 to a3 stay at 1 while root
    // still becomes 2.
    f.tree.SetItemState(f.items["A"], 0x3000, TVIS_STATEIMAGEMASK, FALSE);
    EXPECT_EQ(f.States(), "root=2 A=3 a1=1 a2=1 a3=1 B=1 b1=1 b2=1 ");
    f.tree.SetItemState(f.items["B"], 0, TVIS_STATEIMAGEMASK, TRUE);  // index 0: no propagation
    EXPECT_EQ(f.Index("B"), 0);
    EXPECT_EQ(f.Index("b1"), 1);
}

TEST(CheckTree, ClicksOnTheCheckBoxToggleAndLabelClicksDoNot) {
    TreeFixture f;
    f.tree.show();
    guitest::PumpEvents();
    QPoint box = f.StateIconPoint("a1");
    // Stops here if the search for the check box returned (-1, -1), as the click would then miss
    // the tree.
    ASSERT_GE(box.x(), 0);
    // Sent to the viewport, the widget that receives the mouse in a scroll area and whose
    // coordinates the hit test uses.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, box);
    EXPECT_TRUE(f.tree.GetHitFlags() & TVHT_ONITEMSTATEICON);
    // Ticked once: the control's own toggle is held back by the click notification's result.
    EXPECT_EQ(f.States(), "root=2 A=2 a1=3 a2=1 a3=1 B=1 b1=1 b2=1 ");
    guitest::SaveScreenshot(guitest::Grab(&f.tree), "check_tree");

    CRect label;
    f.tree.GetItemRect(f.items["a2"], &label, TRUE);
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, QPoint(label.left + 40, label.CenterPoint().y));
    EXPECT_EQ(f.Index("a2"), 1);
    // The click keeps its ordinary effect, selecting the item, while its mark stays as it was.
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items["a2"]);

    // A is partly ticked from the click on a1, so this click completes the group instead of
    // clearing it.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, f.StateIconPoint("A"));
    EXPECT_EQ(f.States(), "root=2 A=3 a1=3 a2=3 a3=3 B=1 b1=1 b2=1 ");
}

TEST(CheckTree, SpaceTogglesAMarkedSelectionAndIsSwallowedOtherwise) {
    TreeFixture f;
    f.tree.show();
    f.tree.setFocus();
    f.tree.SelectItem(f.items["b1"]);
    QTest::keyClick(&f.tree, Qt::Key_Space);
    // Selecting b1 ticked nothing; the single Space accounts for the 3, and B and root follow with
    // 2.
    EXPECT_EQ(f.States(), "root=2 A=1 a1=1 a2=1 a3=1 B=2 b1=3 b2=1 ");
    f.tree.SetItemState(f.items["b2"], 0, TVIS_STATEIMAGEMASK);
    f.tree.SelectItem(f.items["b2"]);
    QTest::keyClick(&f.tree, Qt::Key_Space);
    // Space neither gives b2 a mark nor has B recomputed, which stays at 2 because of b1.
    EXPECT_EQ(f.Index("b2"), 0);
    EXPECT_EQ(f.Index("B"), 2);
}

}  // namespace
