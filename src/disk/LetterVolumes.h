// The volumes behind drive letters as the model and the executors reach them: a letter and the
// texts that start with one, the volume device "\\.\X:", and the mount-point calls of
// "Kernel32.dll" that give, move and take letters.
#pragma once

#include "util/LetterCase.h"
#include "platform/win32/win32.h"

// The text starts with a letter and its colon ("E:", "E: label").
bool HasLetterField(const char* text);

// "\\.\X:" opened shared for reading and writing, as an existing device.
HANDLE OpenVolume(char letter, DWORD access);
// The error of that open; 0 when the volume opened (it is closed again).
DWORD VolumeOpenError(char letter, DWORD access);

using GetVolumeNameFn = BOOL (*)(LPCSTR, LPSTR, DWORD);
using DeleteMountPointFn = BOOL (*)(LPCSTR);
using SetMountPointFn = BOOL (*)(LPCSTR, LPCSTR);

// "Kernel32.dll" loaded for a routine's run and released when it ends; its calls found by name.
class Kernel32 {
public:
    Kernel32() : module_(LoadLibraryA("Kernel32.dll")) {}
    ~Kernel32() {
        if (module_) FreeLibrary(module_);
    }
    Kernel32(const Kernel32&) = delete;
    Kernel32& operator=(const Kernel32&) = delete;
    bool ok() const { return module_ != nullptr; }
    template <class Fn>
    Fn Find(const char* name) const {
        return module_ ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_;
};
