/*
 * Keeps a mutex-guarded set of class names and tags widgets with a name; tagging does not consult
 * the set.
 */
#include "platform/qt/WindowClass.h"

#include <QVariant>

#include <mutex>
#include <set>
#include <string>

namespace {
std::mutex g_classesLock;
// Callers hold g_classesLock. The set is built on first use, so static initialisers elsewhere can
// register.
std::set<std::string>& Classes() {
    static std::set<std::string> classes;
    return classes;
}
}  // namespace

bool RegisterWindowClass(const char* name) {
    if (!name || !*name) return false;
    std::lock_guard lock(g_classesLock);
    Classes().insert(name);
    return true;
}

bool IsWindowClassRegistered(const char* name) {
    if (!name) return false;
    std::lock_guard lock(g_classesLock);
    return Classes().count(name) != 0;
}

void SetWindowClass(QWidget* window, const char* name) {
    if (window) window->setProperty("windowClass", QString::fromLatin1(name));
}
