/*
 * Builds and refreshes the controls with which a dialog lets the user choose a whole disk or a
 * sector range on it. The constructor makes the controls and wires the two radio buttons, Create
 * places them and sets their texts, and ShowDisk then builds the map row in the rectangle that
 * Create stored, so it has to come after Create. The dialog's own handlers decide what a click on
 * a radio button means.
 */
#include "dialogs/DiskRangeGroup.h"

#include <initializer_list>
#include <string>

#include "base/UiText.h"
#include "dialogs/DiskMapPick.h"
#include "disk/MyPartition.h"

template <class Edit>
DiskRangeGroup<Edit>::DiskRangeGroup(QWidget* owner, std::function<void()> onFullDisk,
                                     std::function<void()> onSpecified)
    : dialog(owner),
      range(owner),
      inner(owner),
      fullDisk(owner),
      specified(owner),
      hint(owner),
      map(owner),
      total(owner),
      startLabel(owner),
      startEdit(owner),
      endLabel(owner),
      endEdit(owner) {
    for (QWidget* widget : std::initializer_list<QWidget*>{&range, &inner, &fullDisk, &specified}) widget->hide();
    fullDisk.setAutoExclusive(false);
    specified.setAutoExclusive(false);
    // The handlers capture this group's address, so the group must stay in place for as long as
    // its buttons can be clicked.
    QObject::connect(&fullDisk, &QRadioButton::clicked, owner, [this, onFullDisk] {
        // Without auto-exclusion a click on a checked button would uncheck it; checking it again
        // keeps a chosen mode chosen.
        fullDisk.setChecked(true);
        onFullDisk();
    });
    QObject::connect(&specified, &QRadioButton::clicked, owner, [this, onSpecified] {
        specified.setChecked(true);
        onSpecified();
    });
}

template <class Edit>
void DiskRangeGroup<Edit>::Create(const CRect& g, const QString& title, int radioIndent, UINT firstLabelId,
                                  int64_t totalSectors) {
    range.setTitle(title);
    range.setGeometry(g.ToQRect());
    range.show();
    fullDisk.setText(UiTextOrEmpty(75));
    fullDisk.setGeometry(CRect(g.left + radioIndent, g.top + 20, g.right - 10, g.top + 40).ToQRect());
    specified.setText(UiTextOrEmpty(74));
    specified.setGeometry(CRect(g.left + radioIndent, g.top + 50, g.right - 10, g.top + 70).ToQRect());
    const CRect i(g.left + 10, g.top + 80, g.right - 10, g.bottom - 10);
    inner.setGeometry(i.ToQRect());
    inner.show();
    fullDisk.show();
    specified.show();
    // Buttons and boxes are siblings under the owner, so raising the buttons keeps the boxes from
    // covering them.
    fullDisk.raise();
    specified.raise();
    const DWORD label = WS_CHILD | WS_VISIBLE;
    hint.Create(UiTextOrEmpty(73), label, CRect(i.left + 10, i.top + 20, i.right - 10, i.top + 50), dialog,
                firstLabelId);
    hint.setWordWrap(true);
    // The row is 66 pixels high and the lines below hang on its bottom edge. The end edit closes
    // 126 + 90 = 216 pixels below the inner box's top, so the frame needs 80 + 216 + 10 = 306
    // pixels of height to hold everything.
    mapRect = CRect(i.left + 10, i.top + 60, i.right - 10, i.top + 126);
    const CRect m = mapRect;
    total.Create(QString(UiTextOrEmpty(72)) + SectorText(totalSectors), label,
                 CRect(i.left + 10, m.bottom + 10, i.left + 460, m.bottom + 30), dialog, kIdRangeTotalLabel);
    startLabel.Create(UiTextOrEmpty(71), label, CRect(i.left + 10, m.bottom + 40, i.left + 100, m.bottom + 60), dialog,
                      firstLabelId + 1);
    startEdit.Create(WS_CHILD | WS_VISIBLE, CRect(i.left + 110, m.bottom + 40, i.left + 410, m.bottom + 60), dialog,
                     kIdRangeStartEdit);
    endLabel.Create(UiTextOrEmpty(70), label, CRect(i.left + 10, m.bottom + 70, i.left + 100, m.bottom + 90), dialog,
                    firstLabelId + 2);
    endEdit.Create(WS_CHILD | WS_VISIBLE, CRect(i.left + 110, m.bottom + 70, i.left + 410, m.bottom + 90), dialog,
                   kIdRangeEndEdit);
}

template <class Edit>
void DiskRangeGroup<Edit>::ShowDisk(int disk, bool live) {
    // The old row goes first, as the map is created anew for the disk. Index, selectability and
    // naming are set before CreateRow, the disk's data, state and title after it.
    map.DestroyWindow();
    map.SetDiskIndex(disk);
    map.SetSelectable(live ? 1 : 0);
    // The user picks the range to recover from here: a partition is named as its volume is read.
    map.SetNamedThroughCopies(true);
    map.CreateRow(mapRect, dialog, kIdRangeDiskMap);
    map.SetDisk(disk, g_MyPartition.GetDiskStyle(disk), int64_t(g_MyPartition.GetDiskUid(disk)));
    map.SetState(live ? 1 : 2);
    std::string name;
    g_MyPartition.GetDiskName(name, disk);
    map.SetTitle(name.c_str());
    // The user types the range by this total, so it names the disk shown, not the one first shown.
    total.SetWindowText(QString(UiTextOrEmpty(72)) + SectorText(int64_t(g_MyPartition.GetDiskTotalSectors(disk))));
}

template <class Edit>
void DiskRangeGroup<Edit>::SetFont(const QFont& font) {
    for (QWidget* control : std::initializer_list<QWidget*>{&range, &inner, &fullDisk, &specified, &hint, &total,
                                                            &startLabel, &startEdit, &endLabel, &endEdit})
        control->setFont(font);
}

// The member definitions are in this source, so another edit class needs its instantiation here
// and its extern declaration in the header.
template struct DiskRangeGroup<CEdit>;
template struct DiskRangeGroup<CEditEx>;
