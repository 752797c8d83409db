// The explorer's side of the tool: the lazily read entry tree, the selected path and the selected
// folder. Everything here reads; see NtfsExplorer.h.
#include <cstdint>
#include <cstdio>
#include <strings.h>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsTool.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsSystemRecords.h"

CNtfsTool g_explorerNtfsTool;

namespace {

constexpr uint64_t kLastSystemRecord = 16;
constexpr size_t kBootSectorBytes = 512;

// A volume mounted to be read for the length of one browse call: the disk opened read-only, the
// engine write-free and without cancel points on this thread; through `bootSector` when it holds
// one, else through the volume's own.
class BrowseMount {
public:
    BrowseMount(int disk, int64_t partitionOffset, const std::vector<uint8_t>& bootSector) : offset_(partitionOffset) {
        // A browse inside a write-free run keeps that run's stop flag.
        wasWriteFree_ = ntfs_write_free();
        stopFlag_ = ntfs_write_free_stop_flag();
        ntfs_set_write_free(true, stopFlag_);
        char path[64];
        std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", disk);
        handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE)
            volume_ = ntfs_mount_volume_to_read(handle_, partitionOffset,
                                                bootSector.size() >= kBootSectorBytes ? bootSector.data() : nullptr);
        if (!volume_) ReportEngineMessage("Open NTFS volume failed.");
    }
    ~BrowseMount() {
        if (volume_) ntfs_unmount_volume(volume_, offset_);
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        ntfs_set_write_free(wasWriteFree_, stopFlag_);
    }
    BrowseMount(const BrowseMount&) = delete;
    BrowseMount& operator=(const BrowseMount&) = delete;
    NtfsVolumeRecord* volume() const { return volume_; }

private:
    int64_t offset_;
    const CancelPointsHeld held_;
    bool wasWriteFree_ = false;
    std::atomic<uint8_t>* stopFlag_ = nullptr;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    NtfsVolumeRecord* volume_ = nullptr;
};

// Appends the entries after the folder's last child, each with `parent` as its parent.
void AppendEntries(NtfsDirEntry* folder, NtfsDirEntry* parent, const std::vector<NtfsDirEntry*>& entries) {
    NtfsDirEntry* previous = folder->firstChild;
    while (previous && previous->next) previous = previous->next;
    for (NtfsDirEntry* entry : entries) {
        entry->parent = parent;
        entry->previous = previous;
        if (previous) previous->next = entry;
        else folder->firstChild = entry;
        previous = entry;
    }
}

void DeleteEntries(std::vector<NtfsDirEntry*>* entries) {
    for (NtfsDirEntry* entry : *entries) delete entry;
    entries->clear();
}

// The first of the entries from `first` on whose name equals `name`, ignoring case.
NtfsDirEntry* MatchAmong(NtfsDirEntry* first, const std::string& name) {
    for (NtfsDirEntry* entry = first; entry; entry = entry->next)
        if (strcasecmp(entry->name.c_str(), name.c_str()) == 0) return entry;
    return nullptr;
}

// Whether the root folder's record can be read as a folder: a record of this MFT (numbered as its
// place, not an older one's left there) holding an index root. Where it cannot, a Full Scan still
// finds its files by the parent record number they name.
bool RootFolderReadable(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsInode* inode = ntfs_open_inode(vol, ntfs::kRootFolderRecord, partitionOffset);
    if (!inode) return false;
    bool readable = ntfs::RecordNumberFitsPlace(inode->record, ntfs::kRootFolderRecord);
    if (readable) {
        NtfsAttr* root = ntfs_open_attr(inode, AT_INDEX_ROOT, NTFS_I30, 4, partitionOffset);
        readable = root != nullptr;
        if (root) ntfs_close_attr(root);
    }
    ntfs_close_inode(inode, partitionOffset);
    return readable;
}

// A folder's own entry, as the Full Scan takes it from a base record: attributes that walk soundly
// within the bytes in use, one of them a name.
bool HoldsOwnEntry(const uint8_t* record, uint32_t size) {
    const uint32_t inUse = ntfs::BytesInUse(record);
    if (inUse > size || ntfs::RecordNumberOf(ntfs::BaseReference(record)) != 0) return false;
    ntfs::AttributeWalk walk(record, inUse);
    ntfs::Attribute attribute;
    bool named = false;
    while (walk.Next(&attribute)) named = named || attribute.type == ntfs::kAttrFileName;
    return named && !walk.corrupt();
}

// The Full Scan reads the record at the folder's place itself, and a file stays under its folder where
// that record is a directory's of this MFT (numbered for its place) whose update sequence holds by
// the scans' rule; a folder below the root must also give its own named entry to be reached. Its
// index plays no part. The same test here, on the bytes as they lie, tells where the scan lists the
// files the explorer cannot.
CNtfsTool::FolderLoss LossOfFolder(NtfsVolumeRecord* vol, uint64_t record, int64_t partitionOffset) {
    const uint32_t size = vol->mftRecordSize;
    if (!vol->mftData || size < ntfs::kRecordHeaderBytes || record > uint64_t(INT64_MAX) / size)
        return CNtfsTool::FolderLoss::kRecordGone;
    std::vector<uint8_t> bytes(size);
    if (ntfs_read_attr(vol->mftData, static_cast<int64_t>(record * size), size, bytes.data(), partitionOffset) != size)
        return CNtfsTool::FolderLoss::kRecordGone;
    uint8_t* const at = bytes.data();
    const bool stands = ntfs::HasRecordSignature(at, "FILE") && ntfs::RecordNumberFitsPlace(at, record) &&
                        ntfs::ApplyWholeRecordFixups(at, size) && (ntfs::RecordFlags(at) & 2) &&
                        (record == ntfs::kRootFolderRecord || HoldsOwnEntry(at, size));
    return stands ? CNtfsTool::FolderLoss::kIndexUnreadable : CNtfsTool::FolderLoss::kRecordGone;
}

