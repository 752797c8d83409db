/*
 * Replaces the target of an object-manager link by deleting the link and creating it again under
 * the same name. The five native functions are looked up in ntdll.dll at run time, and nothing is
 * touched unless all of them are found. The existing link must open first; it is then made
 * temporary, so that closing its handle deletes it, and a permanent link to the new target takes
 * its place. One attribute record serves both the open and the create, so the name it points to
 * has to stay alive throughout.
 */
#include "disk/SymbolicLink.h"

#include "base/ProcessServices.h"

namespace {

constexpr DWORD kSymbolicLinkAllAccess = 0xF0001;

using CreateLinkFn = LONG (*)(HANDLE*, DWORD, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
using OpenLinkFn = LONG (*)(HANDLE*, DWORD, OBJECT_ATTRIBUTES*);
using MakeTemporaryFn = LONG (*)(HANDLE);
using InitUnicodeStringFn = void (*)(UNICODE_STRING*, const WCHAR*);
using CloseFn = LONG (*)(HANDLE);

struct NativeLinkApi {
    CreateLinkFn create;
    OpenLinkFn open;
    MakeTemporaryFn makeTemporary;
    InitUnicodeStringFn initString;
    CloseFn close;
};

bool LookUp(HMODULE ntdll, NativeLinkApi& api) {
    api.create = reinterpret_cast<CreateLinkFn>(GetProcAddress(ntdll, "ZwCreateSymbolicLinkObject"));
    api.open = reinterpret_cast<OpenLinkFn>(GetProcAddress(ntdll, "ZwOpenSymbolicLinkObject"));
    api.makeTemporary = reinterpret_cast<MakeTemporaryFn>(GetProcAddress(ntdll, "ZwMakeTemporaryObject"));
    api.initString = reinterpret_cast<InitUnicodeStringFn>(GetProcAddress(ntdll, "RtlInitUnicodeString"));
    api.close = reinterpret_cast<CloseFn>(GetProcAddress(ntdll, "ZwClose"));
    return api.create && api.open && api.makeTemporary && api.initString && api.close;
}

}  // namespace

// Only the pointer to `name` is stored, so the string must outlive every call that uses the
// record.
void InitObjectAttributes(OBJECT_ATTRIBUTES* record, UNICODE_STRING* name, ULONG attributes, HANDLE rootDirectory,
                          PVOID securityDescriptor) {
    record->Length = sizeof(OBJECT_ATTRIBUTES);  // 24 in a 32-bit build
    record->RootDirectory = rootDirectory;
    record->ObjectName = name;
    record->Attributes = attributes;
    record->SecurityDescriptor = securityDescriptor;
    record->SecurityQualityOfService = nullptr;
}

int ReplaceSymbolicLink(const WCHAR* linkName, const WCHAR* target) {
    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    if (!ntdll) {
        ShowMessage("load ntdll.dll failed.");
        return 0;
    }
    NativeLinkApi api{};
    if (!LookUp(ntdll, api)) {  // a system without these exports cannot re-point links
        FreeLibrary(ntdll);
        return 0;
    }
    UNICODE_STRING name{};
    // RtlInitUnicodeString copies no text: `name` refers to the caller's buffer, which must stay
    // unchanged until the new link is created.
    api.initString(&name, linkName);
    OBJECT_ATTRIBUTES attributes{};
    InitObjectAttributes(&attributes, &name, kObjCaseInsensitive, nullptr, nullptr);
    HANDLE link = nullptr;
    if (api.open(&link, kSymbolicLinkAllAccess, &attributes) != 0) {
        ShowMessage("Symbolic link does not exist.\n");
        FreeLibrary(ntdll);
        return 0;
    }
    if (api.makeTemporary(link) == 0) api.close(link);  // closing a temporary link removes it
    // Without the permanent attribute the new link would vanish as soon as its only handle is
    // closed below.
    attributes.Attributes |= kObjPermanent;
    UNICODE_STRING targetName{};
    api.initString(&targetName, target);
    HANDLE newLink = nullptr;
    if (api.create(&newLink, kSymbolicLinkAllAccess, &attributes, &targetName) == 0) api.close(newLink);
    FreeLibrary(ntdll);
    return 1;
}
