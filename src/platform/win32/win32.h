// The Win32-shaped kernel layer: the names, types, constants and records the core calls,
// declared here with the documented Windows layouts and values, and implemented on Linux by
// the sources of this folder (one per area, named in each section below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------
#define WINAPI
#define __stdcall
#define CALLBACK

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using WCHAR = char16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using INT = int32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using UINT64 = uint64_t;
using INT64 = int64_t;
using __int64 = int64_t;
using DWORD_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using HRESULT = int32_t;
using COLORREF = DWORD;
using LCID = DWORD;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using FARPROC = void (*)();
using PHANDLE = HANDLE*;

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))
#define INFINITE 0xFFFFFFFFu

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// On a handle opened without FILE_FLAG_OVERLAPPED, ReadFile and WriteFile given an OVERLAPPED
// transfer at Offset/OffsetHigh instead of the file pointer, then set the pointer past the bytes
// moved, as Windows does: several threads can so read one handle, each at its own position.
// InternalHigh receives the count moved; hEvent is not used.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// ---------------------------------------------------------------------------------------------
// Error codes (GetLastError)
// ---------------------------------------------------------------------------------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_CRC 23L
#define ERROR_SEEK 25L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define WAIT_TIMEOUT_ERROR 258L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_IO_DEVICE 1117L
#define ERROR_NOT_FOUND 1168L
#define ERROR_FILE_INVALID 1006L
#define ERROR_COMMITMENT_LIMIT 1455L
#define ERROR_UNRECOGNIZED_VOLUME 1005L

// ---------------------------------------------------------------------------------------------
// Files and devices (file_io.cpp)
// ---------------------------------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
DWORD GetFileAttributesA(LPCSTR lpFileName);
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
int _access(const char* path, int mode);
int _mkdir(const char* path);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// File mappings (file_mapping.cpp)
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

// ---------------------------------------------------------------------------------------------
// Disk control codes (disk_ioctl.cpp)
// ---------------------------------------------------------------------------------------------
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
#define IOCTL_DISK_GET_PARTITION_INFO 0x00074004u
#define IOCTL_DISK_SET_PARTITION_INFO 0x0007C008u
#define IOCTL_DISK_GET_DRIVE_LAYOUT 0x0007400Cu
#define IOCTL_DISK_SET_DRIVE_LAYOUT 0x0007C010u
#define IOCTL_DISK_IS_WRITABLE 0x00070024u
#define IOCTL_DISK_GET_PARTITION_INFO_EX 0x00070048u
#define IOCTL_DISK_GET_DRIVE_LAYOUT_EX 0x00070050u
#define IOCTL_DISK_SET_DRIVE_LAYOUT_EX 0x0007C054u
#define IOCTL_DISK_CREATE_DISK 0x0007C058u
#define IOCTL_DISK_GET_LENGTH_INFO 0x0007405Cu
#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX 0x000700A0u
#define IOCTL_DISK_DELETE_DRIVE_LAYOUT 0x0007C100u
#define IOCTL_DISK_UPDATE_PROPERTIES 0x00070140u
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x002D1080u
#define FSCTL_LOCK_VOLUME 0x00090018u
#define FSCTL_UNLOCK_VOLUME 0x0009001Cu
#define FSCTL_DISMOUNT_VOLUME 0x00090020u

#define FILE_DEVICE_DISK 0x00000007u

enum MEDIA_TYPE : int32_t {
    Unknown = 0,
    RemovableMedia = 11,
    FixedMedia = 12,
};

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
    BYTE Data[1];
};
static_assert(sizeof(DISK_GEOMETRY_EX) == 40);

struct GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
};

struct PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);

struct DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8);

enum PARTITION_STYLE : int32_t {
    PARTITION_STYLE_MBR = 0,
    PARTITION_STYLE_GPT = 1,
    PARTITION_STYLE_RAW = 2,
};

struct PARTITION_INFORMATION_MBR {
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    DWORD HiddenSectors;
};

struct PARTITION_INFORMATION_GPT {
    GUID PartitionType;
    GUID PartitionId;
    DWORD64 Attributes;
    WCHAR Name[36];
};
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);

struct PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD PartitionNumber;
    BOOLEAN RewritePartition;
    union {
        PARTITION_INFORMATION_MBR Mbr;
        PARTITION_INFORMATION_GPT Gpt;
    };
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);

