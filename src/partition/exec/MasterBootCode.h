// Two 440-byte master boot code images of our own: each copies itself to 0x0600, finds the active
// entry of the partition table, loads that partition's first sector and starts it; image 2 also
// asks the BIOS for a TCPA interface. Their first bytes, the three messages and the offset bytes at
// 437 to 439 sit where tools that tell boot code apart look for them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMasterBootCodeSize = 440;

extern const uint8_t kMasterBootCode1[kMasterBootCodeSize];
extern const uint8_t kMasterBootCode2[kMasterBootCodeSize];
