// The console command runner with /bin/sh commands: the command line it builds, what it lists,
// the answer it types, and that it leaves no pipe or process handle open but the notify window's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "sysinfo/ConsoleRunner.h"
#include "sysinfo/console_fakes.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Runs the console command runner on small shell scripts and system commands, and checks the
// command line, the listed lines and the messages sent to the notify window. The fixture puts its
// own folder first on PATH, switches reading on and counts the open descriptors; TearDown counts
// them again. A test that hands over a notify window also receives the process handle and has to
// close it before then. The last tests call the line and text functions directly, with no process.
struct Message {
    UINT message;
    uintptr_t wParam;
    intptr_t lParam;
};

class RecordingNotify : public ConsoleNotifyWindow {
public:
    void SendMessage(UINT message, uintptr_t wParam, intptr_t lParam) override {
        messages.push_back({message, wParam, lParam});
    }
    // The process handle the window received (it owns it).
    HANDLE Process() const {
        // The first process message wins; nullptr means that none arrived, as when the command
        // could not be started.
        for (const Message& m : messages)
            if (m.message == WM_CONSOLE_PROCESS) return reinterpret_cast<HANDLE>(m.wParam);
        return nullptr;
    }
    std::vector<Message> messages;
};

// Programs in a folder put first on PATH for the test.
class ConsoleRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin_.path() + ":/usr/bin:/bin").c_str(), 1);
        g_bConsoleReadEnabled = 1;
        g_nConsoleAnswerMode = 0;
        // Counted last, so that whatever the set-up itself opens belongs to the baseline and only
        // the test body can change the number.
        descriptors_ = OpenDescriptorCount();
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        g_bConsoleReadEnabled = 0;
        g_nConsoleAnswerMode = 0;
        EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a pipe or process handle was left open";
    }
    // Writes an executable shell script and returns its path. The default body prints its
    // arguments joined by spaces and ended by a CR, so `hello.bat through PATH` outputs `through
    // PATH` and the CR.
    std::string Program(const std::string& name, const std::string& body = "printf '%s\\r' \"$*\"") {
        // The name may hold one folder, which is created first; for a plain name this is the
        // folder of `bin_`, where mkdir fails because it exists and the result is ignored.
        std::string path = bin_ / name;
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        std::string script = "#!/bin/sh\n" + body + "\n";
        WriteWholeFile(path, std::vector<uint8_t>(script.begin(), script.end()));
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<std::string> Run(const std::string& command, RecordingNotify* notify = nullptr) {
        FakeLineWindow list;
        // Raised here so that the check after the call shows that the runner itself lowered it.
        g_bConsoleBusy = 1;
        RunConsoleCommand(notify, command.c_str(), &list);
        EXPECT_EQ(g_bConsoleBusy.load(), 0);
        return list.items;
    }

    TempDir bin_;
    std::string oldPath_;
    int descriptors_ = 0;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ConsoleRunnerTest, CommandLines) {
    const std::string spaced = Program("with space/hello.bat");
    const std::string hello = Program("hello.bat");
    // The files leave a different best choice for each name: `multi` has all three extensions,
    // `pair` lacks .exe, and `cat` has only .com, which must still win over /usr/bin/cat.
    for (const char* name : {"multi.com", "multi.bat", "multi.exe", "pair.com", "pair.bat", "cat.com"}) Program(name);
    struct Case {
        std::string command;
        std::string line;
    };
    // A found program becomes its quoted path, one space and the rest of the line. The first case
    // therefore has two spaces, one added and one from the rest, and `pair` without arguments ends
    // in a space.
    const Case cases[] = {
        {"\"" + spaced + "\" world", "\"" + spaced + "\"  world"},  // the name between the quotes
        {"hello.bat world", "\"" + hello + "\" world"},             // an extension: looked up as it is
        {"multi -x", "\"" + bin_ / "multi.exe" + "\" -x"},          // ".exe" before ".bat" before ".com"
        {"pair", "\"" + bin_ / "pair.bat" + "\" "},
        {"cat -n", "\"" + bin_ / "cat.com" + "\" -n"},              // tried with the extensions first
        {"sh -c \"exit 0\"", "\"/usr/bin/sh\" -c \"exit 0\""},
        {"vol C:", "cmd.exe /c vol C:"},                            // not on PATH: the interpreter
        {"nothere.exe /q", "cmd.exe /c nothere.exe /q"},
        {"", "cmd.exe /c "},
    };
    for (const Case& c : cases) {
        std::string line = c.command;
        EXPECT_TRUE(BuildConsoleCommandLine(line));
        EXPECT_EQ(line, c.line) << c.command;
    }
    OSVERSIONINFOA nineX{};
    nineX.dwMajorVersion = 4;
    nineX.dwMinorVersion = 10;
    nineX.dwPlatformId = 1;
    // From here the process answers as a version 4.10 system of platform 1, for which the
    // interpreter is command.com instead of cmd.exe.
    win32::SetVersionProfile(&nineX);
    std::string line = "vol C:";
    BuildConsoleCommandLine(line);
    EXPECT_FALSE(IsWindowsNT());
    win32::SetVersionProfile(nullptr);
    EXPECT_EQ(line, "command.com /c vol C:");
    EXPECT_TRUE(IsWindowsNT());
}

