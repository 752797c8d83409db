// Free drive letters: what the system reports now, corrected by what the queued operations free
// and take.
#include <cctype>
#include <cstdio>

#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

using namespace model;

namespace {

constexpr int kLetterCount = 24;  // C to Z
constexpr int kOpDeletePartition = 4;
constexpr int kOpDeleteAllPartitions = 14;
constexpr int kOpWipePartition = 16;
constexpr int kOpHidePartition = 18;

void MarkFree(char letters[kLetterCount], char letter) {
    int index = DriveLetterIndex(letter);
    if (index >= 0 && letters[index] == 0) letters[index] = static_cast<char>('C' + index);
}

void MarkTaken(char letters[kLetterCount], char letter) {
    int index = DriveLetterIndex(letter);
    if (index >= 0) letters[index] = 0;
}

}  // namespace

int DriveLetterIndex(char letter) {
    const int upper = UpperChar(letter);
    return upper >= 'C' && upper <= 'Z' ? upper - 'C' : -1;
}

void CMyPartition::ProbeFreeLetters(char letters[24]) {
    for (int index = 0; index < kLetterCount; ++index) {
        const char letter = static_cast<char>('C' + index);
        if (VolumeOpenError(letter, GENERIC_READ | GENERIC_WRITE) == ERROR_FILE_NOT_FOUND) letters[index] = letter;
    }
}

void CMyPartition::AddFreedLetters(char letters[24]) {
    if (!m_pPendingChain) return;
    for (LayoutSnapshot* snapshot = m_pPendingChain->next; snapshot; snapshot = snapshot->next) {
        const OperationRecord* record = snapshot->record;
        if (!record) continue;
        if (record->nKind == kOpDeletePartition || record->nKind == kOpWipePartition ||
            record->nKind == kOpHidePartition) {
            MarkFree(letters, record->szSourceName[0]);
        } else if (record->nKind == kOpDeleteAllPartitions) {
            for (PartitionNode* node = FirstNodeOf(snapshot->prev, record->nSourceDisk); node; node = node->next)
                if (HasLetterField(node->name)) MarkFree(letters, node->name[0]);
        }
    }
}

void CMyPartition::RemoveHeldLetters(char letters[24]) {
    // Every letter a queued layout gives a partition is taken, whatever its case: offering it would
    // hand one letter to two volumes.
    if (!m_pPendingChain) return;
    for (LayoutSnapshot* snapshot = m_pPendingChain->next; snapshot; snapshot = snapshot->next) {
        for (int slot = 0; slot < kDiskSlots; ++slot) {
            if (!IsDiskPresent(slot)) continue;
            for (PartitionNode* node = FirstNodeOf(snapshot, slot); node; node = node->next)
                if (HasLetterField(node->name)) MarkTaken(letters, node->name[0]);
        }
    }
}

void CMyPartition::RemoveSearchListLetters(char letters[24]) {
    for (PartitionNode* node = m_pSearchList; node; node = node->next) {
        char first = node->name[0];
        if (!first) continue;
        if (HasLetterField(node->name)) {
            MarkTaken(letters, first);
            continue;
        }
        // A name without a colon still blocks the letter it begins with, when that is upper case.
        for (int index = 0; index < kLetterCount; ++index)
            if (letters[index] == first) letters[index] = 0;
    }
}

int CMyPartition::GetFreeDriveLetters(char letters[24]) {
    letters[0] = 0;
    if (!m_pPendingChain) return 0;
    ProbeFreeLetters(letters);
    AddFreedLetters(letters);
    RemoveHeldLetters(letters);
    return 2;
}

char CMyPartition::GetFirstFreeDriveLetter() {
    char letters[kLetterCount] = {};
    ProbeFreeLetters(letters);
    // Freed letters first, then everything later layouts and the proposed layout take, so a letter
    // a queued operation frees and a later one takes again is not offered.
    AddFreedLetters(letters);
    RemoveHeldLetters(letters);
    RemoveSearchListLetters(letters);
    for (char letter : letters)
        if (letter) return letter;
    return 0;
}
