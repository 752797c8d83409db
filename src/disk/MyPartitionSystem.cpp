// The model's system-facing helpers: the WOW64 and GPT-support facts, the fatal exit and unique ids.
#include <cstdlib>
#include <ctime>

#include "base/ProcessServices.h"
#include "disk/MyPartition.h"

// Unique ids of new disks and nodes; they are only ever compared for equality.
uint64_t CMyPartition::NewUniqueId() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    GUID guid{};
    CoCreateGuid(&guid);
    uint32_t id = guid.Data1 - static_cast<uint32_t>(std::rand());
    return id;
}

int CMyPartition::DetectWow64() {
    using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);
    HMODULE kernel = GetModuleHandleA("kernel32");
    FARPROC export_ = kernel ? GetProcAddress(kernel, "IsWow64Process") : nullptr;
    if (!export_) return 0;
    BOOL isWow64 = FALSE;
    if (!reinterpret_cast<IsWow64ProcessFn>(export_)(GetCurrentProcess(), &isWow64)) return -2;
    return isWow64 ? 1 : 0;
}

void CMyPartition::FatalOutOfMemory() { ::FatalOutOfMemory(); }

int64_t CMyPartition::MaxInt64(int64_t a, int64_t b) { return b > a ? b : a; }

uint8_t CMyPartition::DetectGptSupport() {
    // First match wins; 5.1 and a 5.2 without service pack handle GPT only as 64-bit systems.
    uint8_t supported = 0;
    if (g_nOsMajor >= 6) supported = 1;
    else if (g_nOsMajor == 5 && g_nOsMinor == 2 && g_nOsSpMajor >= 1) supported = 1;
    else if (g_nOsMajor == 5 && (g_nOsMinor == 2 || g_nOsMinor == 1)) supported = g_bIsWow64 == 1 ? 1 : 0;
    g_bGptSupported = supported;
    return 1;
}
