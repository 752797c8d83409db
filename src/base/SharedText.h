// A text shared between a worker and the windows that poll it: every access takes a small lock,
// so a reader never sees a string being rebuilt.
#pragma once

#include <mutex>
#include <string>

class SharedText {
public:
    SharedText() = default;
    SharedText(const char* text) : text_(text ? text : "") {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    SharedText& operator=(const std::string& text) {
        std::lock_guard lock(mutex_);
        text_ = text;
        return *this;
    }
    SharedText& operator+=(const std::string& text) {
        std::lock_guard lock(mutex_);
        text_ += text;
        return *this;
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    operator std::string() const { return Get(); }
    bool IsEmpty() const {
        std::lock_guard lock(mutex_);
        return text_.empty();
    }
    void Empty() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};
