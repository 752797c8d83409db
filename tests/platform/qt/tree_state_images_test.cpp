// The tree adapter with a state image list of the owner's: every state index 1 to 15 shows that
// picture of the list in the check box's place, where the state-icon hit test finds it; a real
// click tells the state icon from the label.
#include <QTest>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/TreeCtrl.h"

namespace {

// Tests state pictures in the tree adapter by giving each of 16 pictures its own solid colour,
// putting items in the matching states, and comparing a screenshot with those colours. Hit tests
// find where an icon lies, so drawing and hit testing are checked against each other. The colour
// formula stays within 0 to 255 for indexes 0 to 15: index 15 gives (235, 45, 43). A tree has to
// be shown and its events pumped before it is grabbed or clicked.
QColor StateColour(int index) { return QColor(10 + index * 15, 240 - index * 13, (index * 37) % 256); }

// The x range where the item's row hit-tests as its state icon; empty when it has none.
std::pair<int, int> StateIconSpan(CTreeCtrl& tree, HTREEITEM item, int y) {
    // Both ends stay at -1 when no x hits the icon, which callers test as first < 0. Otherwise
    // they are the outermost hits, both inclusive.
    int first = -1, last = -1;
    for (int x = 0; x < tree.width(); ++x) {
        UINT flags = 0;
        if (tree.HitTest(CPoint(x, y), &flags) == item && (flags & TVHT_ONITEMSTATEICON)) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

// Records what each left press hits, in order. The override does not call the base handler, so a
// press has no other effect through it.
class ClickRecordingTree : public CTreeCtrl {
public:
    std::vector<UINT> flags;

protected:
    void OnLButtonDown(UINT, CPoint point) override {
        UINT where = 0;
        HitTest(point, &where);
        flags.push_back(where);
    }
};

TEST(TreeStateImages, EachStateShowsItsPictureOfTheOwnersList) {
    CImageList states;
    // Sixteen pictures, one for each value a state index can take. Picture 0 is only there so that
    // state n finds picture n without an offset.
    states.Create(16, 16, ILC_COLOR32, 16, 0);
    for (int i = 0; i < 16; ++i) {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(StateColour(i));
        states.Add(picture);
    }
    CTreeCtrl tree;
    // The height leaves about 26 pixels for each of the 16 rows; a row outside the window could
    // not be sampled from the screenshot.
    tree.Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, CRect(0, 0, 260, 420), nullptr, 1);
    tree.SetImageList(&states, TVSIL_STATE);
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 16; ++i) {
        HTREEITEM item = tree.InsertItem(QString("state %1").arg(i));
        // The state index sits in bits 12 to 15 of the item state, so state 3 is stored as 0x3000
        // and 15 is the highest possible.
        tree.SetItemState(item, UINT(i) << 12, TVIS_STATEIMAGEMASK);
        items.push_back(item);
    }
    tree.show();
    guitest::PumpEvents();
    const QImage shot = guitest::Grab(&tree);
    guitest::SaveScreenshot(shot, "tree_adapter_state_images");
    for (int i = 0; i < 16; ++i) {
        CRect row;
        // FALSE asks for the whole row instead of the text alone; only its middle height is used.
        ASSERT_TRUE(tree.GetItemRect(items[size_t(i)], &row, FALSE));
        const int y = row.CenterPoint().y;
        auto [first, last] = StateIconSpan(tree, items[size_t(i)], y);
        EXPECT_EQ(tree.GetItemState(items[size_t(i)], TVIS_STATEIMAGEMASK), UINT(i) << 12);
        if (i == 0) {
            EXPECT_LT(first, 0) << "index 0 shows no state image";
            continue;
        }
        ASSERT_GE(first, 0) << "state " << i;
        // The grab is of the whole widget; hit tests are in client coordinates.
        const QPoint centre = QPoint((first + last) / 2, y) + tree.contentsRect().topLeft();
        // An exact match works because the picture is one solid colour, so its centre does not
        // depend on edges.
        EXPECT_EQ(shot.pixelColor(centre), StateColour(i)) << "state " << i;
    }
}

TEST(TreeStateImages, ClicksOnTheStateIconAndTheLabelHitTestApart) {
    CImageList states;
    states.Create(16, 16, ILC_COLOR32, 16, 0);
    for (int i = 0; i < 16; ++i) {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(StateColour(i));
        states.Add(picture);
    }
    ClickRecordingTree tree;
    tree.Create(TVS_HASBUTTONS | TVS_LINESATROOT, CRect(0, 0, 240, 120), nullptr, 1);
    tree.SetImageList(&states, TVSIL_STATE);
    HTREEITEM item = tree.InsertItem("folder");
    tree.SetItemState(item, 12u << 12, TVIS_STATEIMAGEMASK);
    tree.show();
    guitest::PumpEvents();
    ASSERT_TRUE(guitest::ClickTreeStateIcon(&tree, item));
    CRect row;
    ASSERT_TRUE(tree.GetItemRect(item, &row, FALSE));
    int labelX = -1;
    // Scans from the right edge, so the first hit that is purely label is the label's right end.
    // Stepping 4 pixels back to the left keeps the click off the border.
    for (int x = tree.width() - 1; x >= 0 && labelX < 0; --x) {
        UINT where = 0;
        if (tree.HitTest(CPoint(x, row.CenterPoint().y), &where) == item && where == TVHT_ONITEMLABEL) labelX = x - 4;
    }
    ASSERT_GE(labelX, 0);
    // Hit tests count from the contents rectangle but mouseClick counts from the viewport. If the
    // viewport began 20 pixels lower, a client y of 30 would have to be clicked at 10.
    const QPoint offset = tree.viewport()->geometry().topLeft() - tree.contentsRect().topLeft();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(labelX, row.CenterPoint().y) - offset);
    // Exactly two presses, the icon's first; a missing or doubled event would shift the entries
    // checked below.
    ASSERT_EQ(tree.flags.size(), 2u);
    EXPECT_EQ(tree.flags[0], TVHT_ONITEMSTATEICON);
    EXPECT_EQ(tree.flags[1], TVHT_ONITEMLABEL);
    guitest::SaveScreenshot(guitest::Grab(&tree), "tree_adapter_state_icon_click");
}

}  // namespace
