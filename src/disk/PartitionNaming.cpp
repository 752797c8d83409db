/*
 * Works out the file system and name to show for a partition, starting from the model's own
 * strings and replacing them only when a boot sector copy was chosen. Cheap checks on kind, range
 * and sector size come first, so the disk is opened only for a partition that passes them. Each
 * failure on the way returns what has been settled so far.
 */
#include "disk/PartitionNaming.h"

#include <cstring>

#include "base/DiskPath.h"
#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "ondisk/VolumeBoot.h"

bool NamedByBootSector(const char* fileSystem) {
    return std::strcmp(fileSystem, "Unformatted") == 0 || std::strcmp(fileSystem, "NTFS") == 0 ||
           std::strncmp(fileSystem, "FAT", 3) == 0;
}

PartitionNamer::PartitionNamer(int slot, uint32_t bytesPerSector) : slot_(slot), bytesPerSector_(bytesPerSector) {}

// Setting opened_ here keeps Disk() from opening the drive itself, even when the handle passed in
// is invalid.
PartitionNamer::PartitionNamer(int slot, uint32_t bytesPerSector, HANDLE disk, ReadRoom* room)
    : slot_(slot), bytesPerSector_(bytesPerSector), disk_(disk), opened_(true), room_(room ? room : &ownRoom_) {}

PartitionNamer::~PartitionNamer() {
    if (owned_) CloseHandle(disk_);
}

HANDLE PartitionNamer::Disk() {
    if (opened_) return disk_;
    // Set before the attempt, so a failed open is not repeated for every later partition; disk_
    // then stays INVALID_HANDLE_VALUE.
    opened_ = true;
    HANDLE disk = CreateFileA(PhysicalDrivePath(slot_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == nullptr || disk == INVALID_HANDLE_VALUE) return disk_;
    disk_ = disk;
    owned_ = true;
    return disk_;
}

ShownPartition PartitionNamer::Name(int kind, uint64_t first, uint64_t last, const char* fileSystem,
                                    const char* name) {
    ShownPartition shown{fileSystem, name};
    const uint32_t bytesPerSector = bytesPerSector_;
    if (!model::IsTablePartitionKind(kind) || !NamedByBootSector(fileSystem) || last < first ||
        bytesPerSector < 512 || bytesPerSector % 512 != 0 || !model::IsValidSlot(slot_))
        return shown;
    const uint64_t sectors = last - first + 1;
    // Both byte products below must fit 64 bits: with 512-byte sectors, a start of 2^55 or more is
    // turned away.
    if (first > UINT64_MAX / bytesPerSector || sectors > UINT64_MAX / bytesPerSector) return shown;
    HANDLE disk = Disk();
    if (disk == INVALID_HANDLE_VALUE) return shown;
    ReadRoom* room = room_;
    const DiskBytesReader read = [disk, bytesPerSector, room](uint64_t at, uint8_t* out, size_t count) {
        return scan::ReadBytesAt(disk, bytesPerSector, at, out, count, &room->bounce);
    };
    const volumeboot::Choice choice =
        volumeboot::ChooseBootSector(read, first * bytesPerSector, sectors * bytesPerSector, bytesPerSector,
                                     volumeboot::Kind::kNone, volumeboot::CopyLook::kCopyPlaces, room);
    const char* copied = choice.fromCopy ? volumeboot::NameOf(choice.kind) : nullptr;
    if (!copied) return shown;
    shown.fileSystem = copied;
    // A drive letter names the volume as the system mounted it.
    if (std::strncmp(name, "(*)", 3) != 0) return shown;
    char label[256] = {};
    // choice.at is a byte offset, so 1,048,576 becomes sector 2,048 at 512 bytes per sector.
    ReadPartitionVolumeLabelAt(slot_, first, choice.at / bytesPerSector, copied, static_cast<int>(bytesPerSector),
                               label);
    // FAT keeps its label blank-padded to 11 characters.
    for (size_t end = std::strlen(label); end > 3 && label[end - 1] == ' '; --end) label[end - 1] = 0;
    // The "(*)" mark alone takes three characters: a label of only blanks is trimmed to it, and
    // the model's name stays.
    if (std::strlen(label) > 3) shown.name = label;
    return shown;
}
