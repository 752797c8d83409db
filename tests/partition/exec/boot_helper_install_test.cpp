// Putting the boot-time helper in place on a system whose system drive is D and whose program
// lies on C: the copies, the drivers' service keys, the fonts, the restore privilege and the
// option byte file, with the messages for what is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/UiText.h"
#include "disk/DiskScan.h"
#include "partition/exec/BootHelperInstall.h"
#include "platform/win32/drive_folders.h"
#include "support/support.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using Bytes = std::vector<uint8_t>;

// SetUp fills each of these files with its own name as content, so a copy that lands under the
// wrong name shows up in the byte comparison.
const char* const kHelperFiles[] = {"halvorquent.exe", "Zubrelin.sys", "Zubremak.sys", "Zubrefon.sys"};
const char* const kFonts[] = {"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"};

// Drive letters stand for folders below a temporary directory. Program and system sit on different
// letters, C and D, so code that mixes up the two drives finds or leaves its files in the wrong
// place.
class BootHelperInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        ::setenv("KORVALUNE_DRIVES", drives_.path().c_str(), 1);
        win32::SetProgramFile("C:\\Program Files\\Korvalune\\korvalune.exe");
        win32::ForgetAddedFonts();
        // The drive letter is a global that some tests set to 'E' or 0. TearDown puts the old
        // value back so that no later test inherits it.
        savedDrive_ = g_chSystemDrive;
        g_chSystemDrive = 'D';
        program_ = win32::DriveFolder('C') + "/Program Files/Korvalune";
        system_ = win32::DriveFolder('D');
        // mkdir makes one level at a time, so each parent stands in the list before its children.
        for (const char* folder : {"/Program Files", "/Program Files/Korvalune", "/Program Files/Korvalune/x86",
                                   "/Program Files/Korvalune/font"})
            ::mkdir((win32::DriveFolder('C') + folder).c_str(), 0755);
        for (const char* folder : {"/Windows", "/Windows/System32", "/Windows/Fonts"}) ::mkdir((system_ + folder).c_str(), 0755);
        for (const char* file : kHelperFiles) WriteWholeFile(program_ + "/x86/" + file, Content(file));
    }
    void TearDown() override {
        g_chSystemDrive = savedDrive_;
        win32::SetProgramFile(nullptr);
        win32::ForgetAddedFonts();
        ::unsetenv("KORVALUNE_DRIVES");
    }

    // The bytes carry no terminating zero, which matters where they are compared with registry
    // strings.
    static Bytes Content(const std::string& name) { return Bytes(name.begin(), name.end()); }

    // A value of a driver's service key: its type and bytes.
    static bool ServiceValue(const std::string& driver, const char* name, DWORD* type, Bytes* data) {
        HKEY key = nullptr;
        const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + driver;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        // The 512 bytes are only room for the answer. The query replaces size with the real length
        // and the resize below trims to it, so data can be compared whole. A longer value makes
        // the query fail, and the result is then false.
        data->assign(512, 0);
        DWORD size = static_cast<DWORD>(data->size());
        const bool ok = RegQueryValueExA(key, name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
        data->resize(size);
        RegCloseKey(key);
        return ok;
    }

    // Declared first and therefore destroyed last, after the members below it.
    testsupport::TempDir drives_;
    testsupport::ScopedDisks disks_{""};  // a registry store of the test's own
    testsupport::ScopedMessageBoxes boxes_;
    std::string program_, system_;
    char savedDrive_ = 0;
};

// Lowest byte first, as REG_DWORD data is stored: Dword(3) gives 3, 0, 0, 0.
Bytes Dword(uint32_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}; }

}  // namespace

TEST_F(BootHelperInstallTest, HelperAndDriversLandOnTheSystemDrive) {
    EXPECT_EQ(CopyNativeHelperExe(), 1);
    EXPECT_EQ(CopyDriverZubrelin(), 1);
    EXPECT_EQ(CopyDriverZubremak(), 1);
    EXPECT_EQ(CopyDriverZubrefon(), 1);
    // The helper goes to System32, while the drivers go to the root of the drive, the place that
    // ImagePath in their service keys points to.
    EXPECT_EQ(ReadWholeFile(system_ + "/Windows/System32/halvorquent.exe"), Content("halvorquent.exe"));
    for (const char* driver : {"Zubrelin.sys", "Zubremak.sys", "Zubrefon.sys"})
        EXPECT_EQ(ReadWholeFile(system_ + "/" + driver), Content(driver)) << driver;
    EXPECT_TRUE(boxes_.calls().empty());
    // A second installation overwrites what an older one left.
    WriteWholeFile(program_ + "/x86/Zubremak.sys", Content("newer"));
    CopyDriverZubremak();
    // "newer" has 5 bytes and the file it replaces 12, so an overwrite that left the old tail in
    // place would fail here too.
    EXPECT_EQ(ReadWholeFile(system_ + "/Zubremak.sys"), Content("newer"));
}

