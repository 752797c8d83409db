// What the partition-edit, resize and move builders share when they edit the copied layout of a
// disk: the free kinds, the sector of a partition's table entry and the free regions they make.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"

namespace edits {

// The sector holding a partition's table entry: 0 for a primary, its EBR 63 sectors before a
// logical one, the start itself otherwise.
uint64_t TableSectorOf(int kind, uint64_t start);
// A free region a builder makes, not linked: "(*)" with the given kind, caption and file-system
// name, new, a fresh unique id, the slot's bytes per sector from the geometry table, and its byte
// sizes from `bytesPerSector` (the disk as found).
PartitionNode* NewFreeRegion(int slot, int kind, const char* caption, const char* fileSystem, uint64_t start,
                             uint64_t length, uint64_t bytesPerSector);
// A partition node turned into free space where it lies, by the disk's style: MBR or GPT free
// ("Unallocated"); on a dynamic or raw disk raw free ("Raw"), but MBR free for the disk's last node.
void FreeInPlace(PartitionNode* node, int style, bool last);
// A free node's new extent from its own start: `length` sectors, no free counts, all bytes free.
void SetFreeExtent(PartitionNode* node, uint64_t length, uint64_t bytesPerSector);
// Makes `node` the predecessor of whatever follows `absorbed`, which is freed; the follower sees
// `node`'s length as the free space before it.
void TakeOverSuccessor(PartitionNode* node, PartitionNode* absorbed);
// Takes a node out of its list and frees it.
void UnlinkAndFree(PartitionNode* node);
// A node's letter field ("X: " or "(*)") made "(*)", the label after it kept.
void ClearLetterField(char* name);
// A record or node text field (512 bytes) set from a text that may be null.
void SetText(char* field, const char* text);
inline const char* OrEmpty(const char* text) { return text ? text : ""; }
// The record's list sentence, cut to its field.
void FormatListText(OperationRecord* record, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace edits
