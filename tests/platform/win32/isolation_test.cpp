// The shared test main keeps every test off the machine: without a disk list of its own a test sees
// no disk at all (not the fallback to /sys/block), and the registry store, configuration and HOME
// lie in the program's temporary folder, so the user's ~/.config/korvalune is never touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/win32/layer_internal.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool Inside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.rfind(folder + "/", 0) == 0;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

// What the layer offers as disks and drives, whatever the configuration says.
void ExpectNoDiskAndNoDrive() {
    EXPECT_TRUE(win32::layer::ConfiguredDisks().empty());
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(disk, INVALID_HANDLE_VALUE);
    if (disk != INVALID_HANDLE_VALUE) CloseHandle(disk);
    EXPECT_EQ(GetLogicalDrives(), 0u);
}

// Every entry under a folder with its size and change time; one "<absent>" row when it is missing.
std::map<std::string, std::string> FolderState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    std::error_code error;
    if (!fs::exists(folder, error)) return {{"<absent>", ""}};
    auto describe = [&](const fs::path& path) {
        auto status = fs::symlink_status(path, error);
        std::string row = std::to_string(static_cast<int>(status.type()));
        if (fs::is_regular_file(status)) row += " " + std::to_string(fs::file_size(path, error));
        row += " " + std::to_string(fs::last_write_time(path, error).time_since_epoch().count());
        state[fs::relative(path, folder, error).string()] = row;
    };
    describe(folder);
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        describe(it->path());
    return state;
}

}  // namespace

TEST(TestIsolation, WithoutADiskListOfItsOwnATestSeesNoDisk) {
    // Set and empty, not unset: unset would mean every whole disk of /sys/block.
    ASSERT_NE(std::getenv("KORVALUNE_DISKS"), nullptr);
    EXPECT_STREQ(std::getenv("KORVALUNE_DISKS"), "");
    win32::ResetLayer();
    ExpectNoDiskAndNoDrive();
}

TEST(TestIsolation, ListsWithoutEntriesMeanNoDiskAndAScopedListIsUndoneAfterwards) {
    const std::string image = FixturePath("disk_mbr.img");
    for (const char* list : {"", ":", "::"}) {
        SCOPED_TRACE(std::string("KORVALUNE_DISKS='") + list + "'");
        ScopedDisks disks(list);
        ExpectNoDiskAndNoDrive();
    }
    if (FileExists(image)) {
        {
            ScopedDisks disks(image);
            EXPECT_EQ(win32::layer::ConfiguredDisks().size(), 1u);
        }
        EXPECT_EQ(Variable("KORVALUNE_DISKS"), "");
        ExpectNoDiskAndNoDrive();
    }
}

TEST(TestIsolation, RegistryStoreAndHomeLieInTheProgramsTemporaryFolder) {
    const std::string folder = ProgramTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(Inside(folder, UserHomeFolder())) << folder;
    for (const char* name : {"KORVALUNE_REGISTRY", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        EXPECT_TRUE(Inside(Variable(name), folder)) << name << "=" << Variable(name);

    // The store the layer writes is the one named there.
    const std::string store = Variable("KORVALUNE_REGISTRY");
    win32::ResetLayer();
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\isolation", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    const BYTE value[] = {'1'};
    ASSERT_EQ(RegSetValueExA(key, "probe", 0, REG_SZ, value, sizeof value), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(FileExists(store));
}

TEST(TestIsolation, VolumeRecordsLeaveTheUsersSettingsAlone) {
    const fs::path settings = fs::path(UserHomeFolder()) / ".config" / "korvalune";
    const auto before = FolderState(settings);
    win32::ResetLayer();
    CRecoveryEngine engine;
    engine.ClearVolumeTable();
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        const std::string device = std::string("\\\\.\\") + letter + ":";
        const std::string root = std::string(1, letter) + ":\\";
        engine.FillVolumeRecord(letter - 'c', device.c_str(), root.c_str());
        EXPECT_EQ(engine.m_Volumes[letter - 'c'].driveType, 0) << letter;
    }
    EXPECT_EQ(FolderState(settings), before) << settings;
}
