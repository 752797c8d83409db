// usage: bench_tick_folder [FILES ...] [--runs N]      (default: 2000 20000, 3 runs)
// The steps a user takes on a large folder in the recovery window (offscreen), timed from the
// press to the window drawn with what the step changed: a NTFS Fast Scan result is built in memory
// (a top folder "many" of FILES deleted files beside a small folder, "many" holding a sub-folder)
// and shown in the real folder tree and file list. Per run, on a fresh result:
//   tick unopened   the box of "many" before the folder was ever opened
//   untick          the same box again (the list now shows the folder)
//   open            a click on the top item, then on the name of "many": the list filled
//   tick opened     the box of "many" while the list shows it
//   untick opened   the same box again
//   row tick        a click on a row's box in the list of FILES rows (the median of 10 rows)
// After each step the status line's total, the boxes of the tree and the rows of the list are
// checked against the engine's nodes; a step that leaves them apart is reported and fails the run.
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTree.h"
#include "offscreen_window.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/view/ResultTreeItems.h"
#include "support/vfs_children.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

VfsNode* AddNode(VfsNode* parent, const std::string& name, int32_t kind, uint64_t size, uint64_t record) {
    auto* node = new VfsNode;
    node->name = name;
    node->kind = kind;
    node->size = size;
    node->recordNumber = record;
    node->deleted = 1;
    node->marked = 1;
    node->created = {2020, 5, 17, 10, 4, 9};
    node->modified = {2021, 1, 2, 3, 4, 5};
    if (kind == kNodeFile) node->extension = "jpg";
    return testsupport::VfsChildAppender(parent).Append(node);
}

// The result a Fast Scan of an NTFS volume leaves: the volume's top folder holding "many" (the
// files, then a sub-folder of 10 files) and "few" (3 files); with `atTop` the files lie in the top
// folder itself, after the two folders, where the tree shows each deleted file as an item of its
// own. The files are appended through one appender, so building stays linear.
void BuildResult(CRecoveryEngine& engine, int files, bool atTop) {
    VfsNode* top = AddNode(engine.m_pVfsRoot, "C: (NTFS)", kNodeFolder, 0, 5);
    VfsNode* many = AddNode(top, "many", kNodeFolder, 0, 64);
    VfsNode* sub = AddNode(many, "sub", kNodeFolder, 0, 80);
    for (int i = 0; i < 10; ++i) AddNode(sub, "inner" + std::to_string(i) + ".jpg", kNodeFile, 500, 90000 + i);
    VfsNode* few = AddNode(top, "few", kNodeFolder, 0, 70);
    for (int i = 0; i < 3; ++i) AddNode(few, "small" + std::to_string(i) + ".jpg", kNodeFile, 300, 95000 + i);
    testsupport::VfsChildAppender folder(atTop ? top : many);
    for (int i = 0; i < files; ++i) {
        auto* node = new VfsNode;
        char name[32];
        std::snprintf(name, sizeof name, "photo%05d.jpg", i);
        node->name = name;
        node->extension = "jpg";
        node->kind = kNodeFile;
        node->size = 1000 + uint64_t(i) * 7;
        node->recordNumber = 100 + uint64_t(i);
        node->deleted = node->marked = 1;
        node->created = {2020, 5, 17, 10, 4, 9};
        node->modified = {2021, 1, 2, 3, 4, 5};
        folder.Append(node);
    }
}

class Window {
public:
    explicit Window(CMainFrame& frame)
        : frame_(frame), tree_(frame.Splitter()->m_pMiddle->m_pTree->m_treeCtrl),
          pane_(*frame.Splitter()->m_pMiddle->m_pList), list_(pane_.m_listFiles) {}

    // A fresh result of `files` files in the tree, nothing ticked, the list empty.
    void NewResult(int files, bool atTop) {
        tree_.DeleteAllItems();
        list_.DeleteAllItems();
        g_RecoveryEngine.ResetForNewScan();
        while (!g_RecoveryEngine.NoReleasePending()) QTest::qWait(5);
        g_RecoveryEngine.SetFileSystemName("NTFS");
        g_strScanMode = std::string(kScanModeQuick);
        g_u64CheckedFileCount = g_u64CheckedBytes = 0;
        g_hTreeClickItem = nullptr;
        g_bTreeClicked = 0;
        pane_.m_strStatus = "";
        BuildResult(g_RecoveryEngine, files, atTop);
        g_RecoveryEngine.FillVfsTreeRoot(&tree_);
        QTest::qWait(20);
    }

