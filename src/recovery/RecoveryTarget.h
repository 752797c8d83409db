// What the recovery writers share: the target path of a result-tree node below the output folder,
// folder creation, output files that never replace one another, the checks a starter makes before
// its thread runs, and the per-run frame (progress, current item, elapsed and remaining time, stop,
// failed files).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/SharedText.h"
#include "platform/win32/win32.h"
#include "recovery/InKernelCopy.h"
#include "recovery/RecoveryTypes.h"

// The name of the file a writer is working on, polled by the progress dialog.
extern SharedText g_szCurrentItem;
// Files of the last recovery run that could not be written whole (output not created, a write
// failed or the source could not be read). The writer shows the count at its end as well.
extern std::atomic<uint64_t> g_u64RecoverFailedFiles;
// Files of the last recovery run whose output was made, whole or not.
extern std::atomic<uint64_t> g_u64RecoverOutputFiles;

// The output file a stop left shorter than its file: it keeps its name and the bytes written, so
// the user must be told which one it is.
struct CutOutput {
    std::string path;  // empty: the last run did not stop inside a file
    uint64_t written = 0;
    uint64_t size = 0;
};
// The cut output of the last recovery run; set by the writer that stopped, cleared when a run begins.
CutOutput RecoverCutOutput();

// One path component made safe for the output folder: ":" and " " become "_", "*" becomes "-",
// separators and control characters become "_", a name of dots only becomes underscores, an empty
// name "_", and a name longer than 255 bytes is cut (at a character boundary, the extension kept).
std::string SafeTargetComponent(const std::string& name);

// Target folder (ending with "/") and path of a node: the destination, then one component per tree
// level below the root, each made safe. Result 2.
int MakeFatTargetPath(const FatNode* node, const std::string& destination, std::string* folder, std::string* path);
int MakeVfsTargetPath(const VfsNode* node, const std::string& destination, std::string* folder, std::string* path);
int MakeCarveTargetPath(const CarveNode* node, const std::string& destination, std::string* folder,
                        std::string* path);

// Creates every missing folder of a path from the top, at most 100 levels; failures are left to
// the file creation that follows.
void MakeDirectories(std::string path);

// Creates the output file at *path, never replacing an existing file: when the name is taken,
// " (1)", " (2)" ... go before the extension and *path is updated. INVALID_HANDLE_VALUE when no
// name could be created.
HANDLE CreateOutputFile(std::string* path);

// The checks of a destination before a writer starts. Empty when it may be used, else the text to
// show: too long, missing, not a folder, not writable, or on the volume being recovered.
std::string CheckRecoveryDestination(const std::string& destination, const char* sourceDevicePath);

// Identity of where a source device's bytes live, and the test whether a folder's file system lies
// on them (split out so the rule can be tested without block devices).
struct SourceLocation {
    bool blockDevice = false;
    uint64_t rdev = 0;            // block device: its device number
    uint64_t fileDev = 0;         // image file: the file's st_dev and st_ino
    uint64_t fileInode = 0;
    uint64_t offset = 0, length = 0;  // the byte window of the device path on it
};
bool LocateSource(const char* devicePath, SourceLocation* out);
// True when the file system holding `folder` (the nearest existing ancestor is looked at) is the
// source or overlaps its window. sysRoot is "/sys" outside tests.
bool FolderIsOnSource(const std::string& folder, const SourceLocation& source, const std::string& sysRoot = "/sys");

// Why a file could not be recovered completely: its data could not be read from the source (a
// damaged runlist or cluster chain, an unreadable sector), its output could not be written, its
// cluster chain was lost and the clusters after it were taken in its place (every byte was read,
// but they may not be the file's), its data lies past the end of the volume as its boot sector
// counts it and past the scan's range (a longer range reads it), or its chain took a link from a
// FAT copy not kept in step with the first (every byte was read, but they may be an older file's).
enum class FailureKind { kSource = 0, kOutput = 1, kChainGuessed = 2, kPastRange = 3, kStaleCopy = 4 };

