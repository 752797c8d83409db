// Where previews go: one private folder per process (mode 0700 under the temporary folder), so a
// preview never lands among the user's own files and never replaces one of them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"
#include "recovery/InKernelCopy.h"

// The path for the preview of a file named `fileName` (made safe); the previous preview file is
// removed. Empty when the private folder cannot be made.
std::string PreviewTargetPath(const std::string& fileName);
// Removes the private folder and what it holds (at exit).
void RemovePreviewFolder();

// A preview file being written: takes the copied bytes, at most `size` of them. Take answers
// false once the size is reached or a write failed, which ends the copy.
class PreviewFile {
public:
    PreviewFile(const std::string& path, uint64_t size);
    ~PreviewFile();
    PreviewFile(const PreviewFile&) = delete;
    PreviewFile& operator=(const PreviewFile&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Take(const uint8_t* bytes, uint32_t count);
    // Take as the byte sink of a copy.
    ByteSink Sink() {
        return [this](const uint8_t* bytes, uint32_t count) { return Take(bytes, count); };
    }

private:
    HANDLE handle_;
    uint64_t left_;
};
