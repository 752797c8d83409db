// The partition explorer's file list, shared by its FAT and NTFS fillers: six columns (name with
// the icon of its type, size text, type, first cluster or record number, created and modified
// time), rows inserted at the top, icons from the platform's file-type icons through the type
// icon cache.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/ImageList.h"
#include "platform/qt/ListCtrl.h"

struct ExplorerTime {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The list's time from any engine's calendar record (year, month, day, hour, minute, second).
template <class Calendar>
ExplorerTime ExplorerTimeOf(const Calendar& c) {
    return {c.year, c.month, c.day, c.hour, c.minute, c.second};
}

struct ExplorerFileRow {
    std::string name;
    std::string sizeText;
    std::string type;     // the Type column
    std::string iconKey;  // the extension the icon is looked up by, with its dot ("" for none)
    uint64_t number = 0;  // first cluster or record number
    ExplorerTime created, modified;
};

// "2009-3-7 9:5:2": every field "%d", without leading zeros.
std::string ExplorerTimeText(const ExplorerTime& time);
// The icon of a file type by its extension (".txt"), added to images: its index, -1 without one.
int AddFileTypeIcon(CImageList* images, const std::string& extension);
// Inserts the row at position 0.
void InsertExplorerFileRow(CListCtrl* list, CImageList* images, const ExplorerFileRow& row);
