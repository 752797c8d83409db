// Where a drive letter's volume lies: its disk number and starting offset, as the letter services
// and the arrival handling compare them with a partition.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct VolumePlace {
    DWORD deviceNumber = 0;
    int64_t offset = 0;  // bytes from the disk start
};

// Opens "\\.\X:" with the access given (shared read and write) and asks for the device number and
// the partition information; legacyFirst takes the legacy form's offset when it answers, else the
// EX form's (and the other way round). False when the volume does not open or does not answer.
bool QueryVolumePlace(char letter, DWORD access, bool legacyFirst, VolumePlace* place);

// True when the letter's volume exists and is not the partition at startSector of disk slot.
bool LetterHeldElsewhere(char letter, int slot, uint64_t startSector, uint32_t bytesPerSector);
