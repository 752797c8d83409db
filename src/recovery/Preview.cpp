// Where single-file previews go: one file of the shown result tree is copied from the source,
// read-only, into a file of the private preview folder for the picture pane.
#include "recovery/Preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "recovery/RecoveryTarget.h"

namespace {

std::mutex g_previewMutex;
std::string g_previewFolder;
std::string g_lastPreview;

bool MakePreviewFolder() {
    if (!g_previewFolder.empty()) return true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvalune-preview-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;  // mkdtemp makes it 0700
    g_previewFolder = pattern;
    // Every way out of the process removes it: the copy of a found file is someone's recovered
    // data, and must not stay behind in a shared temporary folder.
    static std::once_flag hooked;
    std::call_once(hooked, [] { win32::AddExitHook(&RemovePreviewFolder); });
    return true;
}

// The length of the UTF-8 character starting with `lead`, or 0 when no character starts with it;
// `low` and `high` bound its second byte (no overlong forms, surrogates or code points past
// U+10FFFF).
size_t Utf8CharLength(uint8_t lead, uint8_t* low, uint8_t* high) {
    *low = 0x80, *high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) *low = 0xA0;
        if (lead == 0xED) *high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) *low = 0x90;
        if (lead == 0xF4) *high = 0x8F;
        return 4;
    }
    return 0;
}

}  // namespace

size_t Utf8PreviewLength(const uint8_t* bytes, size_t size) {
    bool beyondAscii = false;
    size_t at = 0;
    while (at < size) {
        uint8_t low = 0, high = 0;
        const size_t length = Utf8CharLength(bytes[at], &low, &high);
        if (length == 0) return kNotUtf8;
        const size_t present = std::min(length, size - at);
        for (size_t i = 1; i < present; ++i) {
            const uint8_t b = bytes[at + i];
            if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kNotUtf8;
        }
        if (present < length) return beyondAscii ? at : kNotUtf8;
        beyondAscii = beyondAscii || length > 1;
        at += length;
    }
    return size;
}

PreviewFile::PreviewFile(const std::string& path, uint64_t size)
    : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
      left_(size) {}

PreviewFile::~PreviewFile() {
    if (IsOpen()) CloseHandle(handle_);
}

bool PreviewFile::Take(const uint8_t* bytes, uint32_t count) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, left_));
    DWORD written = 0;
    if (piece && (!::WriteFile(handle_, bytes, piece, &written, nullptr) || written != piece)) return false;
    left_ -= piece;
    return left_ > 0;
}

std::string PreviewTargetPath(const std::string& fileName) {
    std::lock_guard lock(g_previewMutex);
    if (!MakePreviewFolder()) return {};
    if (!g_lastPreview.empty()) ::unlink(g_lastPreview.c_str());
    g_lastPreview = g_previewFolder + "/" + SafeTargetComponent(fileName);
    return g_lastPreview;
}

void RemovePreviewFolder() {
    std::lock_guard lock(g_previewMutex);
    if (!g_lastPreview.empty()) ::unlink(g_lastPreview.c_str());
    if (!g_previewFolder.empty()) ::rmdir(g_previewFolder.c_str());
    g_lastPreview.clear();
    g_previewFolder.clear();
}
