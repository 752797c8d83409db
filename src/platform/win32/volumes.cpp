// The mount manager: drive letters for the FAT and NTFS partitions of the configured disks.
#include "platform/win32/layer_internal.h"

namespace win32::layer {

void ResetVolumes() {}
std::optional<VolumeEntry> LookupVolume(char) { return std::nullopt; }
std::optional<VolumeEntry> LookupVolumeByName(const std::string&) { return std::nullopt; }

}  // namespace win32::layer
