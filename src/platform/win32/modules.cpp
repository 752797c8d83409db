// Run-time linking: the core looks up a few system functions by name. "kernel32" (with or without
// ".dll", any case) answers the mount-point functions and IsWow64Process; "ntdll" answers
// RtlAdjustPrivilege and the symbolic-link calls with stand-ins; "mshtml" answers ShowHTMLDialog through
// the GUI's HTML dialog handler. Libraries registered at run time (win32::RegisterModule) answer
// with their own exports. Any other library or name is missing, as on a system that lacks it.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "util/LetterCase.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

struct Export {
    const char* name;
    FARPROC address;
};

struct Module {
    const char* baseName;  // lower case, without ".dll"
    const char* fileName;
    const Export* exports;
    size_t exportCount;
};

using NTSTATUS = LONG;

// Privileges are not a Linux notion here: report success and "was not enabled before".
NTSTATUS RtlAdjustPrivilegeStandIn(ULONG, BOOLEAN, BOOLEAN, BOOLEAN* wasEnabled) {
    if (wasEnabled) *wasEnabled = 0;
    return 0;  // STATUS_SUCCESS
}

// The object manager's namespace does not exist here, so no symbolic link can be opened: the
// caller takes its "does not exist" path. The other calls answer as for a handle never opened.
constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS kStatusNameNotFound = static_cast<NTSTATUS>(0xC0000034u);  // STATUS_OBJECT_NAME_NOT_FOUND

struct CountedString {  // UNICODE_STRING
    USHORT Length;
    USHORT MaximumLength;
    WCHAR* Buffer;
};

void RtlInitUnicodeStringStandIn(CountedString* string, const WCHAR* text) {
    if (!string) return;
    size_t units = text ? std::char_traits<char16_t>::length(text) : 0;
    units = std::min<size_t>(units, 0x7FFE);
    string->Length = static_cast<USHORT>(units * 2);
    string->MaximumLength = static_cast<USHORT>(text ? units * 2 + 2 : 0);
    string->Buffer = const_cast<WCHAR*>(text);
}
NTSTATUS ZwOpenSymbolicLinkObjectStandIn(HANDLE* handle, DWORD, void*) {
    if (handle) *handle = nullptr;
    return kStatusNameNotFound;
}
NTSTATUS ZwCreateSymbolicLinkObjectStandIn(HANDLE* handle, DWORD, void*, void*) {
    if (handle) *handle = nullptr;
    return kStatusAccessDenied;
}
NTSTATUS ZwHandleStandIn(HANDLE) { return kStatusInvalidHandle; }  // ZwClose, ZwMakeTemporaryObject

template <class F>
FARPROC Address(F function) {
    return reinterpret_cast<FARPROC>(function);
}

const Export kKernel32Exports[] = {
    {"GetVolumeNameForVolumeMountPointA", Address(&GetVolumeNameForVolumeMountPointA)},
    {"SetVolumeMountPointA", Address(&SetVolumeMountPointA)},
    {"DeleteVolumeMountPointA", Address(&DeleteVolumeMountPointA)},
    {"IsWow64Process", Address(&IsWow64Process)},
    {"GetVersionExA", Address(&GetVersionExA)},
};
const Export kNtdllExports[] = {
    {"RtlAdjustPrivilege", Address(&RtlAdjustPrivilegeStandIn)},
    {"RtlInitUnicodeString", Address(&RtlInitUnicodeStringStandIn)},
    {"ZwOpenSymbolicLinkObject", Address(&ZwOpenSymbolicLinkObjectStandIn)},
    {"ZwCreateSymbolicLinkObject", Address(&ZwCreateSymbolicLinkObjectStandIn)},
    {"ZwMakeTemporaryObject", Address(&ZwHandleStandIn)},
    {"ZwClose", Address(&ZwHandleStandIn)},
};

std::mutex g_htmlMutex;
win32::HtmlDialogHandler g_htmlDialog;

// ShowHTMLDialog with the page's address in place of a URL moniker; no in or out arguments.
HRESULT ShowHTMLDialogStandIn(HWND parent, const WCHAR* url, void*, const WCHAR* options, void*) {
    win32::HtmlDialogHandler handler;
    {
        std::lock_guard lock(g_htmlMutex);
        handler = g_htmlDialog;
    }
    if (!handler || !url) return E_FAIL;
    return handler(parent, url, options ? std::u16string(options) : std::u16string());
}
const Export kMshtmlExports[] = {
    {"ShowHTMLDialog", Address(&ShowHTMLDialogStandIn)},
};

const Module kModules[] = {
    {"kernel32", "kernel32.dll", kKernel32Exports, std::size(kKernel32Exports)},
    {"ntdll", "ntdll.dll", kNtdllExports, std::size(kNtdllExports)},
    {"mshtml", "mshtml.dll", kMshtmlExports, std::size(kMshtmlExports)},
};

// The executable itself, as GetModuleHandleA(nullptr) names it.
const char kMainModuleTag = 0;

// "C:\\Windows\\UxTheme.DLL" -> "uxtheme".
std::string BaseNameOf(const char* name) {
    std::string base = LowerText(name);
    base = base.substr(base.find_last_of("\\/") + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
    return base;
}

const Module* FindModule(const char* name) {
    if (!name) return nullptr;
    const std::string base = BaseNameOf(name);
    for (const Module& module : kModules)
        if (base == module.baseName) return &module;
    return nullptr;
}

const Module* ModuleOf(HMODULE handle) {
    for (const Module& module : kModules)
        if (handle == static_cast<const void*>(&module)) return &module;
    return nullptr;
}

std::mutex g_hiddenMutex;
std::set<std::pair<const Module*, std::string>> g_hidden;  // exports a test has taken away

bool IsHidden(const Module* module, const char* name) {
    std::lock_guard lock(g_hiddenMutex);
    return g_hidden.count({module, name}) != 0;
}

// A library registered at run time. Its record outlives its registration, so that a handle given
// out before never points at freed memory; it only stops answering.
struct RegisteredModule {
    std::string fileName;
    std::map<std::string, FARPROC> exports;
    int loads = 0;
    bool live = true;
};

struct ModuleRegistry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<RegisteredModule>> byName;  // base name -> record
    std::vector<std::unique_ptr<RegisteredModule>> retired;
};

