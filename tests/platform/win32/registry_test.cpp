// The registry store: typed values kept byte for byte, Windows' size and error rules, persistence
// across a layer reset, and a damaged store file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

namespace {

HKEY CreateKey(const char* path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
}

std::vector<uint8_t> Query(HKEY key, const char* name, DWORD* type) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    std::vector<uint8_t> data(size);
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
}

struct TypedValue {
    const char* name;
    DWORD type;
    std::vector<uint8_t> bytes;
};

const std::vector<TypedValue>& Values() {
    static const std::vector<TypedValue> values = {
        {"skin", REG_SZ, {'7'}},                          // one byte, no terminator: kept as given
        {"text", REG_SZ, {'a', 'b', 'c', 0}},
        {"number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"blob", REG_BINARY, {0, 1, 2, 0xFF, 0, 0x80}},
        {"list", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
        {"BootExecute", REG_MULTI_SZ, {0, 0}},
        {"", REG_SZ, {'d', 'e', 'f', 0}},                 // the key's default value
    };
    return values;
}

}  // namespace

TEST(Registry, ValuesRoundTripAcrossALayerReset) {
    ScopedDisks disks("");
    HKEY key = CreateKey("SOFTWARE\\drovanel");
    for (const auto& value : Values())
        ASSERT_EQ(RegSetValueExA(key, value.name, 0, value.type, value.bytes.data(), static_cast<DWORD>(value.bytes.size())),
                  ERROR_SUCCESS)
            << value.name;
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "same run" : "after ResetLayer");
        HKEY reopened = nullptr;
        // Key paths ignore case.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\DROVANEL", 0, KEY_READ, &reopened), ERROR_SUCCESS);
        for (const auto& value : Values()) {
            DWORD type = 0;
            EXPECT_EQ(Query(reopened, value.name, &type), value.bytes) << value.name;
            EXPECT_EQ(type, value.type) << value.name;
        }
        RegCloseKey(reopened);
        win32::ResetLayer();  // the store file is reread
    }
}

TEST(Registry, SizesAndErrorsFollowWindows) {
    ScopedDisks disks("");
    HKEY key = CreateKey("SOFTWARE\\drovanel");
    const BYTE data[] = {'1', '2', '3', '4', '5', 0};
    ASSERT_EQ(RegSetValueExA(key, "long", 0, REG_SZ, data, sizeof data), ERROR_SUCCESS);

    char buffer[4] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "long", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof data);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_FILE_NOT_FOUND);

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\nowhere", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "long", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);

    // A key opened for reading refuses writes.
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_QUERY_VALUE, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(readOnly, "x", 0, REG_SZ, data, 1), ERROR_ACCESS_DENIED);

    EXPECT_EQ(RegDeleteValueA(key, "long"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "long"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // Creating an existing key opens it.
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
}

TEST(Registry, DamagedStoreReadsAsEmptyAndIsReplacedOnWrite) {
    TempDir dir;
    std::string store = dir / "registry";
    {
        ScopedDisks disks("", store);
        HKEY key = CreateKey("SOFTWARE\\drovanel");
        const BYTE value[] = {'5'};
        ASSERT_EQ(RegSetValueExA(key, "skin", 0, REG_SZ, value, 1), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    auto bytes = ReadWholeFile(store);
    ASSERT_GT(bytes.size(), 30u);
    // Cut mid-record, then flip bytes of a length field: both must give an empty store.
    for (auto damaged : {std::vector<uint8_t>(bytes.begin(), bytes.end() - 3),
                         [&] { auto b = bytes; b[22] = 0xFF; b[23] = 0xFF; b[24] = 0xFF; return b; }(),
                         std::vector<uint8_t>{'j', 'u', 'n', 'k'}}) {
        WriteWholeFile(store, damaged);
        ScopedDisks disks("", store);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        key = CreateKey("SOFTWARE\\other");
        const BYTE value[] = {1, 2, 3, 4};
        EXPECT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, value, 4), ERROR_SUCCESS);
        RegCloseKey(key);
        win32::ResetLayer();
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\other", 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // No temporary file is left behind by the atomic writes.
    EXPECT_EQ(RunCommand("ls " + ShellQuote(dir.path())), "registry\n");
}

// Every call answers alike for the handle it is given: one the layer never gave out, one whose key
// the store no longer holds (another store was put in place under it), a root key of an empty store,
// and a key opened for reading only. Open and Create give no handle when they fail.
TEST(Registry, EveryCallAnswersForItsHandle) {
    constexpr LONG kKeyDeleted = 1018;  // ERROR_KEY_DELETED
    const BYTE data[] = {'1', 0};
    // A failed open or create leaves no handle behind; a handle made is closed again.
    auto opened = [](LONG result, HKEY made) {
        if (result != ERROR_SUCCESS) { EXPECT_EQ(made, nullptr); }
        if (made) RegCloseKey(made);
        return result;
    };
    struct Call {
        const char* name;
        std::function<LONG(HKEY)> run;
        LONG unknown, gone, root, readOnly;
    } calls[] = {
        {"open",
         [&](HKEY key) {
             HKEY made = reinterpret_cast<HKEY>(1);
             const LONG result = RegOpenKeyExA(key, nullptr, 0, KEY_READ, &made);
             return opened(result, made);
         },
         ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, ERROR_SUCCESS},
        {"create",
         [&](HKEY key) {
             HKEY made = reinterpret_cast<HKEY>(1);
             const LONG result = RegCreateKeyExA(key, "made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
             return opened(result, made);
         },
         ERROR_INVALID_HANDLE, kKeyDeleted, ERROR_SUCCESS, ERROR_SUCCESS},
        {"query", [&](HKEY key) { return RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr); },
         ERROR_INVALID_HANDLE, kKeyDeleted, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"set", [&](HKEY key) { return RegSetValueExA(key, "w", 0, REG_SZ, data, sizeof data); }, ERROR_INVALID_HANDLE,
         kKeyDeleted, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"delete", [&](HKEY key) { return RegDeleteValueA(key, "v"); }, ERROR_INVALID_HANDLE, kKeyDeleted,
         ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        ScopedDisks first("");
        HKEY gone = CreateKey("SOFTWARE\\gone");
        {
            ScopedDisks second("");  // an empty store; the open handle keeps its path
            EXPECT_EQ(call.run(reinterpret_cast<HKEY>(0x1234)), call.unknown);
            EXPECT_EQ(call.run(gone), call.gone);
            EXPECT_EQ(call.run(HKEY_LOCAL_MACHINE), call.root);
            HKEY kept = CreateKey("SOFTWARE\\kept");
            ASSERT_EQ(RegSetValueExA(kept, "v", 0, REG_SZ, data, sizeof data), ERROR_SUCCESS);
            HKEY readOnly = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kept", 0, KEY_QUERY_VALUE, &readOnly),
                      ERROR_SUCCESS);
            EXPECT_EQ(call.run(readOnly), call.readOnly);
            RegCloseKey(readOnly);
            RegCloseKey(kept);
        }
        RegCloseKey(gone);
    }
}
