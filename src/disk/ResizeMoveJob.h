// The write-free resize-and-move job: the same engine steps, checks and messages as a resize, move
// or both of a FAT or NTFS partition, run by the engines' write-free twins, so nothing is written.
// Each worker writes state 2 and running 0 when it ends and returns what it writes to result:
// 0 the engine steps succeeded, -1 an engine reported a failure, 1 no engine step was started.
#pragma once

#include <atomic>
#include <cstdint>

#include "disk/MyPartition.h"

unsigned __stdcall ResizeMoveThread(void* params);

int DryResizePartition(int32_t slot, uint64_t start, uint64_t newLength, uint64_t currentLength, uint64_t diskSectors,
                       int32_t sectorsPerCluster, int32_t bytesPerSector, const char* fileSystem,
                       std::atomic<uint8_t>* running, std::atomic<int32_t>* state, std::atomic<int32_t>* result);
int DryMovePartition(int32_t slot, uint64_t start, uint64_t newStart, uint64_t newLength, uint64_t currentLength,
                     uint64_t diskSectors, int32_t sectorsPerCluster, int32_t bytesPerSector, const char* fileSystem,
                     std::atomic<uint8_t>* running, std::atomic<int32_t>* state, std::atomic<int32_t>* result);
int DryResizeMovePartition(int32_t slot, uint64_t start, uint64_t newStart, uint64_t newLength, uint64_t currentLength,
                           uint64_t diskSectors, int32_t sectorsPerCluster, int32_t bytesPerSector,
                           const char* fileSystem, std::atomic<uint8_t>* running, std::atomic<int32_t>* state,
                           std::atomic<int32_t>* result);

// The pause after each completing step of the job (500 ms); tests replace it (empty: Sleep).
void SetResizeMoveJobPause(void (*pause)(DWORD milliseconds));
