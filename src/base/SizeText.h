// The unit of a byte count in size texts ("1.50 GB"): the disk model's and the engines' texts share
// one table.
#pragma once

// The unit with its leading blank (" bite", " KB" ... " EB") and the divisor that goes with it;
// 2^40 bytes still read in GB.
const char* SizeUnitText(double bytes, double* divisor);