TEST_F(ConsoleRunnerTest, ListsTheOutputAndTellsTheNotifyWindow) {
    struct Case {
        std::string command;
        Lines listed;
    };
    const Case cases[] = {
        {"/bin/sh -c \"printf 'Checking disk\\r'\"", {"Checking disk"}},
        // Progress lines overwrite one another, however the output is cut into pieces.
        {"/bin/sh -c \"printf '10 percent completed\\r20 percent completed\\rDone.\\r'\"", {"Done."}},
        {"/bin/sh -c \"printf 'Copying files\\r'; printf 'Copying files\\r'\"", {"Copying files"}},
        {"hello.bat through PATH", {"through PATH"}},
        {"echo found on PATH", {"found on PATH"}},  // /usr/bin/echo: one piece without CR, its end dropped
        {"exit 3", {}},
    };
    Program("hello.bat");
    for (const Case& c : cases) {
        RecordingNotify notify;
        EXPECT_EQ(Run(c.command, &notify), c.listed) << c.command;
        ASSERT_EQ(notify.messages.size(), 2u);
        // The pipe is announced before the process exists, which is why a failed start still
        // leaves this one message.
        EXPECT_EQ(notify.messages[0].message, WM_CONSOLE_PIPE);
        EXPECT_NE(notify.messages[0].wParam, 0u);
        EXPECT_NE(notify.messages[0].lParam, 0);
        EXPECT_EQ(notify.messages[1].message, WM_CONSOLE_PROCESS);
        // The command has ended (its output is over) and its process handle is the window's.
        HANDLE process = notify.Process();
        // The global holds the same handle value, not a second handle, so the one CloseHandle
        // below is enough for the descriptor count.
        ASSERT_EQ(process, g_piConsoleChild.hProcess);
        EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << c.command;
        EXPECT_TRUE(CloseHandle(process));
    }
}

TEST_F(ConsoleRunnerTest, YesNoQuestionsAreListedOncePerRunOfTheProgram) {
    Program("ask.bat", "printf 'Delete all files (Y/N)?\\r'");
    Program("ask-other.bat", "printf 'Format the volume (Y/N)?\\r'");
    EXPECT_EQ(Run("ask.bat"), Lines{"Delete all files (Y/N)?"});
    // What is remembered outlasts a command: after one question was listed, neither the same nor a
    // different one is. No earlier test in the same process may therefore list a question.
    EXPECT_EQ(Run("ask.bat"), Lines{});
    EXPECT_EQ(Run("ask-other.bat"), Lines{});
}

TEST_F(ConsoleRunnerTest, ReadingSwitchedOffReturnsAtOnce) {
    g_bConsoleReadEnabled = 0;
    RecordingNotify notify;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("cat", &notify), Lines{});  // cat would run until its input closes
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    HANDLE process = notify.Process();
    ASSERT_NE(process, nullptr);
    // cat ends only at the end of its input, so a finished process shows that the runner closed
    // its end of the pipe.
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "its input was closed";
    CloseHandle(process);
}

TEST_F(ConsoleRunnerTest, AnUnstartableCommandIsReported) {
    Program("broken.bat", "");
    std::string script = "#!/korvalune/no/such/interpreter\n";
    // Program has made the file executable; now its text is replaced by a #! line with an absent
    // interpreter. The PATH search still finds the file, but starting it fails.
    WriteWholeFile(bin_ / "broken.bat", std::vector<uint8_t>(script.begin(), script.end()));
    ScopedMessageBoxes boxes;
    RecordingNotify notify;
    EXPECT_EQ(Run("broken.bat", &notify), Lines{});
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Couldn't Create Process\r\n");
    EXPECT_EQ(boxes.calls()[0].type & MB_TYPEMASK, MB_OK);
    ASSERT_EQ(notify.messages.size(), 1u) << "only the pipe was announced";
    EXPECT_EQ(notify.messages[0].message, WM_CONSOLE_PIPE);
}

