// Files on drive letters live in one folder per letter; the program file a test chooses; file
// copies and added fonts; and the boot-time helper's stand-in reading its operation file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/drive_folders.h"
#include "support/support.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using Bytes = std::vector<uint8_t>;

// Runs Win32-style file calls against a temporary folder that takes the place of the drives, then
// looks at the real files underneath to see where they landed. The fixture points the environment
// variable at its own folder before each test and undoes that afterwards, so tests do not see each
// other's drives. Two static helpers write and read small files through the Win32 calls, while
// ReadWholeFile and FileExists look from the Linux side. The operation-file test builds records
// byte by byte and puts each through both the reader function and the helper program.
class DriveFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KORVALUNE_DRIVES", drives_.path().c_str(), 1); }
    void TearDown() override {
        ::unsetenv("KORVALUNE_DRIVES");
        // The chosen program file outlives a test, so it is reset here even when a test stops
        // early at a failed ASSERT.
        win32::SetProgramFile(nullptr);
    }

    // True only if the file opened and every byte was written. CREATE_ALWAYS empties an existing
    // file first, so a shorter text leaves no old tail behind.
    static bool WriteFileAt(const char* path, const std::string& text) {
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return ok && written == text.size();
    }
    // Returns the content, or the error number in angle brackets if the open fails, such as "<2>",
    // so one comparison covers both outcomes. At most 256 bytes are read; larger files are checked
    // with ReadWholeFile.
    static std::string ReadFileAt(const char* path) {
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
        char buffer[256] = {};
        DWORD got = 0;
        ReadFile(file, buffer, sizeof buffer, &got, nullptr);
        CloseHandle(file);
        return std::string(buffer, got);
    }

    testsupport::TempDir drives_;
};

// One record of the operation file, laid out by hand: kind, markers and nine empty text items.
Bytes Record(uint32_t kind) {
    Bytes record(8192, 0);
    // The kind is a four-byte number with its highest byte first, so a small kind only fills byte
    // 3: 10 is stored as 00 00 00 0A.
    record[3] = static_cast<uint8_t>(kind);
    // Each empty item takes 8 bytes, the marker "CHAR" and a zero four-byte length, so the nine
    // items fill bytes 416 to 487.
    for (size_t item = 0; item < 9; ++item) std::memcpy(&record[416 + 8 * item], "CHAR", 4);
    // An end marker closes each 4,096-byte half of the record, at 4,092 and at 8,188.
    std::memcpy(&record[4092], "OPER", 4);
    std::memcpy(&record[8188], "OPER", 4);
    return record;
}

// Runs the helper to its end and returns its exit code. A failed start gives -1, which no test
// expects, so it cannot pass for a result.
long RunHelper() {
    // CreateProcess takes a modifiable command line, so this is an array and not a literal.
    char line[] = "halvorquent.exe";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
    // The exit code is only final once the process has ended.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return static_cast<long>(code);
}

}  // namespace

