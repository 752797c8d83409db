// The boot-time operation file: the operations that cannot run while the system runs from their
// disk, handed to the boot-time helper as one fixed-size big-endian record per operation.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"

constexpr char kRebootOperationFile[] = "c:\\reboot_operation";
constexpr int kRebootRecordSize = 8192;
constexpr int kRebootTextsStart = 416;
constexpr int kRebootFirstMarker = 4092;  // the texts end here
constexpr int kRebootEntriesStart = 4096;
constexpr int kRebootEntrySize = 32;
constexpr int kRebootEntryCount = 120;
constexpr int kRebootStylesStart = 7936;
constexpr int kRebootSecondMarker = 8188;

// Writes the records of `first` and every later snapshot of its chain; 1 when the whole file was
// written, 0 after a message (file not created, texts too long for a record, a failed write;
// a file begun is removed, so the helper never runs part of the list).
int WriteRebootOperationFile(LayoutSnapshot* first);
// Writes one text item ("CHAR", big-endian length, the bytes) at `offset` of a record; 1, or 0
// without writing when the item would run into the marker at 4092.
int WriteRecordString(int32_t offset, uint8_t* record, const char* text);
// Fills one record of the file; 0 when its texts do not fit.
int BuildRebootRecord(const LayoutSnapshot& snapshot, uint8_t* record);
