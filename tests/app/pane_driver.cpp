/*
 * Clicks through a folder tree with simulated mouse events and checks the file list beside it
 * against a manifest of expected files. ClickEveryItem visits the tree breadth first, uses
 * PaneDriver to click each item, and stores the rows then listed under the item's path.
 * ExpectFoldersListManifestFiles takes that map and pairs its rows with manifest entries. Both
 * sides key folders by slash-joined names without the root, so the root's key is the empty string.
 */
#include "pane_driver.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cctype>
#include <set>

#include "app/ListCtrlEx.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTree.h"
#include "gui_support.h"

namespace panedriver {

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<Row> Rows(CListCtrlEx& list) {
    std::vector<Row> rows;
    for (int r = 0; r < list.GetItemCount(); ++r) {
        Row row;
        // The pointers stand in the list's column order, so a column moved or added there has to
        // be mirrored here and in the loop bound.
        std::string* columns[] = {&row.name, &row.size, &row.type, &row.position, &row.created, &row.modified, &row.marker};
        for (int c = 0; c < 7; ++c) *columns[c] = list.GetItemText(r, c).toStdString();
        row.image = list.GetItemImage(r);
        rows.push_back(row);
    }
    return rows;
}

std::string Join(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& part : path) text += (text.empty() ? "" : "/") + part;
    return text;
}

PaneDriver::PaneDriver(CViewDaraRecoveryTree* treePane, CViewDaraRecoveryListTree* listPane)
    : tree(treePane), list(listPane) {}

CMutiTreeCtrl& PaneDriver::Tree() { return tree->m_treeCtrl; }

QPoint PaneDriver::ViewportOffset() {
    // HitTest results are shifted by this amount in PointOn, because QTest::mouseClick takes its
    // position relative to the viewport.
    return Tree().viewport()->geometry().topLeft() - Tree().contentsRect().topLeft();
}

QPoint PaneDriver::PointOn(HTREEITEM item, UINT part) {
    // Scrolling has to come first, since the row rectangle read below depends on the scroll
    // position.
    Tree().EnsureVisible(item);
    guitest::PumpEvents();
    CRect row;
    if (!Tree().GetItemRect(item, &row, FALSE)) return QPoint(-1, -1);
    // Probes pixel by pixel along the row's middle until HitTest reports both this item and the
    // wanted part; (-1, -1) means no such point.
    for (int x = 0; x < Tree().width(); ++x) {
        UINT flags = 0;
        if (Tree().HitTest(CPoint(x, row.CenterPoint().y), &flags) == item && (flags & part))
            return QPoint(x, row.CenterPoint().y) - ViewportOffset();
    }
    return QPoint(-1, -1);
}

void PaneDriver::Click(HTREEITEM item, UINT part) {
    const QPoint at = PointOn(item, part);
    // A failed ASSERT returns from Click only; the calling function carries on.
    ASSERT_GE(at.x(), 0) << Tree().GetItemText(item).toStdString();
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, at);
    // The list's timer takes the click up.
    ASSERT_TRUE(guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000));
}

std::vector<std::string> PaneDriver::ItemPath(HTREEITEM item) {
    std::vector<std::string> path;
    // Stops below the root, so the root itself gives an empty path.
    for (HTREEITEM at = item; at && at != Tree().GetRootItem(); at = Tree().GetParentItem(at))
        path.insert(path.begin(), Tree().GetItemText(at).toStdString());
    return path;
}

std::map<std::string, std::vector<Row>> ClickEveryItem(PaneDriver& panes) {
    std::map<std::string, std::vector<Row>> listed;
    std::vector<HTREEITEM> queue{panes.Tree().GetRootItem()};
    // Indexing is needed because the loop body appends children to the queue, which could
    // invalidate iterators.
    for (size_t at = 0; at < queue.size(); ++at) {
        HTREEITEM item = queue[at];
        panes.Click(item, TVHT_ONITEMLABEL);
        EXPECT_FALSE(panes.Tree().HasPlaceholderChild(item)) << Join(panes.ItemPath(item));
        listed[Join(panes.ItemPath(item))] = Rows(panes.list->m_listFiles);
        panes.Tree().Expand(item, TVE_EXPAND);
        for (HTREEITEM child = panes.Tree().GetChildItem(item); child; child = panes.Tree().GetNextSiblingItem(child))
            queue.push_back(child);
    }
    return listed;
}

