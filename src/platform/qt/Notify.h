// WM_NOTIFY records: every notification a control sends its owner begins with NMHDR, the
// sender's window, its control id and the notification code; the record travels as the lParam of
// a WM_NOTIFY sent with SendMessage (wParam = the control id).
#pragma once

#include "platform/qt/Messages.h"

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
