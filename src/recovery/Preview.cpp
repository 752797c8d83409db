// Single-file previews: one file of the shown result tree copied from the source, read-only, into
// a file of the private preview folder for the picture pane.
#include "recovery/Preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "recovery/FatFileData.h"
#include "recovery/NtfsFileData.h"
#include "recovery/RecoveryEngine.h"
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

// Writes the sink's bytes to the target, at most `size` of them.
class PreviewFile {
public:
    PreviewFile(const std::string& path, uint64_t size)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
          left_(size) {}
    ~PreviewFile() {
        if (IsOpen()) CloseHandle(handle_);
    }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Take(const uint8_t* bytes, uint32_t count) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, left_));
        DWORD written = 0;
        if (piece && (!::WriteFile(handle_, bytes, piece, &written, nullptr) || written != piece)) return false;
        left_ -= piece;
        return left_ > 0;
    }

private:
    HANDLE handle_;
    uint64_t left_;
};

}  // namespace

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

int CRecoveryEngine::PreviewNtfsAt(const std::string& targetPath, uint64_t recordNumber, uint64_t size,
                                   uint64_t volumeStart) {
    RawDeviceReader device;
    const bool deviceOpen = device.Open(m_szDevicePath);
    device.SetSectorSize(m_NtfsBoot.bytesPerSector);
    PreviewFile target(targetPath, size);
    if (!deviceOpen || !target.IsOpen() || size == 0) return 2;
    NtfsFileData data;
    if (ReadNtfsFileData(device, volumeStart, m_NtfsBoot, m_pMftExtents, recordNumber, &data) != NtfsDataStatus::kRead)
        return 2;
    CopyNtfsFileData(device, volumeStart, m_NtfsBoot, data,
                     [&target](const uint8_t* bytes, uint32_t count) { return target.Take(bytes, count); });
    return 2;
}

int CRecoveryEngine::PreviewNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size) {
    return PreviewNtfsAt(targetPath, recordNumber, size, 0);
}

int CRecoveryEngine::PreviewLostNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size) {
    return PreviewNtfsAt(targetPath, recordNumber, size, m_u64SourceStart);
}

int CRecoveryEngine::PreviewFatAt(const std::string& targetPath, uint64_t firstCluster, uint64_t size, bool fat16,
                                  uint64_t volumeStart) {
    RawDeviceReader device;
    const bool deviceOpen = device.Open(m_szDevicePath);
    FatGeometry geometry;
    const bool geometryValid = MakeFatGeometry(m_FatBoot, fat16, volumeStart, &geometry);
    PreviewFile target(targetPath, size);
    if (!deviceOpen || !geometryValid || !target.IsOpen() || size == 0) return 2;
    device.SetSectorSize(geometry.bytesPerSector);
    uint32_t entry = 0;
    const bool deleted = ReadFatEntry(device, geometry, firstCluster, &entry) && entry == 0;
    bool complete = false;
    const std::vector<FatRun> runs = FatFileRuns(device, geometry, firstCluster, size, deleted, &complete);
    CopyFatRuns(device, geometry, runs, size,
                [&target](const uint8_t* bytes, uint32_t count) { return target.Take(bytes, count); });
    return 2;
}

int CRecoveryEngine::PreviewFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size) {
    m_u64SourceStart = 0;
    return PreviewFatAt(targetPath, firstCluster, size, false, 0);
}

int CRecoveryEngine::PreviewLostFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size) {
    return PreviewFatAt(targetPath, firstCluster, size, false, m_u64SourceStart);
}

int CRecoveryEngine::PreviewFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size) {
    m_u64SourceStart = 0;
    return PreviewFatAt(targetPath, firstCluster, size, true, 0);
}

int CRecoveryEngine::PreviewLostFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size) {
    return PreviewFatAt(targetPath, firstCluster, size, true, m_u64SourceStart);
}
