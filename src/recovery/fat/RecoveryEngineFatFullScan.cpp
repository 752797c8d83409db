// The Full Scan of a FAT32 or FAT16 file system found at a chosen place of a disk: a worker thread
// reads the whole tree, every file deleted or not, the files below the root through the search
// filter, with progress, elapsed and remaining time for the job-progress dialog.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"
#include "recovery/SearchFilter.h"
#include "recovery/TimeTexts.h"

namespace {

constexpr uint64_t kLargestKeptFile = 8000000000ull;
// A folder reached through several entries (a moved folder's old entry, a cross-link) is shown at
// each of them, within the allowance of FatFolderReads; chains that run into clusters read before
// (the root's or an earlier folder's) are cut there, so the whole build costs about one read of
// the volume's directory clusters and one of its FAT whatever its chains look like.

class LostFatBuilder {
public:
    explicit LostFatBuilder(LostFatScanParams* params)
        : p_(params), fat16_(params->fat16 != 0),
          g_(fat16_ ? Fat16Geometry(params->boot, params->partitionStart) : Fat32Geometry(params->boot, params->partitionStart)),
          rootCluster_(fat16_ ? 0 : params->boot.rootCluster) {}

    unsigned Run() {
        p_->doneCounter->store(0);
        p_->busyFlag->store(1);
        p_->entriesWalked = 0;
        g_strElapsed = std::string("Calculating...");
        g_strScanStatus = std::string(" \t  Building virtual file system");
        g_u64ScanStartSeconds = JobClockSeconds();
        if (g_bStopRequested) return Stop();
        g_u64StepDone = 0;
        g_u64StepTotal = g_u64ScanTotal.load();
        buffer_ = ScratchBlock(kFatWindowBytes);
        if (!device_.Open(p_->devicePath)) return EndWithoutDevice();
        device_.SetSectorSize(g_.bytesPerSector);
        reads_ = std::make_unique<FatFolderReads>(device_, buffer_.get(), g_,
                                                  p_->fatKeptBytes ? p_->fatKeptBytes : kFatKeptBytes);
        reads_->onFirstChain = [this](uint64_t clusters) { AddDone(clusters * p_->boot.sectorsPerCluster); };
        FatNode* volume = BuildRoot();
        const bool walked = Walk(volume);
        p_->entriesWalked = reads_->walked();
        return walked ? Finish() : Stop();
    }

private:
    unsigned Stop() {
        g_bStopRequested = 0;
        g_bJobRunning = 0;
        p_->busyFlag->store(0);
        return 0;
    }
    // The source went away after its boot sector was read: the job ends failed and the tree
    // of the scan before stays.
    unsigned EndWithoutDevice() {
        ShowOpenDeviceFailedBox();
        g_bScanAborted = 1;
        g_bJobRunning = 0;
        p_->busyFlag->store(0);
        return 0;
    }
    unsigned Finish() {
        p_->doneCounter->store(g_u64ScanTotal.load());
        g_u64StepDone = g_u64ScanTotal.load();
        Sleep(500);
        p_->busyFlag->store(0);
        return 2;
    }
    // Progress is an estimate in sectors against the range's length: 1 a node, the sectors of a
    // directory cluster when it is first read, a file's sectors where its entry is first read. It
    // only grows, and it keeps the range's last hundredth for the end, which alone shows 100 %.
    void AddDone(uint64_t amount) {
        const uint64_t total = g_u64ScanTotal.load();
        const uint64_t ceiling = total - std::min(total, std::max<uint64_t>(1, total / 100));
        const uint64_t before = p_->doneCounter->load();
        const uint64_t done = std::max(before, std::min(ceiling, before + amount));
        p_->doneCounter->store(done);
        g_u64StepDone = done;
    }
    // Sizes overlap where clusters were reused or cross-linked, and a crafted entry claims up to
    // 8 GB: the files together count no more sectors than the data area holds.
    void AddFileSectors(uint64_t size) {
        const uint64_t sectors = std::min(fileSectorsLeft_, size / g_.bytesPerSector);
        fileSectorsLeft_ -= sectors;
        AddDone(sectors);
    }
    // Tests set a ceiling on the entries walked, so that a build that lost its bounds ends soon.
    bool PassedWalkCeiling() const { return p_->walkCeiling != 0 && reads_->walked() > p_->walkCeiling; }

