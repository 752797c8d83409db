// Helpers shared by the test programs: fixture images, external oracles, temporary folders and
// scoped replacements of the layer's environment, message box and exit handler.
#pragma once

#include <cstdint>
#include <deque>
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
