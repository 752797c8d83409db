/*
 * Defines the shared selection, failure and undo globals; failed keys start at -1 because 0 is a
 * valid disk.
 */
#include "disk/MapSelection.h"

int32_t g_nCurrentDisk = 0;
uint64_t g_u64CurrentStart = 0;
uint8_t g_bCurrentDiskAccessible = 0;
uint8_t g_bCurrentNewPartition = 0;
uint8_t g_bPanelSelectionChanged = 0;
uint8_t g_bSystemDiskOpsAllowed = 0;
int32_t g_nFailedDisk = -1;
int64_t g_i64FailedStart = -1;
int32_t g_nFailedDisk2 = -1;
int64_t g_i64FailedStart2 = -1;
uint8_t g_bCanUndo = 0;
uint8_t g_bCanRedo = 0;
