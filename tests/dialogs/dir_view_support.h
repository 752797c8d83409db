// Driving the partition explorer as a user does (clicks on item labels) and reading what `fls`
// and `istat` say of the same volume, for the explorer's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialogs/DLGDirView.h"

namespace dirview {

// One row of the explorer's file list: name, size, type, number, created, modified.
using Row = std::vector<std::string>;

struct Volume {
    std::string image;      // fixture path
    uint32_t sectorSize = 512;
    uint64_t startSector = 0;
    std::string fileSystem;  // "NTFS", "FAT32", "FAT16"
    std::string label;
    uint64_t sectors = 0;  // the range's length, as a found row gives it (0: not known)
};
// The volumes the .info of a disk fixture names (part.N and lost.N).
std::vector<Volume> VolumesOf(const std::string& fixture, uint32_t sectorSize = 512);

// What the oracle says: every live folder (path from the volume root, "" for the root) with the
// rows of its live files, as the explorer should show them.
std::map<std::string, std::set<Row>> OracleFolders(const Volume& volume);

// Opens the explorer on a volume of disk 0 as the found list's double click does, runs `drive` in
// it and closes it with its Close button.
void RunExplorer(const Volume& volume, const std::function<void(CDLGDirView*)>& drive);

// Clicks the label of the item (false when no point of its row hits the label).
bool ClickItemLabel(CTreeCtrl* tree, HTREEITEM item);
// The rows of the list, as a set.
std::set<Row> ListRows(CListCtrl* list);
// The item's path below the root item, '/' separated ("" for the root item).
std::string ItemPath(CTreeCtrl* tree, HTREEITEM item);

// Clicks every folder of the tree, depth first, opening each; the rows the list showed for each.
std::map<std::string, std::set<Row>> BrowseEverything(CDLGDirView* dialog);

}  // namespace dirview
