/*
 * Decides where recovered files go and keeps the account of one writer run. A destination is first
 * normalised and checked, which includes comparing the device under the folder with the source
 * being recovered. During the run, OpenNodeOutput turns a tree node into a path of cleaned names,
 * makes its folders and creates a file that replaces nothing. WriterRun then counts the bytes and
 * failures of each file, publishes progress through shared globals, and ends in Finish, which
 * reports the failures by kind, or in Abandon; both lower the busy flag.
 */
#include "recovery/RecoveryTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "platform/win32/device_backing.h"
#include "platform/win32/sysfs.h"
#include "recovery/TimeTexts.h"

SharedText g_szCurrentItem;
// Mirrors the failure count of the current WriterRun, whose constructor sets it back to 0.
std::atomic<uint64_t> g_u64RecoverFailedFiles{0};
// Raised by BeginFile, so it counts files begun, including those that fail or are cut short later.
std::atomic<uint64_t> g_u64RecoverOutputFiles{0};

namespace {

// Written by the writer thread, read by the window once the writer has returned.
std::mutex g_cutOutputMutex;
CutOutput g_cutOutput;

// Replaces the record as a whole under the lock, so a reader cannot see the path of one file with
// the sizes of another.
void SetCutOutput(CutOutput cut) {
    std::lock_guard lock(g_cutOutputMutex);
    g_cutOutput = std::move(cut);
}

// Limits are in bytes and not characters, since that is how Linux file systems limit a name.
constexpr size_t kMaxComponentBytes = 255;
// Room left in a cut name for the " (N)" that keeps two outputs apart.
constexpr size_t kCutComponentBytes = 240;
// The dot counts towards this limit.
constexpr size_t kMaxExtensionBytes = 16;
constexpr int kMaxFolderLevels = 100;
constexpr int kMaxNameAttempts = 10000;
// Longest destination accepted, its closing slash included.
constexpr size_t kDestinationField = 259;

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx; the mask keeps those
// two top bits.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // `end` is the first byte dropped. If it continues a character, the cut moves back to that
    // character's first byte. Cutting "aé" (61 C3 A9) to 2 bytes meets A9, steps back to C3 and
    // leaves "a".
    size_t end = bytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

// Shortens the stem and keeps the extension, so the file type stays recognisable. A 300-byte name
// ending in ".jpeg" keeps those 5 bytes and 235 of its stem, 240 together.
std::string CutLongComponent(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string extension;
    // A leading dot does not start an extension, and a tail longer than the limit is treated as
    // part of the stem. This also keeps the subtraction below from going under zero.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) extension = name.substr(dot);
    const std::string stem = name.substr(0, name.size() - extension.size());
    return CutUtf8(stem, kCutComponentBytes - extension.size()) + extension;
}

// Climbs from the node to the root, putting each cleaned name in front. The root has no parent and
// adds nothing. With destination "/out/", the file "a b.txt" in "Docs" gives the path
// "/out/Docs/a_b.txt" and the folder "/out/Docs/".
template <class Node>
int MakeTargetPath(const Node* node, const std::string& destination, std::string* folder, std::string* path) {
    std::string relative;
    for (const Node* current = node; current && current->parent; current = current->parent) {
        std::string component = SafeTargetComponent(current->name);
        component.insert(component.begin(), '/');
        relative.insert(0, component);
    }
    std::string base = destination;
    // `relative` begins with a slash, so those ending the destination are dropped to avoid
    // doubling. A destination of "/" becomes empty, which still joins to "/name"; with nothing to
    // append it is left alone.
    if (!relative.empty())
        while (!base.empty() && base.back() == '/') base.pop_back();
    *path = base + relative;
    const size_t slash = path->rfind('/');
    *folder = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
    return 2;
}

// Puts the number before the extension: "/out/a.txt" with attempt 2 becomes "/out/a (2).txt".
std::string SplitSuffixed(const std::string& path, int attempt) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the file name is no extension, so ".profile"
    // becomes ".profile (1)".
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(attempt) + ")" + path.substr(dot);
}

