// One process-wide status window of six parts: created once, then each text set re-measures the
// widths of parts 0 to 3 from their texts (parts 1 to 3 leave room for an icon) and lets part 4 run
// to the owner's client width.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "platform/qt/StatusBar.h"

inline constexpr int kStatusBarParts = 6;
inline constexpr UINT kStatusBarId = 501;
inline constexpr DWORD kStatusBarStyle = 0x50800000u;  // WS_CHILD | WS_VISIBLE | WS_BORDER

// Guarded pointers: a status window or owner that is destroyed reads back as null.
extern QPointer<CStatusBarCtrl> g_hStatusBar;
extern int g_nStatusBarHeight;
// Measures the texts and gives part 4 its right edge; while null, the status window itself does.
extern QPointer<QWidget> g_hStatusOwner;
extern QIcon g_hStatusIcon1;
extern QIcon g_hStatusIcon2;
extern QIcon g_hStatusIcon3;

// 1 when the status window was made, 0 otherwise.
int StatusBar_Create(QWidget* parent);
// `part` may carry drawing-type bits (0x100 and up) as `type` does. Returns `part`; for part 3 the
// result of giving it its icon. 0 while there is no status window.
int StatusBar_SetText(const char* text, UINT part, UINT type);
