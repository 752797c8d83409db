// State the panes of the recovery window share: the main recovery engine, the scan mode texts, the
// record of the last click in the folder tree that the file list's timer consumes, and the row
// markers of the file list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/TreeCtrl.h"
#include "recovery/RecoveryEngine.h"

// The engine whose result trees the window shows.
extern CRecoveryEngine g_RecoveryEngine;

// Values of g_strScanMode.
inline constexpr const char* kScanModeQuick = "quick recovery";
inline constexpr const char* kScanModeLost = "lost partition recovery";
inline constexpr const char* kScanModeDeepVolume = "deep volume recovery";
inline constexpr const char* kScanModeDeepDisk = "deep disk recovery";

// The range the disk-range dialog's Scan chose: disk number, first sector, the display name of the
// partition starting there (empty when none). The sector count is g_u64ScanTotal.
extern int g_nRangeDisk;
extern int64_t g_i64ScanStartLba;
extern std::string g_strRangePartitionName;

// What the last handled click in the folder tree did.
enum TreeClickKind : int {
    kTreeClickNone = 0,
    kTreeClickTicked = 1,
    kTreeClickUnticked = 2,
    kTreeClickItem = 3,  // the label, the icon or the expand button
};

// The item under the last left button-down in the folder tree (null over no item).
extern HTREEITEM g_hTreeClickItem;
// 1 after a handled click until the file list's timer consumes it.
extern BYTE g_bTreeClicked;
extern int g_nTreeClickKind;

// The State column of a file-list row: the row is the clicked tree item itself, a child of it, or
// a deep-scan find.
inline constexpr const char* kRowMarkerItself = "_a__";
inline constexpr const char* kRowMarkerChild = "_b__";
inline constexpr const char* kRowMarkerFind = "____";

// The job texts and the find count emptied before a scan or a recovery starts.
void ResetJobTexts();

// The scan kinds the panes tell apart by g_strScanMode and the engine's file-system name.
enum class ResultKind { kNone, kQuickFat32, kQuickFat16, kQuickNtfs, kLostFat, kLostNtfs, kDeep };
ResultKind CurrentResultKind();
