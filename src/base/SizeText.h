// The unit of a byte count in size texts ("1.50 GB"): the disk model's and the engines' texts share
// one table.
#pragma once

#include <string>

// The unit with its leading blank (" bite", " KB" ... " EB") and the divisor that goes with it;
// 2^40 bytes still read in GB.
const char* SizeUnitText(double bytes, double* divisor);
// "%.2f" of the size in its unit, with the unit ("1.50 KB", "0.00 bite").
std::string FormatSizeText(double bytes);