// The nearest existing ancestor of a path (the path itself when it exists).
bool StatNearest(std::string path, struct stat* st) {
    for (int level = 0; level < 4096; ++level) {
        // Any failure of stat, not just a missing entry, moves on to the parent: "/a/b/c" is
        // followed by "/a/b", "/a" and "/".
        if (::stat(path.c_str(), st) == 0) return true;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        // A relative path with no slash left lies in the current directory.
        if (slash == std::string::npos) return ::stat(".", st) == 0;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return false;
}

// False when the entry is missing, empty or does not start with a number. An empty line leaves
// `value` as it was, which lets OnSourceImage keep its 0 offset.
bool ReadSysNumber(const std::string& path, uint64_t* value) {
    const std::string line = SysfsLine(path);
    if (line.empty()) return false;
    char* end = nullptr;
    *value = std::strtoull(line.c_str(), &end, 10);
    return end != line.c_str();
}

// Compares two half-open byte ranges, where a length of 0 means open-ended. A range of 0 to 100
// does not overlap a source starting at 100, but one of 0 to 101 does.
bool Overlaps(uint64_t start, uint64_t length, const SourceLocation& source) {
    const uint64_t end = length ? start + length : UINT64_MAX;
    const uint64_t sourceEnd = source.length ? source.offset + source.length : UINT64_MAX;
    return start < sourceEnd && source.offset < end;
}

// The byte window of a partition block device on its disk, from sysfs (sectors of 512 bytes).
void PartitionWindow(const std::string& node, uint64_t* start, uint64_t* length) {
    // An entry that cannot be read becomes 0. For the length, Overlaps takes that as open-ended,
    // so missing data leans towards refusing the folder.
    uint64_t sectors = 0;
    *start = ReadSysNumber(node + "/start", &sectors) ? sectors * 512 : 0;
    *length = ReadSysNumber(node + "/size", &sectors) ? sectors * 512 : 0;
}

// True when the folder's device is the source itself, or a partition of the source disk that
// shares bytes with the range being recovered. Other partitions of the same disk are allowed.
bool OnSourceBlockDevice(uint64_t dev, const SourceLocation& source, const std::string& node) {
    if (dev == source.rdev) return true;
    uint64_t parent = 0;
    if (::access((node + "/partition").c_str(), F_OK) != 0) return false;
    // The sysfs node is a link to the partition's directory, so ".." leads to the directory of its
    // disk, whose "dev" entry holds the disk's device number.
    if (!ParseDeviceNumber(SysfsLine(node + "/../dev"), &parent) || parent != source.rdev) return false;
    uint64_t start = 0, length = 0;
    PartitionWindow(node, &start, &length);
    return Overlaps(start, length, source);
}

// A loop device (or a partition of one) whose backing file is the source image.
bool OnSourceImage(const SourceLocation& source, const std::string& node) {
    // A partition of a loop device has no "loop" directory of its own; that belongs to the parent
    // device.
    const bool partition = ::access((node + "/partition").c_str(), F_OK) == 0;
    const std::string loop = partition ? node + "/../loop" : node + "/loop";
    std::string backing = SysfsLine(loop + "/backing_file");
    if (backing.empty()) return false;
    const std::string deleted = " (deleted)";
    // The kernel appends this mark to the path of a backing file that has been unlinked; it is not
    // part of the name.
    if (backing.size() > deleted.size() && backing.ends_with(deleted)) backing.resize(backing.size() - deleted.size());
    struct stat st {};
    if (::stat(backing.c_str(), &st) != 0) return false;
    // Device and inode identify the file, so another path or a hard link to the same image is
    // recognised too.
    if (st.st_dev != source.fileDev || st.st_ino != source.fileInode) return false;
    uint64_t loopOffset = 0, start = 0, length = 0;
    ReadSysNumber(loop + "/offset", &loopOffset);
    if (partition) PartitionWindow(node, &start, &length);
    // The partition's start counts from the start of the loop device, which itself begins at an
    // offset in the image. An offset of 1,048,576 and a start at sector 2048 give byte 2,097,152.
    // A whole loop device keeps length 0, hence open-ended.
    return Overlaps(loopOffset + start, length, source);
}

}  // namespace

// ---- Names and paths ----------------------------------------------------------------------------

std::string SafeTargetComponent(const std::string& name) {
    // Makes one path component from a recovered name: "a:b*.txt" becomes "a_b-.txt". Bytes from
    // 0x80 up pass unchanged, so UTF-8 text survives.
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ':' || c == ' ' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) safe += '_';
        else if (c == '*') safe += '-';
        else safe += c;
    }
    // A name made of dots alone, such as "..", would lead to another folder instead of naming an
    // entry; it becomes "__".
    if (safe.find_first_not_of('.') == std::string::npos) std::replace(safe.begin(), safe.end(), '.', '_');
    if (safe.empty()) safe.push_back('_');
    if (safe.size() > kMaxComponentBytes) safe = CutLongComponent(safe);
    return safe;
}

// The template is private to this file; these three functions offer it to other files, one for
// each tree type.
int MakeFatTargetPath(const FatNode* node, const std::string& destination, std::string* folder, std::string* path) {
    return MakeTargetPath(node, destination, folder, path);
}

