/*
 * Builds the separate texts of a system report, from browser, disks and memory to processor,
 * display, Windows version, network and folders. The exported functions do not depend on each
 * other: each gathers its facts when called, keeps nothing between calls and returns finished
 * text. Failures show up as an error text or a missing part, not as a return code, so a caller can
 * tell them only from the string. The geometry and partition functions open physical drives
 * through the same helper.
 */
#include "sysinfo/SysInfoReport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/win32.h"
#include "sysinfo/ProcessorInfo.h"
#include "sysinfo/SysInfoSupport.h"
#include "sysinfo/WinVersion.h"

namespace {

using sysinfo::Format;
using sysinfo::ScopedHandle;

// The system text of an error code, as FormatMessage gives it (empty when it has none).
std::string SystemErrorText(DWORD error) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address
    // through the buffer argument, hence the cast of &text. The memory must go back through
    // LocalFree, after the copy. FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are
    // passed for placeholders such as %1.
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    return result;
}

// Without read or write access: enough for the geometry and layout queries.
HANDLE OpenDriveForQueries(int n, DWORD share) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", n);
    return CreateFileA(name, 0, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string GuidText(const GUID& g) {
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// The code picks the family and the record refines it. The emulated and the underlying code of one
// record go through the same tests, so equal codes give equal names.
const char* PlatformName(DWORD code, const WinVersionRecord& r) {
    const bool w2k = IsWin2000OrLaterNT(r);
    switch (code) {
        case 0: return "Win32s";
        case 1:
            if (IsWin95(r)) return "Windows 95";
            if (IsWin95SP1(r)) return "Windows 95 SP1";
            if (IsWin95OSR2(r)) return "Windows 95 OSR2";
            if (IsWin98(r)) return "Windows 98";
            if (IsWin98SP1(r)) return "Windows 98 SP1";
            if (IsWin98SEOrLater(r)) return "Windows 98 Second Edition";
            return "Windows ??";
        case 2: return w2k ? "Windows 2000 Professional" : "Windows NT Workstation";
        case 3: return "Windows";
        case 4: return "Windows For Workgroups";
        case 5: return "Dos";
        case 6:
            return w2k ? "Windows 2000 Server (Acting as Standalone Sever)"
                       : "Windows NT Server (Acting as Standalone Sever)";
        case 7:
            return w2k ? "Windows 2000 Server (Acting as Primary Domain Controller)"
                       : "Windows NT Server (Acting as Primary Domain Controller)";
        case 8:
            return w2k ? "Windows 2000 Server (Acting as Backup Domain Controller)"
                       : "Windows NT Server (Acting as Backup Domain Controller)";
        case 9: return "Windows CE";
        case 10: return "Windows NT Terminal Server";
        case 11: return "Windows NT Enterprise Edition";
        default: return "Unknown OS";
    }
}

// Gives " v5.00 Build:2195 Service Pack:4" for 5, 0, 2195 and 4. The minor number is padded to two
// digits, and a build or service pack of 0 is left out, so 4, 10, 0 and 0 give " v4.10 ".
std::string VersionPart(DWORD major, DWORD minor, DWORD build, WORD servicePack) {
    std::string text = Format(" v%d.", static_cast<int>(major)) + Format("%02d ", static_cast<int>(minor));
    if (build) text += Format("Build:%d", static_cast<int>(build));
    if (servicePack) text += Format(" Service Pack:%d", servicePack);
    return text;
}

}  // namespace

// The failure text is set first and replaced only when DllGetVersion succeeds, so a missing
// library, a missing export and a failed call give the same answer.
std::string SysInfoGetIEVersion() {
    std::string text = "Cannot extract version number of Internet Explorer";
    HMODULE library = LoadLibraryA("shdocvw.dll");
    if (!library) return text;
    struct DllVersionInfo {
        DWORD cbSize, dwMajorVersion, dwMinorVersion, dwBuildNumber, dwPlatformID;
    } info{};
    info.cbSize = sizeof info;
    using DllGetVersionProc = HRESULT (*)(DllVersionInfo*);
    if (auto proc = reinterpret_cast<DllGetVersionProc>(GetProcAddress(library, "DllGetVersion"))) {
        if (proc(&info) >= 0)
            text = Format("Internet Explorer Version: %ld.%ld, Build Number: %ld", static_cast<long>(info.dwMajorVersion),
                          static_cast<long>(info.dwMinorVersion), static_cast<long>(info.dwBuildNumber));
    }
    // Must come after the last use of proc, which points into the library's code and is invalid
    // once the library is unloaded.
    FreeLibrary(library);
    return text;
}

std::string SysInfoGetDiskGeometry() {
    std::string body;
    int opened = 0;
    // Tries PhysicalDrive0, 1, 2 and so on until one cannot be opened, so the first gap in the
    // numbers ends the list. A drive that opens but refuses the query is counted without getting a
    // section.
    for (int n = 0;; ++n) {
        ScopedHandle disk(OpenDriveForQueries(n, FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (disk.get() == INVALID_HANDLE_VALUE) break;
        ++opened;
        DISK_GEOMETRY g{};
        DWORD returned = 0;
        if (!DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr))
            continue;
        // The cast makes the whole product 64-bit; in 32 bits it would wrap at 4 GB. 1024
        // cylinders of 255 tracks, 63 sectors and 512 bytes give 8422686720 bytes, shown as 8032
        // MB and, as both divisions round down, 7 GB.
        const uint64_t bytes = static_cast<uint64_t>(g.Cylinders.QuadPart) * g.TracksPerCylinder * g.SectorsPerTrack *
                               g.BytesPerSector;
        const uint64_t mb = bytes / 1024 / 1024;
        body += Format("--- Hard Disk No. %d ---\r\n", n + 1);
        body += Format("Cylinders: %" PRId64 "\r\n", static_cast<int64_t>(g.Cylinders.QuadPart));
        body += Format("Tracks per cylinder: %ld\r\n", static_cast<long>(g.TracksPerCylinder));
        body += Format("Sectors per track: %ld\r\n", static_cast<long>(g.SectorsPerTrack));
        body += Format("Bytes per sector: %ld\r\n", static_cast<long>(g.BytesPerSector));
        body += Format("Total size: %" PRId64 " (Bytes) -> %" PRId64 " (MB) -> %" PRId64 " (GB)\r\n\r\n",
                       static_cast<int64_t>(bytes), static_cast<int64_t>(mb), static_cast<int64_t>(mb / 1024));
    }
    if (opened == 0) body = "Error: Can not Query Hard Disk Drives.";
    return Format("Number of Hard Disk Drives: %d\r\n\r\n", opened) + body;
}

std::string SysInfoGetVolumeSizes() {
    std::string text;
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
        ULARGE_INTEGER available{}, total{}, free{};
        if (GetDiskFreeSpaceExA(root, &available, &total, &free)) {
            text += Format("*** Hard Disk: (%s) ***\r\n", root);
            text += Format("Total size: %" PRId64 " (MB)\r\n", static_cast<int64_t>(total.QuadPart / 1024 / 1024));
            // Subtracts before dividing. Each figure is rounded down by itself, so Used and Free
            // can add up to 1 MB less than Total: 1.5 MB used and 1.5 MB free show as 1 and 1 of
            // 3.
            text += Format("Used: %" PRId64 " (MB)\r\n",
                           static_cast<int64_t>((total.QuadPart - free.QuadPart) / 1024 / 1024));
            text += Format("Free: %" PRId64 " (MB)\r\n", static_cast<int64_t>(free.QuadPart / 1024 / 1024));
        }
        char name[256] = {}, fileSystem[256] = {};
        DWORD serial = 0, maxComponent = 0, flags = 0;
        if (GetVolumeInformationA(root, name, sizeof name, &serial, &maxComponent, &flags, fileSystem,
                                  sizeof fileSystem)) {
            // The two 16-bit halves: cutting "%X" into its first and last four digits overlaps them
            // below 0x10000000.
            text += Format("Serial Number: %04X-%04X\r\n", serial >> 16, serial & 0xFFFF);
            text += Format("Max of File Length Support: %d\r\n", static_cast<int>(maxComponent));
            text += Format("File System: %s\r\n\r\n", fileSystem);
        }
    }
    return text;
}

std::string SysInfoGetCDDrives() {
    std::string lines;
    int count = 0;
    // The lines are collected apart, since the count that heads them is known only after the last
    // letter.
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_CDROM) continue;
        lines += Format("CD Drive letter: (%s)\r\n", root);
        ++count;
    }
    if (count == 0) return "No CD drive found.\r\n";
    return Format("Number of CD Drive(s) found: %d\r\n", count) + lines;
}