    HTREEITEM Top() { return tree_.GetRootItem(); }
    HTREEITEM Child(HTREEITEM item, const QString& name) {
        for (HTREEITEM child = tree_.GetChildItem(item); child; child = tree_.GetNextSiblingItem(child))
            if (tree_.GetItemText(child) == name) return child;
        return nullptr;
    }

    // Press and release on a part of a tree item; done once the list's timer took the click up and
    // the window was drawn.
    double ClickItem(HTREEITEM item, UINT part) {
        const QPoint at = PointOn(item, part);
        if (at.x() < 0) return -1;
        const auto start = Clock::now();
        QTest::mouseClick(tree_.viewport(), Qt::LeftButton, {}, at);
        while (g_bTreeClicked) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frame_.repaint();
        return Seconds(Clock::now() - start);
    }

    // A click on a row's box in the list; the tick is carried on at once.
    double ClickRow(int row) {
        list_.EnsureVisible(row, FALSE);
        QCoreApplication::processEvents();
        CRect box;
        if (!list_.GetCheckBoxRect(row, 0, &box)) return -1;
        const QPoint at = list_.viewport()->mapFrom(&list_, box.CenterPoint().ToQPoint());
        const auto start = Clock::now();
        QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        frame_.repaint();
        return Seconds(Clock::now() - start);
    }

    int Rows() { return list_.GetItemCount(); }

