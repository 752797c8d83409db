// Shared by the writer tests: fixture manifests, ticking the files of a result tree, running a
// writer the way the recover command does, and the expected output path of a tree path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"

namespace writerharness {

struct ManifestEntry {
    std::string volume, state, path;
    uint64_t size = 0;
    std::string sha256;
};
// The lines of NAME.manifest for one volume ("-" or the partition number).
std::vector<ManifestEntry> ReadManifest(const std::string& fixture, const std::string& volume);

// The start sector of "part.N=" or "lost.N=" in NAME.info (0 when missing).
uint64_t InfoStartSector(const std::string& fixture, const std::string& entry);

// Ticks every file node (kind 32) that `want` accepts; returns their total size.
template <class Node, class Want>
uint64_t TickFiles(Node* root, Want want) {
    uint64_t total = 0;
    WalkResultTree(root, [&](Node* node) {
        if (node->kind == kNodeFile && want(*node)) {
            node->checkState = 1;
            total += node->size;
        }
        return true;
    });
    return total;
}

// Sets the job state as the recover command does, runs `start` and waits for the writer.
template <class Start>
void RunWriter(CRecoveryEngine& engine, uint64_t total, Start start) {
    g_szCurrentItem.Empty();
    g_u64ScanDone = 0;
    g_u64ScanTotal = total;
    g_u64StepTotal = total;
    g_u64StepDone = 0;
    g_bJobRunning = 1;
    start();
    engine.WaitForWorker();
}

// The output path of a node at `treePath` ('/'-separated below the top node named `topName`).
std::string ExpectedOutput(const std::string& destination, const std::string& topName, const std::string& treePath);

// Every regular file below a folder, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& folder);

// Stands in for the writers' in-kernel copy so a test stops a writer at a chosen byte of one of
// its outputs: copies go through until an output would pass the byte count `stopAt` gives for its
// file name (lower case; UINT64_MAX: never). The copy ends exactly there, `onReached` runs on the
// writer's thread (it raises the stop request, or waits for the window's Cancel), and later copies
// move nothing, so the writer sees the request before it writes another byte.
class ScopedCopyStop {
public:
    ScopedCopyStop(std::function<uint64_t(const std::string& name)> stopAt, std::function<void()> onReached);
    ~ScopedCopyStop();
    ScopedCopyStop(const ScopedCopyStop&) = delete;
    ScopedCopyStop& operator=(const ScopedCopyStop&) = delete;
    bool Reached() const;
    // The output at the stop, and its length there.
    std::string Output() const;
    uint64_t Length() const;
};
// Files of this process take no byte past `bytes` while it lives: a write there fails (EFBIG), as
// on an output folder that is full.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    uint64_t oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

// onReached for a writer run without a window: the job state's stop request, as Cancel raises it.
void RaiseStopRequest();

}  // namespace writerharness