std::string SysInfoGetMemory() {
    MEMORYSTATUS status{};
    status.dwLength = 32;
    GlobalMemoryStatus(&status);
    // The amounts are whole units, rounded down. %%%ld writes a percent sign and then the number,
    // so a load of 42 shows as %42.
    return Format("Installed RAM: %ldMB", static_cast<long>(status.dwTotalPhys / 1048576)) +
           Format("\r\nMemory Available: %ldKB", static_cast<long>(status.dwAvailPhys / 1024)) +
           Format("\r\nPrecent of used RAM: %%%ld", static_cast<long>(status.dwMemoryLoad));
}

std::string SysInfoGetFreeMemory() {
    MEMORYSTATUS status{};
    status.dwLength = 32;
    GlobalMemoryStatus(&status);
    // The remainder of the load percentage, not a figure from the byte counts: a load of 42 gives
    // %58.
    return Format("Free RAM: %%%ld", 100 - static_cast<long>(status.dwMemoryLoad));
}

std::string SysInfoGetUserName() {
    char name[257] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size)) return "Error: Cannot recognize user name.";
    return Format("User Name: %s", name);
}

std::string SysInfoGetComputerName() {
    // A NetBIOS computer name has at most 15 characters, so 16 bytes hold it with its terminator.
    char name[16] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return "Error: Cannot recognize computer name.";
    return Format("Computer Name: %s", name);
}

