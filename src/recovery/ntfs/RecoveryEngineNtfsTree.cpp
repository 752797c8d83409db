// The second phase of an NTFS scan: turn the children index into the tree of VfsNode below the
// engine's root, a volume node holding "Lost Files" and the root directory's entries, every reached
// directory holding its own entries, and every entry the root does not reach grouped in "Lost Files"
// by its parent's record number, a folder with what it holds.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ProcessServices.h"
#include "ondisk/NtfsSystemRecords.h"
#include "recovery/NodeNames.h"
#include "recovery/ntfs/MftEntryFields.h"
#include "recovery/ntfs/NtfsRecord.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/TimeTexts.h"

namespace {

VfsNode* NewNode() {
    auto* node = new (std::nothrow) VfsNode;
    if (!node) FatalNodeOutOfMemory();
    return node;
}

VfsNode* NodeFromEntry(const MftEntry& entry, uint8_t checkState) {
    VfsNode* node = NewNode();
    node->name = entry.name;
    node->extension = ExtensionOf(entry.name);
    node->indexLost = entry.indexLost;
    node->deleted = entry.deleted;
    node->size = entry.size;
    node->recordNumber = entry.recordNumber;
    node->kind = entry.kind;
    node->created = EntryCreated(entry);
    node->modified = EntryModified(entry);
    node->accessed = EntryAccessed(entry);
    node->checkState = checkState;
    return node;
}


// Sibling names stay unique so the recovered tree never writes two files to one path and the tree
// lookup finds every node: a later sibling whose name is taken (letter case aside, as the lookup
// compares) gets "(n)" before its extension.
class SiblingNames {
public:
    std::string Claim(const std::string& name) {
        if (name.empty() || used_.Add(name)) return name;
        const size_t dot = name.rfind('.');
        const bool hasExtension = dot != std::string::npos && dot > 0;
        const std::string stem = hasExtension ? name.substr(0, dot) : name;
        const std::string extension = hasExtension ? name.substr(dot) : std::string();
        for (uint64_t n = 1;; ++n) {
            std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
            if (used_.Add(candidate)) return candidate;
        }
    }

private:
    NodeNameSet used_;
};

// Appends children in order while keeping the list's tail, so attaching stays linear.
class ChildList {
public:
    explicit ChildList(VfsNode* parent) : parent_(parent) {
        for (VfsNode* child = parent->firstChild; child; child = child->next) {
            tail_ = child;
            names_.Claim(child->name);
        }
    }
    void Append(VfsNode* node) {
        node->name = names_.Claim(node->name);
        node->parent = parent_;
        node->previous = tail_;
        if (tail_) tail_->next = node; else parent_->firstChild = node;
        tail_ = node;
    }

private:
    VfsNode* parent_;
    VfsNode* tail_ = nullptr;
    SiblingNames names_;
};

void FreeChildren(VfsNode* root) {
    auto* holder = NewNode();
    holder->firstChild = root->firstChild;
    FreeVfsTree(holder);
    root->firstChild = nullptr;
    root->next = nullptr;
    root->previous = nullptr;
    root->parent = nullptr;
}

// "D: Data (NTFS)": the drive letter and colon of \\.\D:, a blank and the volume label.
std::string VolumeTitle(const char* devicePath) {
    const bool hasDrive = std::strlen(devicePath) >= 6;
    const char drive[3] = {hasDrive ? devicePath[4] : '\0', hasDrive ? devicePath[5] : '\0', 0};
    const char root[4] = {drive[0], ':', '\\', 0};
    char label[261] = {};
    if (!GetVolumeInformationA(root, label, sizeof label - 1, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
    return std::string(drive) + " " + label + " (NTFS)";
}

int BuildVolumeTree(MftChildrenIndex* index, VfsNode* root, const std::string& title) {
    FreeChildren(root);
    VfsNode* volume = NewOrDie<VfsNode>();
    volume->name = title;
    volume->kind = kNodeFolder;
    volume->parent = root;
    root->firstChild = volume;
    if (!index || index->Count() < 5) return 0;
    VfsNode* lost = NewNode();
    lost->name = "Lost Files";
    lost->kind = kNodeLostFiles;
    lost->recordNumber = ~uint64_t{0};
    lost->deleted = 1;
    lost->marked = 1;
    ChildList children(volume);
    children.Append(lost);
    if (index->Count() > ntfs::kRootFolderRecord) {
        for (MftEntry* entry = index->heads[ntfs::kRootFolderRecord]; entry; entry = entry->next)
            children.Append(NodeFromEntry(*entry, 0));
        index->ReleaseChain(index->heads[ntfs::kRootFolderRecord]);
        index->heads[ntfs::kRootFolderRecord] = nullptr;
    }
    return 2;
}

std::string GroupFolderName(uint64_t* counter) {
    static const char* const kFormats[] = {"$Dir000000%llu", "$Dir00000%llu", "$Dir0000%llu", "$Dir000%llu",
                                           "$Dir00%llu",     "$Dir0%llu",     "$Dir%llu"};
    uint64_t limit = 10;
    for (const char* format : kFormats) {
        if (*counter < limit) {
            char name[32];
            std::snprintf(name, sizeof name, format, static_cast<unsigned long long>(*counter));
            ++*counter;
            return name;
        }
        limit *= 10;
    }
    return "$LostDir";
}

// Below a system folder other than the root ($Extend and what hangs under it) only deleted files
// are grouped, each by its own parent: NTFS's own files in use are no lost files.
bool IsSystemOrphanToGroup(const MftEntry& entry) {
    return entry.deleted && !entry.name.empty() && entry.recordNumber > ntfsrec::kLastSystemRecord && entry.kind == kNodeFile;
}

// Any other entry whose parent was not reached, file or folder, live or deleted, is grouped; a
// folder brings its subtree.
bool IsLostEntryToGroup(const MftEntry& entry) {
    return !entry.name.empty() && entry.recordNumber > ntfsrec::kLastSystemRecord &&
           (entry.kind == kNodeFile || entry.kind == kNodeFolder);
}

bool IsSystemFolderRecord(uint64_t record) {
    return record <= ntfsrec::kLastSystemRecord && record != ntfs::kRootFolderRecord;
}

// The group folders of one NtfsGroupOrphans call, found by the parent record number they gather.
class OrphanGroups {
public:
    OrphanGroups(uint8_t checkState, std::atomic<uint64_t>* done) : checkState_(checkState), done_(done) {}

    VfsNode* Add(const MftEntry& entry) {
        done_->fetch_add(1);
        g_u64StepDone = done_->load();
        VfsNode* node = NodeFromEntry(entry, checkState_);
        auto found = folders_.find(entry.parentRecord);
        if (found == folders_.end()) {
            VfsNode* folder = NewNode();
            folder->kind = kNodeFolder;
            folder->recordNumber = entry.parentRecord;
            folder->name = GroupFolderName(&counter_);
            found = folders_.emplace(entry.parentRecord, Group{folder, {}}).first;
            order_.push_back(folder);
        }
        Insert(found->second, node);
        return node;
    }

    // The folders go after the last child of "Lost Files", the one made last first.
    void AttachTo(VfsNode* lost) {
        ChildList children(lost);
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) children.Append(*it);
    }

private:
    struct Group {
        VfsNode* folder;
        SiblingNames names;
    };
    // The first node becomes the only child; later ones go directly after the first child.
    static void Insert(Group& group, VfsNode* node) {
        VfsNode* folder = group.folder;
        node->name = group.names.Claim(node->name);
        node->parent = folder;
        VfsNode* first = folder->firstChild;
        if (!first) {
            folder->firstChild = node;
            return;
        }
        node->previous = first;
        node->next = first->next;
        if (first->next) first->next->previous = node;
        first->next = node;
    }

    uint8_t checkState_;
    std::atomic<uint64_t>* done_;
    uint64_t counter_ = 1;
    std::unordered_map<uint64_t, Group> folders_;
    std::vector<VfsNode*> order_;
};

// The chains left once the tree below the root was attached, sorted out in one pass each: those of
// the system folders' subtrees, and the records that a named folder still in the index will take
// under its own node once it is grouped.
class LeftChains {
public:
    explicit LeftChains(MftChildrenIndex* index) : index_(index), marks_(index->Count(), 0) {
        MarkSystemSubtrees();
        MarkFoldersToPlace();
    }
    bool InSystemSubtree(uint64_t chain) const { return marks_[chain] & kSystem; }
    bool TakenByItsFolder(uint64_t chain) const { return marks_[chain] & kFolderToPlace; }

private:
    static constexpr uint8_t kSystem = 1, kFolderToPlace = 2;

    // Each chain is marked once, so the walk down the system folders' subtrees stays linear.
    void MarkSystemSubtrees() {
        std::vector<uint64_t> chains;
        const auto take = [&](const MftEntry& entry) {
            const uint64_t record = entry.recordNumber;
            if (entry.kind != kNodeFolder || record >= marks_.size() || (marks_[record] & kSystem)) return;
            marks_[record] |= kSystem;
            chains.push_back(record);
        };
        for (uint64_t record = 0; record < marks_.size() && record <= ntfsrec::kLastSystemRecord; ++record) {
            if (!IsSystemFolderRecord(record) || !index_->heads[record]) continue;
            marks_[record] |= kSystem;
            chains.push_back(record);
        }
        for (const MftEntry* entry = index_->staleHead; entry; entry = entry->next)
            if (IsSystemFolderRecord(entry->parentRecord)) take(*entry);
        while (!chains.empty()) {
            const uint64_t chain = chains.back();
            chains.pop_back();
            for (const MftEntry* entry = index_->heads[chain]; entry; entry = entry->next) take(*entry);
        }
    }

    void MarkFoldersToPlace() {
        const auto note = [&](const MftEntry& entry) {
            if (entry.kind == kNodeFolder && IsLostEntryToGroup(entry) && entry.recordNumber < marks_.size())
                marks_[entry.recordNumber] |= kFolderToPlace;
        };
        for (uint64_t chain = 0; chain < marks_.size(); ++chain)
            if (!(marks_[chain] & kSystem))
                for (const MftEntry* entry = index_->heads[chain]; entry; entry = entry->next) note(*entry);
        for (const MftEntry* entry = index_->staleHead; entry; entry = entry->next)
            if (!IsSystemFolderRecord(entry->parentRecord)) note(*entry);
    }

    MftChildrenIndex* index_;
    std::vector<uint8_t> marks_;
};

// Attaches the subtrees of grouped folders: a folder's chain is turned into its children once, and
// a nested folder stays under its parent. False when a stop was asked for (a whole volume may hang
// below a lost root folder).
bool AttachGroupedSubtrees(std::vector<VfsNode*>* folders, MftChildrenIndex* index, std::atomic<uint64_t>* done) {
    while (!folders->empty()) {
        if (g_bStopRequested) return false;
        VfsNode* folder = folders->back();
        folders->pop_back();
        NtfsAttachChildren(folder, index, folder->checkState, done);
        for (VfsNode* child = folder->firstChild; child; child = child->next)
            if (child->kind == kNodeFolder) folders->push_back(child);
    }
    return true;
}

// The grouped files counted in every scan (the deleted ones) and the folders above them are marked,
// up to the group folder; the Full Scan's builder marks the live ones as it marks every file.
void MarkDeletedFiles(VfsNode* lost) {
    std::vector<VfsNode*> stack;
    for (VfsNode* group = lost->firstChild; group; group = group->next) stack.push_back(group);
    while (!stack.empty()) {
        VfsNode* node = stack.back();
        stack.pop_back();
        if (node->kind == kNodeFile && node->deleted)
            for (VfsNode* above = node; above && above != lost && !above->marked; above = above->parent) above->marked = 1;
        for (VfsNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
}

}  // namespace

int NtfsBuildVolumeTree(MftChildrenIndex* index, VfsNode* root, const char* devicePath) {
    return BuildVolumeTree(index, root, VolumeTitle(devicePath));
}

int NtfsBuildVolumeTree2(MftChildrenIndex* index, VfsNode* root, const char* sourceText) {
    return BuildVolumeTree(index, root, std::string(sourceText) + " (NTFS)");
}

int NtfsAttachChildren(VfsNode* node, MftChildrenIndex* index, uint8_t checkState, std::atomic<uint64_t>* done) {
    if (!index || index->Count() == 0) return 0;
    if (node->kind != kNodeFolder || node->recordNumber >= index->Count()) return 1;
    MftEntry*& head = index->heads[node->recordNumber];
    ChildList children(node);
    for (const MftEntry* entry = head; entry; entry = entry->next) {
        if (entry->name.empty()) continue;
        done->fetch_add(1);
        g_u64StepDone = done->load();
        children.Append(NodeFromEntry(*entry, checkState));
    }
    index->ReleaseChain(head);
    head = nullptr;
    return 1;
}

// Groups what was not reached from the root folder: the entries of a chain whose folder no entry
// left in the index stands for, and those whose parent reference does not hold. A chain that a
// grouped folder takes is attached below it; chains still left after that form cycles of folders
// naming each other and are grouped as they stand.
int NtfsGroupOrphans(VfsNode* lostFiles, MftChildrenIndex* index, uint8_t checkState, std::atomic<uint64_t>* done) {
    if (!index || index->Count() == 0) return 0;
    OrphanGroups groups(checkState, done);
    const LeftChains left(index);
    std::vector<VfsNode*> folders;
    const auto group = [&](const MftEntry& entry, bool system) {
        if (system ? !IsSystemOrphanToGroup(entry) : !IsLostEntryToGroup(entry)) return;
        VfsNode* node = groups.Add(entry);
        if (node->kind == kNodeFolder) folders.push_back(node);
    };
    const auto groupChain = [&](MftEntry*& head, bool system) {
        for (const MftEntry* entry = head; entry; entry = entry->next) group(*entry, system);
        index->ReleaseChain(head);
        head = nullptr;
    };
    for (uint64_t chain = 0; chain < index->Count(); ++chain)
        if (index->heads[chain] && !left.TakenByItsFolder(chain)) groupChain(index->heads[chain], left.InSystemSubtree(chain));
    for (const MftEntry* entry = index->staleHead; entry; entry = entry->next)
        group(*entry, IsSystemFolderRecord(entry->parentRecord));
    index->ReleaseChain(index->staleHead);
    index->staleHead = nullptr;
    // A stop leaves what was grouped so far, and the chains not yet used in the index.
    bool attached = AttachGroupedSubtrees(&folders, index, done);
    for (uint64_t chain = 0; attached && chain < index->Count(); ++chain) {
        if (!index->heads[chain]) continue;
        groupChain(index->heads[chain], false);
        attached = AttachGroupedSubtrees(&folders, index, done);
    }
    groups.AttachTo(lostFiles);
    MarkDeletedFiles(lostFiles);
    return 1;
}

// ---- The builder thread -------------------------------------------------------------------------

namespace {

class Builder {
public:
    Builder(NtfsScanParams* params, bool fullScan) : params_(params), fullScan_(fullScan) {}

    unsigned Run() {
        g_strElapsed = std::string("Calculating...");
        g_strScanStatus = std::string(" \t  Building virtual file system");
        g_u64ScanStartSeconds = JobClockSeconds();
        params_->doneCounter->store(0);
        g_u64StepDone = 0;
        params_->busyFlag->store(1);
        if (g_bStopRequested) return EndStoppedWorker(params_->busyFlag);
        MftChildrenIndex* index = *params_->indexHolder;
        VfsNode* root = params_->treeRoot;
        if (!root) return EndStoppedWorker(params_->busyFlag);  // after Cleanup, before the next Init
        if (fullScan_) NtfsBuildVolumeTree2(index, root, params_->sourceText);
        else NtfsBuildVolumeTree(index, root, params_->devicePath);
        VfsNode* volume = root->firstChild;
        if (!AttachAll(volume, index) || !MarkAll(volume, root) || !GroupOrphans(volume, root, index))
            return EndStoppedWorker(params_->busyFlag);
        params_->busyFlag->store(0);
        return 2;
    }

private:
    // Preorder walk of the volume node's subtree with an explicit stack; visit returns false to stop.
    template <class Visit>
    bool Walk(VfsNode* volume, Visit visit) {
        std::vector<VfsNode*> stack;
        if (volume) stack.push_back(volume);
        while (!stack.empty()) {
            VfsNode* node = stack.back();
            stack.pop_back();
            if (g_bStopRequested || !visit(node)) return false;
            if (node != volume && node->next) stack.push_back(node->next);
            if (node->firstChild) stack.push_back(node->firstChild);
        }
        return true;
    }

    // A directory's children are attached before the walk descends into it, so every directory
    // hanging below the root directory is reached.
    bool AttachAll(VfsNode* volume, MftChildrenIndex* index) {
        return Walk(volume, [&](VfsNode* node) {
            if (node->kind == kNodeFolder && !node->firstChild && node != volume) {
                RefreshScanTimeTexts(&rate_);
                NtfsAttachChildren(node, index, node->checkState, params_->doneCounter);
                g_u64StepDone = params_->doneCounter->load();
            }
            return true;
        });
    }

    // Marks every folder above a counted file; the climb stops at a folder already marked, so the
    // pass stays linear.
    bool MarkAll(VfsNode* volume, VfsNode* root) {
        uint64_t visited = 0;
        return Walk(volume, [&](VfsNode* node) {
            g_u64StepDone = params_->doneCounter->fetch_add(1) + 1;
            if (node->kind == kNodeFile && (node->deleted || fullScan_)) {
                node->marked = 1;
                for (VfsNode* above = node->parent; above && !above->marked; above = above->parent) {
                    above->marked = 1;
                    if (above == root) break;
                }
                root->marked = 1;
            }
            if (++visited % 4096 == 0) RefreshScanTimeTexts(&rate_);
            return true;
        });
    }

    static bool HoldsMarked(const VfsNode* folder) {
        for (const VfsNode* child = folder->firstChild; child; child = child->next)
            if (child->marked) return true;
        return false;
    }

    bool GroupOrphans(VfsNode* volume, VfsNode* root, MftChildrenIndex* index) {
        for (VfsNode* node = volume ? volume->firstChild : nullptr; node; node = node->next) {
            if (g_bStopRequested) return false;
            if (node->kind != kNodeLostFiles) continue;
            RefreshScanTimeTexts(&rate_);
            NtfsGroupOrphans(node, index, node->checkState, params_->doneCounter);
            g_u64StepDone = params_->doneCounter->load();
            if (g_bStopRequested) return false;
            // The grouped files are marked by the rule of every other file.
            if (fullScan_ && !MarkAll(node, root)) return false;
            // Grouped files are counted files too: the folders above "Lost Files" must show it.
            if (HoldsMarked(node))
                for (VfsNode* above = node->parent; above; above = above->parent) above->marked = 1;
            break;
        }
        return true;
    }

    NtfsScanParams* params_;
    bool fullScan_;
    int64_t rate_ = 0;
};

}  // namespace

unsigned __stdcall BuildVirtualFileSystemThread(void* params) {
    return Builder(static_cast<NtfsScanParams*>(params), false).Run();
}

unsigned __stdcall BuildVirtualFileSystemThread2(void* params) {
    return Builder(static_cast<NtfsScanParams*>(params), true).Run();
}

int CRecoveryEngine::StartBuildVirtualFileSystem(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    FillNtfsScanParams(doneCounter, busyFlag);
    m_NtfsScanParams.treeRoot = m_pVfsRoot;
    return StartNtfsWorker(BuildVirtualFileSystemThread);
}

int CRecoveryEngine::StartBuildVirtualFileSystem2(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    FillNtfsScanParams(doneCounter, busyFlag);
    m_NtfsScanParams.treeRoot = m_pVfsRoot;
    std::memcpy(m_NtfsScanParams.sourceText, m_szSourceText, sizeof m_NtfsScanParams.sourceText);
    return StartNtfsWorker(BuildVirtualFileSystemThread2);
}
