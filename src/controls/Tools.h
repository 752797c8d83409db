// The class of the running Windows version, as the menus choose their popup shadow by it.
#pragma once

// 0 failed, 1 Win32s, 2 the 95 family, 3 98, 4 Me, 5 NT (and every version after XP), 6 NT 4,
// 7 2000, 8 XP. Computed once; a failure is retried on the next call.
int GetWinVersion();
