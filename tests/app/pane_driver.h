// Drives the folder tree and the file list of the recovery window as a user would: clicks on an
// item's parts, every item opened and clicked in turn, and the check of what each folder listed
// against a fixture's manifest.
#pragma once

#include <QPoint>

#include <map>
#include <string>
#include <vector>

#include "app/MutiTreeCtrl.h"
#include "recovery/writer_harness.h"

class CListCtrlEx;
class CViewDaraRecoveryListTree;
class CViewDaraRecoveryTree;

namespace panedriver {

std::string Lower(std::string text);

struct Row {
    std::string name, size, type, position, created, modified, marker;
    int image;
};
std::vector<Row> Rows(CListCtrlEx& list);
std::string Join(const std::vector<std::string>& path);

class PaneDriver {
public:
    PaneDriver(CViewDaraRecoveryTree* treePane, CViewDaraRecoveryListTree* listPane);
    CMutiTreeCtrl& Tree();
    QPoint ViewportOffset();
    // A point of the item where the tree's hit test finds `part`, in viewport coordinates.
    QPoint PointOn(HTREEITEM item, UINT part);
    // Clicks the part and waits until the list's timer has taken the click up.
    void Click(HTREEITEM item, UINT part);
    // The item's texts below the top item.
    std::vector<std::string> ItemPath(HTREEITEM item);

    CViewDaraRecoveryTree* tree;
    CViewDaraRecoveryListTree* list;
};

// Every item clicked on its label, opened, and its children after it. Returns the rows each
// item listed, by the item's path below the top item.
std::map<std::string, std::vector<Row>> ClickEveryItem(PaneDriver& panes);

// A deleted FAT entry without a long name lost its first character; the manifest keeps it.
bool SameFileName(const std::string& listed, const std::string& manifest, bool fat);

// Each folder lists exactly its files of the manifest (deleted only in a Fast Scan), with their
// sizes, markers, images, types and dates; returns how many files were compared.
size_t ExpectFoldersListManifestFiles(const std::map<std::string, std::vector<Row>>& listed,
                                      const std::vector<writerharness::ManifestEntry>& manifest, bool quick, bool fat,
                                      const std::string& title);

}  // namespace panedriver
