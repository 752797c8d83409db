// Events and waits on several objects. An event is an eventfd (readable while set), so waits on
// events, pipe read ends and processes sleep in poll; objects without a descriptor (threads) are
// asked in turn with short pauses.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

struct EventObject : KernelObject {
    int fd = -1;
    bool manualReset = true;

    ~EventObject() override {
        if (fd >= 0) ::close(fd);
    }

    DWORD Wait(DWORD milliseconds) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (true) {
            DWORD left = milliseconds;
            if (milliseconds != INFINITE) {
                auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                left = static_cast<DWORD>(std::max<int64_t>(0, rest.count()));
            }
            if (PollReadable(&fd, 1, left) != 0) return WAIT_TIMEOUT;
            if (manualReset) return WAIT_OBJECT_0;
            // An auto-reset event lets one waiter through; another may have taken it first.
            eventfd_t value = 0;
            if (::eventfd_read(fd, &value) == 0) return WAIT_OBJECT_0;
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        }
    }

    int SignalFd() const override { return manualReset ? fd : -1; }

    std::unique_ptr<KernelObject> Duplicate() const override {
        auto copy = std::make_unique<EventObject>();
        copy->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy->fd < 0) return FailWithNull(ErrorFromErrno(errno));
        copy->manualReset = manualReset;
        return copy;
    }
};

EventObject* LookupEvent(HANDLE handle) {
    auto* event = LookupHandleAs<EventObject>(handle);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName && *lpName) {
        return FailWithNull(ERROR_NOT_SUPPORTED);  // named events are shared between processes: none here
    }
    auto event = std::make_unique<EventObject>();
    event->fd = ::eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event->fd < 0) return FailWithNull(ErrorFromErrno(errno));
    event->manualReset = bManualReset != FALSE;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(event));
}

BOOL SetEvent(HANDLE hEvent) {
    EventObject* event = LookupEvent(hEvent);
    if (!event) return FALSE;
    ::eventfd_write(event->fd, 1);  // the count only grows; any value above 0 is "set"
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    EventObject* event = LookupEvent(hEvent);
    if (!event) return FALSE;
    eventfd_t value = 0;
    ::eventfd_read(event->fd, &value);  // empties the count; EAGAIN when already reset
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    int fds[MAXIMUM_WAIT_OBJECTS];
    bool allPollable = true;
    for (DWORD i = 0; i < nCount; ++i) {
        objects[i] = LookupHandle(lpHandles[i]);
        if (!objects[i]) return WAIT_FAILED;
        fds[i] = objects[i]->SignalFd();
        allPollable = allPollable && fds[i] >= 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (bWaitAll) {
            bool all = true;
            for (DWORD i = 0; i < nCount && all; ++i) all = objects[i]->Wait(0) == WAIT_OBJECT_0;
            if (all) return WAIT_OBJECT_0;
        } else {
            for (DWORD i = 0; i < nCount; ++i)
                if (objects[i]->Wait(0) == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
        }
        DWORD left = dwMilliseconds;
        if (dwMilliseconds != INFINITE) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return WAIT_TIMEOUT;
            left = static_cast<DWORD>(rest.count());
        }
        if (allPollable && !bWaitAll) {
            PollReadable(fds, nCount, left);  // wakes when one of them is signalled; asked again above
        } else {
            std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
            pause = std::min(pause * 2, std::chrono::milliseconds(10));
        }
    }
}