TEST_F(BootHelperInstallTest, AMissingSourceIsNamedAndTheOthersStillCopied) {
    struct Case {
        const char* file;
        int (*copy)();
    };
    const Case cases[] = {{"halvorquent.exe", CopyNativeHelperExe},
                          {"Zubrelin.sys", CopyDriverZubrelin},
                          {"Zubremak.sys", CopyDriverZubremak},
                          {"Zubrefon.sys", CopyDriverZubrefon}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Removals add up over the cases: by the last one all four sources are gone, and each copy
        // function must still name only its own file.
        std::remove((program_ + "/x86/" + c.file).c_str());
        const size_t before = boxes_.calls().size();
        // The result is 1 even though the source is missing, so the message box is the only sign
        // of the failure checked here.
        EXPECT_EQ(c.copy(), 1);
        // The recorder keeps the boxes of earlier cases, hence the count relative to before.
        // ASSERT also stops the test before back() is called on an empty list.
        ASSERT_EQ(boxes_.calls().size(), before + 1);
        EXPECT_EQ(boxes_.calls().back().text,
                  std::string("Missing file '") + c.file + "',Please reinstall the program to solve the problem.");
        EXPECT_EQ(boxes_.calls().back().caption, "Error!");
    }
    // A failed copy must not leave an empty file behind at the destination.
    EXPECT_FALSE(testsupport::FileExists(system_ + "/Zubrelin.sys"));
}