    // The status line, the rows and the tree's boxes against the engine's nodes; the first
    // disagreement, or an empty text.
    std::string Disagreement() {
        uint64_t count = 0, bytes = 0;
        std::vector<const VfsNode*> stack{g_RecoveryEngine.m_pVfsRoot};
        while (!stack.empty()) {
            const VfsNode* node = stack.back();
            stack.pop_back();
            if (node->kind == kNodeFile && node->checkState) ++count, bytes += node->size;
            for (const VfsNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
        }
        if (g_u64CheckedFileCount != count || g_u64CheckedBytes != bytes) return "the totals";
        const QString total = CViewDaraRecoveryListTree::FormatFileSize(bytes);
        if (!pane_.m_strStatus.endsWith(": " + total)) return "the status line: " + pane_.m_strStatus.toStdString();
        for (int row = 0; row < list_.GetItemCount(); ++row) {
            const auto* node = reinterpret_cast<const VfsNode*>(list_.GetItemData(row));
            if (node && (list_.GetCheck(row, 0) != 0) != (node->checkState != 0)) return "row " + node->name;
        }
        std::vector<HTREEITEM> items{Top()};
        while (!items.empty()) {
            HTREEITEM item = items.back();
            items.pop_back();
            const auto* node = reinterpret_cast<const VfsNode*>(tree_.GetItemData(item));
            if (item == Top()) node = g_RecoveryEngine.m_pVfsRoot->firstChild;
            if (node && int(tree_.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) != CheckBoxIndex(node))
                return "item " + node->name;
            for (HTREEITEM child : tree_.GetChildItems(item)) items.push_back(child);
        }
        return {};
    }

private:
    // A point of the item where the tree's hit test finds the part, in viewport coordinates.
    QPoint PointOn(HTREEITEM item, UINT part) {
        tree_.EnsureVisible(item);
        QCoreApplication::processEvents();
        CRect row;
        if (!tree_.GetItemRect(item, &row, FALSE)) return QPoint(-1, -1);
        const QPoint offset = tree_.viewport()->geometry().topLeft() - tree_.contentsRect().topLeft();
        for (int x = 0; x < tree_.width(); ++x) {
            UINT flags = 0;
            if (tree_.HitTest(CPoint(x, row.CenterPoint().y), &flags) == item && (flags & part))
                return QPoint(x, row.CenterPoint().y) - offset;
        }
        return QPoint(-1, -1);
    }

    CMainFrame& frame_;
    CMutiTreeCtrl& tree_;
    CViewDaraRecoveryListTree& pane_;
    CListCtrlEx& list_;
};

struct Times {
    std::vector<double> tickUnopened, untick, open, tickOpened, untickOpened, rowTick;
};

// One run on a fresh result; false when a step failed or left the window in disagreement. With
// the files at the top level, the folder is the top item: it is never unopened, and its first
// two steps are a tick and an untick while the list shows another folder.
bool Run(Window& window, int files, bool atTop, Times* times) {
    window.NewResult(files, atTop);
    HTREEITEM folder = atTop ? window.Top() : window.Child(window.Top(), "many");
    HTREEITEM other = window.Child(window.Top(), atTop ? "few" : "");
    bool ok = folder != nullptr;
    auto step = [&](const char* name, double seconds, std::vector<double>* into) {
        const std::string apart = window.Disagreement();
        if (seconds < 0 || !apart.empty()) {
            std::fprintf(stderr, "%d files, %s: %s\n", files, name, seconds < 0 ? "no point to click" : apart.c_str());
            ok = false;
        }
        into->push_back(seconds);
    };
    if (!ok) return false;
    if (atTop) window.ClickItem(other, TVHT_ONITEMLABEL);
    step("tick unopened", window.ClickItem(folder, TVHT_ONITEMSTATEICON), &times->tickUnopened);
    step("untick", window.ClickItem(folder, TVHT_ONITEMSTATEICON), &times->untick);
    window.ClickItem(atTop ? other : window.Top(), TVHT_ONITEMLABEL);
    step("open", window.ClickItem(folder, TVHT_ONITEMLABEL), &times->open);
    const int rows = window.Rows();
    if (rows != files) {
        std::fprintf(stderr, "%d files: the list shows %d rows\n", files, rows);
        ok = false;
    }
    step("tick opened", window.ClickItem(folder, TVHT_ONITEMSTATEICON), &times->tickOpened);
    step("untick opened", window.ClickItem(folder, TVHT_ONITEMSTATEICON), &times->untickOpened);
    std::vector<double> ticks;
    for (int i = 0; i < 10 && ok; ++i) step("row tick", window.ClickRow(i * (rows / 10)), &ticks);
    times->rowTick.push_back(Median(ticks));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(argv[i]) > 0) sizes.push_back(std::atoi(argv[i]));
        else {
            std::fprintf(stderr, "usage: bench_tick_folder [FILES ...] [--runs N]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {2000, 20000};
    const std::string registry = (std::filesystem::temp_directory_path() / "korvalune_tick_folder.reg").string();
    ::setenv("KORVALUNE_DISKS", "", 1);  // no disk: the result is built in memory
    ::setenv("KORVALUNE_REGISTRY", registry.c_str(), 1);
    bench::OffscreenWindow app(argc, argv, 1000, 700);
    CMainFrame& frame = app.Frame();
    Window window(frame);

    bool ok = true;
    std::printf("%d runs, median seconds from the press to the window drawn\n", runs);
    std::printf("folder     files   tick unopened  untick   open    tick opened  untick opened  row tick\n");
    for (const bool atTop : {false, true}) {
        for (const int files : sizes) {
            Times times;
            for (int run = 0; run < runs && ok; ++run) ok = Run(window, files, atTop, &times);
            if (!ok) break;
            std::printf("%-9s  %-7d %13.3f  %6.3f  %6.3f  %11.3f  %13.3f  %8.4f\n", atTop ? "top level" : "many", files,
                        Median(times.tickUnopened), Median(times.untick), Median(times.open), Median(times.tickOpened),
                        Median(times.untickOpened), Median(times.rowTick));
            std::fflush(stdout);
        }
    }
    frame.Splitter()->m_pMiddle->m_pTree->m_treeCtrl.DeleteAllItems();
    g_RecoveryEngine.Cleanup();
    while (!g_RecoveryEngine.NoReleasePending()) QTest::qWait(5);
    std::filesystem::remove(registry);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);  // the frame's close would end the process with its own code
}
