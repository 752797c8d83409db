// Numbers of the MFT records that hold NTFS's own files: fixed on every volume.
#pragma once

#include <cstdint>

namespace ntfs {

constexpr uint64_t kMftMirrRecord = 1;     // $MFTMirr
constexpr uint64_t kLogFileRecord = 2;     // $LogFile
constexpr uint64_t kVolumeRecord = 3;      // $Volume
constexpr uint64_t kRootFolderRecord = 5;  // the root folder, "."
constexpr uint64_t kBitmapRecord = 6;      // $Bitmap
constexpr uint64_t kBadClusRecord = 8;     // $BadClus

}  // namespace ntfs
