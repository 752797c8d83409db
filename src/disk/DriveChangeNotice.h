// The two shell and window calls through which drive-letter changes are announced, with the
// records they carry. This build has no shell and no other top-level windows: the calls are
// kept in a log that the GUI's device watcher and tests can read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNF_PATHA 0x0001u
#define SHCNF_PATH SHCNF_PATHA
#define WM_DEVICECHANGE 0x0219u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_VOLUME 0x00000002u
#define SMTO_NORMAL 0x0000u
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);

namespace drivenotice {

struct Notice {
    bool shell;          // SHChangeNotify, else a broadcast message
    LONG eventId;        // shell event, or the message's wParam
    std::string path;    // the shell item ("X:\")
    uint32_t unitMask;   // the broadcast record's unit mask
    UINT timeout;
};
// Every notice given since the last Clear, oldest first.
std::vector<Notice> Log();
void Clear();

}  // namespace drivenotice
