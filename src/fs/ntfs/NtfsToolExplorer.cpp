// The explorer's side of the tool: the lazily read entry tree, the selected path and the selected
// folder. Everything here reads; see NtfsExplorer.h.
#include <cstdio>
#include <strings.h>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsTool.h"

CNtfsTool g_explorerNtfsTool;

namespace {

constexpr uint64_t kRootFolderRecord = 5;
constexpr uint64_t kLastSystemRecord = 16;

// A mounted volume for the length of one browse call: the disk opened read-only, the engine
// write-free and without cancel points on this thread.
class BrowseMount {
public:
    BrowseMount(int disk, int64_t partitionOffset) : offset_(partitionOffset) {
        wasWriteFree_ = ntfs_write_free();
        ntfs_set_write_free(true);
        ntfs_set_cancel_points(false);
        char path[64];
        std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", disk);
        handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) volume_ = ntfs_mount_volume(handle_, partitionOffset);
        if (!volume_) ReportEngineMessage("Open NTFS volume failed.");
    }
    ~BrowseMount() {
        if (volume_) ntfs_unmount_volume(volume_, offset_);
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        ntfs_set_cancel_points(true);
        ntfs_set_write_free(wasWriteFree_);
    }
    BrowseMount(const BrowseMount&) = delete;
    BrowseMount& operator=(const BrowseMount&) = delete;
    NtfsVolumeRecord* volume() const { return volume_; }

private:
    int64_t offset_;
    bool wasWriteFree_ = false;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    NtfsVolumeRecord* volume_ = nullptr;
};

void AttachEntries(NtfsDirEntry* folder, NtfsDirEntry* parent, const std::vector<NtfsDirEntry*>& entries) {
    NtfsDirEntry* previous = nullptr;
    for (NtfsDirEntry* entry : entries) {
        entry->parent = parent;
        entry->previous = previous;
        if (previous) previous->next = entry;
        else folder->firstChild = entry;
        previous = entry;
    }
}

// The first of the entries from `first` on whose name equals `name`, ignoring case.
NtfsDirEntry* MatchAmong(NtfsDirEntry* first, const std::string& name) {
    for (NtfsDirEntry* entry = first; entry; entry = entry->next)
        if (strcasecmp(entry->name.c_str(), name.c_str()) == 0) return entry;
    return nullptr;
}

}  // namespace

CNtfsTool::~CNtfsTool() { FreeTree(); }

NtfsDirEntry* CNtfsTool::RootEntry() const { return m_explorerRootHolder ? m_explorerRootHolder->firstChild : nullptr; }

int CNtfsTool::BuildRootTree(int disk, int64_t partitionOffset, const char* rootText) {
    FreeTree();
    m_explorerPath = new NtfsPathNode;
    m_explorerRootHolder = new NtfsDirEntry;
    auto* root = new NtfsDirEntry;
    root->name = rootText ? rootText : "";
    root->parent = m_explorerRootHolder;
    m_explorerRootHolder->firstChild = root;
    BrowseMount mount(disk, partitionOffset);
    if (!mount.volume()) return 0;
    std::vector<NtfsDirEntry*> entries;
    NtfsReadFolderEntries(mount.volume(), kRootFolderRecord, partitionOffset, &entries);
    // Entries of the root folder hang below the root entry with the root holder as parent.
    AttachEntries(root, m_explorerRootHolder, entries);
    return 1;
}

int CNtfsTool::SetSelectedPath(const std::vector<std::string>& rootFirst) {
    if (!m_explorerPath) return 0;
    for (NtfsPathNode* node = m_explorerPath->next; node;) {
        NtfsPathNode* next = node->next;
        delete node;
        node = next;
    }
    m_explorerPath->next = nullptr;
    NtfsPathNode* last = m_explorerPath;
    for (const std::string& text : rootFirst) {
        auto* node = new NtfsPathNode;
        node->name = text;
        node->length = static_cast<int32_t>(text.size() + 1);
        node->previous = last;
        last->next = node;
        last = node;
    }
    return 2;
}

int CNtfsTool::FindSelectedNode() {
    m_explorerSelected = nullptr;
    NtfsDirEntry* candidates = RootEntry();
    if (!candidates) return 0;
    for (const NtfsPathNode* node = m_explorerPath ? m_explorerPath->next : nullptr; node; node = node->next) {
        NtfsDirEntry* match = MatchAmong(candidates, node->name);
        if (!match) break;
        m_explorerSelected = match;
        candidates = match->firstChild;
    }
    return 1;
}

int CNtfsTool::ReadSelectedFolder(int disk, int64_t partitionOffset, std::vector<NtfsDirEntry*>* added) {
    added->clear();
    BrowseMount mount(disk, partitionOffset);
    if (!mount.volume()) return 0;
    NtfsDirEntry* folder = m_explorerSelected;
    if (!folder || folder->kind != kNtfsDirEntryFolder || folder->firstChild ||
        folder->recordNumber <= kLastSystemRecord)
        return 1;
    NtfsReadFolderEntries(mount.volume(), folder->recordNumber, partitionOffset, added);
    AttachEntries(folder, folder, *added);
    return 1;
}

void CNtfsTool::FreeTree() {
    if (m_explorerRootHolder) NtfsFreeDirEntries(m_explorerRootHolder->firstChild);
    delete m_explorerRootHolder;
    m_explorerRootHolder = nullptr;
    for (NtfsPathNode* node = m_explorerPath; node;) {
        NtfsPathNode* next = node->next;
        delete node;
        node = next;
    }
    m_explorerPath = nullptr;
    m_explorerSelected = nullptr;
}
