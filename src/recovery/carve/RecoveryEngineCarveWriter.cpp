// The deep-scan writer: every ticked find below "Recovered Files" is copied from its byte offset on
// the scanned device into a file of its type folder below the output folder.
#include <algorithm>
#include <cstring>
#include <memory>

#include "util/PageBuffer.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"

namespace {

class CarveWriter {
public:
    explicit CarveWriter(CarveRecoverParams* block)
        : block_(block), run_(block->doneCounter, block->busyFlag, block->currentItem),
          destination_(block->targetFolder), buffer_(kBlockBufferSize) {}

    unsigned Run() {
        if (run_.StopRequested()) return 0;
        const CarveNode* recovered = block_->root ? block_->root->firstChild : nullptr;
        if (!recovered) {
            run_.Abandon();
            return 0;
        }
        deviceOpen_ = device_.Open(block_->devicePath);
        inKernel_ = std::make_unique<InKernelCopy>(device_);
        for (const CarveNode* folder = recovered->firstChild; folder; folder = folder->next)
            for (const CarveNode* find = folder->firstChild; find; find = find->next) {
                if (run_.StopRequested()) return 0;
                run_.RefreshElapsed();
                if (find->checkState != 0 && find->size != 0 && !WriteFind(find)) return 0;
            }
        device_.Close();
        run_.Finish();
        return 2;
    }

private:
    // False only when a stop was asked for while the find was written.
    bool WriteFind(const CarveNode* find) {
        std::string path;
        HANDLE output = OpenNodeOutput(find, destination_, &run_, &path);
        if (!deviceOpen_ || output == INVALID_HANDLE_VALUE) {
            if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
            run_.FileFailed(find->size, path, deviceOpen_ ? FailureKind::kOutput : FailureKind::kSource);
            return true;
        }
        run_.BeginFile(path, find->size);
        bool stopped = false;
        for (uint64_t done = 0; done < find->size;) {
            // Copied inside the kernel while it goes; a piece it leaves is read below.
            if (inKernel_->Usable()) {
                const RangeTaken taken =
                    run_.CopyInKernel(*inKernel_, output, find->byteOffset + done,
                                      std::min(find->size - done, InKernelCopy::kPieceBytes));
                stopped = taken.stop;
                if (stopped) break;
                done += taken.bytes;
                if (taken.bytes > 0) continue;
            }
            if (run_.StopRequested()) {
                stopped = true;
                break;
            }
            run_.RefreshRemaining();
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(find->size - done, kBlockBufferSize));
            std::memset(buffer_.data(), 0, piece);
            // A find that reaches past the end of the device keeps zeros there and is reported.
            if (device_.Read(find->byteOffset + done, piece, buffer_.data()) != piece)
                run_.MarkFailed(path, FailureKind::kSource);
            if (!run_.Append(output, buffer_.data(), piece)) {
                run_.MarkFailed(path, FailureKind::kOutput);
                break;
            }
            done += piece;
        }
        CloseHandle(output);
        if (stopped) run_.StoppedInFile();
        return !stopped;
    }

    CarveRecoverParams* block_;
    WriterRun run_;
    std::string destination_;
    RawDeviceReader device_;
    std::unique_ptr<InKernelCopy> inKernel_;  // once the device is open; refusals last the run
    bool deviceOpen_ = false;
    PageBuffer buffer_;
};

}  // namespace

unsigned __stdcall RecoverCarvedThread(void* params) {
    return CarveWriter(static_cast<CarveRecoverParams*>(params)).Run();
}

int CRecoveryEngine::StartRecoverCarved(const char* destination, SharedText* currentItem,
                                        std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    CarveRecoverParams& block = m_CarveRecoverParams;
    if (!BeginRecoverBlock(block, destination, currentItem, doneCounter, busyFlag)) return 0;
    block.root = m_pCarveRoot;
    return StartWorker(RecoverCarvedThread, &block, busyFlag);
}

int CRecoveryEngine::PreviewCarvedFile(std::string targetPath, uint64_t byteOffset, uint64_t size) {
    RawDeviceReader device;
    const bool deviceOpen = device.Open(m_szDevicePath);
    HANDLE target = CreateFileA(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return 2;
    PageBuffer buffer(kBlockBufferSize);
    for (uint64_t done = 0; deviceOpen && done < size;) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, kBlockBufferSize));
        const uint32_t got = device.Read(byteOffset + done, piece, buffer.data());
        DWORD written = 0;
        if (got == 0 || !WriteFile(target, buffer.data(), got, &written, nullptr) || written != got) break;
        done += got;
    }
    CloseHandle(target);
    return 2;
}
