// The list and tree adapters keep items, texts, data and states as the class library's controls
// do, ask an owner-data list's owner only for the cells shown, and take calls from worker
// threads (run on the GUI thread while the worker waits).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "platform/qt/ListCtrl.h"
#include "platform/qt/TreeCtrl.h"

namespace {

// Nothing shows this list, so every value read back comes from the stored items, not from a paint.
TEST(ListCtrl, ItemsSubItemsDataAndStates) {
    CListCtrl list;
    list.Create(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, CRect(0, 0, 300, 200), nullptr, 1514);
    EXPECT_EQ(list.InsertColumn(0, "Name", LVCFMT_LEFT, 100), 0);
    EXPECT_EQ(list.InsertColumn(1, "Size", LVCFMT_RIGHT, 80), 1);
    EXPECT_EQ(list.GetColumnFormat(1), LVCFMT_RIGHT);
    EXPECT_EQ(list.InsertItem(0, "b.txt"), 0);
    // A second insert at 0 pushes "b.txt" down to row 1; the return value is the index the new row
    // really got.
    EXPECT_EQ(list.InsertItem(0, "a.txt"), 0);
    // An index past the end appends: 9 with two rows in the list gives 2. The rows are now a, b,
    // c.
    EXPECT_EQ(list.InsertItem(9, "c.txt"), 2);
    list.SetItemText(1, 1, "12 KB");
    list.SetItemData(2, 77);
    EXPECT_EQ(list.GetItemText(0, 0), "a.txt");
    EXPECT_EQ(list.GetItemText(1, 1), "12 KB");
    // A read outside the columns gives an empty text, and a write to a row that does not exist
    // answers FALSE without adding one.
    EXPECT_EQ(list.GetItemText(1, 5), "");
    EXPECT_EQ(list.GetItemData(2), 77u);
    EXPECT_FALSE(list.SetItemText(7, 0, "x"));

    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);  // single selection: moves it
    // The third argument limits the write to the state-image bits; index 2 sits there as 2 << 12,
    // that is 0x2000.
    list.SetItemState(0, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
    // Selection and focus are separate: selecting row 2 took the selection from row 1 but left the
    // focus there.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 1);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    EXPECT_EQ(list.GetItemState(0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    POSITION position = list.GetFirstSelectedItemPosition();
    EXPECT_EQ(list.GetNextSelectedItem(position), 2);
    // The position turns 0 after the last selected row, which is what ends a caller's loop over
    // the selection.
    EXPECT_EQ(position, 0);

    // The rows below a deleted one move up with their sub-item texts, so "12 KB" of old row 1 is
    // now read at row 0.
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemText(0, 1), "12 KB");
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
    // Deleting all items leaves the columns in place, so a list can be refilled without building
    // them again.
    EXPECT_EQ(list.GetColumnCount(), 2);
}

TEST(ListCtrl, RectanglesAndHitTestsUseClientCoordinatesBelowTheHeader) {
    CListCtrl list;
    list.Create(LVS_REPORT, CRect(0, 0, 300, 200), nullptr, 1);
    list.InsertColumn(0, "A", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "B", LVCFMT_LEFT, 60);
    for (int i = 0; i < 3; ++i) list.InsertItem(i, QString("row %1").arg(i));
    list.show();
    guitest::PumpEvents();
    CRect row, cell0, cell1;
    ASSERT_TRUE(list.GetItemRect(1, &row, LVIR_BOUNDS));
    ASSERT_TRUE(list.GetSubItemRect(1, 0, LVIR_BOUNDS, cell0));
    ASSERT_TRUE(list.GetSubItemRect(1, 1, LVIR_BOUNDS, cell1));
    // Client coordinates start above the header, so row 1 begins at the header's height plus one
    // row height.
    EXPECT_EQ(row.top, list.GetHeaderHeight() + row.Height());
    // A row is as wide as its columns, 100 + 60 = 160, not as wide as the 300-pixel list.
    EXPECT_EQ(row.Width(), 160);
    EXPECT_EQ(cell0, row);  // sub-item 0 answers the whole row
    EXPECT_EQ(cell1.left, 100);
    // x = 120 lies between the column edges 100 and 160, so it is in column 1, and y is two pixels
    // into row 1. The call answers the row's column and also replaces the preset -1 in iSubItem.
    LVHITTESTINFO info{CPoint(120, row.top + 2), 0, -1, -1};
    EXPECT_EQ(list.SubItemHitTest(&info), 1);
    EXPECT_EQ(info.iSubItem, 1);
    UINT flags = 0;
    // Three rows end well above y = 190, so the point is inside the list but on no item.
    EXPECT_EQ(list.HitTest(CPoint(10, 190), &flags), -1);
    EXPECT_EQ(flags, LVHT_NOWHERE);
    // With three rows the last index is 2; asking for index 3 fails.
    EXPECT_FALSE(list.GetItemRect(3, &row, LVIR_BOUNDS));
}

