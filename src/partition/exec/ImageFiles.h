// Partition and disk images written as pieces of at most 409,600,000 bytes on a mounted volume,
// each piece named after the image path with the start date and its number; a disk image ends
// with the footer of a fixed-disk VHD, so the pieces joined in order form one VHD file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "util/BitMath.h"
#include "platform/win32/win32.h"

constexpr uint64_t kImagePieceBytes = 409600000;  // 1,000 chunks
constexpr size_t kVhdFooterSize = 512;

// Piece k (from 1) of imagePath: "D:\backup\disk.vhd" begun on 7 April 2013 gives
// "D:\backup\disk(2013-04-07-00001).vhd". Either slash separates folders.
std::string ImagePieceName(const std::string& imagePath, const SYSTEMTIME& date, uint32_t piece);

// Pieces of an image of totalBytes and the size of piece index (from 0).
inline uint64_t ImagePieceCount(uint64_t totalBytes) { return DivRoundUp(totalBytes, kImagePieceBytes); }
inline uint64_t ImagePieceLength(uint64_t totalBytes, uint64_t index) {
    const uint64_t left = totalBytes - index * kImagePieceBytes;
    return left < kImagePieceBytes ? left : kImagePieceBytes;
}

// The VHD rule for the geometry of a disk of `sectors` sectors (capped at 65,535 x 16 x 255).
struct VhdGeometry {
    uint16_t cylinders;
    uint8_t heads;
    uint8_t sectorsPerTrack;
};
VhdGeometry VhdChsGeometry(uint64_t sectors);
// The ones' complement of the sum of every footer byte outside the checksum field (64 to 67).
uint32_t VhdChecksum(const uint8_t* footer);
// A complete fixed-disk footer for an image of totalBytes holding `sectors` disk sectors.
void BuildVhdFooter(uint8_t* footer, uint64_t totalBytes, uint64_t sectors, const GUID& uniqueId);

// Kind 9: the partition's sectors, its boot sector's copy with a new volume serial. 1 / 0.
int CopyPartitionToImageFiles(HANDLE disk, const char* imagePath, int slot, int32_t* status, uint64_t startSector,
                              uint64_t sectorCount, std::atomic<uint64_t>* stepDone,
                              std::atomic<uint64_t>* overallDone, int bytesPerSector);
// Kind 8: the whole disk, its sector 0's copy with a new disk signature, then the VHD footer. 1 / 0.
int CopyDiskToVhdFiles(HANDLE disk, const char* imagePath, int slot, int32_t* status, uint64_t sectorCount,
                       std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int bytesPerSector);
