// The lost-partition search of the partition-recovery wizard: worker threads that look for NTFS,
// FAT32 and FAT16 boot sectors the partition table no longer lists, and the found-partition list
// they fill. Nothing here writes to a disk: the disk is opened read-only.
//
// The workers never touch a window. They publish rows into a FoundPartitionList and their state
// through atomic flags; the wizard polls both from its timer on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "disk/DiskModel.h"
#include "platform/win32/win32.h"

// One row of the found-partition list.
struct FoundPartitionRow {
    std::string label;       // node's display name, or "(*)" and the volume label
    std::string state;       // "Existing", "Deleted\Lost" or, on a disk whose table was not read, "Found"
    std::string fileSystem;  // "NTFS", "FAT32", "FAT16" or an existing node's file system
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t length = 0;  // sectors
    std::string capacity;
    bool checked = false;
};

// The rows, kept in ascending order of first sector, then of last sector, with no two rows on the
// same sectors: two rows start at one sector only where volumes made there one over another are
// both still read. Safe to fill from a worker while the GUI thread reads it.
class FoundPartitionList {
public:
    int GetItemCount() const;
    std::vector<FoundPartitionRow> Rows() const;
    // Raised on every change, so a poller redraws only when something changed.
    uint64_t Revision() const { return m_revision.load(); }
    void DeleteAllItems();
    bool SetCheck(int row, bool checked);
    // Inserts in order; false when a row of those first and last sectors exists already.
    bool InsertSorted(FoundPartitionRow row);
    // Ends the row of sectors `first` to `last` at `newLast` (its length and capacity with it);
    // false when there is no such row.
    bool EndRowAt(uint64_t first, uint64_t last, uint64_t newLast, int bytesPerSector);
    // Takes the row of sectors `first` to `last` off the list; false when there is none.
    bool RemoveRow(uint64_t first, uint64_t last);

private:
    // The row of those sectors, or the end; called with the mutex held.
    std::vector<FoundPartitionRow>::iterator Find(uint64_t first, uint64_t last);

    mutable std::mutex m_mutex;
    std::vector<FoundPartitionRow> m_rows;
    std::atomic<uint64_t> m_revision{0};
};

// Parameter block of the search threads (one instance in the disk model, overwritten by every start).
struct PartitionSearchParams {
    std::atomic<uint8_t>* finishedFlag;   // 1 when the thread ends, by any way
    int32_t disk;
    std::atomic<uint64_t>* doneSectors;   // progress, published every 51 blocks
    std::atomic<uint64_t>* currentLba;    // first sector of the last counted block
    uint64_t firstLba;
    uint64_t lastLba;                     // included
    std::atomic<uint8_t>* searchingFlag;  // 1 while the thread works, 0 at its normal end
    std::atomic<uint8_t>* activeFlag;     // 1 while the thread works, 0 at its normal end
    int32_t bytesPerSector;
    PartitionNode* diskListHead;          // the disk's list in the head snapshot
    FoundPartitionList* resultList;
    bool tableUnread;                     // the start-up scan did not read the disk's partition table
};

constexpr uint32_t kSearchBlockBytes = 409600;
constexpr int kSearchOpenAttempts = 21;
extern const char* const kStateExisting;  // "Existing"
extern const char* const kStateLost;      // "Deleted\Lost"
extern const char* const kStateFound;     // "Found"

// Whether the start-up scan left the partition table of `slot` unread, as it does for a disk that is
// not writable: a volume found there may be listed in that table, so it is only "Found", never lost.
bool PartitionTableUnread(int slot);
// Shown when the disk cannot be opened for reading after every attempt.
extern const char* const kSearchOpenFailedText;

// The last search thread started; null after a failed start or once joined.
extern HANDLE g_hSearchThread;

// The wait between two attempts to open the disk (1 second); tests replace it. Empty restores Sleep.
void SetSearchRetryWait(std::function<void(DWORD)> wait);

unsigned __stdcall LostPartitionSearchThread(void* params);
unsigned __stdcall LostPartitionSearchThread2(void* params);
unsigned __stdcall LostPartitionSearchThread3(void* params);
unsigned __stdcall ListExistingPartitionsThread(void* params);

// Adds a row unless one of those first and last sectors is there already; capacity is length × bytes
// per sector. 0.
int AddFoundPartitionRow(FoundPartitionList* list, const char* label, const char* fileSystem, uint64_t first,
                         uint64_t last, uint64_t length, const char* state, int bytesPerSector);