// Rows added one by one, each row's rectangle asked for as it comes (as a filler does before it
// repaints the row's check box): every rectangle is where the view draws the row, also once the
// list is scrolled, and the hit test finds the row there.
TEST(ListCtrl, RowRectanglesAreWhereTheRowsAreDrawn) {
    CListCtrl list;
    list.Create(LVS_REPORT, CRect(0, 0, 300, 200), nullptr, 1);
    list.InsertColumn(0, "A", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "B", LVCFMT_LEFT, 60);
    list.show();
    guitest::PumpEvents();
    // visualRect answers in viewport coordinates, the adapter in client coordinates, where the
    // viewport lies below the header. This offset turns the first into the second, so drawnAt is
    // an expected value taken from the view itself.
    const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
    auto drawnAt = [&](int item, int subItem) {
        return CRect(list.visualRect(list.model()->index(item, subItem)).translated(offset));
    };
    // No events are pumped inside the loop: each rectangle must be right before the view has had a
    // chance to lay out the new row. Row 10, for instance, must start at the header's height plus
    // ten row heights, and the same sum holds for rows far below the visible part.
    for (int i = 0; i < 400; ++i) {
        list.InsertItem(i, QString("row %1").arg(i));
        CRect row;
        ASSERT_TRUE(list.GetItemRect(i, &row, LVIR_BOUNDS)) << i;
        EXPECT_EQ(row.top, list.GetHeaderHeight() + i * row.Height()) << i;
    }
    guitest::PumpEvents();
    // Rows from the visible top and the very last one, which is far outside the 200-pixel list and
    // so has to be placed without being on screen.
    for (const int item : {0, 1, 5, 399}) {
        CRect row, cell;
        ASSERT_TRUE(list.GetItemRect(item, &row, LVIR_BOUNDS));
        ASSERT_TRUE(list.GetSubItemRect(item, 1, LVIR_BOUNDS, cell));
        EXPECT_EQ(cell, drawnAt(item, 1)) << item;
        // Only the tops are compared, as the row's rectangle spans both columns while
        // drawnAt(item, 0) covers the first alone.
        EXPECT_EQ(row.top, drawnAt(item, 0).top) << item;
    }
    // Now the tops are no longer header height plus index times row height: the scroll position
    // has to be taken off. Row 250 comes into view from below, so the top index ends up somewhat
    // under 250, and above 200 proves that the list did scroll.
    list.EnsureVisible(250, FALSE);
    guitest::PumpEvents();
    ASSERT_GT(list.GetTopIndex(), 200);
    for (const int item : {list.GetTopIndex(), 250}) {
        CRect cell;
        ASSERT_TRUE(list.GetSubItemRect(item, 1, LVIR_BOUNDS, cell));
        EXPECT_EQ(cell, drawnAt(item, 1)) << item;
        // The hit test must undo the same scroll offset, or the centre of a cell would lead to
        // another row.
        EXPECT_EQ(list.HitTest(cell.CenterPoint()), item);
    }
}

