/*
 * Builds two views of the same disk image volume that a test can compare: what the command-line
 * tools fls, fsstat and istat report, and what the explorer dialog shows on screen. VolumesOf
 * reads the volumes out of a fixture's .info file, and each Volume then feeds both OracleFolders
 * and RunExplorer. Inside the callback given to RunExplorer, BrowseEverything clicks through the
 * tree and collects the list rows. Both sides yield a map from folder path to a set of six-column
 * rows, so path keys, column order and text formatting have to match exactly.
 */
#include "dir_view_support.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/SizeText.h"
#include "gui_support.h"
#include "support/support.h"

namespace dirview {
namespace {

// Empty fields between separators are kept, so later indexes stay aligned: "a,,b" gives three
// parts. A separator at the very end adds no empty part, and empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// "2024-03-01 12:00:00 (UTC)" as the explorer writes it: "2024-3-1 12:0:0".
std::string ExplorerTime(const std::string& fls) {
    // Fields that sscanf cannot read stay 0, and the zone suffix is ignored. %d reads "08" as
    // decimal 8, which is what drops the leading zeros.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(fls.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", y, mo, d, h, mi, s);
    return text;
}

// Takes the text after the last dot, so "a.tar.gz" gives "gz". No dot and a trailing dot both give
// an empty string.
std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsNtfsSystemName(const std::string& name) {
    static const std::set<std::string> kNames = {"$attrdef", "$badclus", "$bitmap", "$boot",   "$logfile", "$mft",
                                                 "$mftmirr", "$secure",  "$upcase", "$volume", "$extend",  "$recycle.bin"};
    // The table is lower case, so the name is lowered before the lookup. The cast matters because
    // tolower is undefined for negative char values.
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return kNames.count(lower) > 0;
}

// The first cluster of a FAT file from istat's first sector (0 for an empty file).
uint64_t FatFirstCluster(const Volume& v, const std::string& inode, uint64_t clusterArea, uint64_t sectorsPerCluster) {
    const std::string out = testsupport::RunCommand("istat -b " + std::to_string(v.sectorSize) + " -o " +
                                                    std::to_string(v.startSector) + " " + testsupport::ShellQuote(v.image) +
                                                    " " + inode);
    const size_t at = out.find("Sectors:\n");
    if (at == std::string::npos) return 0;
    uint64_t sector = 0;
    if (std::sscanf(out.c_str() + at + 9, "%llu", reinterpret_cast<unsigned long long*>(&sector)) != 1) return 0;
    // FAT numbers its data clusters from 2. With a cluster area at sector 100 and 4 sectors per
    // cluster, sector 108 gives (108 - 100) / 4 + 2 = 4.
    return (sector - clusterArea) / sectorsPerCluster + 2;
}

}  // namespace

std::vector<Volume> VolumesOf(const std::string& fixture, uint32_t sectorSize) {
    std::vector<Volume> volumes;
    std::ifstream info(testsupport::FixturePath(fixture + ".info"));
    std::string line;
    while (std::getline(info, line)) {
        const bool part = line.rfind("part.", 0) == 0, lost = line.rfind("lost.", 0) == 0;
        if (!part && !lost) continue;
        const std::vector<std::string> f = Split(line.substr(line.find('=') + 1), ',');
        // A "part." line has one more field before the file system than a "lost." line, so file
        // system and label sit at 3 and 4 rather than 2 and 3. Start and length are fields 0 and 1
        // in both.
        const std::string fs = part ? f[3] : f[2];
        Volume v;
        v.image = testsupport::FixturePath(fixture + ".img");
        v.sectorSize = sectorSize;
        v.startSector = std::stoull(f[0]);
        v.fileSystem = fs == "ntfs" ? "NTFS" : fs == "fat32" ? "FAT32" : "FAT16";
        v.label = part ? f[4] : f[3];
        v.sectors = std::stoull(f[1]);
        volumes.push_back(v);
    }
    return volumes;
}

std::map<std::string, std::set<Row>> OracleFolders(const Volume& v) {
    const std::string where = " -b " + std::to_string(v.sectorSize) + " -o " + std::to_string(v.startSector) + " " +
                              testsupport::ShellQuote(v.image);
    const bool ntfs = v.fileSystem == "NTFS";
    // fsstat and istat count the file system's own sectors, which may be larger than the disk's.
    uint64_t clusterArea = 0, clusterBytes = 0, fsSectorBytes = 0;
    if (!ntfs) {
        const std::string stat = testsupport::RunCommand("fsstat" + where);
        std::sscanf(stat.c_str() + stat.find("Cluster Area: ") + 14, "%llu", reinterpret_cast<unsigned long long*>(&clusterArea));
        std::sscanf(stat.c_str() + stat.find("Cluster Size: ") + 14, "%llu", reinterpret_cast<unsigned long long*>(&clusterBytes));
        std::sscanf(stat.c_str() + stat.find("Sector Size: ") + 13, "%llu", reinterpret_cast<unsigned long long*>(&fsSectorBytes));
    }
    // The root is entered up front under the empty path, so it is present even when it holds no
    // files.
    std::map<std::string, std::set<Row>> folders{{"", {}}};
    for (const std::string& line : Split(testsupport::RunCommand("fls -r -p -l -z UTC" + where), '\n')) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 7 || f[0].find('*') != std::string::npos) continue;  // deleted
        const std::string type = f[0].substr(0, 3);
        // The first field looks like "r/r 5-128-1:". Skipping four characters and cutting at the
        // colon leaves "5-128-1", of which NTFS rows later keep only "5".
        std::string inode = f[0].substr(4);
        inode = inode.substr(0, inode.find(':'));
        const std::string& path = f[1];
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A colon in the name marks an NTFS alternate data stream, which gets no row of its own.
        if (name.find(':') != std::string::npos || name.find("(Volume Label Entry)") != std::string::npos) continue;
        if (ntfs && (IsNtfsSystemName(name) || path.rfind("$Extend", 0) == 0)) continue;
        if (!ntfs && path.rfind("$OrphanFiles", 0) == 0) continue;
        if (type == "d/d") {
            // Indexing alone creates the entry, so an empty folder still appears with an empty
            // set.
            folders[path];
            continue;
        }
        if (type != "r/r") continue;
        const uint64_t size = std::stoull(f[6]);
        std::string ext = Extension(name), number;
        if (ntfs) {
            // The extension column differs by file system: "index.html" becomes ".html" on NTFS
            // but "HTM" on FAT.
            ext = ext.empty() ? "" : "." + ext;
            number = inode.substr(0, inode.find('-'));
        } else {
            for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
            ext = ext.substr(0, 3);
            number = std::to_string(FatFirstCluster(v, inode, clusterArea, clusterBytes / fsSectorBytes));
        }
        // In the long fls listing, field 2 is the modification time, 5 the creation time and 6 the
        // size, so creation comes before modification in the row.
        folders[parent].insert(
            {name, FormatSizeText(double(size)), ext, number, ExplorerTime(f[5]), ExplorerTime(f[2])});
    }
    return folders;
}

