// Helpers shared by the test programs: fixture images, external oracles, temporary folders and
// scoped replacements of the layer's environment, message box and exit handler.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace testing {
class Environment;
}

namespace testsupport {

// ---- The shared test main (test_main.cpp) ------------------------------------------------------
// Every test program runs with an empty disk list and its registry store, configuration and HOME in
// a temporary folder of its own. Helpers that need a program-wide environment of their own (the
// GUI's QApplication) add it here from a static object: it is set up after that isolation and
// torn down before it.
void AddProgramEnvironment(testing::Environment* environment);
// The program's temporary folder while tests run (empty before and after).
const std::string& ProgramTempFolder();
// The home folder the program was started with (HOME points into ProgramTempFolder meanwhile).
std::string UserHomeFolder();

// Path of a fixture file in the build tree (KORVALUNE_FIXTURE_DIR).
std::string FixturePath(const std::string& name);
bool FileExists(const std::string& path);

// Runs a shell command and returns its standard output; *status gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// How many descriptors this process has open (the entries of /proc/self/fd).
int OpenDescriptorCount();
// Single-quotes a string for the shell.
std::string ShellQuote(const std::string& text);
// Lower-case hex SHA-256 of a file's bytes (empty when unreadable).
std::string Sha256OfFile(const std::string& path);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ---- Disk images ------------------------------------------------------------------------------
// The images are sparse files, mostly holes, and reading a hole costs the kernel about as much as
// reading data. These helpers visit only the ranges a file holds data in (SEEK_DATA, SEEK_HOLE)
// and take the rest for the zeros it reads as, so an image costs what it holds, not its size.
struct ByteRange {
    uint64_t offset;
    uint64_t length;
};
// The ranges of the open file holding data within [offset, offset + length), in order.
std::vector<ByteRange> DataRanges(int fd, uint64_t offset, uint64_t length);
// The ranges, counted from offsetA in a and offsetB in b, where either file holds data within
// `count` bytes, merged and in order: elsewhere both read as zeros.
std::vector<ByteRange> DataRangesOfEither(int a, uint64_t offsetA, int b, uint64_t offsetB, uint64_t count);
// A digest of a file's size and bytes: files with the same bytes have the same digest, files
// that differ anywhere have different ones (empty when unreadable). For "left unchanged" checks
// of whole images, where a SHA-256 would read every hole.
std::string ImageDigest(const std::string& path);
// Copies `length` bytes of `from` at `offset` into a new file `to` of `length` bytes, holes kept
// as holes (a volume cut out of a disk image for a checker). False when a read or write fails.
bool CopyImageRange(const std::string& from, uint64_t offset, uint64_t length, const std::string& to);
// An image made once per build tree and shared by every test process that asks for it (kept with
// the fixtures, in their folder's ".made"): the first asker makes it with `make` into a file of its
// own, renamed into place when made, so programs making it at the same time do not meet; the
// others find it. `recipe` names it (a changed recipe makes a new image), so it must say all that
// `make` does. Empty when `make` fails. Callers copy it (CopyImageRange) before writing to it.
std::string ImageMadeOnce(const std::string& recipe, const std::function<bool(const std::string& path)>& make);
// Writes all of `from` into the existing file `into` at byte `offset` (a volume placed in a disk
// image), growing `into` where it is shorter; the rest of `into` is kept.
bool PlaceImage(const std::string& from, const std::string& into, uint64_t offset);
// True when `count` bytes of a at offsetA equal those of b at offsetB (false when either cannot be
// read that far).
bool SameImageBytes(const std::string& a, uint64_t offsetA, const std::string& b, uint64_t offsetB, uint64_t count);

// ---- Engine logs ---------------------------------------------------------------------------------
// The closing line of an engine operation that failed and could not give back all it changed.
inline constexpr const char* kNotGivenBackText = "Write back the old file system's structures failed.";
// Empty when a failed operation's log closes as its give-back ended: given back whole, without that
// line; else with it once, as the last line, after the failed step's message. Otherwise what is wrong.
std::string GiveBackClosingProblem(const std::string& log, const std::string& stepMessage, bool whole);

// ---- The Sleuth Kit as oracle -------------------------------------------------------------------
// `tskArgs` finds the volume for fls, icat and tsk_recover: options and the quoted image last
// ("-b 512 -o 2048 '/tmp/disk.img'"). Each of these tools opens the volume anew and costs a good
// fraction of a second, so the contents of many files are read in one run.
// The SHA-256 (64 hex digits) of every file tsk_recover writes out, by its path from the volume
// root as fls -p prints it: the live files (deleted too with `withDeleted`), each read as icat
// reads it. tsk_recover leaves out empty files and named streams; a caller reads those with
// IcatHashes.
std::map<std::string, std::string> TskRecoveredHashes(const std::string& tskArgs, bool withDeleted = false);
// The SHA-256 of what icat reads at each metadata address, in order (that of no bytes where icat
// fails).
std::vector<std::string> IcatHashes(const std::string& tskArgs, const std::vector<std::string>& addresses);
// Every live file `fls -r -F` lists, by path, with the SHA-256 of its bytes as icat reads them (a path listed n > 1 times: keys "path<TAB>1".."path<TAB>n", in order of their hashes);
// names holding '$' (NTFS system files, named streams) and FAT label entries are left out.
std::map<std::string, std::string> TskLiveFileHashes(const std::string& tskArgs);

// A fresh folder under the system temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Copies a fixture into this folder (sparse) and returns the copy's path.
    std::string CopyFixture(const std::string& fixture, const std::string& as = "") const;

private:
    std::string path_;
};

// Sets KORVALUNE_DISKS (and a private KORVALUNE_REGISTRY unless one is given) for the scope and
// resets the layer, so every test sees only its own disks.
class ScopedDisks {
public:
    explicit ScopedDisks(const std::string& disks, const std::string& registry = "");
    ~ScopedDisks();
    ScopedDisks(const ScopedDisks&) = delete;
    ScopedDisks& operator=(const ScopedDisks&) = delete;

private:
    std::string oldDisks_, oldRegistry_;
    bool hadDisks_, hadRegistry_;
    TempDir registryDir_;
};

// Scripted message boxes for the scope: records every box and answers from a queue (the box's
// default button once the queue is empty).
struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type;
};
class ScopedMessageBoxes {
public:
    ScopedMessageBoxes();
    ~ScopedMessageBoxes();
    void Answer(int button) { answers_.push_back(button); }
    const std::vector<MessageBoxCall>& calls() const { return calls_; }

private:
    std::deque<int> answers_;
    std::vector<MessageBoxCall> calls_;
};

// Replaces the exit handler for the scope: ExitProcess throws win32::ProcessExit{code}.
class ScopedExitTrap {
public:
    ScopedExitTrap();
    ~ScopedExitTrap();
};

}  // namespace testsupport
