// Device number and starting offset of a drive letter's volume.
#include "partition/exec/VolumePlace.h"

#include <cstring>

#include "disk/LetterVolumes.h"

// Finds which disk a drive letter's volume lies on and at which byte it starts, by asking the
// volume itself. QueryVolumePlace leaves the place untouched when it returns false;
// LetterHeldElsewhere builds on it and compares the answer with an expected disk and sector.
bool QueryVolumePlace(char letter, DWORD access, bool legacyFirst, VolumePlace* place) {
    HANDLE volume = OpenVolume(letter, access);
    if (volume == INVALID_HANDLE_VALUE) return false;
    STORAGE_DEVICE_NUMBER number{};
    PARTITION_INFORMATION legacy{};
    PARTITION_INFORMATION_EX extended;
    std::memset(&extended, 0, sizeof extended);
    DWORD returned = 0;
    const bool haveNumber = DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                            &returned, nullptr) != 0;
    const bool haveEx = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &extended, sizeof extended,
                                        &returned, nullptr) != 0;
    const bool haveLegacy = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &legacy, sizeof legacy,
                                            &returned, nullptr) != 0;
    CloseHandle(volume);
    // The device number is required, but one of the two partition forms is enough.
    if (!haveNumber || (!haveEx && !haveLegacy)) return false;
    place->deviceNumber = number.DeviceNumber;
    const bool useLegacy = haveLegacy && (legacyFirst || !haveEx);
    place->offset = useLegacy ? legacy.StartingOffset.QuadPart : extended.StartingOffset.QuadPart;
    return true;
}

// A letter that cannot be queried counts as not held. A sector size of 0 gives true before the
// division is reached. With 512-byte sectors, offset 1,048,576 matches startSector 2048.
bool LetterHeldElsewhere(char letter, int slot, uint64_t startSector, uint32_t bytesPerSector) {
    VolumePlace place;
    if (!QueryVolumePlace(letter, GENERIC_READ, false, &place)) return false;
    return place.deviceNumber != static_cast<DWORD>(slot) || bytesPerSector == 0 ||
           place.offset / static_cast<int64_t>(bytesPerSector) != static_cast<int64_t>(startSector);
}
