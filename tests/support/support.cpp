/*
 * Implements the file, shell and temporary-folder helpers of the tests, and the objects that
 * replace process-wide state for a scope. ScopedDisks swaps environment variables and then resets
 * the win32 layer, on entry and again on exit. The message box and exit objects install a handler
 * and clear it when they end. Sha256OfFile and CopyFixture are built on the smaller helpers here.
 */
#include "support/support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace testsupport {

std::string FixturePath(const std::string& name) {
    // A variable that is set but empty counts as unset, and the compiled-in folder is used.
    const char* dir = std::getenv("KORVALUNE_FIXTURE_DIR");
    return std::string(dir && *dir ? dir : KORVALUNE_FIXTURE_DIR) + "/" + name;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;  // the iterator's own descriptor
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    std::array<char, 65536> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    int rc = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::string Sha256OfFile(const std::string& path) {
    int status = 0;
    std::string out = RunCommand("sha256sum " + ShellQuote(path) + " 2>/dev/null", &status);
    if (status != 0 || out.size() < 64) return "";
    return out.substr(0, 64);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // One read of the file's size: byte-wise stream iteration costs seconds on a disk image.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    // An empty file gives 0 and a failed tellg gives -1, so callers get an empty vector for both,
    // as for a file that cannot be opened.
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Drops the zero-filled tail if fewer bytes arrived than the size promised.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvalune-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error code, a failed removal is reported there instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::CopyFixture(const std::string& fixture, const std::string& as) const {
    std::string target = path_ + "/" + (as.empty() ? fixture : as);
    const std::string source = FixturePath(fixture);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !CopyImageRange(source, 0, static_cast<uint64_t>(st.st_size), target))
        throw std::runtime_error("cannot copy fixture " + fixture);
    return target;
}

namespace {
// The flag keeps a variable that was unset apart from one that was set to an empty string.
void SetOrUnset(const char* name, bool had, const std::string& value) {
    if (had) ::setenv(name, value.c_str(), 1);
    else ::unsetenv(name);
}
}  // namespace

ScopedDisks::ScopedDisks(const std::string& disks, const std::string& registry) {
    const char* d = std::getenv("KORVALUNE_DISKS");
    const char* r = std::getenv("KORVALUNE_REGISTRY");
    hadDisks_ = d != nullptr;
    hadRegistry_ = r != nullptr;
    // Copied before the setenv calls below, which may invalidate the pointers getenv returned.
    if (d) oldDisks_ = d;
    if (r) oldRegistry_ = r;
    ::setenv("KORVALUNE_DISKS", disks.c_str(), 1);
    ::setenv("KORVALUNE_REGISTRY", (registry.empty() ? registryDir_ / "registry" : registry).c_str(), 1);
    win32::ResetLayer();
}

// The members outlive this body, so the private registry folder still exists while the layer is
// reset.
ScopedDisks::~ScopedDisks() {
    SetOrUnset("KORVALUNE_DISKS", hadDisks_, oldDisks_);
    SetOrUnset("KORVALUNE_REGISTRY", hadRegistry_, oldRegistry_);
    win32::ResetLayer();
}

ScopedMessageBoxes::ScopedMessageBoxes() {
    // The handler holds this object's address, so the object must stay alive until its destructor
    // clears the handler.
    win32::SetMessageBoxHandler([this](const std::string& text, const std::string& caption, UINT type) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        calls_.push_back({text, caption, type});
        if (answers_.empty()) return win32::DefaultMessageBoxButton(type);
        int answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

// Leaves no handler installed rather than bringing back an earlier one, so two of these objects
// should not overlap.
ScopedMessageBoxes::~ScopedMessageBoxes() { win32::SetMessageBoxHandler(nullptr); }

std::string GiveBackClosingProblem(const std::string& log, const std::string& stepMessage, bool whole) {
    const std::string closing = std::string(kNotGivenBackText) + "\r\n";
    const size_t at = log.find(closing);
    if (whole) return at == std::string::npos ? "" : "says it was not given back whole";
    if (at == std::string::npos) return "does not say it was not given back whole";
    // The first match must reach the log's end, which also rules out a second one: the closing is
    // 53 characters with its line break, so in a log of 100 it must start at 47.
    if (at + closing.size() != log.size()) return "says it was not given back whole before its end";
    const size_t step = log.find(stepMessage);
    if (step == std::string::npos || step > at) return "says it was not given back whole before the step failed";
    return "";
}

ScopedExitTrap::ScopedExitTrap() {
    // Throwing leaves the code that asked to exit without ending the test program, and a test can
    // catch the exit code.
    win32::SetExitHandler([](UINT code) { throw win32::ProcessExit{code}; });
}

ScopedExitTrap::~ScopedExitTrap() { win32::SetExitHandler(nullptr); }

}  // namespace testsupport
