// The process-wide geometry table, indexed by disk number: the disk scan fills it, and every layer
// that reads a disk checks its positions against it.
#pragma once

#include <cstdint>

constexpr int kDiskSlots = 64;  // \\.\PHYSICALDRIVE0 .. 63

struct DiskGeometryEntry {
    uint64_t cylinders;
    uint32_t tracksPerCylinder;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;  // a disk is used only when this is a non-zero multiple of 512
    uint64_t totalSectors;
};

extern DiskGeometryEntry g_DiskGeometry[kDiskSlots];
