/*
 * Turns a pick in a disk map into the two sector numbers shown in the edits, and edit text back
 * into a number; both pick methods set the map's state and repaint it before ShowSectors fills the
 * edits.
 */
#include "dialogs/DiskMapPick.h"

#include <cstdlib>

#include "controls/StaticEx_Disk.h"
#include "disk/MyPartition.h"
#include "platform/qt/Edit.h"

QString SectorText(int64_t value) { return QString::number(static_cast<long long>(value)); }

int64_t ParseSectorText(const QString& text) { return std::strtoll(text.toLatin1().constData(), nullptr, 10); }

void DiskMapPick::ShowSectors(int64_t first, int64_t last) const {
    firstEdit->SetWindowText(SectorText(first));
    lastEdit->SetWindowText(SectorText(last));
}

void DiskMapPick::ShowWholeDisk(int64_t totalSectors) const {
    if (map->HasSelection()) map->ClearSelection();
    map->SetState(1);
    map->update();
    ShowSectors(0, totalSectors);
}

void DiskMapPick::ShowBlock(int disk, uint64_t start) const {
    map->SetState(0);
    map->SelectPartition(disk, int64_t(start));
    map->update();
    // Starts at 0, so the second edit reads 0 if the lookup writes no end.
    uint64_t end = 0;
    g_MyPartition.GetPartitionEnd(disk, start, &end);
    ShowSectors(int64_t(start), int64_t(end));
}
