// Re-pointing an object-manager symbolic link through the native API loaded from ntdll.dll.
#pragma once

#include "platform/win32/win32.h"

// The native API's counted UTF-16 string and object attributes, as its functions take them.
struct UNICODE_STRING {
    USHORT Length;         // bytes, without terminator
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kObjPermanent = 0x10;

void InitObjectAttributes(OBJECT_ATTRIBUTES* record, UNICODE_STRING* name, ULONG attributes, HANDLE rootDirectory,
                          PVOID securityDescriptor);
// Gives an existing symbolic link a new target. 1 when the link could be opened, else 0.
int ReplaceSymbolicLink(const WCHAR* linkName, const WCHAR* target);
