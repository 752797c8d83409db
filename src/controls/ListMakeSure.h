// The status-line list of the job-progress dialog: the same list and owner protocol as
// CQuickList, with the title lines of queued operations drawn bold, no separator lines, and
// clicks that neither take the focus nor record the row.
#pragma once

#include "controls/QuickList.h"

using CListMakeSureCellInfo = CQuickListCellInfo;

class CListMakeSure : public CQuickList {
public:
    using CQuickList::CQuickList;

protected:
    // Warns about a style the list cannot work with, and carries on.
    void PreSubclassWindow() override;
    bool IsBoldRow(int item) override;
    bool DrawsSeparatorLines() const override { return false; }
    bool ClickSetsFocusAndRow() const override { return false; }
};
