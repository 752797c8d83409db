// Names and opens the physical disks (\\.\PHYSICALDRIVE0 .. 63) the way every layer addresses them.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// "\\.\PHYSICALDRIVE<number>".
std::string PhysicalDrivePath(int number);

// Opens a physical disk for reading and writing, shared with every other opener, as the disk model
// and the scans open disks. INVALID_HANDLE_VALUE (with the layer's last error) when it cannot.
HANDLE OpenPhysicalDrive(int number);