    FatNode* BuildRoot() {
        FreeFatChildren(p_->treeRoot);
        FatNode* volume = NewOrDie<FatNode>();
        volume->kind = kNodeFolder;
        const std::string text = p_->sourceText;
        const char* fsName = fat16_ ? "(FAT16)" : "(FAT32)";
        volume->name = text.empty() ? (fat16_ ? std::string(fsName) : std::string(" ") + fsName) : text + " " + fsName;
        volume->parent = p_->treeRoot;
        p_->treeRoot->firstChild = volume;
        if (!buffer_ || !g_.valid || !device_.IsOpen()) return volume;
        if (g_.clusterLimit > 2) fileSectorsLeft_ = (g_.clusterLimit - 2) * p_->boot.sectorsPerCluster;
        std::vector<FatNode*> nodes;
        auto keep = [&](const FatShortEntry& entry) {
            if (entry.kind == FatEntryKind::kOther) return;
            reads_->CountFirstEntries(1);
            if (!entry.deleted && entry.firstCluster >= 2) reads_->MarkStart(entry.firstCluster);
            nodes.push_back(NewFatNode(entry, false));
        };
        if (fat16_) {
            FatEntryReader reader;
            DecodeDirectoryRange(device_, buffer_.get(), g_.rootDirStart, g_.rootDirBytes, reader, keep);
        } else {
            reads_->WalkRoot(rootCluster_, keep);
        }
        DropLoopingFolders(&nodes);
        RenameRepeatedFolderNames(nodes);
        AttachFatChildren(volume, nodes);
        return volume;
    }

    // Root folders naming the root directory itself would read it again below itself.
    void DropLoopingFolders(std::vector<FatNode*>* nodes) {
        std::vector<FatNode*> kept;
        for (FatNode* node : *nodes) {
            if (node->kind == kNodeFolder && (node->firstCluster == rootCluster_ || !g_.IsDataCluster(node->firstCluster)))
                delete node;
            else kept.push_back(node);
        }
        nodes->swap(kept);
    }

    // The live tree is read first, so that a folder's live place is the first place its content is
    // read at, whatever comes first in its folder (a moved folder's old entry often does); then the
    // deleted folders, each at every place it has.
    bool Walk(FatNode* volume) { return WalkTree(volume, true) && WalkTree(volume, false); }

    // Preorder over the tree with an explicit stack. The live pass reads every folder that is not
    // deleted and leaves the deleted ones (everything below them is deleted too); the second pass
    // goes through the live folders again only to reach the deleted ones and read those. Folders
    // get their content when visited, so the folders found in them are visited in turn. The
    // clusters of the folders above the visited node are kept as the walk goes down and up, for
    // the loop test of its entries.
    bool WalkTree(FatNode* volume, bool livePass) {
        struct Visit {
            FatNode* node;
            size_t depth;  // folders between the volume and the node
        };
        int64_t rate = 0;
        std::vector<Visit> stack;
        LeavePathTo(0);
        for (FatNode* child = LastChild(volume); child; child = child->previous) stack.push_back({child, 0});
        while (!stack.empty()) {
            const Visit visit = stack.back();
            stack.pop_back();
            if (g_bStopRequested || PassedWalkCeiling()) return false;
            FatNode* node = visit.node;
            // Each node counts once: in the pass that read the folder holding it.
            if (livePass == !node->parent->deleted) AddDone(1);
            if (node->kind != kNodeFolder || (livePass && node->deleted)) continue;
            LeavePathTo(visit.depth);
            EnterPath(node->firstCluster);
            if (livePass || node->deleted) {
                RefreshScanTimeTexts(&rate);
                Expand(node);
            }
            for (FatNode* child = LastChild(node); child; child = child->previous)
                stack.push_back({child, visit.depth + 1});
        }
        return true;
    }

    // Clusters on one path are distinct: a folder entry naming a cluster above it makes no node.
    void EnterPath(uint32_t cluster) {
        path_.push_back(cluster);
        onPath_.insert(cluster);
    }
    void LeavePathTo(size_t depth) {
        while (path_.size() > depth) {
            onPath_.erase(path_.back());
            path_.pop_back();
        }
    }
    // An entry whose first cluster is none, the root directory's, or that of the folder being read
    // or one above it would show no data of its own (or read a folder again inside itself).
    bool LoopsBack(uint32_t cluster) const { return cluster == 0 || cluster == rootCluster_ || onPath_.count(cluster); }