TEST_F(DriveFoldersTest, DrivePathsNameFilesInTheLettersFolder) {
    ASSERT_TRUE(CreateDirectoryA("d:\\Windows", nullptr));
    ASSERT_TRUE(CreateDirectoryA("D:/windows/System32", nullptr));  // either slash, any case
    ASSERT_TRUE(WriteFileAt("d:\\WINDOWS\\system32\\Helper.EXE", "helper"));
    // The Linux path is case-sensitive, so this proves that folders keep the spelling they were
    // created with, "Windows" and "System32", although the file was written through
    // "WINDOWS\system32".
    EXPECT_EQ(ReadWholeFile(drives_ / "D/Windows/System32/Helper.EXE"), Bytes({'h', 'e', 'l', 'p', 'e', 'r'}));
    EXPECT_EQ(ReadFileAt("D:\\Windows\\System32\\helper.exe"), "helper");
    EXPECT_EQ(win32::DriveFolder('d'), drives_ / "D");
    EXPECT_EQ(GetFileAttributesA("D:\\windows") & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(_access("d:\\windows\\system32\\HELPER.exe", 0), 0);
    // ".." stops at the drive's root: nothing lands outside the letter's folder.
    ASSERT_TRUE(WriteFileAt("c:\\..\\..\\escape.txt", "x"));
    EXPECT_TRUE(testsupport::FileExists(drives_ / "C/escape.txt"));
    EXPECT_FALSE(testsupport::FileExists(drives_ / "escape.txt"));
    // Missing files and folders keep Windows' errors.
    EXPECT_EQ(ReadFileAt("c:\\nothing.txt"), "<2>");
    EXPECT_EQ(ReadFileAt("c:\\no folder\\nothing.txt"), "<3>");
    EXPECT_TRUE(DeleteFileA("C:\\ESCAPE.TXT"));
    EXPECT_FALSE(testsupport::FileExists(drives_ / "C/escape.txt"));
    // A Linux path is what it always was.
    const std::string plain = drives_ / "plain.txt";
    ASSERT_TRUE(WriteFileAt(plain.c_str(), "plain"));
    EXPECT_EQ(ReadWholeFile(plain).size(), 5u);
}

TEST_F(DriveFoldersTest, CopiesOverwriteOrRefuseAndFontsMustExist) {
    ASSERT_TRUE(WriteFileAt("c:\\source.bin", std::string(200000, 'a')));
    ASSERT_TRUE(CopyFileA("c:\\source.bin", "e:\\copy.bin", FALSE));
    EXPECT_EQ(ReadWholeFile(drives_ / "E/copy.bin"), Bytes(200000, 'a'));
    // The source shrinks from 200,000 bytes to 5, so the next successful copy shows that
    // overwriting also cuts off the old tail.
    ASSERT_TRUE(WriteFileAt("c:\\source.bin", "short"));
    // TRUE means fail if the target exists.
    EXPECT_FALSE(CopyFileA("c:\\source.bin", "e:\\copy.bin", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(CopyFileA("c:\\source.bin", "e:\\copy.bin", FALSE));
    EXPECT_EQ(ReadFileAt("e:\\copy.bin"), "short");
    // A copy onto itself (the same file by another spelling) is refused before anything is lost.
    EXPECT_FALSE(CopyFileA("c:\\source.bin", "C:\\SOURCE.BIN", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadFileAt("c:\\source.bin"), "short");
    EXPECT_FALSE(CopyFileA("c:\\missing.bin", "e:\\other.bin", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(testsupport::FileExists(drives_ / "E/other.bin"));

    // Starts from an empty list, so that the exact comparison below sees only this test's font.
    win32::ForgetAddedFonts();
    EXPECT_EQ(AddFontResourceA("c:\\missing.ttf"), 0);
    // The file holds just the text "short" and still counts as one font: existence is checked, not
    // content. The list then names it as spelled on disk, not as asked for.
    EXPECT_EQ(AddFontResourceA("C:\\SOURCE.bin"), 1);
    EXPECT_EQ(win32::AddedFontFiles(), std::vector<std::string>{drives_ / "C/source.bin"});
    win32::ForgetAddedFonts();
}

TEST_F(DriveFoldersTest, ProgramFileChosenByATest) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    const std::string own = path;
    // Nothing exists at this path in the fresh drive folder; the name is handed back as given.
    win32::SetProgramFile("C:\\Program Files\\Korvalune\\korvalune.exe");
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    EXPECT_STREQ(path, "C:\\Program Files\\Korvalune\\korvalune.exe");
    win32::SetProgramFile(nullptr);
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    EXPECT_EQ(path, own);
}

TEST_F(DriveFoldersTest, BootHelperStandInChecksItsOperationFile) {
    const std::string file = win32::DriveFolder('C') + "/reboot_operation";
    Bytes two = Record(10);
    const Bytes second = Record(15);
    two.insert(two.end(), second.begin(), second.end());
    // With a length of 1 the second item would start at 425 instead of 424, where "HAR" stands and
    // not "CHAR".
    Bytes longText = Record(4);
    longText[416 + 7] = 1;  // the first item now holds one byte, "C" of the next item's marker
    Bytes overrun = Record(4);
    overrun[416 + 6] = 0x0F;  // 3,840 bytes: past the marker at 4,092
    // Byte 8,192 + 8,188 = 16,380 begins the second record's last marker, so the error must name
    // record 2 although record 1 is sound.
    Bytes noSecondMarker = two;
    noSecondMarker[8192 + 8188] = 'X';
    Bytes noFirstMarker = Record(4);
    // Byte 4,095 is the last letter of the first marker; one wrong byte is enough for a refusal.
    noFirstMarker[4095] = 0;
    struct Case {
        const char* what;
        Bytes bytes;
        long exitCode;
        const char* error;
    };
    const Case cases[] = {
        {"two sound records", two, 0, ""},
        {"empty file", {}, 2, "size 0 is not a whole number of records"},
        {"cut short", Bytes(two.begin(), two.end() - 1), 2, "size 16383 is not a whole number of records"},
        {"second record's end marker", noSecondMarker, 2, "record 2: a marker is missing"},
        {"first marker", noFirstMarker, 2, "record 1: a marker is missing"},
        {"items shifted", longText, 2, "record 1: a text item is damaged"},
        {"item past the marker", overrun, 2, "record 1: a text item is damaged"},
    };
    // Each case replaces the file, then the reader function and the helper must agree: the
    // function succeeds exactly when the exit code is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(file, c.bytes);
        std::vector<win32::BootOperation> operations;
        std::string error;
        EXPECT_EQ(win32::ReadBootOperations(&operations, &error), c.exitCode == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(RunHelper(), c.exitCode);
        if (c.exitCode == 0) {
            ASSERT_EQ(operations.size(), 2u);
            EXPECT_EQ(operations[0].kind, 10);
            EXPECT_EQ(operations[1].kind, 15);
            // The record was built without filling in any entry, yet 120 come back, so empty
            // entries are not skipped.
            EXPECT_EQ(operations[1].entries.size(), 120u);
        }
    }
    std::remove(file.c_str());
    std::vector<win32::BootOperation> operations;
    std::string error;
    EXPECT_FALSE(win32::ReadBootOperations(&operations, &error));
    EXPECT_EQ(error, "no file c:\\reboot_operation");
    // Exit code 1 tells a missing file from a damaged one, which gives 2.
    EXPECT_EQ(RunHelper(), 1);
}
