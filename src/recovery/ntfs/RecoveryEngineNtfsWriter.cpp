// The NTFS writers: every ticked file of an NTFS result tree is read again from its MFT record and
// copied below the output folder, resident values and data runs alike.
#include <cstring>
#include <memory>

#include "recovery/ntfs/NtfsFileData.h"
#include "recovery/ReadAhead.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"

namespace {

// Works through one parameter block on a worker thread, from opening the device to the result
// code. The block is kept by pointer, so it must outlive the run. One device, one read-ahead ring
// and one in-kernel copier serve all files; the copier is built on device_ and declared after it,
// so it is destroyed first.
class NtfsWriter {
public:
    explicit NtfsWriter(NtfsRecoverParams* block)
        : block_(block), run_(block->doneCounter, block->busyFlag, block->currentItem),
          destination_(block->targetFolder) {}

    // Returns 0 when a stop was asked for, before or during the files, and then skips Finish; a
    // completed walk returns 2. A device that fails to open does not end the run: the files are
    // still walked and WriteNode counts each as failed. So 2 means the walk was completed, not
    // that the files are good.
    unsigned Run() {
        if (run_.StopRequested()) return 0;
        deviceOpen_ = device_.Open(block_->devicePath);
        device_.SetSectorSize(block_->boot.bytesPerSector);
        inKernel_ = std::make_unique<InKernelCopy>(device_);
        const bool finished =
            WriteFilesToRecover(block_->root, run_, [this](VfsNode* node) { return WriteNode(node); });
        device_.Close();
        if (!finished) return 0;
        run_.Finish();
        return 2;
    }

private:
    // False only when a stop was asked for while the file was written.
    bool WriteNode(VfsNode* node) {
        NtfsFileData data;
        const NtfsDataStatus status =
            deviceOpen_ ? ReadNtfsFileData(device_, block_->volumeStart, block_->boot, block_->mftExtents,
                                           node->recordNumber, &data, block_->rangeBytes)
                        : NtfsDataStatus::kUnreadable;
        std::string path;
        if (status != NtfsDataStatus::kRead) {
            // Nothing trustworthy to write: no output file, the file counted as failed.
            std::string folder;
            // OpenNodeOutput, which otherwise fills in the path, is not reached here, so the path
            // for the failure report is built separately.
            MakeVfsTargetPath(node, destination_, &folder, &path);
            run_.SetCurrentItem(node->name);
            run_.FileFailed(node->size, path, FailureKind::kSource);
            return true;
        }
        HANDLE output = OpenNodeOutput(node, destination_, &run_, &path);
        if (output == INVALID_HANDLE_VALUE) {
            run_.FileFailed(node->size, path, FailureKind::kOutput);
            return true;
        }
        // The size announced comes from the record just read, while the failures above had only
        // the size held in the tree node.
        run_.BeginFile(path, data.dataSize);
        bool writeFailed = false;
        const RangeSink inKernel = run_.InKernelSink(*inKernel_, output);
        // The in-kernel sink is offered only while the copier is usable; with null, the append
        // sink is the only way out. Both sinks are used only during this call, so the locals they
        // point to live long enough.
        const NtfsCopyResult copied =
            CopyNtfsFileData(device_, block_->volumeStart, block_->boot, data, run_.AppendSink(output, &writeFailed),
                             &ring_, inKernel_->Usable() ? &inKernel : nullptr, block_->rangeBytes);
        CloseHandle(output);
        // A copy can also end early because writing failed. Only a stop without a write error ends
        // the run; a write error is marked on this file and the next one follows.
        if (copied.stopped && !writeFailed) {
            run_.StoppedInFile();
            return false;
        }
        // One failure kind is recorded per file, the first that applies: a copy both damaged and
        // past the range is marked kSource, not kPastRange.
        if (writeFailed) run_.MarkFailed(path, FailureKind::kOutput);
        else if (copied.damaged || data.incomplete || data.encrypted) run_.MarkFailed(path, FailureKind::kSource);
        else if (copied.pastRange) run_.MarkFailed(path, FailureKind::kPastRange);
        return true;
    }

    NtfsRecoverParams* block_;
    WriterRun run_;
    std::string destination_;
    RawDeviceReader device_;
    ReadAheadRing ring_{kBlockBufferSize};  // one read-ahead for every file of the run
    std::unique_ptr<InKernelCopy> inKernel_;   // once the device is open; refusals last the run
    bool deviceOpen_ = false;
};

}  // namespace

unsigned __stdcall RecoverNtfsThread(void* params) { return NtfsWriter(static_cast<NtfsRecoverParams*>(params)).Run(); }

unsigned __stdcall RecoverLostNtfsThread(void* params) {
    return NtfsWriter(static_cast<NtfsRecoverParams*>(params)).Run();
}

// Returns 0 without starting a thread when the block cannot be begun. The block is a member of the
// engine, so the engine must stay alive while the worker runs.
int CRecoveryEngine::StartNtfsRecovery(const char* destination, SharedText* currentItem,
                                       std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag,
                                       uint64_t volumeStart, uint64_t rangeBytes,
                                       unsigned(__stdcall* procedure)(void*)) {
    NtfsRecoverParams& block = m_NtfsRecoverParams;
    if (!BeginRecoverBlock(block, destination, currentItem, doneCounter, busyFlag)) return 0;
    // These fields must all be set before StartWorker, because the new thread reads them straight
    // away.
    block.volumeStart = volumeStart;
    block.rangeBytes = rangeBytes;
    block.root = m_pVfsRoot;
    block.boot = m_NtfsBoot;
    block.mftExtents = m_pMftExtents;
    return StartWorker(procedure, &block, busyFlag);
}

int CRecoveryEngine::StartRecoverNtfs(const char* destination, SharedText* currentItem,
                                      std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    // A volume with a drive letter: its range is its partition, the device opened.
    return StartNtfsRecovery(destination, currentItem, doneCounter, busyFlag, 0, UINT64_MAX, RecoverNtfsThread);
}

int CRecoveryEngine::StartRecoverLostNtfs(const char* destination, SharedText* currentItem,
                                          std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    // Here the volume lies somewhere inside the opened device, so its start offset and length go
    // along.
    return StartNtfsRecovery(destination, currentItem, doneCounter, busyFlag, m_u64SourceStart, SourceRangeBytes(),
                             RecoverLostNtfsThread);
}
