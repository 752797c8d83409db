// The pending-letter table shared by the partition creators and the arrival handling.
#include "disk/PendingLetters.h"

// Zero-filled entries already count as free, because the searches test chLetter first and ignore
// the -1 slot and all-bits start of a cleared entry.
PendingLetterEntry g_PendingLetters[kPendingLetterCount] = {};
std::atomic<int32_t> g_nArrivalResult{0};
std::atomic<uint8_t> g_bWaitingForArrival{0};

namespace {
constexpr PendingLetterEntry kFreeEntry{-1, UINT64_MAX, 0};
}

std::mutex& PendingLettersLock() {
    static std::mutex lock;
    return lock;
}

void EmptyPendingLetters() {
    std::lock_guard lock(PendingLettersLock());
    for (PendingLetterEntry& entry : g_PendingLetters) entry = kFreeEntry;
}

int RecordPendingLetter(int slot, uint64_t startSector, char letter) {
    std::lock_guard lock(PendingLettersLock());
    // Lowered before the search, so a full table leaves no wait behind.
    g_bWaitingForArrival = 0;
    for (int i = 0; i < kPendingLetterCount; ++i) {
        if (g_PendingLetters[i].chLetter != 0) continue;
        g_PendingLetters[i] = {slot, startSector, static_cast<uint8_t>(letter)};
        // The old answer is cleared before the flag goes up, so whoever sees the flag at 1 cannot
        // take an earlier operation's result for this one.
        g_nArrivalResult = 0;
        g_bWaitingForArrival = 1;
        return i;
    }
    return -1;
}

void RemovePendingLetterLocked(int index) {
    if (index < 0 || index >= kPendingLetterCount) return;
    // Keeps the order of the remaining entries: removing 98 copies 99 into 98, then 99 becomes
    // free.
    for (int i = index; i + 1 < kPendingLetterCount; ++i) g_PendingLetters[i] = g_PendingLetters[i + 1];
    g_PendingLetters[kPendingLetterCount - 1] = kFreeEntry;
}

bool ForgetPendingLetter(int slot, uint64_t startSector) {
    std::lock_guard lock(PendingLettersLock());
    for (int i = 0; i < kPendingLetterCount; ++i) {
        const PendingLetterEntry& entry = g_PendingLetters[i];
        if (entry.chLetter == 0 || entry.nDiskSlot != slot || entry.u64StartSector != startSector) continue;
        // PendingLettersLock() is not recursive and is already held here, hence the variant that
        // takes no lock.
        RemovePendingLetterLocked(i);
        return true;
    }
    return false;
}
