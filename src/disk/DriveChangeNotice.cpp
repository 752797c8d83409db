// Shell notifications and broadcasts of drive changes, kept in a log (no shell or other windows
// exist in this build).
#include "disk/DriveChangeNotice.h"

#include <cstring>
#include <mutex>

namespace {
// Guards g_notices for writers and readers alike. Log hands out a copy made under the lock, so
// callers can walk it while new notices arrive.
std::mutex g_noticeMutex;
std::vector<drivenotice::Notice> g_notices;
}  // namespace

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID) {
    drivenotice::Notice notice{true, eventId, "", 0, 0};
    // item1 is read as text only when the flags say it is a path; any other item leaves the path
    // empty.
    if ((flags & SHCNF_PATH) && item1) notice.path = static_cast<const char*>(item1);
    std::lock_guard lock(g_noticeMutex);
    g_notices.push_back(notice);
}

LRESULT SendMessageTimeoutA(HWND, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout, DWORD_PTR* result) {
    if (result) *result = 0;
    if (message != WM_DEVICECHANGE) return 1;
    drivenotice::Notice notice{false, static_cast<LONG>(wParam), "", 0, timeout};
    if (lParam) {
        DEV_BROADCAST_VOLUME record;
        // Copying the record out of the address held in lParam needs no alignment there and leaves
        // no pointer to the sender's memory in the log.
        std::memcpy(&record, reinterpret_cast<const void*>(lParam), sizeof record);
        notice.unitMask = record.dbcv_unitmask;
    }
    std::lock_guard lock(g_noticeMutex);
    g_notices.push_back(notice);
    return 1;
}

namespace drivenotice {
std::vector<Notice> Log() {
    std::lock_guard lock(g_noticeMutex);
    return g_notices;
}
void Clear() {
    std::lock_guard lock(g_noticeMutex);
    g_notices.clear();
}
}  // namespace drivenotice