std::string SysInfoGetCpuCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return Format("Number of CPU(s): %d", static_cast<int>(info.dwNumberOfProcessors));
}

std::string SysInfoGetCpuClock() {
    CProcessorInfo info;
    return Format("Clock Frequency: %d MHz", info.GetSpeedMHz());
}

std::string SysInfoGetCpuIds() {
    CProcessorInfo info;
    // The ids depend on the CPUID instruction, so support is checked before the getters are used.
    if (!info.IsCpuidSupported()) return "Error: CPU does not support CPUID.";
    std::string text = std::string("Vendor ID: ") + info.GetVendorName();
    text += std::string("\r\nCPU Type ID: ") + info.GetNumberText1();
    text += std::string("\r\nFamily ID: ") + info.GetNumberText2();
    text += std::string("\r\nModel ID: ") + info.GetNumberText3();
    text += std::string("\r\nStepping Code: ") + info.GetNumberText4();
    return text + "\r\nBrand ID: " + info.GetName();
}

std::string SysInfoGetCpuName() {
    CProcessorInfo info;
    if (!info.IsCpuidSupported()) return "Error: CPU does not support CPUID.";
    return std::string("Vendor ID: ") + info.GetVendorName() + "\r\nBrand ID: " + info.GetName();
}

std::string SysInfoGetScreenResolution() {
    // These metrics describe the primary monitor only; a second screen does not change them.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    return Format("Screen resolution: %dx%d\r\nWidth: %d pixels\r\nHeight: %d pixels", width, height, width, height);
}

std::string SysInfoGetColorDepth() {
    DEVMODEA mode{};
    // dmSize must be set before the call, as it tells the API how much of the structure the caller
    // has. The null device name means the current display, and ENUM_CURRENT_SETTINGS its active
    // mode instead of a numbered entry.
    mode.dmSize = 148;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return "Error: can not enumerate display settings.";
    return Format("Color depth: %ld Bits per pixel.", static_cast<long>(mode.dmBitsPerPel)) +
           Format("\r\nPixel Width: %ld", static_cast<long>(mode.dmPelsWidth)) +
           Format("\r\nPixel Height: %ld", static_cast<long>(mode.dmPelsHeight)) +
           Format("\r\nRefresh frequency: %d Hz", static_cast<int>(mode.dmDisplayFrequency));
}

std::string SysInfoGetOSName() {
    WinVersionRecord r{};
    if (!GetWinVersionInfo(r)) return "Failed in call to GetOSVersion\n";
    std::string text = std::string("Emulated OS: ") + PlatformName(r.dwEmulatedPlatformId, r) +
                       VersionPart(r.dwEmulatedMajorVersion, r.dwEmulatedMinorVersion, r.dwEmulatedBuildNumber,
                                   r.wEmulatedServicePack) +
                       " \r\n";
    text += std::string("Underlying OS: ") + PlatformName(r.dwUnderlyingPlatformId, r) +
            VersionPart(r.dwUnderlyingMajorVersion, r.dwUnderlyingMinorVersion, r.dwUnderlyingBuildNumber,
                        r.wUnderlyingServicePack) +
            " \n";
    return text.substr(0, 511);  // the 512-character buffer
}