int MakeVfsTargetPath(const VfsNode* node, const std::string& destination, std::string* folder, std::string* path) {
    return MakeTargetPath(node, destination, folder, path);
}

int MakeCarveTargetPath(const CarveNode* node, const std::string& destination, std::string* folder,
                        std::string* path) {
    return MakeTargetPath(node, destination, folder, path);
}

void MakeDirectories(std::string path) {
    // The loop makes a folder at each slash, so without a closing one the last folder would be
    // left out.
    if (path.empty() || path.back() != '/') path += '/';
    size_t position = 0;
    for (int level = 0; level < kMaxFolderLevels; ++level) {
        // Searching from one past the last slash skips the leading "/" on the first round.
        // "/out/x/" yields "/out" and then "/out/x".
        const size_t slash = path.find('/', position + 1);
        if (slash == std::string::npos) return;
        const std::string prefix = path.substr(0, slash);
        // A failed _mkdir is not reported here; it shows when the file in that folder cannot be
        // created.
        if (!prefix.empty() && _access(prefix.c_str(), 0) != 0) _mkdir(prefix.c_str());
        position = slash;
    }
}

// CREATE_NEW refuses an existing name, so no file is overwritten. On success `path` receives the
// name really used; on failure it keeps the wanted one.
HANDLE CreateOutputFile(std::string* path) {
    const std::string wanted = *path;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // Each suffix is added to the wanted name, not to the last candidate, which gives "a
        // (2).txt" and not "a (1) (2).txt".
        const std::string candidate = attempt == 0 ? wanted : SplitSuffixed(wanted, attempt);
        HANDLE file = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *path = candidate;
            return file;
        }
        // A folder of that name is taken as well, whatever error its refusal gave.
        const DWORD error = GetLastError();
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || _access(candidate.c_str(), 0) == 0;
        // Errors such as a missing folder or a full disk would meet the next name too, so only a
        // taken name is worth another attempt.
        if (!taken) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Returns the folder with a closing slash, or an empty text for null, empty and overlong input,
// which CheckRecoveryDestination turns into one message. The slash counts: 258 characters without
// one still fit, 259 do not.
std::string NormaliseDestination(const char* destination) {
    std::string folder = destination ? destination : "";
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    return folder.size() > kDestinationField ? std::string() : folder;
}

// ---- Destination checks -----------------------------------------------------------------------

bool LocateSource(const char* devicePath, SourceLocation* out) {
    DeviceBacking backing;
    if (!GetDeviceBacking(devicePath, &backing)) return false;
    struct stat st {};
    if (::stat(backing.linuxPath.c_str(), &st) != 0) return false;
    *out = SourceLocation{};
    // Selects the later comparison: a block device is matched by `rdev`, an image file by
    // `fileDev` and `fileInode`.
    out->blockDevice = S_ISBLK(st.st_mode);
    out->rdev = st.st_rdev;
    out->fileDev = st.st_dev;
    out->fileInode = st.st_ino;
    out->offset = backing.offset;
    out->length = backing.length;
    return true;
}

// Finds the device holding the folder, or its nearest existing ancestor, and looks it up in sysfs
// by major and minor number. False also when no ancestor can be examined.
bool FolderIsOnSource(const std::string& folder, const SourceLocation& source, const std::string& sysRoot) {
    struct stat st {};
    if (!StatNearest(folder, &st)) return false;
    const std::string node =
        sysRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    if (source.blockDevice) return OnSourceBlockDevice(st.st_dev, source, node);
    return OnSourceImage(source, node);
}

// Returns the reason for a refusal, or an empty text when the folder is accepted. The source
// comparison comes last, once the folder is known to exist and take files.
std::string CheckRecoveryDestination(const std::string& destination, const char* sourceDevicePath) {
    if (destination.empty())
        return "The output folder path is empty or longer than 259 characters. Please choose another folder.";
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0)
        return "The output folder \"" + destination + "\" does not exist: " + std::strerror(errno) + ".";
    if (!S_ISDIR(st.st_mode)) return "The output folder \"" + destination + "\" is not a folder.";
    // A probe file tells more than the mode bits: read-only mounts, quotas, root's bypass.
    std::string probe = destination + (destination.back() == '/' ? "" : "/") + ".korvalune-write-test-XXXXXX";
    // mkstemp writes the final name into `probe`, which is what the unlink afterwards needs.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return "The output folder \"" + destination + "\" cannot be written to: " + std::strerror(errno) + ".";
    ::close(fd);
    ::unlink(probe.c_str());
    SourceLocation source;
    // A source that cannot be located leads to no refusal, since there is nothing to compare the
    // folder with.
    if (LocateSource(sourceDevicePath, &source) && FolderIsOnSource(destination, source))
        return "The output folder \"" + destination +
               "\" is on the volume being recovered. Writing there could overwrite the files being recovered; "
               "please choose a folder on another disk.";
    return {};
}

