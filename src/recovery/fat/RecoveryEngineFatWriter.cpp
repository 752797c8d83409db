// The four FAT writers: every ticked file of a FAT result tree is rebuilt from its clusters (the
// FAT chain of a live file, the contiguous clusters of a deleted one) below the output folder.
#include <cstring>
#include <memory>

#include "recovery/fat/FatFileData.h"
#include "recovery/ReadAhead.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"

namespace {

class FatWriter {
public:
    explicit FatWriter(FatRecoverParams* block)
        : block_(block), run_(block->doneCounter, block->busyFlag, block->currentItem),
          destination_(block->targetFolder), starts_(block->root, block->fat16 ? 0 : block->boot.rootCluster) {}

    unsigned Run() {
        if (run_.StopRequested()) return 0;
        geometryValid_ = MakeFatGeometry(block_->boot, block_->fat16, block_->volumeStart, &geometry_);
        deviceOpen_ = device_.Open(block_->devicePath);
        if (geometryValid_) device_.SetSectorSize(geometry_.bytesPerSector);
        inKernel_ = std::make_unique<InKernelCopy>(device_);
        if (deviceOpen_ && geometryValid_) fat_ = std::make_unique<FatReader>(device_, geometry_);
        const bool finished =
            WriteFilesToRecover(block_->root, run_, [this](FatNode* node) { return WriteNode(node); });
        fat_.reset();
        device_.Close();
        if (!finished) return 0;
        run_.Finish();
        return 2;
    }

private:
    // False only when a stop was asked for while the file was written.
    bool WriteNode(FatNode* node) {
        // An empty file needs no cluster: its output is all there is to it.
        const bool empty = node->size == 0;
        bool complete = empty, guessedWhole = false, staleLink = false;
        std::vector<FatRun> runs;
        if (fat_ && !empty) {
            run_.SetCurrentItem("Getting all cluster link of the file ...");
            runs = FatFileRuns(*fat_, node->firstCluster, node->size, node->deleted != 0, &complete, &starts_,
                               &guessedWhole, &staleLink);
            run_.SetCurrentItem("");
            if (run_.StopRequested()) return false;
        }
        const bool readable = empty || !runs.empty();
        std::string path;
        HANDLE output = readable ? OpenNodeOutput(node, destination_, &run_, &path) : INVALID_HANDLE_VALUE;
        if (output == INVALID_HANDLE_VALUE) {
            if (path.empty()) {
                std::string folder;
                MakeFatTargetPath(node, destination_, &folder, &path);
            }
            // No chain to follow is the disk's fault; a chain whose output cannot be made, the folder's.
            run_.FileFailed(node->size, path, readable ? FailureKind::kOutput : FailureKind::kSource);
            return true;
        }
        run_.BeginFile(path, node->size);
        bool writeFailed = false;
        const RangeSink inKernel = run_.InKernelSink(*inKernel_, output);
        const FatCopyResult copied =
            empty ? FatCopyResult{}
                  : CopyFatRuns(device_, geometry_, runs, node->size, run_.AppendSink(output, &writeFailed), &ring_,
                                inKernel_->Usable() ? &inKernel : nullptr);
        CloseHandle(output);
        if (copied.stopped && !writeFailed) {
            run_.StoppedInFile();
            return false;
        }
        // A lost link guessed, or taken from a stale FAT copy, is told apart from data that could
        // not be read, which both yield to.
        if (writeFailed) run_.MarkFailed(path, FailureKind::kOutput);
        else if (copied.damaged || (!complete && !guessedWhole)) run_.MarkFailed(path, FailureKind::kSource);
        else if (staleLink) run_.MarkFailed(path, FailureKind::kStaleCopy);
        else if (guessedWhole) run_.MarkFailed(path, FailureKind::kChainGuessed);
        return true;
    }

    FatRecoverParams* block_;
    WriterRun run_;
    std::string destination_;
    RawDeviceReader device_;
    ReadAheadRing ring_{kBlockBufferSize};  // one read-ahead for every file of the run
    std::unique_ptr<InKernelCopy> inKernel_;   // once the device is open; refusals last the run
    std::unique_ptr<FatReader> fat_;           // the FAT as every file of the run reads it
    FatFileStarts starts_;                     // where a lost link stops, gathered once a link is lost
    FatGeometry geometry_;
    bool geometryValid_ = false;
    bool deviceOpen_ = false;
};

}  // namespace

unsigned __stdcall RecoverFat32Thread(void* params) { return FatWriter(static_cast<FatRecoverParams*>(params)).Run(); }
unsigned __stdcall RecoverFat16Thread(void* params) { return FatWriter(static_cast<FatRecoverParams*>(params)).Run(); }
unsigned __stdcall RecoverLostFat32Thread(void* params) {
    return FatWriter(static_cast<FatRecoverParams*>(params)).Run();
}
unsigned __stdcall RecoverLostFat16Thread(void* params) {
    return FatWriter(static_cast<FatRecoverParams*>(params)).Run();
}

int CRecoveryEngine::StartFatRecovery(const char* destination, SharedText* currentItem,
                                      std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag, bool fat16,
                                      uint64_t volumeStart, unsigned(__stdcall* procedure)(void*)) {
    FatRecoverParams& block = m_FatRecoverParams;
    if (!BeginRecoverBlock(block, destination, currentItem, doneCounter, busyFlag)) return 0;
    block.volumeStart = volumeStart;
    block.root = m_pFatRoot;
    block.boot = m_FatBoot;
    block.fat16 = fat16;
    return StartWorker(procedure, &block, busyFlag);
}

int CRecoveryEngine::StartRecoverFat32(const char* destination, SharedText* currentItem,
                                       std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartFatRecovery(destination, currentItem, doneCounter, busyFlag, false, 0, RecoverFat32Thread);
}

int CRecoveryEngine::StartRecoverFat16(const char* destination, SharedText* currentItem,
                                       std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartFatRecovery(destination, currentItem, doneCounter, busyFlag, true, 0, RecoverFat16Thread);
}

int CRecoveryEngine::StartRecoverLostFat32(const char* destination, SharedText* currentItem,
                                           std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartFatRecovery(destination, currentItem, doneCounter, busyFlag, false, m_u64SourceStart,
                            RecoverLostFat32Thread);
}

int CRecoveryEngine::StartRecoverLostFat16(const char* destination, SharedText* currentItem,
                                           std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    return StartFatRecovery(destination, currentItem, doneCounter, busyFlag, true, m_u64SourceStart,
                            RecoverLostFat16Thread);
}
