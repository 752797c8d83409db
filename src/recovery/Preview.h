// Where previews go: one private folder per process (mode 0700 under the temporary folder), so a
// preview never lands among the user's own files and never replaces one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/win32.h"
#include "recovery/InKernelCopy.h"

// The path for the preview of a file named `fileName` (made safe); the previous preview file is
// removed. Empty when the private folder cannot be made.
std::string PreviewTargetPath(const std::string& fileName);
// Removes the private folder and what it holds. Once a folder was made, every exit of the process
// does this first.
void RemovePreviewFolder();

// How many of a text preview's bytes read as UTF-8, or kNotUtf8 when they are to be read as
// Latin-1. Text files are UTF-8 on this desktop; anything that is not stays Latin-1. A character
// cut at the end (a copy that stops short) is left out rather than turning the whole text to
// Latin-1, when a whole character beyond ASCII before it shows the text is UTF-8: a lone Latin-1
// letter at the end is no such cut.
constexpr size_t kNotUtf8 = ~size_t{0};
size_t Utf8PreviewLength(const uint8_t* bytes, size_t size);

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
