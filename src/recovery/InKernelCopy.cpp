#include "recovery/InKernelCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/win32/device_backing.h"
#include "recovery/RawDeviceReader.h"

namespace {

ssize_t SystemCopyRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count, unsigned flags) {
    return ::copy_file_range(fdIn, offIn, fdOut, offOut, count, flags);
}

std::atomic<InKernelCopy::CopyRangeCall> g_copyRange{SystemCopyRange};
std::atomic<uint64_t> g_bytesCopied{0};

// Errors that say the kernel cannot copy between these two files at all (another file system, a
// kernel without the call, a special file), as opposed to a failed transfer.
bool MeansNotSupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// The largest transfer asked of one call: it stays well inside ssize_t and off_t.
constexpr uint64_t kMaxCallBytes = uint64_t{1} << 30;

}  // namespace

InKernelCopy::InKernelCopy(const RawDeviceReader& source) {
    HandleDescriptor descriptor;
    struct stat st {};
    if (!GetHandleDescriptor(source.Handle(), &descriptor) || descriptor.failingSectors) return;
    if (::fstat(descriptor.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    sourceFd_ = descriptor.fd;
    windowOffset_ = descriptor.windowOffset;
    windowLength_ = descriptor.device ? descriptor.windowLength : static_cast<uint64_t>(st.st_size);
    sourceDev_ = st.st_dev;
    sourceInode_ = st.st_ino;
    usable_ = true;
}

// An ordinary file other than the source: the copy must never land on what it reads.
bool InKernelCopy::OutputFits(int outputFd) const {
    struct stat st {};
    if (::fstat(outputFd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !(st.st_dev == sourceDev_ && st.st_ino == sourceInode_);
}

uint64_t InKernelCopy::Copy(HANDLE output, uint64_t offset, uint64_t count) {
    HandleDescriptor target;
    LARGE_INTEGER position{};
    if (!usable_ || offset >= windowLength_) return 0;
    if (!GetHandleDescriptor(output, &target) || target.device || !target.canWrite || !OutputFits(target.fd) ||
        !SetFilePointerEx(output, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        usable_ = false;
        return 0;
    }
    count = std::min(count, windowLength_ - offset);
    auto from = static_cast<off_t>(windowOffset_ + offset);
    auto to = static_cast<off_t>(position.QuadPart);
    uint64_t copied = 0;
    // Each call moves bytes or ends the loop, so it ends after at most count calls.
    while (copied < count) {
        const auto piece = static_cast<size_t>(std::min(count - copied, kMaxCallBytes));
        const ssize_t moved = g_copyRange.load()(sourceFd_, &from, target.fd, &to, piece, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && MeansNotSupported(errno)) usable_ = false;
        if (moved <= 0) break;
        copied += static_cast<uint64_t>(moved);
    }
    LARGE_INTEGER end{};
    end.QuadPart = position.QuadPart + static_cast<int64_t>(copied);
    SetFilePointerEx(output, end, nullptr, FILE_BEGIN);
    g_bytesCopied += copied;
    return copied;
}

uint64_t InKernelCopy::BytesCopied() { return g_bytesCopied.load(); }

void InKernelCopy::SetCopyRangeCall(CopyRangeCall call) { g_copyRange = call ? call : SystemCopyRange; }

bool ReadRangeToSink(RawDeviceReader& device, uint64_t offset, uint64_t count, uint8_t* buffer, uint32_t bufferBytes,
                     const ByteSink& sink, bool* damaged) {
    for (uint64_t done = 0; done < count;) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, bufferBytes));
        const uint32_t got = device.Read(offset + done, piece, buffer);
        if (got < piece) {
            std::memset(buffer + got, 0, piece - got);
            *damaged = true;
        }
        if (!sink(buffer, piece)) return false;
        done += piece;
    }
    return true;
}
