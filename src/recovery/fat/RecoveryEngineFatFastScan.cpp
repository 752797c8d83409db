// The Fast Scan of a FAT32 or FAT16 volume: the root directory's deleted files and its folders are
// read on the calling thread; a deeper folder is read when the folder tree opens it.
#include <algorithm>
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
    m_FastFatFacts.reset();
    if (!g.valid) return 2;  // an empty volume folder
    m_FastFatFacts = std::make_shared<FatScanFacts>(g);
    device.SetSectorSize(g.bytesPerSector);
    std::vector<FatNode*> nodes;
    auto keep = [&](const FatShortEntry& entry) {
        const bool deletedFile = entry.kind == FatEntryKind::kFile && entry.deleted;
        if (!deletedFile && entry.kind != FatEntryKind::kFolder) return;
        nodes.push_back(NewFatNode(entry, false));
    };
    DecodeFatRootDirectory(device, buffer.get(), g, fat16, m_FatBoot.rootCluster, keep, m_FastFatFacts);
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

// One load of Fast Scan folders: the opening of one folder, or a tick and the reads before Save
// Files, which read every ticked folder never opened. One device, one chain walker (the FAT is
// read once for the load) and one set of the directory clusters read: a folder's chain ends
// before a cluster that the root directory's chain, a folder already read at or below the load's
// top, or a folder read earlier in the load holds. So a load adds a tail of clusters that several
// folders' chains run into (a cross-link) once, under the first folder that reaches it, and costs
// about one read of the directory clusters it reaches. Folders read in other loads (each opened
// alone, or ticked one at a time) each keep the tail their own chain reached.
class FastFatLoad {
public:
    FastFatLoad(const char* devicePath, const FatGeometry& g, uint32_t rootCluster, const FatNode* top,
                std::shared_ptr<FatScanFacts> facts)
        : g_(g), rootCluster_(rootCluster), buffer_(kFatWindowBytes) {
        if (!buffer_ || !g_.valid || !device_.Open(devicePath)) return;
        device_.SetSectorSize(g_.bytesPerSector);
        reads_ = std::make_unique<FatFolderReads>(device_, buffer_.get(), g_, kFatKeptBytes, std::move(facts));
        if (rootCluster_) reads_->MarkRoot(rootCluster_);
        // What the folders read before the load show is not shown again: their chains, walked
        // through the FAT only.
        std::vector<const FatNode*> stack;
        if (top) stack.push_back(top);
        while (!stack.empty()) {
            const FatNode* node = stack.back();
            stack.pop_back();
            if (node->kind == kNodeFolder && node->childrenLoaded && node->clustersRead)
                reads_->MarkFolderReadBefore(node->firstCluster, node->clustersRead, node->deleted != 0);
            for (const FatNode* child = node->firstChild; child; child = child->next)
                if (child->kind == kNodeFolder) stack.push_back(child);
        }
    }

    // As CRecoveryEngine::LoadFastFatChildren.
    int Load(FatNode* folder, uint8_t checkState) {
        if (!folder || folder->kind != kNodeFolder || folder->childrenLoaded || folder->firstChild) return 2;
        if (!buffer_) return 0;
        std::vector<FatNode*> nodes;
        uint64_t clusters = 0;
        if (g_.IsDataCluster(folder->firstCluster)) {
            if (!reads_) return -1;
            // Its deleted files and its folders, every one deleted when the folder is.
            auto keep = [](const FatShortEntry& entry, bool deleted) {
                return entry.kind == FatEntryKind::kFolder || (entry.kind == FatEntryKind::kFile && deleted);
            };
            const int result = ReadFatFolder(*reads_, rootCluster_, folder, checkState, keep, &nodes, &clusters);
            if (result != 2) return result;
        }
        RenameRepeatedFolderNames(nodes);
        AttachFatChildren(folder, nodes);
        folder->childrenLoaded = 1;
        folder->clustersRead = static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX));
        return 2;
    }

private:
    FatGeometry g_;
    uint32_t rootCluster_;  // FAT16: none, 0
    ScratchBlock buffer_;
    RawDeviceReader device_;
    std::unique_ptr<FatFolderReads> reads_;  // once the device is open
};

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

// All in one load: of folders whose chains run into one tail, the first read shows it. As in the
// Full Scan, the live folders are read first, so a tail a live folder's chain reaches shows under
// its live place; then the deleted folders. Each pass goes in the tree's order (preorder, each
// folder's entries in directory order).
void CRecoveryEngine::LoadTickedFastFatFolders(FatNode* top, uint64_t* files, uint64_t* bytes,
                                               std::atomic<uint64_t>* done, std::atomic<uint64_t>* found,
                                               size_t limit) {
    std::unique_ptr<FastFatLoad> load;
    size_t read = 0;
    for (const bool livePass : {true, false}) {
        std::vector<FatNode*> stack;
        if (top) stack.push_back(top);
        while (!stack.empty()) {
            FatNode* node = stack.back();
            stack.pop_back();
            // Everything below a deleted folder is deleted: the live pass leaves it to the next.
            if (livePass && node->deleted) continue;
            if (IsUnreadTickedFolder(node) && read < limit) {
                ++read;
                if (!load)
                    load = std::make_unique<FastFatLoad>(m_szDevicePath, FastFatGeometry(), FastFatRootCluster(), top,
                                                         FastFatFacts());
                const bool loaded = load->Load(node, 1) == 2;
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
            const size_t below = stack.size();
            for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(below), stack.end());
        }
    }
}

int CRecoveryEngine::StartLoadTickedFastFatFolders(FatNode* top, std::atomic<uint64_t>* doneCounter,
                                                   std::atomic<uint64_t>* foundCounter,
                                                   std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    m_FatTickedRead = FatTickedReadParams{this, top, doneCounter, foundCounter, busyFlag, 0, 0};
    return StartWorker(LoadTickedFastFatFoldersThread, &m_FatTickedRead, busyFlag);
}

// The scan's, or new ones where folders are read without a scan's root (tests).
std::shared_ptr<FatScanFacts> CRecoveryEngine::FastFatFacts() {
    if (!m_FastFatFacts || !m_FastFatFacts->Fits(FastFatGeometry()))
        m_FastFatFacts = std::make_shared<FatScanFacts>(FastFatGeometry());
    return m_FastFatFacts;
}

uint32_t CRecoveryEngine::FastFatRootCluster() const {
    return IsFat16Name(m_strFileSystem) ? 0 : m_FatBoot.rootCluster;
}

// Reads a Fast Scan folder's entries into its children, as a load of its own: its deleted files
// and its folders, every one deleted when the folder is. A folder whose first cluster no longer
// begins with "." and ".." gets nothing; a folder entry naming the cluster of the folder itself or
// of a folder above (or the root directory) is a loop and is passed over; the chain ends where it
// runs into the root directory's.
int CRecoveryEngine::LoadFastFatChildren(FatNode* folder, uint8_t checkState) {
    if (!folder || folder->kind != kNodeFolder || folder->childrenLoaded || folder->firstChild) return 2;
    return FastFatLoad(m_szDevicePath, FastFatGeometry(), FastFatRootCluster(), folder, FastFatFacts())
        .Load(folder, checkState);
}
