// System facts: the fixed version record, folders, the executable's path, run-time linking, GUIDs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/win32/win32.h"

TEST(System, VersionRecordBySize) {
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The call takes the shorter record's type. The size field set beforehand is what tells it
    // that the service pack fields are there to fill.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 6u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.dwBuildNumber, 7601u);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_STREQ(ex.szCSDVersion, "Service Pack 1");
    EXPECT_EQ(ex.wServicePackMajor, 1);
    EXPECT_EQ(ex.wServicePackMinor, 0);

    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExA(&plain));
    // A size that fits neither record is refused.
    plain.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(System, FoldersAndModulePath) {
    char windows[MAX_PATH] = {}, system[MAX_PATH] = {};
    // On success the result is the length without the terminator. When the buffer is too small, as
    // with tiny below, it is the size needed including the terminator, hence length + 1.
    UINT length = GetSystemDirectoryA(system, sizeof system);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, std::strlen(system));
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(system).rfind(windows, 0), 0u) << "the system folder lies in the Windows folder";
    EXPECT_NE(system[1], ':');  // no drive letter
    char tiny[4];
    EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof tiny), length + 1);  // the size it needs

    char exe[4096] = {};
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    ASSERT_GT(n, 0u);
    char real[4096] = {};
    // readlink adds no terminator. Reading one byte less than the zeroed buffer holds keeps the
    // last byte as one.
    ASSERT_GT(::readlink("/proc/self/exe", real, sizeof real - 1), 0);
    EXPECT_STREQ(exe, real);
    // Unlike the folder calls, this one fills a short buffer with a cut path and returns the
    // buffer's size: three characters and a terminator in tiny. The caller learns of the cut from
    // the error code.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), static_cast<DWORD>(sizeof tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tiny[3], '\0');

    char temp[MAX_PATH] = {};
    DWORD tempLength = GetTempPathA(sizeof temp, temp);
    ASSERT_GT(tempLength, 0u);
    // Callers can append a file name directly, since the path ends in a separator. The index
    // relies on the length having been checked above.
    EXPECT_EQ(temp[tempLength - 1], '/');
}

TEST(System, RunTimeLinkingAnswersTheKnownExports) {
    // Case and the .dll extension make no difference to which module is found.
    for (const char* name : {"Kernel32.dll", "kernel32", "KERNEL32.DLL"}) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name;
        // The lookup must yield the layer's own function, so a call through the pointer behaves
        // like a direct one.
        EXPECT_EQ(GetProcAddress(module, "SetVolumeMountPointA"), reinterpret_cast<FARPROC>(&SetVolumeMountPointA));
        EXPECT_EQ(GetProcAddress(module, "DeleteVolumeMountPointA"), reinterpret_cast<FARPROC>(&DeleteVolumeMountPointA));
        EXPECT_EQ(GetProcAddress(module, "GetVolumeNameForVolumeMountPointA"),
                  reinterpret_cast<FARPROC>(&GetVolumeNameForVolumeMountPointA));
        EXPECT_EQ(GetProcAddress(module, "CreateSymbolicLinkW"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_TRUE(FreeLibrary(module));
    }
    auto isWow64 = reinterpret_cast<BOOL (*)(HANDLE, BOOL*)>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process"));
    ASSERT_NE(isWow64, nullptr);
    // 7 is neither TRUE nor FALSE, so the check below proves that the call stored an answer.
    BOOL wow64 = 7;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64, FALSE);

    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    auto adjust = reinterpret_cast<LONG (*)(ULONG, BOOLEAN, BOOLEAN, BOOLEAN*)>(GetProcAddress(ntdll, "RtlAdjustPrivilege"));
    ASSERT_NE(adjust, nullptr);
    BOOLEAN was = 1;
    EXPECT_EQ(adjust(19, 1, 1, &was), 0);
    // No object-manager links exist here: opening one reports a missing name.
    auto open = reinterpret_cast<LONG (*)(HANDLE*, DWORD, void*)>(GetProcAddress(ntdll, "ZwOpenSymbolicLinkObject"));
    ASSERT_NE(open, nullptr);
    // Starts as a non-null value to show that the failed open clears the handle.
    HANDLE link = INVALID_HANDLE_VALUE;
    // 0xC0000034 is the NT status for an object name not found. Status codes are signed, so the
    // result is cast before the comparison.
    EXPECT_EQ(static_cast<DWORD>(open(&link, 0xF0001, nullptr)), 0xC0000034u);
    EXPECT_EQ(link, nullptr);
    for (const char* name : {"RtlInitUnicodeString", "ZwCreateSymbolicLinkObject", "ZwMakeTemporaryObject", "ZwClose"})
        EXPECT_NE(GetProcAddress(ntdll, name), nullptr) << name;
    FreeLibrary(ntdll);

    // A module the layer does not provide fails at loading, with a different error from that of a
    // missing export.
    EXPECT_EQ(LoadLibraryA("uxtheme.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(System, GuidsAreRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be
        // 10, which allows 0x80 to 0xBF there.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        // The length is passed explicitly because a GUID may contain zero bytes, which would
        // otherwise end the string early.
        seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(System, RestartIsRefused) {
    // The refusal comes back as an ordinary failure, so a caller's error path runs and the machine
    // stays up.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}
