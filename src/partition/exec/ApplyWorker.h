// The apply worker: the pending operations performed on the disks in chain order on a thread of
// their own, one executor per operation kind, the disk-level kinds through one dispatcher, and
// the hand-over of the operations on the running system's disk or drive to the boot-time file.
// It publishes what it does through the variables below for the operation-progress dialog.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/SharedText.h"
#include "disk/DiskModel.h"
#include "partition/exec/ApplyParams.h"

// ---- Published by the worker ------------------------------------------------------------------
// 1 when the list, or its rest, was written to the boot-time operation file (0 at every start).
extern std::atomic<uint8_t> g_bRebootRequired;
// The operation that caused the hand-over and its target ("X: " or "Hard disk N").
extern SharedText g_strRebootOperation;
extern SharedText g_strRebootTarget;
// The failed operation's source and, for copies, destination: disk slot and start sector; -1 and
// all ones when none. The disk maps mark these partitions.
extern std::atomic<int32_t> g_nErrorDisk;
extern std::atomic<uint64_t> g_u64ErrorStart;
extern std::atomic<int32_t> g_nErrorDestDisk;
extern std::atomic<uint64_t> g_u64ErrorDestStart;
// 1-based number of the operation being performed, and the count the dialog shows it against.
extern std::atomic<int32_t> g_nCurrentOperation;
extern std::atomic<int32_t> g_nOperationCount;
// 1 while the work of the list is estimated.
extern std::atomic<uint8_t> g_bProgressPreparing;
// A one-time note of an engine for the dialog.
extern std::atomic<uint8_t> g_bEngineNotePending;
extern SharedText g_pszEngineNote;
// Read by the operation-progress dialog for a front end that would raise them; nothing here does:
// the list is done (the dialog closes and keeps its shut-down box), the system is shutting down,
// and an image is being copied onto a disk (the dialog shows that copy's rows).
extern std::atomic<uint8_t> g_bApplyFinished;
extern std::atomic<uint8_t> g_bShuttingDown;
extern std::atomic<uint8_t> g_bImageToDiskMode;
// The dialog's "Shut down the computer after completing all operations." box, kept when the list is
// done.
extern std::atomic<uint8_t> g_bShutdownAfterApply;
// The answer of the last wait for a created volume's arrival.
extern std::atomic<int32_t> g_nArrivalWaitResult;

// The thread procedure: 1 when every operation was performed, else 0 (a failure: *result 2 and
// the error report filled; a hand-over to boot time: *result 0 and g_bRebootRequired 1; a stop
// request: *result unchanged, no report). *running is 0 afterwards in every case.
unsigned __stdcall ApplyOperationsThread(void* parameter);

// Kinds 11 to 23, 25 and 26: 1 performed, -1 handed over to boot time (the file written), 0 failed
// (error report filled).
int ExecuteDiskLevelOperation(LayoutSnapshot* snapshot, std::atomic<uint64_t>* stepDone,
                              std::atomic<uint64_t>* overallDone, LockedDiskEntry* lockedDisks);

// Kind 3: no builder queues a merge; it succeeds without touching the disks.
int ExecuteMergePartitions(ApplyThreadParams* params, LayoutSnapshot* snapshot);
int ReturnTrue();
int ReturnTrue2();

// The boot-time tests of an operation: its source name's drive letter is the system's or the
// program's; the disk slot is the system's or the program's.
bool IsSystemLetter(const OperationRecord& record);
bool IsSystemDisk(int slot);

// Writes the boot-time file from `snapshot` on and publishes the hand-over's operation and target.
// 1 written; 0 when the file could not be written (the writer showed why; error report filled).
int HandOverToBootTime(LayoutSnapshot* snapshot, const char* operation, const std::string& target);
// "Hard disk " and the slot, the target of a hand-over found by the disk test.
std::string HardDiskTarget(int slot);
// The source name's letter field, the target of a hand-over found by the letter test.
std::string LetterFieldTarget(const OperationRecord& record);