TEST_F(ConsoleRunnerTest, AnswerModeTwoTypesTheSelectedVolumesLabel) {
    TempDir dir;
    ScopedDisks disks(dir.CopyFixture("disk_mbr.img"));
    ASSERT_TRUE(InitSharedBuffers());
    std::strcpy(g_pszSelName, "C: KVMBRNTFS1");
    char label[64] = {};
    ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_STREQ(label, "KVMBRNTFS1");
    g_nConsoleAnswerMode = 2;
    auto began = std::chrono::steady_clock::now();
    // The command reads the whole 256-byte answer: the label and the zero bytes after it.
    Lines listed = Run("/bin/sh -c \"answer=$(head -c 256 | od -An -v -c | tr -d ' \\n'); printf '%s\\n' \\\"$answer\\\"\"");
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    std::string zeros;
    // od shows each zero byte as the two characters \0. The label has 10 characters, so 246 zero
    // bytes give 492 more; of these 502 the list keeps 255: the label, 122 whole pairs and one
    // lone backslash.
    for (size_t i = std::strlen(label); i < 256; ++i) zeros += "\\0";
    EXPECT_EQ(listed, Lines{(std::string(label) + zeros).substr(0, 255)});  // a line keeps 255 characters
    FreeSharedBuffers();
}

TEST(ConsoleRunnerLines, PiecesBecomeItems) {
    struct Case {
        const char* what;
        Lines before;
        std::vector<std::string> pieces;
        Lines after;
    };
    const std::string long300(300, 'z');
    // A piece with a CR before its last character lists only what stands between CRs:
    // `x\r\r\rone\rtwo\r` gives `one` and `two`, and `x` is lost. Without such an inner CR the
    // whole piece is listed less its last character. A progress line at the end of the list is
    // overwritten by the next new line, so `20 percent` replaces `10 percent`, and `Done` replaces
    // that.
    const Case cases[] = {
        {"a piece with only its last CR loses that character", {}, {"Checking disk\r"}, {"Checking disk"}},
        {"whatever the last character is", {}, {"abc\n"}, {"abc"}},
        {"text around the breaks is not listed; a LF stays at the line's start",
         {},
         {"head\r\nfirst\r\nsecond\r\ntail"},
         {"\nfirst", "\nsecond"}},
        {"a run of CRs counts as its last one", {}, {"x\r\r\rone\rtwo\r"}, {"one", "two"}},
        {"progress overwrites the last item",
         {"Scan"},
         {"10 percent\r", "20 percent\r", "Done\r"},
         {"Scan", "Done"}},
        {"a progress item is kept when the line is already listed",
         {"Checking files", "40 percent"},
         {"Checking files\r"},
         {"Checking files", "40 percent"}},
        {"long lines once, short lines every time", {}, {"Copying\r", "Copying\r", "OK\r", "OK\r"}, {"Copying", "OK", "OK"}},
        {"a line keeps 255 characters", {}, {long300 + "\r"}, {std::string(255, 'z')}},
    };
    for (const Case& c : cases) {
        FakeLineWindow list;
        list.items = c.before;
        for (std::string piece : c.pieces) AddConsoleOutputToList(piece, &list);
        EXPECT_EQ(list.items, c.after) << c.what;
    }
    FakeLineWindow closed;
    closed.hasWindow = false;
    std::string piece = "line\r";
    AddConsoleOutputToList(piece, &closed);
    AddConsoleOutputToList(piece, nullptr);
    EXPECT_TRUE(closed.items.empty());
}

TEST(ConsoleRunnerLines, TextHelpers) {
    struct Strip {
        std::string text, stripped;
    };
    const Strip strips[] = {{"a\rb\r\rc", "abc"}, {"\r\r", ""}, {"none", "none"}};
    for (const Strip& s : strips) {
        char buffer[256] = {};
        std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
        StripCarriageReturns(buffer);
        EXPECT_STREQ(buffer, s.stripped.c_str());
    }
    char full[256];
    std::memset(full, '\r', sizeof full);  // no terminator at all: the scan stays in the buffer
    StripCarriageReturns(full);
    EXPECT_EQ(full[255], '\0');

    EXPECT_TRUE(ConsoleHasInnerLineBreak("a\rb"));
    EXPECT_FALSE(ConsoleHasInnerLineBreak("\rab\r"));
    // The search starts after the given index: the CR at 2 is skipped and the one at 4 is found.
    EXPECT_EQ(ConsoleFindNextLineBreak("ab\rc\r", 2), 4);  // the last character counts
    EXPECT_EQ(ConsoleFindNextLineBreak("ab\rc", 2), -1);
    EXPECT_TRUE(ConsoleTextContains("12 Prozent", "Prozent"));
    EXPECT_FALSE(ConsoleTextContains("12 prozent", "Prozent"));
    EXPECT_FALSE(ConsoleTextContains(nullptr, "x"));
    FakeLineWindow list;
    list.items = {"", "\rskip", "kept line"};
    EXPECT_TRUE(IsLineInConsoleList(&list, "kept line"));
    // An empty text and one starting with a CR are reported as absent although the list holds
    // both.
    EXPECT_FALSE(IsLineInConsoleList(&list, ""));
    EXPECT_FALSE(IsLineInConsoleList(&list, "\rskip"));
    EXPECT_EQ(ConsoleNoOp(), 0);
}
