// The layer's system-information calls: performance counter, version profile and GetVersion,
// hidden exports, error texts, computer name, and the ATA pass-through request and answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/win32.h"

namespace {

// The frequency of 1,000,000,000 makes one tick a nanosecond, so sleeping 2 ms must advance the
// counter by at least 2,000,000. Only the lower bound is checked because a sleep may last longer.
TEST(SysinfoFacts, PerformanceCounterIsTheMonotonicClock) {
    LARGE_INTEGER frequency{}, first{}, second{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GE(second.QuadPart - first.QuadPart, 2000000LL);
    // The replacements answer in place of the clock until nulls are passed. One succeeds with 42
    // and the other fails, so both a replaced value and a replaced failure must reach the caller.
    win32::SetPerformanceCounter([](LARGE_INTEGER* now) { now->QuadPart = 42; return TRUE; },
                                 [](LARGE_INTEGER*) { return FALSE; });
    EXPECT_TRUE(QueryPerformanceCounter(&first));
    EXPECT_EQ(first.QuadPart, 42);
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    win32::SetPerformanceCounter(nullptr, nullptr);
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(SysinfoFacts, VersionProfileAndGetVersion) {
    // Major version sits in the low byte, minor in the next, build in the high word: 6.1.7601
    // gives 0x1DB10106.
    EXPECT_EQ(GetVersion(), 6u | (1u << 8) | (7601u << 16)) << "the layer's own profile, NT: top bit clear";
    OSVERSIONINFOA profile{};
    profile.dwMajorVersion = 4;
    profile.dwMinorVersion = 10;
    profile.dwBuildNumber = 0x040A08AEu;  // 9x builds carry the version in their high word
    profile.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    std::strcpy(profile.szCSDVersion, " A ");
    win32::SetVersionProfile(&profile);
    // A 9x platform sets the top bit, and only the low word of the build number fits beneath it:
    // 4.10 with 0x040A08AE gives 0x88AE0A04. GetVersionExA below still returns the build number
    // whole.
    EXPECT_EQ(GetVersion(), 0x80000000u | 4u | (10u << 8) | ((0x08AEu & 0x7FFF) << 16));
    OSVERSIONINFOA read{};
    read.dwOSVersionInfoSize = sizeof read;
    ASSERT_TRUE(GetVersionExA(&read));
    EXPECT_EQ(read.dwBuildNumber, 0x040A08AEu);
    EXPECT_STREQ(read.szCSDVersion, " A ");
    // Null brings back the layer's own profile. Without it, code that runs later in this process
    // would still see a 9x system.
    win32::SetVersionProfile(nullptr);
    ASSERT_TRUE(GetVersionExA(&read));
    EXPECT_EQ(read.dwMajorVersion, 6u);
}

TEST(SysinfoFacts, HiddenExport) {
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "GetVersionExA"), reinterpret_cast<FARPROC>(&GetVersionExA));
    // The module is named here in lower case without its extension, while the handle came from
    // "KERNEL32.DLL": both must lead to the same export table. Hiding affects lookups on a handle
    // already held, and just the named export.
    win32::SetExportHidden("kernel32", "GetVersionExA", true);
    EXPECT_EQ(GetProcAddress(kernel, "GetVersionExA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(kernel, "IsWow64Process"), nullptr);
    win32::SetExportHidden("kernel32", "GetVersionExA", false);
    EXPECT_NE(GetProcAddress(kernel, "GetVersionExA"), nullptr);
    EXPECT_EQ(LoadLibraryA("shdocvw.dll"), nullptr);
}

TEST(SysinfoFacts, ErrorTextsAndNames) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that the call fills in, hence the cast. The caller owns that memory and releases it with
    // LocalFree.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                  ERROR_SHARING_VIOLATION, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length),
              "The process cannot access the file because it is being used by another process.\r\n");
    LocalFree(text);
    char small[8];
    // Eight bytes cannot hold the message, and the call reports 0 instead of a shortened text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr),
              0u);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xBEEF, 0, small, sizeof small, nullptr), 0u);

    char name[16] = {};
    // The size goes in as the buffer's capacity and comes back as the name's length without the
    // terminator. Hence at most 15 for 16 bytes.
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(size, std::strlen(name));
    EXPECT_LE(size, 15u);
    DWORD tiny = 1;
    EXPECT_FALSE(GetComputerNameA(name, &tiny));
    // On failure the size does count the terminator: a name of 6 characters gives 6 above and 7
    // here.
    EXPECT_EQ(tiny, size + 1);

    MEMORYSTATUS memory{};
    GlobalMemoryStatus(&memory);
    // The amounts depend on the machine, so the test checks just how they relate to each other.
    EXPECT_GT(memory.dwTotalPhys, 0u);
    EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
    EXPECT_LE(memory.dwMemoryLoad, 100u);
}

