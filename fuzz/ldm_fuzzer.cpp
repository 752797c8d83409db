// The LDM database reader: private header (MBR- or GPT-style disk), TOC, VMDB and VBLK records,
// and the node list built from them, as the start-up disk scan runs it on a dynamic disk.
// Target bit 0 chooses the GPT style.
#include <cstdio>

#include "disk/DynamicDisk.h"
#include "disk/LdmReader.h"
#include "disk/MyPartition.h"
#include "base/UiText.h"
#include "fuzz_image.h"

namespace {

void ResetSlotZero() {
    DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[0];
    for (PartitionNode* node = disk.listHead; node;) {
        PartitionNode* next = node->next;
        delete node;
        node = next;
    }
    disk = DiskEntry{};
    disk.diskNumber = -1;
    disk.style = kStyleRaw;
    disk.listHead = CMyPartition::NewListHead();
    g_LdmDatabaseStart[0] = 0;
    g_LdmDatabaseSize[0] = 0;
}

}  // namespace

KORVALUNE_FUZZ_TARGET(ldm) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::QuietProcessOnce();
    // The model is made once: making it allocates and fills every slot's list, which cost more than
    // the readers. Each input leaves slot 0 as the model starts it (the readers touch no other
    // slot), so what an input allocates it also frees and the leak checks stay armed.
    static bool modelReady = [] {
        InitUiTextTable(0);
        g_MyPartition.Init();
        return true;
    }();
    (void)modelReady;
    const int style = (image.targetBits & 1) ? kStyleDynamicGpt : kStyleDynamicMbr;
    const uint64_t totalSectors = image.sizeBytes / image.sectorSize;
    g_DiskGeometry[0] = {0, 255, 63, image.sectorSize, totalSectors};
    g_DiskStyle[0] = style;
    DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[0];
    disk.diskNumber = 0;
    disk.style = style;
    disk.totalSectors = totalSectors;
    disk.sizeBytes = image.sizeBytes;
    disk.bytesPerSector = image.sectorSize;
    disk.accessible = 1;
    std::snprintf(disk.name, sizeof(disk.name), "Disk 0");

    ReadAllLdmDatabases();
    BuildDynamicDiskPartitionList(0, style, image.sectorSize, totalSectors, disk.listHead,
                                  g_MyPartition.HeadSnapshot());
    ResetSlotZero();
    g_DiskStyle[0] = 0;
    return 0;
}
