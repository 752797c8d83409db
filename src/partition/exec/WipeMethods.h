// The thirteen wipe methods: each overwrites a byte range of an open disk block by block (409,600
// bytes), writing every pass of the method over a block before the next block. Results are 1
// when every block was written, 0 on a stop request, a bad handle, no memory or a failed write.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/win32/win32.h"

// The method code of an operation record; a code outside 0 to 12 runs method 0.
enum WipeMethodCode : int32_t {
    kWipeSimpleZero = 0,
    kWipeHmgBaseLine = 1,
    kWipeHmgEnhanced = 2,
    kWipeSchneier = 3,
    kWipeRcmp = 4,
    kWipeVsitr = 5,
    kWipeGutmann = 6,
    kWipeGutmannLite = 7,
    kWipeGost = 8,
    kWipeAirForce = 9,
    kWipeArmy = 10,
    kWipeDod = 11,
    kWipeDodEce = 12,
};

using WipeCounter = std::atomic<uint64_t>;

// The slot is only tested for being negative ("Wipe disk error!" report, nothing written).
int WipeSectors(HANDLE disk, int slot, uint64_t start, int32_t method, uint64_t length, WipeCounter* stepDone,
                WipeCounter* overallDone);

int WipeSimpleZero(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectorsZero(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectors3Pass(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectors7PassC(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectors7PassB(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectors7PassA(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeSectors35Pass(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeGutmannLite(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeGostP5073995(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeAirForce5020(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeArmyAR38019(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeDod522022M(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);
int WipeDod522022ECE(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone);

// One block (1 to 409,600 bytes) at an absolute offset; a block the disk does not take whole is
// written again sector by sector. The bytes written.
uint64_t WipeWriteChunk(HANDLE disk, uint64_t offset, const uint8_t* buffer, uint64_t length);
// The block 512 bytes at a time; 0 as soon as one sector is not written.
uint64_t WipeWriteSectors(HANDLE disk, uint64_t offset, const uint8_t* buffer, uint64_t length);
// 409,600 bytes from a generator seeded with the wipe clock's seconds: fills made within the same
// second are the same. 1.
int WipeFillRandom(uint8_t* buffer);
int WipeCopyBuffer(uint8_t* destination, const uint8_t* source);

// The clock that seeds the random passes, in whole seconds (an empty function restores the
// system's time). Tests run the random passes on a clock of their own.
void SetWipeClock(std::function<uint64_t()> secondsNow);