// On FAT, deletion overwrites a name's first byte, so a listed "_EADME.TXT" matches "readme.txt"
// by its remaining characters. The manifest name must not be empty, or substr(1) throws.
bool SameFileName(const std::string& listed, const std::string& manifest, bool fat) {
    if (!fat) return listed == manifest;
    // Short names show as stored, in capitals.
    if (!listed.empty() && listed[0] == '_') return Lower(listed.substr(1)) == Lower(manifest.substr(1));
    return Lower(listed) == Lower(manifest);
}

// Returns how many manifest entries were paired with a row, which lets a caller notice a run that
// compared nothing.
size_t ExpectFoldersListManifestFiles(const std::map<std::string, std::vector<Row>>& listed,
                                      const std::vector<writerharness::ManifestEntry>& manifest, bool quick, bool fat,
                                      const std::string& title) {
    // Expected: the folder's files of the manifest, deleted only in a Fast Scan.
    std::map<std::string, std::vector<writerharness::ManifestEntry>> expected;
    for (const auto& entry : manifest) {
        // "a/b/c.txt" goes to folder "a/b"; a path without a slash goes to the root's empty key.
        const size_t slash = entry.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
        // The FAT found-partition scan keeps no empty file.
        if (!quick && fat && entry.size == 0) continue;
        if ((entry.state == "deleted" || (!quick && entry.state == "live"))) expected[folder].push_back(entry);
    }
    size_t compared = 0;
    std::set<std::string> foundContents;  // sha256 of every manifest file found
    std::vector<writerharness::ManifestEntry> missing;
    for (const auto& [path, rows] : listed) {
        SCOPED_TRACE(title + ": folder '" + path + "'");
        const auto items = expected.find(path);
        // A file item of the NTFS top level lists itself alone.
        if (rows.size() == 1 && rows[0].marker == kRowMarkerItself) continue;
        std::vector<Row> files;
        for (const Row& row : rows)
            if (row.name != kNoDeletedFileText) files.push_back(row);
        // Each row can satisfy one entry only, so two entries of the same name need two rows.
        std::vector<bool> matched(files.size(), false);
        for (const auto& entry : items == expected.end() ? std::vector<writerharness::ManifestEntry>{} : items->second) {
            const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
            size_t at = 0;
            while (at < files.size() && (matched[at] || !SameFileName(files[at].name, name, fat))) ++at;
            if (at == files.size()) {
                // Not yet a failure: the same contents may turn up under another name, perhaps in
                // a folder visited later.
                missing.push_back(entry);
                continue;
            }
            matched[at] = true;
            foundContents.insert(entry.sha256);
            ++compared;
            const Row& row = files[at];
            EXPECT_EQ(row.size, std::to_string(entry.size)) << entry.path;
            EXPECT_EQ(row.marker, kRowMarkerChild);
            EXPECT_EQ(row.image, entry.state == "deleted" ? 0 : 1) << entry.path;
            const size_t dot = name.rfind('.');
            // The type is the text after the last dot, so "a.tar.gz" expects "gz".
            if (!fat && dot != std::string::npos) { EXPECT_EQ(row.type, name.substr(dot + 1)) << entry.path; }
            if (entry.size > 0) { EXPECT_NE(std::stoll(row.position), 0) << entry.path; }
            // rfind with position 0 is a prefix test, and the trailing space keeps days such as
            // 2024-3-15 from passing.
            EXPECT_EQ(row.modified.rfind("2024-3-1 ", 0), 0u) << entry.path << " " << row.modified;
        }
        // Rows of no manifest file: only the metafiles and the deleted records whose clusters the
        // image build reused.
        for (size_t at = 0; at < files.size(); ++at)
            if (!matched[at]) {
                EXPECT_TRUE(files[at].name[0] == '$' || files[at].name.rfind("filler ", 0) == 0) << "extra " << files[at].name;
            }
    }
    // A record with two names (a hard link) is listed under one of them.
    for (const auto& entry : missing) EXPECT_TRUE(foundContents.count(entry.sha256)) << "missing " << entry.path;
    return compared;
}

}  // namespace panedriver
