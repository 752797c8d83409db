/*
 * Supplies the writer tests with expected results and with ways to break a copy at a chosen point.
 * The fixture readers and path helpers say which entries a volume holds and where a restored file
 * should land, to compare with the files really found. The two scoped types change process-wide
 * state, the copy call and the file size limit, and put it back on destruction, so neither should
 * outlive its test.
 */
#include "writer_harness.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/ProcessServices.h"
#include "recovery/InKernelCopy.h"
#include "support/support.h"

namespace writerharness {

// Keeps lines of exactly five tab-separated fields whose first is the volume. A line ending in a
// tab yields only four fields and is skipped, and a size of "-" stays 0.
std::vector<ManifestEntry> ReadManifest(const std::string& fixture, const std::string& volume) {
    std::ifstream in(testsupport::FixturePath(fixture + ".manifest"));
    std::vector<ManifestEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() != 5 || fields[0] != volume) continue;
        ManifestEntry entry{fields[0], fields[1], fields[2], 0, fields[4]};
        if (fields[3] != "-") entry.size = std::stoull(fields[3]);
        entries.push_back(entry);
    }
    return entries;
}

// The "=" in the key keeps "part1" from matching "part10=". A result of 0 also covers a missing
// entry or an unreadable file.
uint64_t InfoStartSector(const std::string& fixture, const std::string& entry) {
    std::ifstream info(testsupport::FixturePath(fixture + ".info"));
    const std::string key = entry + "=";
    std::string line;
    while (std::getline(info, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    return 0;
}

std::string ExpectedOutput(const std::string& destination, const std::string& topName, const std::string& treePath) {
    std::string path = destination;
    if (!path.empty() && path.back() == '/') path.pop_back();
    path += "/" + SafeTargetComponent(topName);
    std::istringstream split(treePath);
    std::string component;
    while (std::getline(split, component, '/')) path += "/" + SafeTargetComponent(component);
    return path;
}

// Paths are relative to the folder, and sorted because find promises no order.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::istringstream lines(
        testsupport::RunCommand("cd " + testsupport::ShellQuote(folder) + " && find . -type f -printf '%P\\n'"));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(lines, line)) files.push_back(line);
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

struct CopyStopState {
    std::function<uint64_t(const std::string&)> stopAt;
    std::function<void()> onReached;
    std::atomic<bool> reached{false};
    std::mutex mutex;
    std::string output;
    uint64_t length = 0;
};
// The copy hook is a plain function without a context argument, so its state sits here, for one
// ScopedCopyStop at a time.
CopyStopState* g_copyStop = nullptr;

std::string OutputPath(int fd) {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

ssize_t CopyUntilTheStop(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count, unsigned flags) {
    CopyStopState& state = *g_copyStop;
    if (state.reached) return 0;
    const std::string path = OutputPath(fdOut);
    std::string name = path.substr(path.rfind('/') + 1);
    // stopAt gets the bare file name in lower case, so it must compare against lower-case names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = static_cast<uint64_t>(*offOut);
    const uint64_t stop = state.stopAt(name);
    // UINT64_MAX lets a file through whole. With a stop at 100, a call for 64 bytes at offset 64
    // moves only 36, and later calls return 0 for every file.
    if (stop == UINT64_MAX || at + count < stop) return ::copy_file_range(fdIn, offIn, fdOut, offOut, count, flags);
    ssize_t moved = 0;
    if (stop > at) moved = ::copy_file_range(fdIn, offIn, fdOut, offOut, static_cast<size_t>(stop - at), flags);
    {
        std::lock_guard lock(state.mutex);
        state.output = path;
        state.length = at + static_cast<uint64_t>(std::max<ssize_t>(moved, 0));
    }
    // Set after the path and length, so whoever sees it finds both filled in. The callback runs
    // outside the lock and may itself call Output or Length.
    state.reached = true;
    state.onReached();
    return moved;
}

}  // namespace

ScopedCopyStop::ScopedCopyStop(std::function<uint64_t(const std::string&)> stopAt, std::function<void()> onReached) {
    g_copyStop = new CopyStopState;
    g_copyStop->stopAt = std::move(stopAt);
    g_copyStop->onReached = std::move(onReached);
    // Installed last, because the hook uses the state without a null check; the destructor removes
    // the hook first for the same reason.
    InKernelCopy::SetCopyRangeCall(CopyUntilTheStop);
}

ScopedCopyStop::~ScopedCopyStop() {
    InKernelCopy::SetCopyRangeCall(nullptr);
    delete g_copyStop;
    g_copyStop = nullptr;
}

bool ScopedCopyStop::Reached() const { return g_copyStop->reached; }

std::string ScopedCopyStop::Output() const {
    std::lock_guard lock(g_copyStop->mutex);
    return g_copyStop->output;
}

uint64_t ScopedCopyStop::Length() const {
    std::lock_guard lock(g_copyStop->mutex);
    return g_copyStop->length;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    oldSoft_ = limit.rlim_cur;
    // The signal would end the process; ignored, the write fails instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; the hard limit stays, so the destructor can raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = oldSoft_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

void RaiseStopRequest() { g_bStopRequested = 1; }

}  // namespace writerharness
