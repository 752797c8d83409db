// Process-wide state of the pending-operation list beside the disk model's chains.
#pragma once

#include <cstdint>

// An operation converting a dynamic disk to basic is queued.
extern uint8_t g_bDynamicConversionQueued;

// Empties the 64 lists of GPT entries of dynamic disks. 1, or 0 when it stopped on the stop flag.
int FreeDynamicGptEntryLists();

// Fills the lists of GPT entries of every dynamic GPT disk from its drive layout (entries starting
// at offset 0 skipped). 1, or 0 after a message ("Run out of the memory.", a bad sector size or a
// disk that does not open); entries appended before a failure stay.
int CollectDynamicGptEntries();
