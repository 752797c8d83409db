// Where a scan's large reads land: records every device read of 64 KiB or more made while it lives
// (the buffer's address and the bytes asked for), for tests that check those reads start on a page.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/win32.h"

namespace testsupport {

class LargeReadRecorder {
public:
    using Read = std::pair<uintptr_t, DWORD>;  // (address, bytes)

    LargeReadRecorder() {
        std::lock_guard lock(Mutex());
        Reads().clear();
        win32::SetDeviceReadObserver(Record);
    }
    ~LargeReadRecorder() { win32::SetDeviceReadObserver(nullptr); }
    LargeReadRecorder(const LargeReadRecorder&) = delete;
    LargeReadRecorder& operator=(const LargeReadRecorder&) = delete;

    std::vector<Read> Taken() const {
        std::lock_guard lock(Mutex());
        return Reads();
    }

private:
    static void Record(const void* buffer, DWORD bytes) {
        if (bytes < 64 * 1024) return;
        std::lock_guard lock(Mutex());
        Reads().emplace_back(reinterpret_cast<uintptr_t>(buffer), bytes);
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Read>& Reads() {
        static std::vector<Read> reads;
        return reads;
    }
};

}  // namespace testsupport
