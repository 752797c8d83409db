// A test window that owns controls and records every WM_NOTIFY record and WM_COMMAND they send it.
#pragma once

#include <vector>

#include "controls/PPDumpCtrl.h"
#include "controls/PPNumEdit.h"
#include "platform/qt/Messages.h"
#include "widget_host.h"

namespace controltest {

// Turns the messages a control sends its parent into plain records that a test can inspect
// afterwards. OnWindowMessage copies the fields out while the sender's structure is still at hand,
// appends the result to notices and then calls onNotice; command ids go to a list of their own.
// Both lists grow until a test clears them.
struct Notice {
    UINT code;
    UINT_PTR id;
    HWND from;
    long long first = 0;   // action, element or menu handle
    long long second = 0;  // value or area
    long long third = 0;   // element of a menu record
};

class NotifyHost : public WidgetHost, public CMessageTarget {
public:
    explicit NotifyHost(QSize size = QSize(400, 300)) : WidgetHost(size) {}

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) {
            // The low word of wParam is the command id; the notification code in the high word is
            // dropped.
            commands.push_back(UINT(wParam & 0xFFFF));
            return 0;
        }
        if (message != WM_NOTIFY) return 0;
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        Notice notice{header->code, header->idFrom, header->hwndFrom};
        // This test comes first and relies on the id, so a numeric edit has to be created with id
        // 1 for its action and value to be recorded.
        if (header->idFrom == 1 && header->code >= PPNUMEDIT_CANCEL) {
            const auto* record = reinterpret_cast<const NUMEDITNOTIFY*>(lParam);
            notice.first = record->iEvent;
            notice.second = record->nValue;
        } else if (header->code == DUMPN_VALUE_EDITED || header->code == DUMPN_TOP_CHANGED) {
            const auto* record = reinterpret_cast<const DUMPNOTIFY*>(lParam);
            notice.first = record->iFirst;
            notice.second = record->iSecond;
        } else if (header->code == DUMPN_CONTEXT_MENU) {
            const auto* record = reinterpret_cast<const DUMPMENUNOTIFY*>(lParam);
            notice.first = reinterpret_cast<long long>(record->hMenu);
            notice.second = record->iArea;
            notice.third = record->iIndex;
        }
        notices.push_back(notice);
        // The notice is already stored when the callback runs, and the callback gets the local
        // copy, so it may clear notices.
        if (onNotice) onNotice(notice);
        return 0;
    }

    std::vector<Notice> Codes(UINT code) const {
        std::vector<Notice> found;
        for (const Notice& n : notices)
            if (n.code == code) found.push_back(n);
        return found;
    }

    std::vector<Notice> notices;
    std::vector<UINT> commands;
    std::function<void(const Notice&)> onNotice;
};

}  // namespace controltest
