// DeviceIoControl: the disk control codes.
#include "platform/win32/layer_internal.h"

namespace win32::layer {

// The mount manager supplies the real hook; until it is linked, a layout change needs no follow-up.
__attribute__((weak)) void OnLayoutChanged(int) {}

void ReleaseVolumeLock(const FileObject*) {}

}  // namespace win32::layer

BOOL DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    if (lpBytesReturned) *lpBytesReturned = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
