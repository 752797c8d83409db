// How the windows that offer a disk's partitions for recovery (the partition-recovery wizard's found
// list, the disk maps of the range dialogs) name a partition of the table whose own boot sector is
// gone (zeroed, or its fields unusable) while its copy is whole: by the copy's file system and the
// label read through it, as the Full Scan and the partition explorer read the volume through that
// copy. The disk model keeps what the table and the boot sector say: the partition manager and its
// operations rely on it.
#pragma once

#include <cstdint>
#include <string>

#include "ondisk/VolumeStructure.h"
#include "platform/win32/win32.h"

struct ShownPartition {
    std::string fileSystem;
    std::string name;
};

// Whether the disk model names a partition of this file system from its boot sector ("Unformatted",
// "NTFS", "FAT..."); a partition its type names ("swap", "Ext3") keeps that name.
bool NamedByBootSector(const char* fileSystem);

// Names the partitions of one disk. Without a handle of the caller's, the disk is opened for
// reading at the first partition that needs a read, once for the namer's life. Every read lands in
// one room for the namer's life (a disk map's build), or in the caller's.
class PartitionNamer {
public:
    PartitionNamer(int slot, uint32_t bytesPerSector);
    // `disk` stays the caller's; INVALID_HANDLE_VALUE: nothing is read, every name is the model's.
    // `room` (null: the namer's own) stays the caller's.
    PartitionNamer(int slot, uint32_t bytesPerSector, HANDLE disk, ReadRoom* room = nullptr);
    ~PartitionNamer();
    PartitionNamer(const PartitionNamer&) = delete;
    PartitionNamer& operator=(const PartitionNamer&) = delete;

    // A node of `kind` spanning `first` to `last`, which the model names `name` of `fileSystem`. A
    // partition of the table that the model names by its boot sector, where that sector is not usable
    // and its copy is, shows the copy's file system and "(*)" with the label read through the copy (a
    // name with a drive letter, and a volume without a label, keep the model's name); everything else
    // shows as the model names it. A few small reads for each partition named by its boot sector,
    // none for the others.
    ShownPartition Name(int kind, uint64_t first, uint64_t last, const char* fileSystem, const char* name);

private:
    HANDLE Disk();

    int slot_;
    uint32_t bytesPerSector_;
    HANDLE disk_ = INVALID_HANDLE_VALUE;
    bool owned_ = false;
    bool opened_ = false;
    ReadRoom ownRoom_;
    ReadRoom* room_ = &ownRoom_;
};
