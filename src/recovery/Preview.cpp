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
    return true;
}

}  // namespace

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
