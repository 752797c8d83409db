// The partition manager's row selection: what CMyPartition::SelectListRow copies from a summary
// row and looks up for it, and the flags that offer the panel's tasks for it. The current disk and
// start sector with their two disk flags are in MapSelection.h, as the disk maps write them too; the
// name and file-system texts are the shared buffers g_pszSelName and g_pszSelFileSystem.
#pragma once

#include <cstdint>
#include <string>

// The selected row's name (g_pszSelName) as the list sentences quote it; empty before the shared
// buffers exist.
const char* SelectedRowName();

// The summary row under the pointer at the last press in the panel's list (-1: none).
extern int32_t g_nClickedRow;

// The selection before the last one (kept when a selection asks for it).
extern int32_t g_nPreviousDisk;
extern uint64_t g_u64PreviousStart;

// Copied from the selected row.
extern std::string g_strCurrentFileSystem;  // in upper case
extern uint64_t g_u64CurrentTableSector;
extern uint64_t g_u64CurrentLength;
extern std::string g_strCurrentTotalText;
extern int32_t g_nCurrentKind;
extern std::string g_strCurrentKindText;
extern std::string g_strCurrentStyleText;
extern int32_t g_nCurrentRow;
// The listed flag and "active" text of the clicked row.
extern uint8_t g_bCurrentListed;
extern uint8_t g_bCurrentActive;

// Looked up for the selection.
extern uint64_t g_u64CurrentDiskSectors;  // head snapshot
extern int32_t g_nCurrentDiskStyle;       // newest snapshot
extern int32_t g_nSelectedDiskRow;        // -1 once a row other than a disk row is selected
extern uint64_t g_u64CurrentEnd;
extern uint64_t g_u64NextRegionEnd;
extern uint64_t g_u64ExtentStart;
extern uint64_t g_u64ExtentEnd;
extern uint64_t g_u64ExtentLength;
extern uint64_t g_u64ExtentDiskSectors;
extern uint64_t g_u64CurrentMinSize;
extern uint64_t g_u64CurrentMaxSize;
extern int32_t g_nCurrentSectorsPerCluster;
extern int32_t g_nCurrentFsCode;  // 1 FAT32, 2 NTFS, 3 FAT or FAT16, 4 any other
extern uint64_t g_u64CurrentDiskSectors2;
extern int32_t g_nCurrentLayoutCount;  // entries of the disk's drive layout

// The panel's tasks offered for the selection (1 = offered).
extern uint8_t g_bCanMoveResize;        // "Move/Resize Partition"
extern uint8_t g_bCanCreatePartition;   // "Create Partition"
extern uint8_t g_bCanDeletePartition;   // "Delete Partition"
extern uint8_t g_bCanExplorePartition;  // "Explore Partition"
extern uint8_t g_bCanFormatPartition;   // "Format Partition"
extern uint8_t g_bCanChangeLetter;      // "Add/Change Letter"
extern uint8_t g_bCanSetActive;         // "Set Active Partition"
extern uint8_t g_bCanSetInactive;       // "Set Inactive Partition"
// Kept beside the task flags; nothing reads them.
extern uint8_t g_bPrimaryOrLogicalSelected;
extern uint8_t g_bLetteredVolumeSelected;
