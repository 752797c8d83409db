// The Full Scan of a FAT32 or FAT16 file system found at a chosen place of a disk: a worker thread
// reads the whole tree, every file deleted or not, the files below the root through the search
// filter, with progress, elapsed and remaining time for the job-progress dialog.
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

class LostFatBuilder {
public:
    explicit LostFatBuilder(LostFatScanParams* params)
        : p_(params), fat16_(params->fat16 != 0),
          g_(fat16_ ? Fat16Geometry(params->boot, params->partitionStart) : Fat32Geometry(params->boot, params->partitionStart)) {}

    unsigned Run() {
        p_->doneCounter->store(0);
        p_->busyFlag->store(1);
        g_strElapsed = std::string("Calculating...");
        g_strScanStatus = std::string(" \t  Building virtual file system");
        g_u64ScanStartSeconds = JobClockSeconds();
        if (g_bStopRequested) return Stop();
        g_u64StepDone = 0;
        g_u64StepTotal = g_u64ScanTotal.load();
        buffer_ = ScratchBlock(kFatWindowBytes);
        if (!device_.Open(p_->devicePath)) return EndWithoutDevice();
        device_.SetSectorSize(g_.bytesPerSector);
        chains_ = std::make_unique<FatChainWalker>(device_, g_);
        FatNode* volume = BuildRoot();
        if (!Walk(volume)) return Stop();
        return Finish();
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
    void AddDone(uint64_t amount) { g_u64StepDone = p_->doneCounter->fetch_add(amount) + amount; }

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
        std::vector<FatNode*> nodes;
        auto keep = [&](const FatShortEntry& entry) {
            if (entry.kind == FatEntryKind::kOther) return;
            nodes.push_back(NewFatNode(entry, false));
        };
        FatEntryReader reader;
        if (fat16_) {
            DecodeDirectoryRange(device_, buffer_.get(), g_.rootDirStart, g_.rootDirBytes, reader, keep);
        } else {
            expanded_.insert(p_->boot.rootCluster);
            ClusterLink head;
            chains_->Walk(&head, p_->boot.rootCluster, 0);
            DecodeFatChain(device_, buffer_.get(), g_, &head, reader, keep);
            FreeCellsBehind(&head);
        }
        DropLoopingFolders(&nodes);
        RenameRepeatedFolderNames(nodes);
        AttachFatChildren(volume, nodes);
        return volume;
    }

    // Root folders naming the root directory itself would be read twice.
    void DropLoopingFolders(std::vector<FatNode*>* nodes) {
        std::vector<FatNode*> kept;
        for (FatNode* node : *nodes) {
            if (node->kind == kNodeFolder && (expanded_.count(node->firstCluster) || !g_.IsDataCluster(node->firstCluster)))
                delete node;
            else kept.push_back(node);
        }
        nodes->swap(kept);
    }

    // Preorder over the tree with an explicit stack; folders get their content when visited, so
    // the folders found in them are visited in turn.
    bool Walk(FatNode* volume) {
        int64_t rate = 0;
        std::vector<FatNode*> stack;
        for (FatNode* child = LastChild(volume); child; child = child->previous) stack.push_back(child);
        while (!stack.empty()) {
            FatNode* node = stack.back();
            stack.pop_back();
            if (g_bStopRequested) return false;
            AddDone(1);
            if (node->kind != kNodeFolder || node->firstChild) continue;
            RefreshScanTimeTexts(&rate);
            Expand(node);
            for (FatNode* child = LastChild(node); child; child = child->previous) stack.push_back(child);
        }
        return true;
    }

    static FatNode* LastChild(FatNode* folder) {
        FatNode* child = folder->firstChild;
        while (child && child->next) child = child->next;
        return child;
    }

    bool FolderStartsWithDots(uint32_t cluster) {
        if (!g_.IsDataCluster(cluster)) return false;
        uint8_t sector[512] = {};
        return device_.Read(g_.ClusterOffset(cluster), 512, sector) == 512 && FatFolderStartsWithDots(sector);
    }

    // Each directory cluster is expanded once, so cross-linked or looping folders cost nothing more.
    void Expand(FatNode* folder) {
        if (!buffer_ || !device_.IsOpen() || !expanded_.insert(folder->firstCluster).second) return;
        if (!FolderStartsWithDots(folder->firstCluster)) return;
        ClusterLink head;
        chains_->Walk(&head, folder->firstCluster, 0);
        for (const ClusterLink* link = head.next; link; link = link->next) AddDone(p_->boot.sectorsPerCluster);
        std::vector<FatNode*> nodes;
        auto keep = [&](const FatShortEntry& entry) { Keep(folder, entry, &nodes); };
        FatEntryReader reader;
        DecodeFatChain(device_, buffer_.get(), g_, &head, reader, keep);
        FreeCellsBehind(&head);
        RenameRepeatedFolderNames(nodes);
        AttachFatChildren(folder, nodes);
    }

    void Keep(FatNode* folder, const FatShortEntry& entry, std::vector<FatNode*>* nodes) {
        if (entry.kind == FatEntryKind::kOther) return;
        const bool deleted = entry.deleted || folder->deleted;
        if (entry.kind == FatEntryKind::kFolder) {
            if (expanded_.count(entry.firstCluster) || !g_.IsDataCluster(entry.firstCluster)) return;  // a loop
            FatNode* node = NewFatNode(entry, true);
            node->deleted = deleted;
            node->invalidFolder = FolderStartsWithDots(entry.firstCluster) ? 0 : 1;
            nodes->push_back(node);
            return;
        }
        if (entry.size > 0) AddDone(entry.size / g_.bytesPerSector);
        if (entry.size == 0 || entry.size >= kLargestKeptFile) return;
        if (!SearchFilterAccepts(entry.extension, entry.size, entry.created, entry.modified)) return;
        FatNode* node = NewFatNode(entry, true);
        node->deleted = deleted;
        nodes->push_back(node);
    }

    LostFatScanParams* p_;
    bool fat16_;
    FatGeometry g_;
    RawDeviceReader device_;
    ScratchBlock buffer_;
    std::unique_ptr<FatChainWalker> chains_;  // one for the whole walk: the FAT is read once
    std::unordered_set<uint32_t> expanded_;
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
