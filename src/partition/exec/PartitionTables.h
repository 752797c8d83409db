// The partition-table writers of MBR and GPT disks and the drive-layout lookups they and the other
// executors use. Everything goes through the Windows drive-layout calls on a physical disk opened
// for reading and writing; results are 1 (success, yes) and 0 (failure, no) unless said otherwise.
// Failures add their lines to the error report; the title is the calling executor's.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// The MBR type byte for a file-system name (upper-cased, compared whole): NTFS 0x07, FAT32 0x0B,
// FAT16 and FAT 0x06, anything else 0x07.
uint8_t MbrTypeForFileSystem(const char* fileSystem);

// A primary entry (primary == 1) or a logical partition with its EBR 63 sectors in front, in the
// container (created when there is none, grown when the new partition ends past it). The wanted
// letter ("E:") is recorded for the arrival handling before the table is written. A partition
// already starting at startSector with that exact extent gives 1 without a write.
int CreateMbrPartition(HANDLE disk, int slot, const char* letterText, uint8_t primary, uint8_t bootIndicator,
                       const char* fileSystem, uint64_t startSector, uint64_t lengthSectors, uint32_t bytesPerSector,
                       uint64_t diskTotalSectors);
// Removes the primary or logical partition starting at startSector, keeping the EBR chain linked
// and the container's end; takes its drive letter away first.
int DeleteMbrPartition(HANDLE disk, int slot, uint64_t startSector, uint32_t bytesPerSector, const char* letterText,
                       uint64_t diskTotalSectors);

// A GPT entry of the basic-data type (or Microsoft reserved when reservedType is 1) appended to the
// layout, with a new partition GUID and the type's name.
int CreateGptPartition(HANDLE disk, int slot, const char* letterText, uint64_t startSector, uint64_t lengthSectors,
                       uint32_t bytesPerSector, uint8_t reservedType, uint64_t diskTotalSectors);
int DeleteGptPartition(HANDLE disk, int slot, uint64_t startSector, uint32_t bytesPerSector, const char* letterText,
                       uint64_t diskTotalSectors);

// 1 when an entry starts at startSector, or when no layout can be read.
int FindLayoutPartitionNumber(HANDLE disk, int slot, uint64_t startSector, uint32_t bytesPerSector);
// 1 when [firstSector, lastSector] shares a sector with an entry (allEntries 0: extended
// containers and EBR links left out), or on any error; a range identical to an entry is not an
// overlap (the creators take it as "already there").
int FindLayoutPartitionNumberEx(HANDLE disk, int slot, uint64_t firstSector, uint64_t lastSector, int allEntries,
                                uint32_t bytesPerSector);
int ProbeDriveLayoutEx(HANDLE disk);
int IsMbrPartitionActive(int diskNumber, uint64_t startSector);
int SetPartitionTypeIoctl(HANDLE partition, uint64_t typeValue);
int HasFreeMbrSlot(HANDLE disk);
// Free entries of sector 0 (0 to 4); an unreadable sector counts none free, so no entry is taken
// for free on its account.
int CountEmptyMbrSlotsOnHandle(HANDLE disk);
// 1 when disk diskNumber can take another partition: an MBR disk (style 0) with a free entry or a
// container, a GPT disk (style 1) with fewer than 128 entries.
int ProbeDiskLayout(int diskNumber, int diskStyle);

// Whether the partition starting at oldStart, once its entry is taken out, could be entered again
// at newStart with newLength (as a primary when primary is 1, else as a logical partition with its
// EBR 63 sectors in front): the creator's own placement tried on the table in memory, and no other
// entry (or other logical partition's EBR) in the way. Nothing is written. 0 with the reason in the
// error description. An oldStart of 0 takes nothing out: whether a new partition could be entered.
int CanRecreateMbrPartition(HANDLE disk, uint64_t oldStart, uint8_t primary, uint64_t newStart, uint64_t newLength,
                            uint32_t bytesPerSector, uint64_t diskTotalSectors);
// The same for a GPT disk: the new extent inside the usable sectors and clear of every other entry.
int CanRecreateGptPartition(HANDLE disk, uint64_t oldStart, uint64_t newStart, uint64_t newLength,
                            uint32_t bytesPerSector);
