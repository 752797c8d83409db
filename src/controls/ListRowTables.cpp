#include "controls/ListRowTables.h"

#include "disk/MyPartition.h"

int32_t g_nCopyListSpacerRow[kCopyListSlots] = {};
int32_t g_nCopyListDiskRow[kCopyListSlots] = {};
int32_t g_nCopyListLineRow[kCopyListSlots] = {};
// -1 from the start, not only from the main frame's creation on: an entry of 0 would draw row 0
// bold in a list shown before the frame exists.
int32_t g_nOperationTitleRow[kOperationTitleRows];
namespace {
[[maybe_unused]] const bool g_titleRowsCleared = [] {
    for (int32_t& row : g_nOperationTitleRow) row = -1;
    return true;
}();
}  // namespace

int PendingOperationCount() {
    int count = 0;
    for (LayoutSnapshot* s = g_MyPartition.HeadSnapshot(); s && s->next; s = s->next) ++count;
    return count;
}
