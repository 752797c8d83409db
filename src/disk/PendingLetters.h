// The drive letters that partition operations want for the volumes they create: a creator records
// (disk slot, start sector, letter) before it writes the table, and the main window's arrival
// handling gives the arriving volume that letter and answers through g_nArrivalResult.
//
// Both sides run on different threads (the apply worker and the user-interface thread), so every
// access to the table takes PendingLettersLock(); the two flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct PendingLetterEntry {
    int32_t nDiskSlot;        // -1 in a free entry
    uint64_t u64StartSector;  // the start the creator wrote into the table
    uint8_t chLetter;         // wanted letter as typed; 0 marks a free entry
};

constexpr int kPendingLetterCount = 100;

extern PendingLetterEntry g_PendingLetters[kPendingLetterCount];
// 0 while no answer has come; 1 the arrived volume has its letter; -1 nothing matched or the move failed.
extern std::atomic<int32_t> g_nArrivalResult;
// 1 when a creator recorded an entry and its executor is to wait for the arrival.
extern std::atomic<uint8_t> g_bWaitingForArrival;

std::mutex& PendingLettersLock();

// Every entry free (-1, all bits set, 0). Takes the lock.
void EmptyPendingLetters();
// Records into the first free entry: clears g_bWaitingForArrival first, and when an entry was
// free sets g_nArrivalResult to 0 and g_bWaitingForArrival to 1. The entry's index, or -1 when all
// are in use. Takes the lock.
int RecordPendingLetter(int slot, uint64_t startSector, char letter);
// Removes entry i: later entries move down one place and the last becomes free. The caller holds
// the lock.
void RemovePendingLetterLocked(int index);
// Removes the first entry of (slot, start); false when there is none. Takes the lock.
bool ForgetPendingLetter(int slot, uint64_t startSector);