// Never destroyed: libraries are freed by static destructors that may run after this file's.
ModuleRegistry& Registry() {
    static ModuleRegistry* registry = new ModuleRegistry;
    return *registry;
}

// Callers hold the registry's lock.
RegisteredModule* LiveRegistered(const char* name) {
    if (!name) return nullptr;
    auto found = Registry().byName.find(BaseNameOf(name));
    return found == Registry().byName.end() ? nullptr : found->second.get();
}

RegisteredModule* RegisteredOf(HMODULE handle) {
    for (auto& [name, module] : Registry().byName)
        if (handle == module.get()) return module.get();
    for (auto& module : Registry().retired)
        if (handle == module.get()) return module.get();
    return nullptr;
}

}  // namespace

HMODULE MainModuleHandle() { return const_cast<char*>(&kMainModuleTag); }

const char* ModuleFileName(HMODULE handle) {
    if (const Module* module = ModuleOf(handle)) return module->fileName;
    std::lock_guard lock(Registry().mutex);
    RegisteredModule* registered = RegisteredOf(handle);
    return registered && registered->live ? registered->fileName.c_str() : nullptr;
}

}  // namespace win32::layer

using namespace win32::layer;

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    {
        std::lock_guard lock(Registry().mutex);
        if (RegisteredModule* registered = LiveRegistered(lpLibFileName)) {
            ++registered->loads;
            return registered;
        }
    }
    const Module* module = FindModule(lpLibFileName);
    if (!module) return FailWithNull(lpLibFileName ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return const_cast<Module*>(module);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return MainModuleHandle();
    {
        std::lock_guard lock(Registry().mutex);
        RegisteredModule* registered = LiveRegistered(lpModuleName);
        if (registered && registered->loads > 0) return registered;
    }
    const Module* module = FindModule(lpModuleName);
    if (!module) return FailWithNull(ERROR_MOD_NOT_FOUND);
    return const_cast<Module*>(module);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const Module* module = ModuleOf(hModule);
    if (!module) {
        std::lock_guard lock(Registry().mutex);
        if (RegisteredModule* registered = RegisteredOf(hModule)) {
            if (registered->live && lpProcName && reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF) {
                auto found = registered->exports.find(lpProcName);
                if (found != registered->exports.end() && found->second) return found->second;
            }
            return FailWithNull(registered->live ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        }
        return FailWithNull(ERROR_MOD_NOT_FOUND);
    }
    if (lpProcName && reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF && !IsHidden(module, lpProcName)) {
        for (size_t i = 0; i < module->exportCount; ++i)  // names only, no ordinals
            if (std::strcmp(module->exports[i].name, lpProcName) == 0) return module->exports[i].address;
    }
    return FailWithNull(ERROR_PROC_NOT_FOUND);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    {
        std::lock_guard lock(Registry().mutex);
        if (RegisteredModule* registered = RegisteredOf(hLibModule)) {
            if (!registered->live || registered->loads <= 0) return FailWith(ERROR_MOD_NOT_FOUND);
            --registered->loads;
            return TRUE;
        }
    }
    if (!ModuleOf(hLibModule)) return FailWith(ERROR_MOD_NOT_FOUND);
    return TRUE;  // the modules are part of the layer: nothing to unload
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
    if (!Wow64Process) return FailWith(ERROR_INVALID_PARAMETER);
    if (hProcess != GetCurrentProcess() && !LookupHandle(hProcess)) return FALSE;
    *Wow64Process = FALSE;  // a native 64-bit process
    return TRUE;
}

void win32::SetExportHidden(const char* module, const char* name, bool hidden) {
    const Module* found = FindModule(module);
    if (!found || !name) return;
    std::lock_guard lock(g_hiddenMutex);
    if (hidden) g_hidden.insert({found, name});
    else g_hidden.erase({found, name});
}

void win32::SetHtmlDialogHandler(HtmlDialogHandler handler) {
    std::lock_guard lock(g_htmlMutex);
    g_htmlDialog = std::move(handler);
}

void win32::RegisterModule(const char* name, std::vector<ModuleExport> exports) {
    if (!name || !*name) return;
    std::lock_guard lock(Registry().mutex);
    auto& slot = Registry().byName[BaseNameOf(name)];
    if (!slot) {
        slot = std::make_unique<RegisteredModule>();
        slot->fileName = BaseNameOf(name) + ".dll";
    }
    slot->exports.clear();
    for (ModuleExport& entry : exports) slot->exports[entry.name] = entry.address;
}

void win32::UnregisterModule(const char* name) {
    if (!name) return;
    std::lock_guard lock(Registry().mutex);
    auto found = Registry().byName.find(BaseNameOf(name));
    if (found == Registry().byName.end()) return;
    found->second->live = false;
    found->second->loads = 0;
    found->second->exports.clear();
    Registry().retired.push_back(std::move(found->second));
    Registry().byName.erase(found);
}

int win32::ModuleLoadCount(const char* name) {
    std::lock_guard lock(Registry().mutex);
    RegisteredModule* registered = LiveRegistered(name);
    return registered ? registered->loads : 0;
}