void RunExplorer(const Volume& v, const std::function<void(CDLGDirView*)>& drive) {
    CDLGDirView dialog;
    dialog.SetPartition(0, int64_t(v.startSector * v.sectorSize), QString::fromStdString(v.fileSystem),
                        QString::fromStdString(v.label), v.sectors * v.sectorSize);
    // Queued before DoModal because that call blocks; the timer fires once the modal event loop
    // runs. The close click after the callback is what ends the loop, and the locals captured by
    // reference outlive it.
    QTimer::singleShot(0, &dialog, [&] {
        drive(&dialog);
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

bool ClickItemLabel(CTreeCtrl* tree, HTREEITEM item) {
    // Scrolling has to come before the rectangle is read, since it can move the row.
    tree->EnsureVisible(item);
    guitest::PumpEvents();
    CRect row;
    if (!tree->GetItemRect(item, &row, FALSE)) return false;
    // HitTest works in control coordinates while the mouse event goes to the viewport, so this
    // difference is subtracted from the click point.
    const QPoint offset = tree->viewport()->geometry().topLeft() - tree->contentsRect().topLeft();
    // Scans the row's middle from the left for the first pixel reported as label, so the click
    // misses the expand button and icon. The extra 2 pixels move it off the label's edge.
    for (int x = 0; x < tree->width(); ++x) {
        UINT flags = 0;
        if (tree->HitTest(CPoint(x, row.CenterPoint().y), &flags) == item && (flags & TVHT_ONITEMLABEL)) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(x + 2, row.CenterPoint().y) - offset);
            guitest::PumpEvents();
            return true;
        }
    }
    return false;
}

// Columns are read in the order OracleFolders writes them. The set drops list order, and identical
// rows collapse into one.
std::set<Row> ListRows(CListCtrl* list) {
    std::set<Row> rows;
    for (int i = 0; i < list->GetItemCount(); ++i) {
        Row row;
        for (int c = 0; c < 6; ++c) row.push_back(list->GetItemText(i, c).toStdString());
        rows.insert(row);
    }
    return rows;
}

std::string ItemPath(CTreeCtrl* tree, HTREEITEM item) {
    std::string path;
    // Climbs from the item and stops before the root, which has no parent. For B under A it builds
    // "B", then "A/B"; the root itself gives "", the same key OracleFolders uses.
    for (HTREEITEM at = item; at && tree->GetParentItem(at); at = tree->GetParentItem(at))
        path = tree->GetItemText(at).toStdString() + (path.empty() ? "" : "/" + path);
    return path;
}

// Walks the tree depth first with an explicit stack. An item that cannot be clicked records a test
// failure and is skipped with its whole subtree, while the rest is still visited.
std::map<std::string, std::set<Row>> BrowseEverything(CDLGDirView* dialog) {
    CTreeCtrl* tree = dialog->Tree();
    std::map<std::string, std::set<Row>> seen;
    std::vector<HTREEITEM> stack;
    if (HTREEITEM root = tree->GetRootItem()) stack.push_back(root);
    while (!stack.empty()) {
        HTREEITEM item = stack.back();
        stack.pop_back();
        if (!ClickItemLabel(tree, item)) {
            ADD_FAILURE() << "no label to click for " << ItemPath(tree, item);
            continue;
        }
        tree->Expand(item, TVE_EXPAND);
        // The list is read straight after the click, while this item is still the selected one.
        // Children are fetched only after the click and expand, so nodes added by either are
        // included.
        seen[ItemPath(tree, item)] = ListRows(dialog->List());
        for (HTREEITEM child = tree->GetChildItem(item); child; child = tree->GetNextSiblingItem(child)) {
            int image = 0, selected = 0;
            tree->GetItemImage(child, image, selected);
            if (image != 2) stack.push_back(child);  // deleted folders hold no live files
        }
    }
    return seen;
}

}  // namespace dirview
