// The handle table: every HANDLE the layer gives out is registered here, so a stale or foreign
// value is refused with ERROR_INVALID_HANDLE rather than dereferenced.
#include <mutex>
#include <unordered_map>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // lives past static destruction of worker threads
    return *table;
}

}  // namespace

HANDLE RegisterHandle(std::unique_ptr<KernelObject> object) {
    HANDLE handle = object.get();
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    table.objects.emplace(handle, std::move(object));
    return handle;
}

KernelObject* LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return FailWithNull(ERROR_INVALID_HANDLE);
    return it->second.get();
}

}  // namespace win32::layer

BOOL CloseHandle(HANDLE hObject) {
    using namespace win32::layer;
    std::unique_ptr<KernelObject> doomed;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(hObject);
        if (it == table.objects.end()) return FailWith(ERROR_INVALID_HANDLE);
        doomed = std::move(it->second);
        table.objects.erase(it);
    }
    return TRUE;  // the object's destructor (closing a descriptor, detaching a thread) runs unlocked
}
