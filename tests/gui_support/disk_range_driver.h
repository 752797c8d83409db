// Drives an open "Disk Range" dialog as a user would: pick a disk from its list, click the block of
// the disk map whose partition starts at a sector, or type a sector range, then press Scan. For
// the tests of the dialog and of the scan commands that open it.
#pragma once

#include <QTest>

#include <cstdint>

#include "dialogs/DLGRecoveryDiskRange.h"
#include "gui_support.h"

namespace diskrange {

// Opens a disk list (of this dialog or of the partition-recovery wizard), picks "Disk n" and
// closes the list. False when the list has no such entry.
inline bool PickFromDiskList(CDiskRangeCombo* combo, int disk) {
    const int index = combo->findText(QString("Disk %1").arg(disk));
    if (index < 0) return false;
    combo->showPopup();
    combo->setCurrentIndex(index);
    combo->hidePopup();
    return true;
}

// Picks "Disk n" from the dialog's list; the dialog shows that disk on its next timer tick.
// False when the list has no such entry.
inline bool ChooseDisk(CDLGRecoveryDiskRange& dialog, int disk) {
    return PickFromDiskList(dialog.DiskCombo(), disk) &&
           guitest::PumpUntil([&] { return dialog.ShownDisk() == disk && dialog.DiskMap()->HasWindow(); }, 2000);
}

// The block of the shown disk map whose partition starts at `start`, or null.
inline CStaticEx* BlockAt(CDLGRecoveryDiskRange& dialog, int64_t start) {
    for (int i = 0; CStaticEx* block = dialog.DiskMap()->Block(i); ++i)
        if (block->GetStart() == start) return block;
    return nullptr;
}

// Clicks that block and waits until the range edits show its first sector. False when no block
// starts there or the dialog did not take the click.
inline bool ClickBlock(CDLGRecoveryDiskRange& dialog, int64_t start) {
    CStaticEx* block = BlockAt(dialog, start);
    if (!block) return false;
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(10, block->height() - 10));
    const QString first = QString::number(static_cast<long long>(start));
    return guitest::PumpUntil([&] { return dialog.StartEdit()->GetWindowText() == first; }, 2000);
}

// Clicks a radio button on its round box, where Qt takes a click.
inline void ClickRadio(QAbstractButton* radio) {
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

// Checks "Specified Range" (a click, unless it is checked) and types the two sectors into the
// range edits in place of their texts.
inline void TypeRange(CDLGRecoveryDiskRange& dialog, const QString& first, const QString& last) {
    if (!dialog.SpecifiedRangeRadio()->isChecked()) ClickRadio(dialog.SpecifiedRangeRadio());
    for (auto [edit, text] : {std::pair{dialog.StartEdit(), first}, std::pair{dialog.EndEdit(), last}}) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
}

inline void PressScan(CDLGRecoveryDiskRange& dialog) { QTest::mouseClick(dialog.ScanButton(), Qt::LeftButton); }

// The two common roads to a scan: a block of the shown disk, or a typed range.
inline bool PickBlockAndScan(CDLGRecoveryDiskRange& dialog, int64_t start) {
    if (!ClickBlock(dialog, start)) return false;
    PressScan(dialog);
    return true;
}

inline void TypeRangeAndScan(CDLGRecoveryDiskRange& dialog, int64_t first, int64_t last) {
    TypeRange(dialog, QString::number(static_cast<long long>(first)), QString::number(static_cast<long long>(last)));
    PressScan(dialog);
}

}  // namespace diskrange