std::string SysInfoGetIPAddress() {
    std::string address;
    WSADATA data{};
    // WSACleanup must match a successful WSAStartup, so it sits inside this branch and is reached
    // whatever the lookup gives. If a step fails, address stays empty and the result is just the
    // label.
    if (WSAStartup(MAKEWORD(2, 0), &data) == 0) {
        char host[256] = {};
        // Passing 255 of the 256 zeroed bytes keeps a terminator at the end even when a long name
        // is cut.
        if (gethostname(host, 255) == 0) {
            // The first IPv4 address of the host name (getaddrinfo: gethostbyname is not reentrant).
            addrinfo hints{};
            // The restriction to IPv4 is what makes the cast to sockaddr_in below valid.
            hints.ai_family = AF_INET;
            addrinfo* found = nullptr;
            if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
            }
            if (found) freeaddrinfo(found);
        }
        WSACleanup();
    }
    return "IP Address: " + address;
}

std::string SysInfoGetSpecialFolder(const char* displayName, int csidl) {
    char path[MAX_PATH] = {};
    // With FALSE a folder that does not exist is not created.
    if (!SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE)) return "Error: Folder not found.";
    return Format("%s Directory=\r\n   %s\r\n", displayName ? displayName : "", path);
}

// Call it straight after the failing function: another Windows call in between may replace the
// thread's last error code.
std::string SysInfoGetLastErrorText() { return "Error: " + SystemErrorText(GetLastError()) + "\r\n"; }

std::string SysInfoGetPartitionLayout() {
    // The layout ends in an array with one entry per partition, so the query needs room for all of
    // them. The buffer is allocated once and reused for each drive.
    constexpr size_t kWorkSize = 204800;
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWorkSize]());
    if (!work) return SystemErrorText(GetLastError());
    std::string text;
    for (int n = 0;; ++n) {
        ScopedHandle disk(OpenDriveForQueries(n, n == 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE));
        // Running out of drives is the normal end of the loop and keeps the text gathered so far;
        // only a failure on the very first drive is reported as an error.
        if (disk.get() == INVALID_HANDLE_VALUE) {
            if (n == 0) text = "Error: Can not Query Partitions.";
            break;
        }
        DWORD returned = 0;
        if (!DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, work.get(), kWorkSize, &returned,
                             nullptr)) {
            text += SystemErrorText(GetLastError());
            continue;
        }
        // Only the fixed part ahead of the partition entries is copied. layout.PartitionEntry
        // stays unset and must not be read; details of single partitions would have to come from
        // the work buffer.
        DRIVE_LAYOUT_INFORMATION_EX layout;
        std::memcpy(&layout, work.get(), offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
        text += Format("Number of partitions in physical disk %d is %d\r\n", n + 1,
                       static_cast<int>(layout.PartitionCount));
        std::string style;
        switch (layout.PartitionStyle) {
            case PARTITION_STYLE_MBR:
                // The signature goes through int32_t first, so it prints as a signed 32-bit number
                // whatever the width of long: 0xFFFFFFFF shows as -1.
                style = "Partition Style: MBR (standard AT-style master boot records)\r\n" +
                        Format("Signature: %ld\r\n", static_cast<long>(static_cast<int32_t>(layout.Mbr.Signature)));
                break;
            case PARTITION_STYLE_GPT:
                style = "Partition Style: GPT\r\n" + Format("Disk ID: %s\r\n", GuidText(layout.Gpt.DiskId).c_str()) +
                        Format("Starting byte offset of the first usable block: %" PRId64 "\r\n",
                               static_cast<int64_t>(layout.Gpt.StartingUsableOffset.QuadPart)) +
                        Format("Size of the usable blocks on the disk (bytes): %" PRId64 "\r\n",
                               static_cast<int64_t>(layout.Gpt.UsableLength.QuadPart)) +
                        Format("Maximum number of partitions that can be defined in the usable block: %d",
                               static_cast<int>(layout.Gpt.MaxPartitionCount));
                break;
            case PARTITION_STYLE_RAW:
                style = "Partition Style: RAW (Partition not formatted in either of the recognized formats-MBR or "
                        "GPT\r\n";
                break;
            default: style = "Not recognized\r\n"; break;
        }
        // style describes the disk and is repeated after each partition number. Disks are numbered
        // from 1 but partitions from 0, so four entries give the numbers 0 to 3. On an MBR disk
        // the count comes in fours and includes unused entries.
        for (DWORD i = 0; i < layout.PartitionCount; ++i) text += Format("\r\nPartition No.: %d", static_cast<int>(i)) + style;
    }
    return text;
}