TEST(SysinfoFacts, PassThroughRequest) {
    win32::AtaTaskFile identify;
    identify.sectorCount = 1;
    identify.lbaLow = 1;
    identify.device = 0xA0;
    identify.command = ATAPI_ID_CMD;
    // Left uninitialised, so the comparison of all 16 bytes also shows that the builder writes the
    // zero ones.
    BYTE cdb[16];
    win32::BuildAtaPassThrough16(identify, true, cdb);
    // The registers go into the low-byte slots of the 16-byte ATA PASS-THROUGH: sector count at 6,
    // LBA low at 8, device at 13 and command at 14. The odd slots before them hold the high halves
    // used by 48-bit commands and stay zero.
    const BYTE expected[16] = {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0xA0, 0xA1, 0};
    EXPECT_EQ(std::memcmp(cdb, expected, 16), 0);
}

TEST(SysinfoFacts, ReturnDescriptorParsing) {
    win32::AtaTaskFile registers;
    // Descriptor format: an 8-byte header whose last byte gives the 22 bytes that follow. The
    // first descriptor has length 6, so the next starts at 8 + 2 + 6 = 16. That one, type 0x09,
    // carries error at its offset 3, the count and LBA low bytes at 5, 7, 9 and 11, and status at
    // 13.
    const uint8_t sense[] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 22,
                             0x02, 0x06, 0, 0, 0, 0, 0, 0,                       // another descriptor first
                             0x09, 0x0C, 0, 0x04, 0, 1, 0, 2, 0, 0x4F, 0, 0xC2, 0xA0, 0x51};
    ASSERT_TRUE(win32::ParseAtaReturnDescriptor(sense, sizeof sense, &registers));
    EXPECT_EQ(registers.error, 0x04);
    EXPECT_EQ(registers.sectorCount, 1);
    EXPECT_EQ(registers.lbaLow, 2);
    EXPECT_EQ(registers.lbaMid, 0x4F);
    EXPECT_EQ(registers.lbaHigh, 0xC2);
    EXPECT_EQ(registers.status, 0x51);
    // Fixed-format sense carries the registers only with 00/1D; a descriptor cut off by the length
    // carries none.
    const uint8_t refused[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};  // invalid opcode
    EXPECT_FALSE(win32::ParseAtaReturnDescriptor(refused, sizeof refused, &registers));
    // Fixed format puts error, status, device and count in bytes 3 to 6 and the LBA bytes in 9 to
    // 11. The pair 00/1D at bytes 12 and 13 marks them as registers.
    const uint8_t fixed[18] = {0x70, 0, 0x01, 0x00, 0x50, 0xA0, 0x01, 10, 0, 0x01, 0x4F, 0xC2, 0x00, 0x1D};
    ASSERT_TRUE(win32::ParseAtaReturnDescriptor(fixed, sizeof fixed, &registers));
    EXPECT_EQ(registers.status, 0x50);
    EXPECT_EQ(registers.error, 0x00);
    EXPECT_EQ(registers.lbaMid, 0x4F);
    EXPECT_EQ(registers.lbaHigh, 0xC2);
    // The ATA descriptor occupies bytes 16 to 29, so 20 bytes cut it off although its type and
    // length are still readable.
    EXPECT_FALSE(win32::ParseAtaReturnDescriptor(sense, 20, &registers));
    uint8_t lying[sizeof sense];
    std::memcpy(lying, sense, sizeof sense);
    // The real length limits the walk: the header now claims 208 bytes, yet the descriptor lies
    // within the 30 given and is still found.
    lying[7] = 200;  // claims more bytes than there are
    EXPECT_TRUE(win32::ParseAtaReturnDescriptor(lying, sizeof lying, &registers));
    // Byte 17 is the second descriptor's length: 16 + 2 + 64 = 82 runs past the 30 bytes.
    lying[17] = 0x40;  // a descriptor longer than the data
    EXPECT_FALSE(win32::ParseAtaReturnDescriptor(lying, sizeof lying, &registers));
}

}  // namespace
