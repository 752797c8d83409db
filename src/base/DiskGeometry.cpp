/*
 * Defines the shared geometry table, whose entries are zero until filled.
 */
#include "base/DiskGeometry.h"

DiskGeometryEntry g_DiskGeometry[kDiskSlots];
