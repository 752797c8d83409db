// Anonymous pipes: CreatePipe, PeekNamedPipe, DuplicateHandle, and ReadFile/WriteFile on pipe ends
// with Windows' end-of-pipe errors. Every end is opened close-on-exec: a child receives only the
// ends given as its standard handles, so a pipe breaks as soon as the child's copies are closed,
// whatever other child another thread starts meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

std::unique_ptr<FileObject> PipeEnd(int fd, bool readEnd) {
    auto end = std::make_unique<FileObject>();
    end->fd = fd;
    end->path = "pipe";
    end->pipe = true;
    end->canRead = readEnd;
    end->canWrite = !readEnd;
    return end;
}

// Bytes waiting in a pipe; false (with the error set) when it cannot be asked.
bool BytesAvailable(int fd, DWORD* available) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    *available = static_cast<DWORD>(count < 0 ? 0 : count);
    return true;
}

// True when every write end of the pipe is closed.
bool WritersGone(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP);
}

}  // namespace

int PollReadable(const int* fds, size_t count, DWORD milliseconds) {
    pollfd probes[MAXIMUM_WAIT_OBJECTS];
    if (count > MAXIMUM_WAIT_OBJECTS) count = MAXIMUM_WAIT_OBJECTS;
    for (size_t i = 0; i < count; ++i) probes[i] = pollfd{fds[i], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT_MAX)));
        }
        int ready = ::poll(probes, count, timeout);
        if (ready > 0) {
            for (size_t i = 0; i < count; ++i)
                if (probes[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) return static_cast<int>(i);
        }
        if (ready < 0 && errno != EINTR) return -1;
        if (ready == 0 && timeout >= 0) return -1;
    }
}

BOOL PipeRead(FileObject& file, LPVOID buffer, DWORD count, LPDWORD done) {
    while (true) {
        ssize_t n = ::read(file.fd, buffer, count);
        if (n > 0) {
            if (done) *done = static_cast<DWORD>(n);
            return TRUE;
        }
        if (n == 0) return FailWith(ERROR_BROKEN_PIPE);  // every write end is closed and nothing is left
        if (errno != EINTR) return FailWith(ErrorFromErrno(errno));
    }
}

// A write into a pipe nobody reads fails with ERROR_NO_DATA instead of raising SIGPIPE: the signal
// is blocked on this thread for the write and a SIGPIPE it caused is taken back.
BOOL PipeWrite(FileObject& file, LPCVOID buffer, DWORD count, LPDWORD done) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    const auto* bytes = static_cast<const char*>(buffer);
    size_t written = 0;
    int error = 0;
    while (written < count) {
        ssize_t n = ::write(file.fd, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (error == EPIPE && !wasPending) {
        struct timespec none {};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (done) *done = static_cast<DWORD>(written);
    if (error) return FailWith(error == EPIPE ? ERROR_NO_DATA : ErrorFromErrno(error));
    return TRUE;
}

DWORD FileObject::Wait(DWORD milliseconds) {
    if (!pipe || !canRead) return WAIT_OBJECT_0;
    return PollReadable(&fd, 1, milliseconds) == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

int FileObject::SignalFd() const { return pipe && canRead ? fd : -1; }

std::unique_ptr<KernelObject> FileObject::Duplicate() const {
    if (!pipe) return nullptr;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return FailWithNull(ErrorFromErrno(errno));
    return PipeEnd(copy, canRead);
}

}  // namespace win32::layer

using namespace win32::layer;

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES, DWORD nSize) {
    if (!hReadPipe || !hWritePipe) return FailWith(ERROR_INVALID_PARAMETER);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return FailWith(ErrorFromErrno(errno));
    // The buffer size is a suggestion, as on Windows: Linux rounds it up to whole pages.
    if (nSize > 0) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(nSize, 1u << 20)));
    *hReadPipe = RegisterHandle(PipeEnd(fds[0], true));
    *hWritePipe = RegisterHandle(PipeEnd(fds[1], false));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
    FileObject* file = LookupFile(hNamedPipe);
    if (!file) return FALSE;
    if (!file->pipe || !file->canRead) return FailWith(!file->pipe ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED);
    if (lpBuffer && nBufferSize > 0) {
        return FailWith(ERROR_NOT_SUPPORTED);  // a Linux pipe cannot be read without taking the bytes
    }
    // Whether the writers are gone is asked first: bytes written just before the last writer closed
    // are then counted, never taken for a broken pipe with nothing in it.
    const bool writersGone = WritersGone(file->fd);
    DWORD available = 0;
    if (!BytesAvailable(file->fd, &available)) return FALSE;
    if (available == 0 && writersGone) return FailWith(ERROR_BROKEN_PIPE);
    if (lpBytesRead) *lpBytesRead = 0;
    if (lpTotalBytesAvail) *lpTotalBytesAvail = available;
    if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     PHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        return FailWith(ERROR_INVALID_PARAMETER);  // handles of other processes are never reached here
    }
    KernelObject* source = LookupHandle(hSourceHandle);
    if (!source) return FALSE;
    if (lpTargetHandle) {
        SetLastError(ERROR_NOT_SUPPORTED);  // kept unless the copy fails for a reason of its own
        std::unique_ptr<KernelObject> copy = source->Duplicate();
        if (!copy) return FALSE;
        *lpTargetHandle = RegisterHandle(std::move(copy));
    }
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