// Common frame of one writer run.
class WriterRun {
public:
    WriterRun(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag, SharedText* currentItem);
    // Clears the stop request and the busy flag when a stop was asked for; true then.
    bool StopRequested();
    void RefreshElapsed();
    void RefreshRemaining();
    // The output at `path` is created and gets `size` bytes from here.
    void BeginFile(const std::string& path, uint64_t size);
    // A file that could not be written at all: counted as done and as failed.
    void FileFailed(uint64_t size, const std::string& path, FailureKind kind);
    // Appends bytes to the output; counts what was written; false (and the file counted as failed
    // once) when the write fails or is short.
    bool Append(HANDLE output, const uint8_t* bytes, uint32_t count);
    // The range sink of a copy into `output`: a stop request ends the copy, else the range is
    // copied inside the kernel as far as it goes and counted as written.
    RangeTaken CopyInKernel(InKernelCopy& kernel, HANDLE output, uint64_t offset, uint64_t count);
    // The same as a sink bound to its copy.
    RangeSink InKernelSink(InKernelCopy& kernel, HANDLE output);
    // The byte sink of a copy into `output`: a stop request ends the copy, else the remaining time
    // moves and the bytes are appended; a failed write ends the copy with *writeFailed set.
    ByteSink AppendSink(HANDLE output, bool* writeFailed);
    void MarkFailed(const std::string& path, FailureKind kind);
    // A stop ended the copy of the file begun last: when its output is short, it is recorded as
    // the run's cut output.
    void StoppedInFile();
    void SetCurrentItem(const std::string& name);
    // The end of a finished run: shows the failed files when there were any, each kind on a line of
    // its own with its first file (those the disk did not give, those past the volume's count and
    // the range, those read through a stale FAT copy, those whose lost chain was guessed, those the
    // output folder did not take), clears
    // the busy flag through the pointer.
    void Finish();
    // The end of a run that could not begin: busy flag cleared, nothing shown.
    void Abandon();

private:
    void CountWritten(uint64_t bytes);

    std::atomic<uint64_t>* done_;
    std::atomic<uint8_t>* busy_;
    SharedText* currentItem_;
    int64_t startSeconds_ = 0;
    int64_t rateCache_ = 0;
    bool currentFailed_ = false;
    std::string filePath_;
    uint64_t fileSize_ = 0;
    uint64_t fileWritten_ = 0;
    uint64_t failed_ = 0;
    uint64_t failedByKind_[5] = {0, 0, 0, 0, 0};  // by FailureKind
    std::string firstFailedPath_[5];
};

// Opens a node's output: target path built, name shown, folders made, file created.
// INVALID_HANDLE_VALUE when it cannot be created (*path then holds the path that was tried).
template <class Node>
HANDLE OpenNodeOutput(const Node* node, const std::string& destination, WriterRun* run, std::string* path);

// What the FAT and NTFS writers write: every ticked file, an empty one too, live or deleted (its
// name is all there is to recover, and the list showed and counted it).
template <class Node>
bool IsFileToRecover(const Node* node) {
    return node->kind == kNodeFile && node->checkState != 0;
}

// The walk of a FAT or NTFS writer over its result tree (WalkResultTree): between nodes a stop
// request ends it (false) and the elapsed time moves; every file to recover goes to `write`, which
// answers false when a stop ended its copy.
template <class Node, class Write>
bool WriteFilesToRecover(Node* root, WriterRun& run, Write write);

// Stack walk shared by the FAT and NTFS writers: every node below the root's own sibling chain,
// parents before children; visit returns false to stop the walk.
template <class Node, class Visit>
bool WalkResultTree(Node* root, Visit visit) {
    for (Node* top = root; top; top = top->next) {
        NodeStackCell<Node> bottom;
        NodeStackCell<Node>* stack = &bottom;
        auto push = [&stack](Node* node) {
            auto* cell = new NodeStackCell<Node>;
            cell->node = node;
            cell->below = stack;
            stack->above = cell;
            stack = cell;
        };
        auto pop = [&stack]() {
            NodeStackCell<Node>* cell = stack;
            Node* node = cell->node;
            stack = cell->below;
            stack->above = nullptr;
            delete cell;
            return node;
        };
        push(top->firstChild);
        while (stack != &bottom) {
            if (stack->node) {
                Node* node = stack->node;
                if (!visit(node)) {
                    while (stack != &bottom) pop();
                    return false;
                }
                push(node->firstChild);
                continue;
            }
            pop();
            if (stack != &bottom) push(pop()->next);
        }
    }
    return true;
}

template <class Node, class Write>
bool WriteFilesToRecover(Node* root, WriterRun& run, Write write) {
    return WalkResultTree(root, [&](Node* node) {
        if (run.StopRequested()) return false;
        run.RefreshElapsed();
        return !IsFileToRecover(node) || write(node);
    });
}

// The destination folder ending with "/" (native separator), or "" when it is longer than a
// writer's 259-character field.
std::string NormaliseDestination(const char* destination);