// UpdateWindow paints at once what was invalidated and not painted yet, and nothing else: a
// rectangle off the list, or one painted already, costs no paint.
TEST(ListCtrl, UpdateWindowPaintsWhatWasInvalidated) {
    CListCtrl list;
    list.Create(LVS_REPORT, CRect(0, 0, 300, 200), nullptr, 1);
    list.InsertColumn(0, "A", LVCFMT_LEFT, 100);
    for (int i = 0; i < 100; ++i) list.InsertItem(i, QString("row %1").arg(i));
    list.show();
    guitest::PumpEvents();
    // Records the region of each paint event and returns false, so the event goes on to the
    // viewport and the painting itself is unchanged.
    struct PaintCounter : QObject {
        std::vector<QRegion> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
    } counter;
    // The filter goes on the viewport, where a Qt item view paints its rows, and only after the
    // events of showing the list were pumped, so those first paints are not counted.
    list.viewport()->installEventFilter(&counter);
    const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
    CRect offList, onList;
    // Row 90 of 100 lies below the visible part of the list, row 2 inside it.
    ASSERT_TRUE(list.GetItemRect(90, &offList, LVIR_BOUNDS));
    ASSERT_TRUE(list.GetItemRect(2, &onList, LVIR_BOUNDS));
    // Narrowed to 12 pixels, about a check box, so that a repaint of the whole row or list would
    // fail the comparison of regions below.
    onList.right = onList.left + 12;
    list.InvalidateRect(&offList);
    list.UpdateWindow();
    EXPECT_TRUE(counter.painted.empty());
    list.InvalidateRect(&onList);
    list.UpdateWindow();
    ASSERT_EQ(counter.painted.size(), 1u);
    // The paint event's region is in viewport coordinates, so the offset is taken off the client
    // rectangle before comparing.
    EXPECT_EQ(counter.painted[0].boundingRect(), onList.ToQRect().translated(-offset));
    // The paint above used up the invalidated part; with nothing pending the count stays at one.
    list.UpdateWindow();
    EXPECT_EQ(counter.painted.size(), 1u);
    list.Invalidate();
    list.UpdateWindow();
    ASSERT_EQ(counter.painted.size(), 2u);
    EXPECT_EQ(counter.painted[1].boundingRect(), list.viewport()->rect());
    list.viewport()->removeEventFilter(&counter);
}

TEST(ListCtrl, OwnerDataListAsksOnlyForTheCellsItShows) {
    CListCtrl list;
    list.Create(LVS_REPORT | LVS_OWNERDATA, CRect(0, 0, 240, 120), nullptr, 1);
    list.InsertColumn(0, "Line", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "Value", LVCFMT_LEFT, 100);
    std::set<std::pair<int, int>> asked;
    // The handler makes each text on demand and notes the cell, so the set shows exactly which
    // cells the list needed.
    list.SetDispInfoHandler([&](int item, int subItem) {
        asked.insert({item, subItem});
        return QString("cell %1.%2").arg(item).arg(subItem);
    });
    // Only a count is given: the list has 100000 rows without holding a text for any of them.
    list.SetItemCount(100000);
    EXPECT_EQ(list.GetItemCount(), 100000);
    EXPECT_EQ(list.InsertItem(0, "refused"), -1);  // owner data keeps no texts
    list.show();
    // Drawing the list into an image makes it ask for the texts of the cells it draws.
    QImage shot = guitest::Grab(&list);
    guitest::SaveScreenshot(shot, "owner_data_list");
    ASSERT_FALSE(asked.empty());
    int perPage = list.GetCountPerPage();
    // The list stands at the top, so the rows asked for start at 0. The bound leaves a little room
    // for a partly visible row: with five rows to a page, row 6 is the last one allowed. A list
    // that fetched everything would reach 99999.
    for (const auto& [item, subItem] : asked) {
        EXPECT_LE(item, perPage + 1);
        EXPECT_LE(subItem, 1);
    }
    // A read by the program reaches the handler too, even for a row that is off screen.
    EXPECT_EQ(list.GetItemText(99999, 1), "cell 99999.1");
}

TEST(ListCtrl, WorkerThreadCallsRunOnTheGuiThread) {
    CListCtrl list;
    list.Create(LVS_REPORT, CRect(0, 0, 200, 100), nullptr, 1);
    list.InsertColumn(0, "Status", LVCFMT_LEFT, 180);
    // Only this flag is read while the worker runs, so it is atomic; readBack is a plain string,
    // read after the join.
    std::atomic<bool> done{false};
    QString readBack;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            list.InsertItem(i, QString("line %1").arg(i));
            list.SetItemText(i, 0, QString("status %1").arg(i));
        }
        list.SetItemState(49, LVIS_SELECTED, LVIS_SELECTED);
        // The text comes back as a return value, so the call has to wait for the GUI thread's
        // answer and cannot merely be queued.
        readBack = list.GetItemText(10, 0);
        done = true;
    });
    // Events must be pumped before the join: the worker's calls wait for this thread, and a join
    // here first would leave both waiting for each other.
    EXPECT_TRUE(guitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(readBack, "status 10");
    EXPECT_EQ(list.GetItemCount(), 50);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 49);
}

