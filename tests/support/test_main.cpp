// The main of every test program. Before the first test it shuts the program off from the machine:
// an empty disk list (unset, the layer would open every disk in /sys/block) and a registry store,
// configuration and home folder in a temporary folder of the program's own, removed at the end.
// Tests that want disks or a store of their own set them with ScopedDisks as before.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace testsupport {
namespace {

std::string g_programFolder;  // empty outside the isolation
std::string g_userHome;

// HOME as the program found it, else the password database's entry.
std::string HomeOfThisProcess() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return "/";
}

// One variable's value before the program changed it (nullopt: it was unset).
struct SavedVariable {
    const char* name;
    std::optional<std::string> value;
};

class IsolationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        g_userHome = HomeOfThisProcess();
        folder_ = std::make_unique<TempDir>();
        const std::string& root = folder_->path();
        for (const char* sub : {"/home", "/config", "/data", "/cache", "/state"}) ::mkdir((root + sub).c_str(), 0700);
        Set("KORVALUNE_DISKS", "");
        Set("KORVALUNE_REGISTRY", root + "/registry");
        // Anything else deriving a folder from the home or the XDG folders lands here too.
        Set("HOME", root + "/home");
        Set("XDG_CONFIG_HOME", root + "/config");
        Set("XDG_DATA_HOME", root + "/data");
        Set("XDG_CACHE_HOME", root + "/cache");
        Set("XDG_STATE_HOME", root + "/state");
        g_programFolder = root;
        win32::ResetLayer();  // drop whatever was read before main
    }

    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->value) ::setenv(it->name, it->value->c_str(), 1);
            else ::unsetenv(it->name);
        }
        saved_.clear();
        win32::ResetLayer();
        g_programFolder.clear();
        folder_.reset();
    }

private:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }

    std::unique_ptr<TempDir> folder_;
    std::vector<SavedVariable> saved_;
};

// Filled before main by the helpers' static objects, registered by main after the isolation.
std::vector<testing::Environment*>& ProgramEnvironments() {
    static std::vector<testing::Environment*> environments;
    return environments;
}

}  // namespace

void AddProgramEnvironment(testing::Environment* environment) { ProgramEnvironments().push_back(environment); }

const std::string& ProgramTempFolder() { return g_programFolder; }

std::string UserHomeFolder() { return g_programFolder.empty() ? HomeOfThisProcess() : g_userHome; }

}  // namespace testsupport

// The leak checker's own defaults, whatever the environment gives (CTest hands the GUI programs only
// the first entry of their environment list). Its tracking of __tls_get_addr misreads a thread's
// block of libjpeg (loaded by the image plugins) that lies 16 bytes past a page boundary as an old
// glibc layout and crashes at exit; untracked, the block is still scanned as the heap chunk it is,
// reached from the thread's vector.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::IsolationEnvironment);
    for (testing::Environment* environment : testsupport::ProgramEnvironments())
        testing::AddGlobalTestEnvironment(environment);
    return RUN_ALL_TESTS();
}
