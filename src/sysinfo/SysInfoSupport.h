// What the system-information sources share: printf-style text and a handle closed on scope exit.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "platform/win32/win32.h"

namespace sysinfo {

// The report sections' formats, written into a string of whatever length they need.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatList(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

struct HandleCloser {
    void operator()(void* handle) const {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace sysinfo