// ---- Tree ---------------------------------------------------------------------------------------
// The selection mark, which a dialog's OK reads, follows a selection the keyboard makes as it
// follows a click: the arrows, Home, End, the paging keys and type-ahead move it; Shift (a range
// from the mark) and Ctrl (the focus alone) leave it, except in a single-selection list, where
// every move selects the row it reaches. Tab leaves the list, its selection and its mark alone.
TEST(ListCtrl, SelectionMarkFollowsTheKeyboard) {
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Each case starts with mark, focus and selection on row 0 of five. Plain Down moves mark and
    // focus to 1; Shift+Down moves the focus to 1 but keeps the mark at 0, the range's start; with
    // LVS_SINGLESEL the same keys move both to 1. Typing D finds "delta", row 3.
    const struct Case {
        const char* what;
        DWORD style;
        Keys keys;
        int mark, focused;
    } cases[] = {
        {"Down", 0, {{Qt::Key_Down, none}}, 1, 1},
        {"End", 0, {{Qt::Key_End, none}}, 4, 4},
        {"End, Up, Home", 0, {{Qt::Key_End, none}, {Qt::Key_Up, none}, {Qt::Key_Home, none}}, 0, 0},
        {"Page Down", 0, {{Qt::Key_PageDown, none}}, 4, 4},
        {"type-ahead", 0, {{Qt::Key_D, none}}, 3, 3},
        {"Shift+Down", 0, {{Qt::Key_Down, Qt::ShiftModifier}}, 0, 1},
        {"Ctrl+Down", 0, {{Qt::Key_Down, Qt::ControlModifier}}, 0, 1},
        {"Shift+Down, single selection", LVS_SINGLESEL, {{Qt::Key_Down, Qt::ShiftModifier}}, 1, 1},
        {"Tab", LVS_SINGLESEL, {{Qt::Key_Tab, none}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget host;
        host.resize(320, 260);
        CListCtrl list;
        list.Create(LVS_REPORT | LVS_SHOWSELALWAYS | c.style, CRect(0, 0, 300, 140), &host, 1);
        // A second widget that takes the focus, so that Tab has somewhere to go.
        QPushButton next("Next", &host);
        next.setGeometry(10, 200, 80, 24);
        list.InsertColumn(0, "Name", LVCFMT_LEFT, 200);
        for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo"})
            list.InsertItem(list.GetItemCount(), name);
        host.show();
        // QApplication::focusWidget answers for the active window only, so the host must be active
        // before the focus is set and checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        list.SetFocus();
        // The mark is set apart from the selection and the focus; without this common start the
        // expected zeros would prove nothing.
        list.SetSelectionMark(0);
        list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        guitest::PumpEvents();
        ASSERT_EQ(QApplication::focusWidget(), &list);
        for (const auto& [key, modifiers] : c.keys) guitest::PressKey(key, modifiers);
        EXPECT_EQ(list.GetSelectionMark(), c.mark);
        EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), c.focused);
        // Tab must do more than leave the mark: the focus goes to the button and row 0 stays
        // selected.
        if (c.keys.front().first == Qt::Key_Tab) {
            EXPECT_EQ(QApplication::focusWidget(), &next);
            EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
        }
    }
}

// The children come in out of order on purpose: b; b, d; a, b, d with TVI_FIRST; a, b, c, d with c
// placed after the handle of b; and last "bb", which TVI_SORT puts between "b" and "c" by its
// text.
TEST(TreeCtrl, InsertionOrderWalksTextsAndData) {
    CTreeCtrl tree;
    HTREEITEM root = tree.InsertItem("C:", 1, 4);
    HTREEITEM b = tree.InsertItem("b", root);
    HTREEITEM d = tree.InsertItem("d", root);
    HTREEITEM a = tree.InsertItem("a", root, TVI_FIRST);
    HTREEITEM c = tree.InsertItem("c", root, b);
    HTREEITEM sorted = tree.InsertItem("bb", 0, 0, root, TVI_SORT);
    tree.SetItemData(c, 42);
    std::vector<QString> order;
    // The sibling chain ends in a null handle, which ends the walk.
    for (HTREEITEM item = tree.GetChildItem(root); item; item = tree.GetNextSiblingItem(item))
        order.push_back(tree.GetItemText(item));
    EXPECT_EQ(order, (std::vector<QString>{"a", "b", "bb", "c", "d"}));
    EXPECT_EQ(tree.GetPrevSiblingItem(a), nullptr);
    EXPECT_EQ(tree.GetPrevSiblingItem(sorted), b);
    EXPECT_EQ(tree.GetParentItem(d), root);
    EXPECT_EQ(tree.GetParentItem(root), nullptr);
    EXPECT_EQ(tree.GetRootItem(), root);
    EXPECT_EQ(tree.GetNextItem(c, TVGN_PARENT), root);
    EXPECT_EQ(tree.GetItemData(c), 42u);
    int image = -1, selected = -1;
    tree.GetItemImage(root, image, selected);
    EXPECT_EQ(image, 1);
    EXPECT_EQ(selected, 4);
    // The count covers the whole tree: the root and its five children.
    EXPECT_EQ(tree.GetCount(), 6u);
    tree.DeleteItem(b);
    EXPECT_EQ(tree.GetCount(), 5u);
    // With b gone, its neighbours are linked to each other: "bb" now follows a.
    EXPECT_EQ(tree.GetNextSiblingItem(a), sorted);
    tree.DeleteAllItems();
    EXPECT_EQ(tree.GetRootItem(), nullptr);
}