struct DRIVE_LAYOUT_INFORMATION_MBR {
    DWORD Signature;
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
    GUID DiskId;
    LARGE_INTEGER StartingUsableOffset;
    LARGE_INTEGER UsableLength;
    DWORD MaxPartitionCount;
};

struct DRIVE_LAYOUT_INFORMATION_EX {
    DWORD PartitionStyle;
    DWORD PartitionCount;
    union {
        DRIVE_LAYOUT_INFORMATION_MBR Mbr;
        DRIVE_LAYOUT_INFORMATION_GPT Gpt;
    };
    PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);

struct CREATE_DISK_MBR {
    DWORD Signature;
};
struct CREATE_DISK_GPT {
    GUID DiskId;
    DWORD MaxPartitionCount;
};
struct CREATE_DISK {
    PARTITION_STYLE PartitionStyle;
    union {
        CREATE_DISK_MBR Mbr;
        CREATE_DISK_GPT Gpt;
    };
};

struct STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};

// MBR partition types the layer and the model name.
#define PARTITION_ENTRY_UNUSED 0x00
#define PARTITION_FAT_12 0x01
#define PARTITION_FAT_16 0x04
#define PARTITION_EXTENDED 0x05
#define PARTITION_HUGE 0x06
#define PARTITION_IFS 0x07
#define PARTITION_FAT32 0x0B
#define PARTITION_FAT32_XINT13 0x0C
#define PARTITION_XINT13 0x0E
#define PARTITION_XINT13_EXTENDED 0x0F
#define PARTITION_LDM 0x42
#define PARTITION_GPT_PROTECTIVE 0xEE

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

// Partition-type changes, media and reparse points (disk_ioctl.cpp). Fixed disks refuse to eject
// (ERROR_INVALID_FUNCTION); loading media answers at once. A mount-point reparse buffer on a
// volume handle is checked and accepted; the mount point itself is kept by SetVolumeMountPointA.
#define IOCTL_DISK_SET_PARTITION_INFO_EX 0x0007C04Cu
#define IOCTL_DISK_LOAD_MEDIA 0x0007480Cu
#define IOCTL_STORAGE_EJECT_MEDIA 0x002D4808u
#define IOCTL_STORAGE_LOAD_MEDIA 0x002D480Cu
#define FSCTL_SET_REPARSE_POINT 0x000900A4u
#define FSCTL_DELETE_REPARSE_POINT 0x000900ACu
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define ERROR_INVALID_REPARSE_DATA 4392L

struct SET_PARTITION_INFORMATION {
    BYTE PartitionType;
};
struct SET_PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    union {
        BYTE Mbr;  // SET_PARTITION_INFORMATION_MBR: the partition type
        PARTITION_INFORMATION_GPT Gpt;
    };
};
static_assert(sizeof(SET_PARTITION_INFORMATION_EX) == 120);

// ---------------------------------------------------------------------------------------------
// Volumes and drive letters (volumes.cpp)
// ---------------------------------------------------------------------------------------------
#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define DDD_RAW_TARGET_PATH 0x00000001u
#define DDD_REMOVE_DEFINITION 0x00000002u
#define DDD_EXACT_MATCH_ON_REMOVE 0x00000004u
#define DDD_NO_BROADCAST_SYSTEM 0x00000008u

DWORD GetLogicalDrives();
DWORD GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer);
UINT GetDriveTypeA(LPCSTR lpRootPathName);
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize);
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);
BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath);
BOOL GetVolumeNameForVolumeMountPointA(LPCSTR lpszVolumeMountPoint, LPSTR lpszVolumeName,
                                       DWORD cchBufferLength);
BOOL SetVolumeMountPointA(LPCSTR lpszVolumeMountPoint, LPCSTR lpszVolumeName);
BOOL DeleteVolumeMountPointA(LPCSTR lpszVolumeMountPoint);
// Writes the label through the writer the core installs (win32::SetVolumeLabelWriter); without one
// it fails with ERROR_NOT_SUPPORTED.
BOOL SetVolumeLabelA(LPCSTR lpRootPathName, LPCSTR lpVolumeName);

