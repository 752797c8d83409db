/*
 * Delivers window messages to widgets, either at once or through Qt's event queue, and hands out
 * message numbers by name. Posting ends in the same SendMessage call, made later from the event
 * loop. The name table is shared by all threads under its own mutex.
 */
#include "platform/qt/Messages.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "util/LetterCase.h"

// A null target, or a widget that is no CMessageTarget, gives 0.
LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* receiver = dynamic_cast<CMessageTarget*>(target);
    return receiver ? receiver->OnWindowMessage(message, wParam, lParam) : 0;
}

void PostMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!target) return;
    QPointer<QWidget> guard(target);
    QMetaObject::invokeMethod(
        target,
        [guard, message, wParam, lParam] {
            // The widget may be destroyed before the queued call runs, and the message is then
            // dropped.
            if (guard) SendMessage(guard.data(), message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

namespace {

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Compares as unsigned, so that characters above 0x7F order the same whether char is
            // signed or not.
            return static_cast<unsigned char>(LowerChar(x)) < static_cast<unsigned char>(LowerChar(y));
        });
    }
};

struct RegisteredMessages {
    std::mutex mutex;
    std::map<std::string, UINT, NoCaseLess> numbers;
};

// Made on first use, so that static initialisers of other sources can register their messages.
RegisteredMessages& Registered() {
    static RegisteredMessages table;
    return table;
}

constexpr UINT kFirstRegistered = 0xC000u, kLastRegistered = 0xFFFFu;

}  // namespace

UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    RegisteredMessages& table = Registered();
    std::lock_guard lock(table.mutex);
    if (auto found = table.numbers.find(name); found != table.numbers.end()) return found->second;
    // Entries are never removed, so the count gives the next free number: the third name gets
    // 0xC002.
    const UINT next = kFirstRegistered + UINT(table.numbers.size());
    if (next > kLastRegistered) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    table.numbers.emplace(name, next);
    return next;
}
