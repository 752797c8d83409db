// The executors that rewrite one partition's entry around file-system work: resize, move, delete and
// the primary/logical conversions, the create, format and label executors with the two small label
// and check operations, the resize worker that goes through a volume, and the work estimate and
// current-operation texts of the apply worker.
//
// Every executor checks what it can before it touches the disk and keeps a copy of the table it
// found: whatever fails after the entry was taken out, that table is written back, so the disk never
// stays without the partition's entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "disk/DiskModel.h"
#include "partition/exec/ApplyParams.h"
#include "platform/win32/win32.h"

// ---- Resize, move, delete, primary/logical -----------------------------------------------------------
int ExecuteDeletePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
// -1 for a negative disk slot.
int ExecuteResizePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
int ExecuteResizeMovePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
int ExecuteMovePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
// The disk-level dispatcher's two: the locked-disk entries instead of the whole block; stepDone unused.
int ExecuteConvertToLogical(LockedDiskEntry* lockedDisks, LayoutSnapshot* snapshot, std::atomic<uint64_t>* stepDone);
int ExecuteConvertToPrimary(LockedDiskEntry* lockedDisks, LayoutSnapshot* snapshot, std::atomic<uint64_t>* stepDone);


// ---- Create, format, label ----------------------------------------------------------------------------
// Read by the job-progress dialog: a check of the file system is running; the note and the operation
// text were shown.
extern std::atomic<uint8_t> g_bCheckingFileSystem;
extern std::atomic<uint8_t> g_bProgressNoteShown;
extern std::atomic<uint8_t> g_bOperationTextShown;

int ExecuteCreatePartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
int ExecuteFormatPartition(ApplyThreadParams* params, LayoutSnapshot* snapshot);
int ExecuteChangeLabel(ApplyThreadParams* params, LayoutSnapshot* snapshot);
// SetVolumeLabelA on "X:\" for the name's first character; its result.
BOOL SetVolumeLabel(const char* partitionName, const char* label);
// Runs "chkdsk X: /f" while the volume is held open; does nothing when it does not open. 1.
int RunChkdskFix(char letter);
// Lets the layer's SetVolumeLabelA write labels of image volumes through the NTFS and FAT label
// writers. Called by SetVolumeLabel; idempotent.
void InstallVolumeLabelWriter();

// ---- Resize through the volume -------------------------------------------------------------------------
int ResizeVolumeWorker(ApplyThreadParams* params, LayoutSnapshot* snapshot);
// The entry starting at startSector gets the new length in place. 1 changed, 0 otherwise.
int ResizeMbrPartitionEntry(HANDLE disk, int slot, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector,
                            uint64_t diskSectors);
int ResizeGptPartitionEntry(HANDLE disk, int slot, uint64_t startSector, uint64_t newLength, uint32_t bytesPerSector,
                            uint64_t diskSectors);
// Retries of the volume lock, 200 ms apart (ExecutorPause).
constexpr int kVolumeLockRetries = 100;

// ---- Work estimate and current operation ----------------------------------------------------------------
extern std::atomic<int32_t> g_nCurOpKind;
extern std::atomic<int32_t> g_nCurOpSourceDisk;
extern std::atomic<int32_t> g_nCurOpDestDisk;
extern std::atomic<int32_t> g_nCurOpWipeMethod;
extern std::atomic<int32_t> g_nCurOpPartitionNumber;
extern SharedText g_pszCurOpNewLetter;
extern SharedText g_pszCurOpDriveLetter;
extern SharedText g_pszCurOpFileSystem;
extern SharedText g_pszCurOpNewLabel;
extern SharedText g_pszCurOpLabel;
extern SharedText g_pszCurOpSize;
extern SharedText g_pszCurOpNewSize;
extern SharedText g_pszCurOpImagePath;

// Sets every operation's weight and overall mark and g_u64OverallTotal. 1, or 0 on a stop request.
int EstimateApplyWork(ApplyThreadParams* params);
// Used sectors of the partition of `slot` at `start` in the head snapshot; 0 when none matches.
int32_t GetNodeUsedSectors(ApplyThreadParams* params, int slot, uint64_t start);
// Copies the snapshot's record into the current-operation texts. 1.
int PublishCurrentOperation(LayoutSnapshot* snapshot);