// Privileges of the process token (privileges.cpp). The program runs with the administrator's
// rights, so every privilege the layer knows by name is held; AdjustTokenPrivileges switches it
// on or off in the token.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
struct PRIVILEGE_SET {
    DWORD PrivilegeCount;
    DWORD Control;
    LUID_AND_ATTRIBUTES Privilege[1];
};
using PLUID = LUID*;
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;
using PPRIVILEGE_SET = PRIVILEGE_SET*;
#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define PRIVILEGE_SET_ALL_NECESSARY 1u
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_NOT_ALL_ASSIGNED 1300L
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
BOOL PrivilegeCheck(HANDLE ClientToken, PPRIVILEGE_SET RequiredPrivileges, LPBOOL pfResult);
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

// Process snapshots (toolhelp.cpp): this process alone is listed; processes of Windows programs
// the stand-ins answered have already ended.
#define TH32CS_SNAPPROCESS 0x00000002u
#define PROCESS_TERMINATE 0x0001u
struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];
};
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Run-time linking: answers "kernel32"/"Kernel32.dll" exports the core loads by name (modules.cpp).
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process);
HANDLE GetCurrentProcess();

// ---------------------------------------------------------------------------------------------
// Registry (registry.cpp), a file-backed store at KORVALUNE_REGISTRY
// ---------------------------------------------------------------------------------------------
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegCloseKey(HKEY hKey);

// ---------------------------------------------------------------------------------------------
// Threads and time (threads.cpp)
// ---------------------------------------------------------------------------------------------
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD ResumeThread(HANDLE hThread);
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Threads of the Win32 kind: CreateThread over the same threads as _beginthreadex.
using LPTHREAD_START_ROUTINE = DWORD(__stdcall*)(LPVOID lpThreadParameter);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);

// ---------------------------------------------------------------------------------------------
// Anonymous pipes, events and waits on several objects (pipes.cpp, sync.cpp)
// ---------------------------------------------------------------------------------------------
// Pipe ends are handles of their own: ReadFile blocks until some bytes arrive and fails with
// ERROR_BROKEN_PIPE once every write end is closed and nothing is left; WriteFile writes every
// byte and fails with ERROR_NO_DATA when every read end is closed. A child process receives only
// the pipe ends given as its standard handles, whatever their inheritable flag says.
// PeekNamedPipe reports the bytes available (the peeking copy into a buffer is not supported)
// and fails with ERROR_BROKEN_PIPE once the pipe is empty and every write end is closed.
// A pipe's read end is signalled for the waits while bytes are available or the pipe is broken.
#define ERROR_BROKEN_PIPE 109L
#define ERROR_NO_DATA 232L
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
#define MAXIMUM_WAIT_OBJECTS 64u

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// Pipe ends, events and processes of this process (GetCurrentProcess() on both sides).
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     PHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
#define CreateEvent CreateEventA
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Waits for one (bWaitAll FALSE: the first signalled in array order) or all of up to 64
// processes, threads, events and pipe read ends.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// ---------------------------------------------------------------------------------------------
// Processes and exit (process.cpp)
// ---------------------------------------------------------------------------------------------
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define SW_HIDE 0
#define SW_SHOW 5
#define SW_SHOWNORMAL 1
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NO_WINDOW 0x08000000u
#define CREATE_NEW_CONSOLE 0x00000010u

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// "cmd.exe /c LINE" and "command.com /c LINE" run LINE through /bin/sh -c, except that the
// Windows programs answered by stand-ins here (mountvol, chkdsk, ...) are answered as before.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// The caller's own start-up record: the size set, every other field 0.
void GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo);
// Finds an executable file: a name with a '/' as it stands, else in the folders of lpPath (':'
// separated; PATH when null). The extension is added when the name's last part has none. Returns
// the length copied, or the size needed (terminator included) when the buffer is too small; 0
// with ERROR_FILE_NOT_FOUND when there is no such file.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR* lpFilePart);

// Ends the process through the replaceable exit handler (tests install one that records the code
// and unwinds instead of ending the test process). Never returns.
[[noreturn]] void ExitProcess(UINT uExitCode);

#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u
// Restarting the machine is never done by this build: it fails with ERROR_ACCESS_DENIED. Each
// request is counted (win32::RestartRequestCount).
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

