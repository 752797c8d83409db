// The restart request of the dynamic-to-basic conversion.
#include <cstdio>

#include "base/ProcessServices.h"

namespace {
constexpr ULONG kShutdownPrivilege = 19;
constexpr LONG kStatusNoToken = static_cast<LONG>(0xC000007C);

void EnableShutdownPrivilege() {
    using RtlAdjustPrivilegeFn = LONG (*)(ULONG, BOOLEAN, BOOLEAN, BOOLEAN*);
    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    if (!ntdll) return;
    auto adjust = reinterpret_cast<RtlAdjustPrivilegeFn>(GetProcAddress(ntdll, "RtlAdjustPrivilege"));
    if (adjust) {
        BOOLEAN wasEnabled = 0;
        if (adjust(kShutdownPrivilege, 1, 1, &wasEnabled) == kStatusNoToken) adjust(kShutdownPrivilege, 1, 0, &wasEnabled);
    }
    FreeLibrary(ntdll);
}
}  // namespace

int RebootSystem() {
    EnableShutdownPrivilege();
    BOOL result = ExitWindowsEx(EWX_REBOOT, 0);
    if (result) return result;
    char code[64];
    // The message ends in an ideographic full stop (U+3002), kept as users have seen it; UTF-8 here.
    std::snprintf(code, sizeof(code), "Error code: %d\xE3\x80\x82", static_cast<int>(GetLastError()));
    std::string text = (g_nOsMajor == 3 || g_nOsMajor == 4) ? "Shut down system failed!Please retry later."
                                                             : "Shut down system access deny!";
    ShowMessage(text + code, MB_ICONINFORMATION);
    return 0;
}
