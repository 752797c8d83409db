// Windows version detection: what the version call reports, refined by the registry's product
// type and suite into a platform code, and the tests that name a Windows release from it.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct WinVersionRecord {
    DWORD dwEmulatedMajorVersion;
    DWORD dwEmulatedMinorVersion;
    DWORD dwEmulatedBuildNumber;
    DWORD dwEmulatedPlatformId;
    char szEmulatedCSDVersion[128];
    WORD wEmulatedServicePack;
    DWORD dwUnderlyingMajorVersion;
    DWORD dwUnderlyingMinorVersion;
    DWORD dwUnderlyingBuildNumber;
    DWORD dwUnderlyingPlatformId;
    char szUnderlyingCSDVersion[128];
    WORD wUnderlyingServicePack;
};

// Platform codes of the record.
enum : DWORD {
    kPlatformWin32s = 0,
    kPlatformWindows9x = 1,
    kPlatformNTWorkstation = 2,
    kPlatformWindows3x = 3,
    kPlatformWindowsForWorkgroups = 4,
    kPlatformDos = 5,
    kPlatformNTStandAloneServer = 6,
    kPlatformNTPrimaryDomainController = 7,
    kPlatformNTBackupDomainController = 8,
    kPlatformWindowsCE = 9,
    kPlatformNTTerminalServer = 10,
    kPlatformNTEnterprise = 11,
};

BOOL GetWinVersionInfo(WinVersionRecord& record);
bool GetNTProductType(DWORD& code);
WORD GetNTServicePack();
WORD GetServicePackFromText(const char* text);
bool IsNTProductSuite(const char* suiteName);
bool IsTerminalServices();
bool IsEnterpriseEdition();

bool IsWinCE(const WinVersionRecord& record);
bool IsWin95(const WinVersionRecord& record);
bool IsWin95SP1(const WinVersionRecord& record);
bool IsWin95OSR2(const WinVersionRecord& record);
bool IsWin98(const WinVersionRecord& record);
bool IsWin98SP1(const WinVersionRecord& record);
bool IsWin98SEOrLater(const WinVersionRecord& record);
bool IsWinNT31(const WinVersionRecord& record);
bool IsWinNT35(const WinVersionRecord& record);
bool IsWinNT351(const WinVersionRecord& record);
bool IsWinNT4(const WinVersionRecord& record);
bool IsWin2000OrLaterNT(const WinVersionRecord& record);