// ---------------------------------------------------------------------------------------------
// System facts (system.cpp)
// ---------------------------------------------------------------------------------------------
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// The Windows folder is korvalune/windows in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share), made when asked for, so that programs can be started in the system folder.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
HRESULT CoCreateGuid(GUID* pguid);
#define S_OK 0
#define E_FAIL (static_cast<HRESULT>(0x80004005u))

// ---------------------------------------------------------------------------------------------
// Message boxes (message_box.cpp)
// ---------------------------------------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR 0x00000010u
#define MB_ICONSTOP 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_ICONASTERISK 0x00000040u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_TOPMOST 0x00040000u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
BOOL MessageBeep(UINT uType);

// ---------------------------------------------------------------------------------------------
// Text conversion and comparison (text.cpp)
// ---------------------------------------------------------------------------------------------
#define CP_ACP 0u      // UTF-8 in this build
#define CP_OEMCP 1u    // code page 437
#define CP_THREAD_ACP 3u  // the calling thread's ANSI page: UTF-8 in this build
#define CP_UTF8 65001u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define NORM_IGNORECASE 0x00000001u
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define MB_ERR_INVALID_CHARS 0x00000008u
#define ERROR_NO_UNICODE_TRANSLATION 1113L

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int CompareStringA(LCID Locale, DWORD dwCmpFlags, LPCSTR lpString1, int cchCount1, LPCSTR lpString2,
                   int cchCount2);

// ---------------------------------------------------------------------------------------------
// Cursors (cursor.cpp): the standard cursors by id, shown through a replaceable handler.
// ---------------------------------------------------------------------------------------------
using HCURSOR = void*;
#define IDC_ARROW (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32512)))
#define IDC_WAIT (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32514)))
#define IDC_HAND (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32649)))

// A standard cursor (the instance must be null): its id as the handle, null for another id.
HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// Shows the cursor (null hides it) and returns the one shown before.
HCURSOR SetCursor(HCURSOR hCursor);

// ---------------------------------------------------------------------------------------------
// System information: performance counter (counter.cpp), version (system.cpp), machine facts
// (machine.cpp) and the S.M.A.R.T. control codes on physical drives (smart.cpp).
// ---------------------------------------------------------------------------------------------
// The monotonic clock in nanoseconds: a frequency of 10^9 Hz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_CE 3u
// Major in bits 0-7, minor in 8-15, build in 16-30; bit 31 clear on the NT platform.
DWORD GetVersion();

#define SMART_GET_VERSION 0x00074080u
#define SMART_SEND_DRIVE_COMMAND 0x0007C084u
#define SMART_RCV_DRIVE_DATA 0x0007C088u
#define CAP_ATA_ID_CMD 1u
#define CAP_ATAPI_ID_CMD 2u
#define CAP_SMART_CMD 4u
#define ID_CMD 0xECu
#define ATAPI_ID_CMD 0xA1u
#define SMART_CMD 0xB0u
#define READ_ATTRIBUTES 0xD0u
#define READ_THRESHOLDS 0xD1u
#define ENABLE_SMART 0xD8u
#define SMART_CYL_LOW 0x4Fu
#define SMART_CYL_HI 0xC2u

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
void GlobalMemoryStatus(MEMORYSTATUS* lpBuffer);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* lpSystemInfo);

#define MAX_COMPUTERNAME_LENGTH 15
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CXHTHUMB 10
#define SM_CYMENU 15
#define SM_CXEDGE 45
#define SM_CYEDGE 46
int GetSystemMetrics(int nIndex);

#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
// The display fields of DEVMODEA at their documented offsets (148 bytes without driver extra).
struct DEVMODEA {
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    BYTE dmPrinterOrDisplayFields[16];
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    BYTE dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156 && offsetof(DEVMODEA, dmBitsPerPel) == 104);
BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode);

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_FAVORITES 0x0006
#define CSIDL_STARTUP 0x0007
#define CSIDL_RECENT 0x0008
#define CSIDL_STARTMENU 0x000b
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
// The user's folders as the XDG base and user directories name them.
BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR lpszPath, int csidl, BOOL fCreate);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
// The Windows texts of the error codes the layer sets; with ALLOCATE_BUFFER lpBuffer receives a
// pointer that LocalFree releases.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void* Arguments);
HANDLE LocalFree(HANDLE hMem);

// Windows Sockets: enough to name the host's IPv4 address.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
struct in_addr;
struct hostent;
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();

