// Opens the partition explorer ("View The Partition") on one volume, modally over `parent`: the disk
// slot, the volume's first byte, its file-system name ("FAT32", "FAT16", "FAT", "NTFS"), the name
// shown for it and its length in bytes (0: not known). Callers are the lost-partition wizard's found
// list, which knows each row's length, and the disk maps.
#pragma once

#include <cstdint>

class QString;
class QWidget;

int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName, unsigned long long u64ByteLength);

// The file system ("NTFS", "FAT32", "FAT16") the explorer reads the volume over these bytes of the
// disk as: that of the boot sector the rule every reader of a found volume shares chooses there, its
// own or its copy, whatever the partition's type or a list's column says; empty where none is known.
QString ExplorerFileSystemAt(int nDisk, unsigned long long u64ByteOffset, unsigned long long u64ByteLength,
                             uint32_t u32SectorBytes);