TEST(TreeCtrl, StateImagesChecksAndPlaceholders) {
    CTreeCtrl tree;
    // The style is set before the inserts, as an item gets its first check-box image when it is
    // added.
    tree.ModifyStyle(0, TVS_CHECKBOXES);
    HTREEITEM root = tree.InsertItem("root");
    HTREEITEM folder = tree.InsertItem("folder", root);
    EXPECT_EQ(tree.GetItemState(root, TVIS_STATEIMAGEMASK), 0x1000u);  // new items show unticked
    // The state image's index sits in bits 12 to 15, so 0x3000 is index 3, a third image beside
    // unticked (1) and ticked (2).
    tree.SetItemState(folder, 0x3000, TVIS_STATEIMAGEMASK);
    EXPECT_EQ(tree.GetItemState(folder, TVIS_STATEIMAGEMASK), 0x3000u);
    // GetCheck answers the index less one: (0x3000 >> 12) - 1 = 2. A caller that treats the result
    // as a plain yes or no would take index 3 for ticked.
    EXPECT_EQ(tree.GetCheck(folder), 2);  // the class library's reading of index 3
    tree.SetCheck(root, FALSE);
    EXPECT_EQ(tree.GetItemState(root, TVIS_STATEIMAGEMASK), 0x1000u);
    // Index 0 means no state image at all, which differs from the unticked box at index 1.
    tree.SetItemState(root, 0, TVIS_STATEIMAGEMASK);
    EXPECT_EQ(tree.GetItemState(root, TVIS_STATEIMAGEMASK), 0u);

    EXPECT_FALSE(tree.HasPlaceholderChild(folder));
    // A placeholder counts as a child, so the folder can show as expandable before its real
    // children are known.
    HTREEITEM placeholder = tree.InsertPlaceholderChild(folder);
    EXPECT_EQ(tree.GetItemText(placeholder).size(), 33);
    EXPECT_TRUE(tree.HasPlaceholderChild(folder));
    EXPECT_TRUE(tree.ItemHasChildren(folder));
    EXPECT_TRUE(tree.DeletePlaceholderChild(folder));
    EXPECT_FALSE(tree.ItemHasChildren(folder));
    // Deleting answers whether there was a placeholder to delete, so the second call gives FALSE.
    EXPECT_FALSE(tree.DeletePlaceholderChild(folder));

    tree.Expand(root, TVE_EXPAND);
    EXPECT_TRUE(tree.GetItemState(root, TVIS_EXPANDED));
    tree.SelectItem(folder);
    EXPECT_EQ(tree.GetSelectedItem(), folder);
}