    static FatNode* LastChild(FatNode* folder) {
        FatNode* child = folder->firstChild;
        while (child && child->next) child = child->next;
        return child;
    }

    // A folder's content at its first place is read straight into nodes; at a further place it
    // comes from the entries kept for it, while the allowance lasts.
    void Expand(FatNode* folder) {
        if (!buffer_ || !device_.IsOpen()) return;
        const uint32_t cluster = folder->firstCluster;
        if (!reads_->FolderStartsWithDots(cluster)) return;
        std::vector<FatNode*> nodes;
        const FatFolderReads::Place place = reads_->Read(cluster, folder->deleted != 0, [&](const FatShortEntry& entry, bool first) {
            Keep(folder, entry, first, &nodes);
        });
        if (!place.shown) return;
        RenameRepeatedFolderNames(nodes);
        AttachFatChildren(folder, nodes);
    }

    // A file's sectors count as progress where its entry is first read (countSectors), not again
    // at the further places of its folder.
    void Keep(FatNode* folder, const FatShortEntry& entry, bool countSectors, std::vector<FatNode*>* nodes) {
        if (entry.kind == FatEntryKind::kOther || LoopsBack(entry.firstCluster)) return;
        const bool deleted = entry.deleted || folder->deleted;
        if (entry.kind == FatEntryKind::kFolder) {
            if (!g_.IsDataCluster(entry.firstCluster)) return;
            FatNode* node = NewFatNode(entry, true);
            node->deleted = deleted;
            node->invalidFolder = reads_->FolderStartsWithDots(entry.firstCluster) ? 0 : 1;
            nodes->push_back(node);
            return;
        }
        if (entry.size > 0 && countSectors) AddFileSectors(entry.size);
        if (entry.size == 0 || entry.size >= kLargestKeptFile) return;
        if (!SearchFilterAccepts(entry.extension, entry.size, entry.created, entry.modified)) return;
        FatNode* node = NewFatNode(entry, true);
        node->deleted = deleted;
        nodes->push_back(node);
    }

    LostFatScanParams* p_;
    bool fat16_;
    FatGeometry g_;
    uint32_t rootCluster_;  // the root directory's first cluster (FAT16: none, 0)
    RawDeviceReader device_;
    ScratchBlock buffer_;
    std::unique_ptr<FatFolderReads> reads_;  // one for the whole walk: the FAT is read once
    std::vector<uint32_t> path_;              // folder clusters from the volume down to the visited folder
    std::unordered_set<uint32_t> onPath_;
    uint64_t fileSectorsLeft_ = 0;
};

}  // namespace

unsigned __stdcall BuildLostFat32TreeThread(void* params) {
    return LostFatBuilder(static_cast<LostFatScanParams*>(params)).Run();
}

unsigned __stdcall BuildLostFat16TreeThread(void* params) {
    return LostFatBuilder(static_cast<LostFatScanParams*>(params)).Run();
}

int CRecoveryEngine::StartBuildLostFatTree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag,
                                           bool fat16) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    LostFatScanParams& p = m_LostFatParams;
    p.boot = m_FatBoot;
    p.treeRoot = m_pFatRoot;
    std::memcpy(p.devicePath, m_szDevicePath, sizeof p.devicePath);
    std::memcpy(p.sourceText, m_szSourceText, sizeof p.sourceText);
    p.partitionStart = m_u64SourceStart;
    p.doneCounter = doneCounter;
    p.busyFlag = busyFlag;
    p.fat16 = fat16 ? 1 : 0;
    return StartWorker(fat16 ? BuildLostFat16TreeThread : BuildLostFat32TreeThread, &m_LostFatParams, busyFlag);
}

int CRecoveryEngine::StartBuildLostFat32Tree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartBuildLostFatTree(doneCounter, busyFlag, false);
}

int CRecoveryEngine::StartBuildLostFat16Tree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartBuildLostFatTree(doneCounter, busyFlag, true);
}