// ---- Writer frame -----------------------------------------------------------------------------

CutOutput RecoverCutOutput() {
    // Returns a copy made under the lock, so the caller's record does not change when a new run
    // clears the shared one.
    std::lock_guard lock(g_cutOutputMutex);
    return g_cutOutput;
}

// Starts a run by clearing what the previous one left in the shared globals. Each of the three
// pointers may be null and is tested before use; those given must outlive the run.
WriterRun::WriterRun(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag, SharedText* currentItem)
    : done_(doneCounter), busy_(busyFlag), currentItem_(currentItem) {
    g_strElapsed = std::string("Calculating...");
    startSeconds_ = static_cast<int64_t>(JobClockSeconds());
    g_u64ScanStartSeconds = static_cast<uint64_t>(startSeconds_);
    g_u64RecoverFailedFiles = 0;
    g_u64RecoverOutputFiles = 0;
    SetCutOutput({});
}

bool WriterRun::StopRequested() { return ConsumeStopRequest(); }

void WriterRun::RefreshElapsed() { FormatElapsedTime(startSeconds_, static_cast<int64_t>(JobClockSeconds())); }

void WriterRun::RefreshRemaining() {
    const auto now = static_cast<int64_t>(JobClockSeconds());
    FormatElapsedTime(startSeconds_, now);
    // `rateCache_` is kept between calls for the estimate. Without a done counter the progress
    // counts as 0.
    FormatRemainingTime(&rateCache_, static_cast<int64_t>(g_u64ScanTotal.load()),
                        static_cast<int64_t>(done_ ? done_->load() : 0), startSeconds_, now);
}

// Must come before the bytes of a file: it resets the counters that CountWritten raises and
// StoppedInFile compares, and lets MarkFailed count anew.
void WriterRun::BeginFile(const std::string& path, uint64_t size) {
    ++g_u64RecoverOutputFiles;
    g_u64StepDone = 0;
    g_u64StepTotal = size;
    currentFailed_ = false;
    filePath_ = path;
    fileSize_ = size;
    fileWritten_ = 0;
}

void WriterRun::StoppedInFile() {
    // A stop seen after the last byte leaves a whole file.
    if (fileWritten_ < fileSize_) SetCutOutput({filePath_, fileWritten_, fileSize_});
}

// Counts a file once however many errors it meets, so the first kind reported decides which
// message of Finish it belongs to.
void WriterRun::MarkFailed(const std::string& path, FailureKind kind) {
    if (currentFailed_) return;
    currentFailed_ = true;
    ++failed_;
    const auto k = static_cast<size_t>(kind);
    // The old count is 0 just for the first failure of a kind, whose path becomes the example in
    // the message.
    if (failedByKind_[k]++ == 0) firstFailedPath_[k] = path;
    g_u64RecoverFailedFiles = failed_;
}

// Accounts for a file given up as a whole. Its full size goes to the done counter so that overall
// progress still moves on; bytes already counted for it would be counted twice.
void WriterRun::FileFailed(uint64_t size, const std::string& path, FailureKind kind) {
    if (done_) *done_ += size;
    g_u64StepTotal = size;
    g_u64StepDone = 0;
    // Without this reset, a failure of the file before would make MarkFailed ignore this one.
    currentFailed_ = false;
    MarkFailed(path, kind);
}

bool WriterRun::Append(HANDLE output, const uint8_t* bytes, uint32_t count) {
    if (count == 0) return true;
    DWORD written = 0;
    const BOOL ok = WriteFile(output, bytes, count, &written, nullptr);
    // Bytes of a partial write are counted as well, although the call then reports failure.
    CountWritten(written);
    return ok && written == count;
}

// Copies one range through `kernel` and reports what happened. `refused` is read after the copy,
// so it can be set together with a byte count above 0; the caller has to go by both.
RangeTaken WriterRun::CopyInKernel(InKernelCopy& kernel, HANDLE output, uint64_t offset, uint64_t count) {
    RangeTaken taken;
    if (StopRequested()) {
        taken.stop = true;
        return taken;
    }
    RefreshRemaining();
    taken.bytes = kernel.Copy(output, offset, count);
    CountWritten(taken.bytes);
    taken.refused = !kernel.Usable();
    return taken;
}

