// An NTFS volume of a disk image resized by this program's own resize, as a user's resize here
// leaves it: the new size in both boot sectors, the copy in the new partition's last sector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// Resizes the NTFS volume at `start` (in sectors of `sectorBytes`) of a disk image to a partition of
// `partitionSectors` with the NTFS engine (ntfs_resize), the partition it had being the sectors its
// boot sector counts and the copy's; the image grows first when the new partition ends past it. The
// image is opened as disk 0 for the call: call it before the test opens its disks. Returns the
// engine's report, empty when the resize was done.
std::string ResizeNtfsHere(const std::string& image, uint64_t start, uint64_t partitionSectors,
                           uint32_t sectorBytes = 512);

// The same as a damage of the damaged-disk tables (a function of the image's path); a resize that
// fails fails the test.
std::function<void(const std::string&)> ResizedHere(uint64_t start, uint64_t partitionSectors,
                                                    uint32_t sectorBytes = 512);

}  // namespace testsupport