TEST(TreeCtrl, HitTestFindsTheStateIconIconAndLabel) {
    CImageList images;
    images.Create(16, 16, ILC_COLOR32, 2, 0);
    QImage folder(16, 16, QImage::Format_ARGB32);
    folder.fill(QColor(230, 190, 60));
    images.Add(folder);
    CTreeCtrl tree;
    tree.Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_CHECKBOXES, CRect(0, 0, 220, 120), nullptr, 1);
    // The image list gives the items their icons; the check-box style adds the state icon beside
    // them, so the row holds all the parts the sweep looks for.
    tree.SetImageList(&images, TVSIL_NORMAL);
    HTREEITEM root = tree.InsertItem("Recovered Files", 0, 0);
    tree.InsertItem("recovered_jpg_files", 0, 0, root);
    tree.Expand(root, TVE_EXPAND);
    tree.show();
    guitest::PumpEvents();
    CRect rect;
    ASSERT_TRUE(tree.GetItemRect(root, &rect, TRUE));
    std::set<UINT> seen;
    // Sweeping the middle of the root's row one pixel at a time finds each part without fixing
    // where the style puts it; hits on another item or on none are left out.
    for (int x = 0; x < 200; ++x) {
        UINT flags = 0;
        HTREEITEM hit = tree.HitTest(CPoint(x, rect.CenterPoint().y), &flags);
        if (hit == root) seen.insert(flags);
    }
    EXPECT_TRUE(seen.count(TVHT_ONITEMSTATEICON));
    EXPECT_TRUE(seen.count(TVHT_ONITEMICON));
    EXPECT_TRUE(seen.count(TVHT_ONITEMLABEL));
    EXPECT_TRUE(seen.count(TVHT_ONITEMBUTTON));
    UINT flags = 0;
    // Two rows do not reach y = 115 in a tree 120 pixels high, so this point has no item.
    EXPECT_EQ(tree.HitTest(CPoint(10, 115), &flags), nullptr);
    EXPECT_EQ(flags, TVHT_NOWHERE);
    guitest::SaveScreenshot(guitest::Grab(&tree), "tree_adapter");
}

// The selected item in the system's highlight colours, those of the lists' selected rows, whether
// the window is active or not (the style's own lighter blue gave its white text 3.7:1).
TEST(TreeCtrl, SelectedItemInTheSystemHighlight) {
    CTreeCtrl tree;
    tree.Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, CRect(0, 0, 220, 120), nullptr, 1);
    HTREEITEM root = tree.InsertItem("Recovered Files");
    HTREEITEM child = tree.InsertItem("Documents", root);
    tree.Expand(root, TVE_EXPAND);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tree));
    tree.setFocus();
    tree.SelectItem(child);
    guitest::PumpEvents();
    CRect label;
    ASSERT_TRUE(tree.GetItemRect(child, &label, TRUE));
    const QRect box = label.ToQRect().translated(tree.contentsRect().topLeft());  // from the client area's
    const QColor highlight = ToQColor(GetSysColor(COLOR_HIGHLIGHT)), text = ToQColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
    // The first picture is taken while the tree's window is active; showing another window below
    // takes the activation away for the second.
    std::vector<QImage> shots{guitest::Grab(&tree)};
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    shots.push_back(guitest::Grab(&tree));  // in an inactive window
    for (const QImage& shot : shots) {
        // Counts the label's pixels by colour, with the alpha byte masked off so that equal
        // colours share one entry. The background fills more of the box than the glyphs do, so the
        // most frequent colour is the highlight.
        std::map<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) ++counts[shot.pixel(x, y) & 0xFFFFFF];
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(QColor(most->first), highlight) << QColor(most->first).name().toStdString();
        // Smoothed glyph edges are blends of both colours, so one pixel of the pure text colour is
        // enough.
        EXPECT_TRUE(counts.count(text.rgb() & 0xFFFFFF)) << "no glyph pixel in the highlight text colour";
    }
    guitest::SaveScreenshot(shots[0], "tree_adapter_selection");
    guitest::SaveScreenshot(shots[1], "tree_adapter_selection_inactive");
}

TEST(TreeCtrl, WorkerThreadBuildsAndReadsTheTree) {
    CTreeCtrl tree;
    tree.ModifyStyle(0, TVS_CHECKBOXES);
    std::atomic<bool> done{false};
    UINT count = 0;
    QString lastText;
    std::thread worker([&] {
        HTREEITEM root = tree.InsertItem("root");
        for (int i = 0; i < 20; ++i) {
            HTREEITEM child = tree.InsertItem(QString("folder %1").arg(i), root);
            tree.InsertPlaceholderChild(child);
            tree.SetItemState(child, 0x3000, TVIS_STATEIMAGEMASK);
        }
        tree.Expand(root, TVE_EXPAND);
        count = tree.GetCount();
        // Reads the tree back from the worker as well, following the siblings to the last folder.
        HTREEITEM last = tree.GetChildItem(root);
        while (HTREEITEM next = tree.GetNextSiblingItem(last)) last = next;
        lastText = tree.GetItemText(last);
        done = true;
    });
    // As with the list, this thread must serve the worker's calls until it is done; only then can
    // it join.
    EXPECT_TRUE(guitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    // One root, 20 folders and a placeholder in each: 1 + 20 + 20 = 41.
    EXPECT_EQ(count, 41u);
    EXPECT_EQ(lastText, "folder 19");
}

}  // namespace