// A read that gave no index at all (none, or one that cannot be read) leaves the folder's files to
// the Full Scan; one cut short by memory or by damaged blocks has said so or listed what it could.
bool FolderUnread(NtfsFolderRead read) {
    return read == NtfsFolderRead::kUnreadable || read == NtfsFolderRead::kNotAFolder;
}

}  // namespace

CNtfsTool::~CNtfsTool() { FreeTree(); }

NtfsDirEntry* CNtfsTool::RootEntry() const { return m_explorerRootHolder ? m_explorerRootHolder->firstChild : nullptr; }

int CNtfsTool::BuildRootTree(int disk, int64_t partitionOffset, const char* rootText, const uint8_t* bootSector) {
    FreeTree();
    m_explorerLoss = FolderLoss::kNone;
    if (bootSector) m_explorerBoot.assign(bootSector, bootSector + kBootSectorBytes);
    else m_explorerBoot.clear();
    m_explorerPath = new NtfsPathNode;
    m_explorerRootHolder = new NtfsDirEntry;
    auto* root = new NtfsDirEntry;
    root->name = rootText ? rootText : "";
    root->parent = m_explorerRootHolder;
    m_explorerRootHolder->firstChild = root;
    BrowseMount mount(disk, partitionOffset, m_explorerBoot);
    if (!mount.volume()) return 0;
    if (!RootFolderReadable(mount.volume(), partitionOffset)) {
        m_explorerLoss = LossOfFolder(mount.volume(), ntfs::kRootFolderRecord, partitionOffset);
        return 2;
    }
    ReadRootDirectory(mount.volume(), partitionOffset, ntfs::kRootFolderRecord);
    return m_explorerLoss == FolderLoss::kNone ? 1 : 2;
}

int64_t CNtfsTool::ReadRootDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record) {
    if (!vol) return -1;
    std::vector<NtfsDirEntry*> entries;
    const NtfsFolderRead read = NtfsReadFolderEntries(vol, static_cast<uint64_t>(record), partitionOffset, &entries);
    m_explorerLoss = FolderUnread(read) ? LossOfFolder(vol, static_cast<uint64_t>(record), partitionOffset)
                                        : FolderLoss::kNone;
    NtfsDirEntry* root = RootEntry();
    if (!root) {
        DeleteEntries(&entries);
        return 0;
    }
    NtfsFreeDirEntries(root->firstChild);
    root->firstChild = nullptr;
    // A folder selected among the old entries went with them.
    if (m_explorerSelected != root) m_explorerSelected = nullptr;
    // Entries of the root folder hang below the root entry with the root holder as parent.
    AppendEntries(root, m_explorerRootHolder, entries);
    return 0;
}

int64_t CNtfsTool::ReadSelectedEntries(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record,
                                       std::vector<NtfsDirEntry*>* added) {
    added->clear();
    if (!vol) return -1;
    NtfsDirEntry* folder = m_explorerSelected;
    // A folder is read once: its entries are kept in the tree from then on.
    if (!folder || folder->firstChild) return 0;
    const NtfsFolderRead read = NtfsReadFolderEntries(vol, static_cast<uint64_t>(record), partitionOffset, added);
    m_explorerLoss = FolderUnread(read) ? LossOfFolder(vol, static_cast<uint64_t>(record), partitionOffset)
                                        : FolderLoss::kNone;
    AppendEntries(folder, folder, *added);
    return 0;
}

int64_t CNtfsTool::ReadRootDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                           NtfsAttr* bitmap, uint32_t blockSize) {
    NtfsDirEntry* root = RootEntry();
    if (!vol || !root) return vol ? 0 : -1;
    std::vector<NtfsDirEntry*> entries;
    const bool whole = NtfsReadIndexBlocks(allocation, bitmap, blockSize, partitionOffset, &entries);
    AppendEntries(root, m_explorerRootHolder, entries);
    return whole ? 0 : -1;
}

int64_t CNtfsTool::ReadSelectedBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                      NtfsAttr* bitmap, uint32_t blockSize, std::vector<NtfsDirEntry*>* added) {
    added->clear();
    NtfsDirEntry* folder = m_explorerSelected;
    if (!vol || !folder) return vol ? 0 : -1;
    const bool whole = NtfsReadIndexBlocks(allocation, bitmap, blockSize, partitionOffset, added);
    AppendEntries(folder, folder, *added);
    return whole ? 0 : -1;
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
    m_explorerLoss = FolderLoss::kNone;
    BrowseMount mount(disk, partitionOffset, m_explorerBoot);
    if (!mount.volume()) return 0;
    NtfsDirEntry* folder = m_explorerSelected;
    if (!folder || folder->kind != kNtfsDirEntryFolder || folder->firstChild ||
        folder->recordNumber <= kLastSystemRecord)
        return 1;
    ReadSelectedEntries(mount.volume(), partitionOffset, static_cast<int64_t>(folder->recordNumber), added);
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
