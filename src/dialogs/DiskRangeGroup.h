// The disk-range group of the disk-range dialog and of the partition-recovery wizard's first page:
// a group box with the "Full Disk" and "Specified Range" radio buttons above an inner box holding
// a hint, the chosen disk's row of the disk map, the disk's sector total and the two sector edits
// with their labels. The controls are children of the dialog, made with it in this order; Edit is
// the edit class the dialog shows.
#pragma once

#include <QFont>
#include <QGroupBox>
#include <QRadioButton>
#include <QString>

#include <cstdint>
#include <functional>

#include "controls/EditEx.h"
#include "controls/StaticEx_Disk.h"
#include "platform/qt/Edit.h"
#include "platform/qt/Static.h"

// The ids the group's controls have in both dialogs.
enum DiskRangeControlId : UINT {
    kIdRangeStartEdit = 1097,
    kIdRangeEndEdit = 1098,
    kIdRangeTotalLabel = 1099,
    kIdRangeDiskMap = 32894,
};

template <class Edit>
struct DiskRangeGroup {
    // Hidden until laid out. A click on a radio button checks it and runs its handler; the two
    // buttons are groups of their own, so each handler unchecks the other.
    DiskRangeGroup(QWidget* owner, std::function<void()> onFullDisk, std::function<void()> onSpecified);

    // Lays the group out in `frame` under `title`: the radio buttons `radioIndent` pixels in, the
    // hint and the edits' labels with the ids from `firstLabelId` on, the total line showing
    // `totalSectors`.
    void Create(const CRect& frame, const QString& title, int radioIndent, UINT firstLabelId, int64_t totalSectors);
    // The map row made again for `disk`, titled with its name: selectable and in its selected look
    // when live, else not selectable and disabled; the total line shows that disk's sector total.
    void ShowDisk(int disk, bool live);
    void SetFont(const QFont& font);

    QWidget* const dialog;
    CRect mapRect;
    QGroupBox range;
    QGroupBox inner;
    QRadioButton fullDisk;
    QRadioButton specified;
    CStatic hint;
    CStaticEx_Disk map;
    CStatic total;
    CStatic startLabel;
    Edit startEdit;
    CStatic endLabel;
    Edit endEdit;
};

extern template struct DiskRangeGroup<CEdit>;
extern template struct DiskRangeGroup<CEditEx>;
