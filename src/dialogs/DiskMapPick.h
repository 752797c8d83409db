// What the disk-range dialog and the partition-recovery wizard show after a pick in their disk
// map: a click on the row header stands for the whole disk, a click on a block for the
// partition's own sectors, shown in the two sector edits ("Starting LBA" and "Ending LBA").
#pragma once

#include <QString>

#include <cstdint>

class CEdit;
class CStaticEx_Disk;

// A sector number as the edits show it: plain decimal.
QString SectorText(int64_t value);
// A list or edit text as a signed 64-bit decimal: leading blanks and a sign, digits up to the first
// other character, 0 without digits; values past the range saturate.
int64_t ParseSectorText(const QString& text);

struct DiskMapPick {
    CStaticEx_Disk* map;
    CEdit* firstEdit;
    CEdit* lastEdit;

    void ShowSectors(int64_t first, int64_t last) const;
    // No block selected, the row in its selected look, repainted; sectors 0 to `totalSectors`.
    void ShowWholeDisk(int64_t totalSectors) const;
    // The block of `disk` starting at `start` selected, repainted; its first and last sector.
    void ShowBlock(int disk, uint64_t start) const;
};
