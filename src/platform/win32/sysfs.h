// Small Linux system files (sysfs): the layer reads them to find the block devices behind a disk,
// the recovery writers to find the device behind an output folder. No Windows counterpart.
#pragma once

#include <cstdint>
#include <string>

// The first line of the file, without its line break; empty when it cannot be read.
std::string SysfsLine(const std::string& path);
// A device number written "major:minor" (a sysfs dev file); false, *dev untouched, for other text.
bool ParseDeviceNumber(const std::string& text, uint64_t* dev);