// ---------------------------------------------------------------------------------------------
// A plain TCP client over IPv4 (sockets.cpp) for the callers of the socket library's stream calls:
// socket, name or address lookup, connect, send, receive, close. Every wait is bounded: a connect
// gives up after 20 seconds and a receive after 30 seconds without data.
// ---------------------------------------------------------------------------------------------
namespace win32 {
class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient() { Close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // A new IPv4 stream socket; false when none can be made.
    bool Create();
    // The first IPv4 address of a host name, or a dotted address as it stands (host byte order);
    // false when the name does not resolve.
    static bool Resolve(const std::string& host, uint32_t* address);
    bool Connect(uint32_t address, uint16_t port);
    // The whole buffer sent; false on an error.
    bool Send(const void* data, size_t size);
    // Bytes received (at most `size`), 0 once the peer has closed the connection, -1 on an error
    // or after 30 seconds without data.
    int Receive(void* data, size_t size);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
}  // namespace win32

// ---------------------------------------------------------------------------------------------
// The C run-time library's pseudo-random generator (crt_random.cpp): state = state x 214013 +
// 2531011, each value bits 16 to 30 of the new state (0 to 32767), one state per thread, seed 1
// until crt_srand. Pictures drawn from it come out the same on every run with the same seed,
// which std::rand does not promise.
// ---------------------------------------------------------------------------------------------
constexpr int CRT_RAND_MAX = 0x7FFF;
int crt_rand();
void crt_srand(unsigned int seed);

// ---------------------------------------------------------------------------------------------
// Hooks of this build (no Windows counterpart): replaceable handlers for tests and the GUI.
// ---------------------------------------------------------------------------------------------
namespace win32 {

// Answers MessageBoxA. The GUI installs a Qt one; tests install a scripted one. Without either,
// the text goes to stderr and the default button is returned.
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);  // empty handler restores the default
int DefaultMessageBoxButton(UINT type);

// Ends the process for ExitProcess. The default calls std::_Exit after flushing stdio. A test
// handler records the code and throws ProcessExit; the layer's thread trampoline catches it so
// an exit on a worker thread ends only that thread.
using ExitHandler = std::function<void(UINT code)>;
void SetExitHandler(ExitHandler handler);  // empty handler restores the default
// Work every way out of the process does: ExitProcess runs the hooks, in the order added, before
// its exit handler, and a normal end of the process (a return from main) runs them as well. A hook
// runs on the exiting thread, must not call ExitProcess, and may run more than once under a test's
// exit handler.
void AddExitHook(void (*hook)());
struct ProcessExit {
    UINT code;
};

// Shows a cursor for SetCursor: the id of a standard cursor (32512 arrow, 32514 wait, ...) or 0
// for none. The GUI installs one on its override cursor; without one nothing is shown.
using CursorHandler = std::function<void(uintptr_t cursorId)>;
void SetCursorHandler(CursorHandler handler);  // empty handler restores the default

// Makes the next `count` calls of _beginthreadex fail with `error` (ERROR_NOT_ENOUGH_MEMORY,
// ERROR_COMMITMENT_LIMIT, ...), as a system short of resources would; a count of 0 ends that.
// Lets tests drive the callers' failure paths.
void FailThreadStarts(DWORD error, int count = 1);

// How many times ExitWindowsEx was asked to restart or shut down the machine in this process (each
// request is refused), so tests can tell whether a restart was requested.
int RestartRequestCount();

// Re-reads KORVALUNE_DISKS and KORVALUNE_REGISTRY and forgets the drive-letter table, so a test
// can change the environment between cases. Open handles stay valid.
void ResetLayer();

// Whether a /sys/block entry names a whole disk (sda, vdb, nvme0n1, mmcblk0), not a partition.
bool IsWholeDiskName(const std::string& name);

// Writes a volume's label for SetVolumeLabelA: the disk number, the volume's byte offset on it, the
// disk's bytes per sector, the file-system name ("NTFS", "FAT32" or "FAT") and the label. The layer
// has no file-system writers of its own; the core installs one. Empty: none.
using VolumeLabelWriter = std::function<bool(int disk, uint64_t offset, uint32_t bytesPerSector,
                                             const std::string& fileSystem, const char* label)>;
void SetVolumeLabelWriter(VolumeLabelWriter writer);

// Called before every read of a disk or volume handle with the buffer the read lands in and the
// bytes asked for, on the reading thread; null: none. Lets tests check where the scans' reads land.
using DeviceReadObserver = void (*)(const void* buffer, DWORD bytes);
void SetDeviceReadObserver(DeviceReadObserver observer);

// ---- System information (counter.cpp, system.cpp, machine.cpp, smart.cpp) ----
// Replaces the performance counter and its frequency (empty functions restore the monotonic clock).
using PerformanceQuery = std::function<BOOL(LARGE_INTEGER*)>;
void SetPerformanceCounter(PerformanceQuery counter, PerformanceQuery frequency);

// Replaces the version record GetVersionExA and GetVersion report (null restores the layer's own
// profile); the size field of the given record is ignored.
void SetVersionProfile(const OSVERSIONINFOA* record);
// Hides (or shows again) an export of a stand-in module, as on a system that lacks it.
void SetExportHidden(const char* module, const char* name, bool hidden);
// Libraries supplied at run time, beside the layer's own stand-ins: once registered under a name
// ("uxtheme" or "UxTheme.dll", any case), LoadLibraryA of that name answers the module and counts
// a load, GetProcAddress looks the name up among its exports at every call, and FreeLibrary counts
// the load down. Registering a name again replaces its exports; handles already given stay valid.
// After unregistering, the name no longer loads and handles already given answer no export.
struct ModuleExport {
    std::string name;
    FARPROC address;
};
void RegisterModule(const char* name, std::vector<ModuleExport> exports);
void UnregisterModule(const char* name);
// How many loads of the registered module have not been freed yet (0 when it is not registered).
int ModuleLoadCount(const char* name);

// Replaces what GlobalMemoryStatus reports (null restores /proc/meminfo's facts).
void SetMemoryStatus(const MEMORYSTATUS* status);
// Makes WSAStartup fail with WSASYSNOTREADY (10091), as a machine without a network stack does.
void SetNetworkAvailable(bool available);

// Shows a web page in a modal HTML dialog for the "mshtml" module's ShowHTMLDialog export: the
// parent window, the page's address and the options text ("dialogWidth:500;..."). The GUI installs
// one; without it the export fails with E_FAIL.
using HtmlDialogHandler = std::function<HRESULT(HWND parent, const std::u16string& url, const std::u16string& options)>;
void SetHtmlDialogHandler(HtmlDialogHandler handler);  // empty handler: none

// The display the GUI shows on: it fills the record from its screen. Without one,
// EnumDisplaySettingsA fails and the screen metrics are 0.
struct DisplayFacts {
    DWORD width = 0, height = 0, bitsPerPixel = 0, frequency = 0;
};
using DisplayHook = std::function<bool(DisplayFacts*)>;
void SetDisplayHook(DisplayHook hook);  // empty hook: no display

// ATA commands through SCSI ATA PASS-THROUGH(16) on a block device. The request builder and the
// sense parser are here so callers and tests see the bytes that travel.
struct AtaTaskFile {
    BYTE features = 0, sectorCount = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, command = 0;
    BYTE error = 0, status = 0;  // filled from the answer
};
// The 16-byte CDB of a PIO-in command reading one 512-byte block (protocol 4) or of a non-data
// command (protocol 3) when dataIn is false; CK_COND is set so the registers come back.
void BuildAtaPassThrough16(const AtaTaskFile& command, bool dataIn, BYTE cdb[16]);
// Reads the returned registers into the task file: the ATA status return descriptor (type 0x09)
// of descriptor-format sense data, or the fixed-format sense of "ATA pass-through information
// available" (00/1D); false when the sense carries neither.
bool ParseAtaReturnDescriptor(const BYTE* sense, size_t length, AtaTaskFile* registers);
// One SG_IO exchange: the CDB, up to 512 bytes in, sense bytes out. Returns false when the
// device refuses the request (no pass-through, no rights); *senseLength gets the sense bytes written.
using ScsiTransport = std::function<bool(int fd, const BYTE cdb[16], BYTE* data, size_t dataLength, BYTE* sense,
                                         size_t senseCapacity, size_t* senseLength)>;
// Replaces SG_IO (empty restores it). While a replacement is installed it also answers for disk
// entries without a "<image>.smart" sidecar, standing in for a real disk.
void SetScsiTransport(ScsiTransport transport);

}  // namespace win32
