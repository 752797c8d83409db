// The Fast Scan of a FAT32 or FAT16 volume: the root directory's deleted files and its folders are
// read on the calling thread; a deeper folder is read when the folder tree opens it.
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"

namespace {

bool IsFat16Name(const std::string& fileSystem) { return fileSystem != "FAT32"; }

std::string VolumeNodeName(const char* devicePath, const char* fileSystem) {
    char letter = devicePath[4];
    const char rootPath[4] = {letter, ':', '\\', 0};
    char label[256] = {};
    if (!GetVolumeInformationA(rootPath, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
    std::string name{letter, ':', ' '};
    return name + label + " (" + fileSystem + ")";
}

}  // namespace

FatGeometry CRecoveryEngine::FastFatGeometry() const {
    return IsFat16Name(m_strFileSystem) ? Fat16Geometry(m_FatBoot, 0) : Fat32Geometry(m_FatBoot, 0);
}

int CRecoveryEngine::BuildFastFatTree(bool fat16) {
    ScratchBlock buffer(kFatWindowBytes);
    if (!buffer) return 0;
    // A source gone since its boot sector was read ends the scan failed, the earlier tree kept:
    // an empty volume folder would read as "no deleted files".
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, m_szDevicePath)) return kBootOpenFailed;
    FreeFatChildren(m_pFatRoot);
    FatNode* volume = NewOrDie<FatNode>();
    volume->kind = kNodeFolder;
    volume->name = VolumeNodeName(m_szDevicePath, fat16 ? "FAT16" : "FAT32");
    volume->parent = m_pFatRoot;
    m_pFatRoot->firstChild = volume;
    volume->childrenLoaded = 1;

    const FatGeometry g = fat16 ? Fat16Geometry(m_FatBoot, 0) : Fat32Geometry(m_FatBoot, 0);
    if (!g.valid) return 2;  // an empty volume folder
    device.SetSectorSize(g.bytesPerSector);
    std::vector<FatNode*> nodes;
    auto keep = [&](const FatShortEntry& entry) {
        const bool deletedFile = entry.kind == FatEntryKind::kFile && entry.deleted;
        if (!deletedFile && entry.kind != FatEntryKind::kFolder) return;
        nodes.push_back(NewFatNode(entry, false));
    };
    DecodeFatRootDirectory(device, buffer.get(), m_szDevicePath, g, fat16, m_FatBoot.rootCluster, keep);
    RenameRepeatedFolderNames(nodes);
    AttachFatChildren(volume, nodes);
    return 2;
}

int CRecoveryEngine::BuildFat32Tree() { return BuildFastFatTree(false); }
int CRecoveryEngine::BuildFat16Tree() { return BuildFastFatTree(true); }

namespace {
// Its files are recovered with it, yet not read: a ticked folder never opened.
bool IsUnreadTickedFolder(const FatNode* node) {
    return node->kind == kNodeFolder && !node->invalidFolder && !node->childrenLoaded && !node->firstChild &&
           node->checkState == 1;
}

unsigned __stdcall LoadTickedFastFatFoldersThread(void* params) {
    auto* p = static_cast<FatTickedReadParams*>(params);
    p->engine->LoadTickedFastFatFolders(p->top, &p->files, &p->bytes, p->doneCounter, p->totalCounter);
    p->busyFlag->store(0);
    return 2;
}
}  // namespace

uint64_t CRecoveryEngine::CountUnreadTickedFastFatFolders(const FatNode* top) const {
    uint64_t count = 0;
    std::vector<const FatNode*> stack;
    if (top) stack.push_back(top);
    while (!stack.empty()) {
        const FatNode* node = stack.back();
        stack.pop_back();
        if (IsUnreadTickedFolder(node)) ++count;
        for (const FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
    return count;
}

void CRecoveryEngine::LoadTickedFastFatFolders(FatNode* top, uint64_t* files, uint64_t* bytes,
                                               std::atomic<uint64_t>* done, std::atomic<uint64_t>* found,
                                               size_t limit) {
    std::vector<FatNode*> stack;
    if (top) stack.push_back(top);
    size_t read = 0;
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (IsUnreadTickedFolder(node) && read < limit) {
            ++read;
            const bool loaded = LoadFastFatChildren(node, 1) == 2;
            if (done) ++*done;
            for (const FatNode* child = loaded ? node->firstChild : nullptr; child; child = child->next) {
                if (child->kind == kNodeFile) {
                    ++*files;
                    *bytes += child->size;
                } else if (found && IsUnreadTickedFolder(child)) {
                    ++*found;
                }
            }
        }
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
}

int CRecoveryEngine::StartLoadTickedFastFatFolders(FatNode* top, std::atomic<uint64_t>* doneCounter,
                                                   std::atomic<uint64_t>* foundCounter,
                                                   std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    m_FatTickedRead = FatTickedReadParams{this, top, doneCounter, foundCounter, busyFlag, 0, 0};
    return StartWorker(LoadTickedFastFatFoldersThread, &m_FatTickedRead, busyFlag);
}

// Reads a Fast Scan folder's entries into its children: its deleted files and its folders, every
// one deleted when the folder is. A folder whose first cluster no longer begins with "." and ".."
// gets nothing; a folder entry naming the cluster of the folder itself or of a folder above (or
// the root directory) is a loop and is passed over.
int CRecoveryEngine::LoadFastFatChildren(FatNode* folder, uint8_t checkState) {
    if (!folder || folder->kind != kNodeFolder || folder->childrenLoaded || folder->firstChild) return 2;
    // Its deleted files and its folders, every one deleted when the folder is.
    auto keep = [](const FatShortEntry& entry, bool deleted) {
        return entry.kind == FatEntryKind::kFolder || (entry.kind == FatEntryKind::kFile && deleted);
    };
    std::vector<FatNode*> nodes;
    const uint32_t rootCluster = IsFat16Name(m_strFileSystem) ? 0 : m_FatBoot.rootCluster;
    const int result = ReadFatFolder(m_szDevicePath, FastFatGeometry(), rootCluster, folder, checkState, keep, &nodes);
    if (result != 2) return result;
    RenameRepeatedFolderNames(nodes);
    AttachFatChildren(folder, nodes);
    folder->childrenLoaded = 1;
    return 2;
}
