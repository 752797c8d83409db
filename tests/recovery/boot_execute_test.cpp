// The session manager's boot-time list: arming writes the helper's name alone, clearing leaves an
// empty list of the same type, and a key that does not open is reported only when arming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The value's type and bytes, or type REG_NONE when the key or value is missing.
std::pair<DWORD, std::string> BootExecute() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {REG_NONE, ""};
    DWORD type = REG_NONE, size = 0;
    std::vector<BYTE> data(64);
    size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key, "BootExecute", nullptr, &type, data.data(), &size) != ERROR_SUCCESS) type = REG_NONE;
    RegCloseKey(key);
    return {type, std::string(reinterpret_cast<const char*>(data.data()), type == REG_NONE ? 0 : size)};
}

TEST(BootExecuteHook, ArmAndClearWithAndWithoutTheKey) {
    ScopedDisks disks("");  // a fresh registry store
    {
        ScopedMessageBoxes boxes;
        SetBootExecute();
        CRecoveryEngine::ClearBootExecute();
        ASSERT_EQ(boxes.calls().size(), 1u) << "clearing reports nothing";
        EXPECT_EQ(boxes.calls()[0].text, "Open key failed.");
        EXPECT_EQ(BootExecute().first, REG_NONE) << "nothing was created";
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char armed[] = "autocheck autochk *\0other.exe\0";
    RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(armed), sizeof armed);
    RegCloseKey(key);

    ScopedMessageBoxes boxes;
    SetBootExecute();
    EXPECT_EQ(BootExecute(), std::make_pair(DWORD{REG_MULTI_SZ}, std::string("halvorquent.exe")));
    CRecoveryEngine::ClearBootExecute();
    EXPECT_EQ(BootExecute(), std::make_pair(DWORD{REG_MULTI_SZ}, std::string()));
    EXPECT_TRUE(boxes.calls().empty());
}

}  // namespace