// The sink holds this run and `kernel` by reference, so neither may go away while it is in use.
RangeSink WriterRun::InKernelSink(InKernelCopy& kernel, HANDLE output) {
    return [this, &kernel, output](uint64_t offset, uint64_t count) {
        return CopyInKernel(kernel, output, offset, count);
    };
}

// The sink returns false both for a stop and for a failed write; `writeFailed` tells them apart.
// It is set but not cleared here, so the caller must start it at false.
ByteSink WriterRun::AppendSink(HANDLE output, bool* writeFailed) {
    return [this, output, writeFailed](const uint8_t* bytes, uint32_t count) {
        if (StopRequested()) return false;
        RefreshRemaining();
        if (Append(output, bytes, count)) return true;
        *writeFailed = true;
        return false;
    };
}

// Keeps three counts in step: the whole job, the progress of the current file, and the private
// count that StoppedInFile relies on.
void WriterRun::CountWritten(uint64_t bytes) {
    if (done_) *done_ += bytes;
    g_u64StepDone += bytes;
    fileWritten_ += bytes;
}

void WriterRun::SetCurrentItem(const std::string& name) {
    if (currentItem_) *currentItem_ = CutUtf8(name, 259);
}

// Builds one message from the failure kinds that occurred, each with its count and first path, and
// shows it if there is any. The indexes into `failedByKind_` are the values of FailureKind, so the
// texts must follow that enumeration.
void WriterRun::Finish() {
    std::string message;
    const auto files = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
    if (failedByKind_[0] > 0)
        message += files(failedByKind_[0]) + " could not be recovered completely: " +
                   (failedByKind_[0] == 1 ? "its" : "their") +
                   " data could not be read from the disk (damaged or overwritten), for example \"" +
                   firstFailedPath_[0] + "\".";
    if (const uint64_t past = failedByKind_[3]; past > 0)
        message += (message.empty() ? "" : "\r\n") + files(past) + " could not be recovered completely: " +
                   (past == 1 ? "its" : "their") +
                   " data lies past the end of the volume as its boot sector counts it, for example \"" +
                   firstFailedPath_[3] + "\". A Full Scan over a longer range reads " + (past == 1 ? "it." : "them.");
    if (const uint64_t stale = failedByKind_[4]; stale > 0)
        message += (message.empty() ? "" : "\r\n") + files(stale) + " may not be recovered completely: " +
                   (stale == 1 ? "its" : "their") +
                   " data was read through an older copy of the FAT and may hold other data, for example \"" +
                   firstFailedPath_[4] + "\".";
    if (const uint64_t guessed = failedByKind_[2]; guessed > 0) {
        const char* its = guessed == 1 ? "its" : "their";
        message += (message.empty() ? "" : "\r\n") + files(guessed) + " may not be recovered completely: " + its +
                   " cluster chain was lost, and " + its + " data was taken from the clusters that follow, for "
                   "example \"" + firstFailedPath_[2] + "\".";
    }
    if (failedByKind_[1] > 0)
        message += (message.empty() ? "" : "\r\n") + files(failedByKind_[1]) +
                   " could not be recovered completely: the output folder did not take them, for example \"" +
                   firstFailedPath_[1] + "\". Check the free space and the access rights of the output folder.";
    if (!message.empty()) ShowMessage(message);
    // The flag goes down last, after the message has been handed over.
    if (busy_) *busy_ = 0;
}

// Ends a run without a report, in place of Finish, so that nothing keeps waiting on the busy flag.
void WriterRun::Abandon() {
    if (busy_) *busy_ = 0;
}

// Opens the output of one node. The progress text shows the node's own name, while `path` returns
// the cleaned and possibly numbered one that was created.
template <class Node>
HANDLE OpenNodeOutput(const Node* node, const std::string& destination, WriterRun* run, std::string* path) {
    std::string folder;
    MakeTargetPath(node, destination, &folder, path);
    run->SetCurrentItem(node->name);
    if (_access(folder.c_str(), 0) != 0) MakeDirectories(folder);
    return CreateOutputFile(path);
}

// The template is defined in this file, so other files can link to it just for the types listed
// here; a new node type needs its own line.
template HANDLE OpenNodeOutput<FatNode>(const FatNode*, const std::string&, WriterRun*, std::string*);
template HANDLE OpenNodeOutput<VfsNode>(const VfsNode*, const std::string&, WriterRun*, std::string*);
template HANDLE OpenNodeOutput<CarveNode>(const CarveNode*, const std::string&, WriterRun*, std::string*);