TEST_F(BootHelperInstallTest, ServiceKeysHoldTheFiveValuesOfEachDriver) {
    struct Case {
        const char* driver;
        int (*reg)();
    };
    const Case cases[] = {{"Zubrelin", RegisterDriverServiceZubrelin},
                          {"Zubremak", RegisterDriverServiceZubremak},
                          {"Zubrefon", RegisterDriverServiceZubrefon}};
    for (char drive : {'D', 'E'}) {  // a second registration updates the existing key
        g_chSystemDrive = drive;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.driver) + " on " + drive);
            EXPECT_EQ(c.reg(), 1);
            const std::string image = std::string("\\??\\") + drive + ":\\" + c.driver + ".sys";
            struct Value {
                const char* name;
                DWORD type;
                Bytes data;
            };
            // To Windows, Start 3 means started on demand, Type 1 a kernel driver and ErrorControl
            // 0 that a failed start is ignored. The strings are expected without a terminating
            // zero, so DisplayName of Zubrelin is exactly 8 bytes.
            const Value values[] = {{"DisplayName", REG_SZ, Content(c.driver)},
                                    {"ImagePath", REG_SZ, Content(image)},
                                    {"ErrorControl", REG_DWORD, Dword(0)},
                                    {"Start", REG_DWORD, Dword(3)},
                                    {"Type", REG_DWORD, Dword(1)}};
            for (const Value& v : values) {
                DWORD type = 0;
                Bytes data;
                ASSERT_TRUE(ServiceValue(c.driver, v.name, &type, &data)) << v.name;
                EXPECT_EQ(type, v.type) << v.name;
                EXPECT_EQ(data, v.data) << v.name;
            }
        }
    }
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(BootHelperInstallTest, AServiceKeyThatCannotBeMadeIsReported) {
    testsupport::TempDir dir;
    WriteWholeFile(dir / "plain", {1});
    // Takes the place of the fixture's registry store for the rest of this test. No folder can be
    // made below a plain file, so creating the key has to fail.
    testsupport::ScopedDisks unwritable("", dir / "plain/registry");  // the store's folder is a file
    EXPECT_EQ(RegisterDriverServiceZubrefon(), 1);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].text, "creat Registry key error");
    EXPECT_EQ(boxes_.calls()[0].caption, "");
    // The mask keeps only the icon bits of the box type, so its buttons and other flags are left
    // open.
    EXPECT_EQ(boxes_.calls()[0].type & 0xF0u, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(BootHelperInstallTest, FontsMissingFromTheSystemAreAddedFromTheProgramFolder) {
    struct Case {
        const char* name;
        bool inSystem, inProgram;
        bool added;           // given to the font table from the program folder
        bool copiedToSystem;  // calibri.ttf alone is copied as well
        bool missing;
    };
    const Case cases[] = {
        {"already there, another in the program folder only", true, true, false, false, false},
        {"only in the program folder", false, true, true, true, false},
        {"nowhere", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this clearing, the calibri.ttf that the second case copies into the system
        // folder would turn the third case into "already there".
        for (const char* font : kFonts) {
            std::remove((system_ + "/Windows/Fonts/" + font).c_str());
            std::remove((program_ + "/font/" + font).c_str());
        }
        win32::ForgetAddedFonts();
        // calibri.ttf follows the case; calibrib.ttf is always only in the program folder.
        if (c.inSystem) WriteWholeFile(system_ + "/Windows/Fonts/calibri.ttf", Content("system"));
        if (c.inProgram) WriteWholeFile(program_ + "/font/calibri.ttf", Content("own calibri"));
        WriteWholeFile(program_ + "/font/calibrib.ttf", Content("own bold"));
        WriteWholeFile(program_ + "/font/calibrii.ttf", Content("own italic"));
        WriteWholeFile(program_ + "/font/calibriz.ttf", Content("own bold italic"));
        const size_t before = boxes_.calls().size();
        // A font found nowhere does not change the result: it is 1 in all three cases.
        EXPECT_EQ(InstallFonts(), 1);

        // The comparison covers order as well: calibri.ttf first, then the other three. The second
        // case expects four entries, the first and third expect three.
        std::vector<std::string> expected;
        if (c.added) expected.push_back(program_ + "/font/calibri.ttf");
        for (const char* font : {"calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}) expected.push_back(program_ + "/font/" + font);
        EXPECT_EQ(win32::AddedFontFiles(), expected);
        // In the first case the system's own file must survive although the program folder holds a
        // different one. In the third no file exists, and the read is expected to give no bytes.
        const Bytes systemCalibri = c.copiedToSystem ? Content("own calibri") : c.inSystem ? Content("system") : Bytes();
        EXPECT_EQ(ReadWholeFile(system_ + "/Windows/Fonts/calibri.ttf"), systemCalibri);
        EXPECT_FALSE(testsupport::FileExists(system_ + "/Windows/Fonts/calibrib.ttf"));  // added, not copied
        // Only calibri.ttf can be missing, since the other three are put into the program folder
        // in every case, so one message at most is due.
        ASSERT_EQ(boxes_.calls().size(), before + (c.missing ? 1 : 0));
        if (c.missing) {
            EXPECT_EQ(boxes_.calls().back().text,
                      "Missing font file 'calibri.ttf',Please reinstall the program to solve the problem.");
        }
    }
}

TEST_F(BootHelperInstallTest, FontsNeedTheSystemDriveAndItsFontFolder) {
    // Zero stands for a system drive that is not known. Both failures in this test return 0,
    // unlike a single missing font, which still gives 1.
    g_chSystemDrive = 0;
    EXPECT_EQ(InstallFonts(), 0);
    g_chSystemDrive = 'D';
    // rmdir removes only an empty folder; this works because SetUp puts no fonts into it.
    ASSERT_EQ(::rmdir((system_ + "/Windows/Fonts").c_str()), 0);
    EXPECT_EQ(InstallFonts(), 0);
    ASSERT_EQ(boxes_.calls().size(), 2u);
    EXPECT_EQ(boxes_.calls()[0].text, "Get system directory error.");
    EXPECT_EQ(boxes_.calls()[1].text, "Get system fonts directory error.");
    EXPECT_TRUE(win32::AddedFontFiles().empty());
}

TEST_F(BootHelperInstallTest, OptionByteFileIsReadBackInverted) {
    const std::string path = program_ + "/desktop.ini";
    struct Case {
        uint8_t option;
        uint8_t firstByte;
        bool readBack;  // what the start-up scan makes of the file
    };
    // Any nonzero option is stored as 0 and reads back as true, so 7 and 1 leave the same file.
    // Option 0 is stored as 1 and reads back as false.
    for (const Case& c : {Case{0, 1, false}, Case{1, 0, true}, Case{7, 0, true}}) {
        SCOPED_TRACE(static_cast<int>(c.option));
        WriteWholeFile(path, Bytes(1000, 0xEE));  // a longer file is cut to the block
        EXPECT_EQ(WriteOptionByteFile(c.option), 1);
        // Besides the first byte the block must be all zeros; any 0xEE left from the old content,
        // inside or after the 512 bytes, breaks the comparison.
        Bytes expected(512, 0);
        expected[0] = c.firstByte;
        EXPECT_EQ(ReadWholeFile(path), expected);
        EXPECT_EQ(ReadOptionByteFile(), c.readBack);
    }
}

TEST_F(BootHelperInstallTest, RestorePrivilegeIsSwitchedOn) {
    HANDLE token = nullptr;
    // Adjusting the token needs the first right, PrivilegeCheck the second.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    PRIVILEGE_SET wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Control = PRIVILEGE_SET_ALL_NECESSARY;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeRestorePrivilege", &wanted.Privilege[0].Luid));
    // The attributes stay zero, which means disabled. The privilege is switched off first so that
    // the check at the end proves the work of EnableRestorePrivilege and not a state the process
    // already had.
    TOKEN_PRIVILEGES off{};
    off.PrivilegeCount = 1;
    off.Privileges[0].Luid = wanted.Privilege[0].Luid;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &off, sizeof off, nullptr, nullptr));
    // Starts as TRUE, the opposite of what is expected, so a value left untouched would not pass.
    // The check is needed because AdjustTokenPrivileges can report success without having changed
    // the privilege.
    BOOL held = TRUE;
    ASSERT_TRUE(PrivilegeCheck(token, &wanted, &held));
    EXPECT_FALSE(held);
    EnableRestorePrivilege();
    // The handle opened at the start refers to the process's own token, so it shows the change
    // without being opened again.
    ASSERT_TRUE(PrivilegeCheck(token, &wanted, &held));
    EXPECT_TRUE(held);
    CloseHandle(token);
}
