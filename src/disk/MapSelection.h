// The user's current choice in the disk maps and the panel's list, and the partitions of the last
// failed partition operation: the disk maps and CMyPartition::SelectListRow write the choice, the
// dialogs and the pending-operation list read it;
// the operation workers write the failed keys, the partition blocks show a warning by them.
#pragma once

#include <cstdint>

// Disk of the current choice and the first sector of its chosen partition (0: the whole disk).
extern int32_t g_nCurrentDisk;
extern uint64_t g_u64CurrentStart;

// Two flags of the partition-manager list's selection: the chosen disk is accessible, the chosen
// partition is a new one. Both 1 let a double click on a partition block open the explorer.
extern uint8_t g_bCurrentDiskAccessible;
extern uint8_t g_bCurrentNewPartition;

// Raised wherever the current disk or partition changes (the list-row selection, the disk maps'
// clicks); the partition-manager view refills its side bar on its next tick and clears it. The
// frame clears it when it is created.
extern uint8_t g_bPanelSelectionChanged;
// Whether the partition-manager view may offer operations on the system's or the program's disk or
// drive; 0 unless set on purpose (the frame clears it when it builds its client area).
extern uint8_t g_bSystemDiskOpsAllowed;

// Disk and first sector of the first and second partition of the operation that failed last; -1
// when none failed.
extern int32_t g_nFailedDisk;
extern int64_t g_i64FailedStart;
extern int32_t g_nFailedDisk2;
extern int64_t g_i64FailedStart2;

// The undo and redo state of the pending-operation list (CMyPartition::UpdateUndoRedoState).
extern uint8_t g_bCanUndo;
extern uint8_t g_bCanRedo;
