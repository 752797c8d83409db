// Opens the partition explorer ("View The Partition") on one volume, modally over `parent`: the disk
// slot, the volume's first byte, its file-system name ("FAT32", "FAT16", "FAT", "NTFS"), the name
// shown for it and its length in bytes (0: not known). Callers are the lost-partition wizard's found
// list, which knows each row's length, and the disk maps.
#pragma once

class QString;
class QWidget;

int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName, unsigned long long u64ByteLength);
