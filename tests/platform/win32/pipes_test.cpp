// Anonymous pipes, events and waits on several objects, children with standard handles, the
// command interpreters' stand-ins and the program search.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Owns both ends of a pipe. A null member marks an end that is already closed, so a test that
// closes an end itself must also null the member or the destructor closes the same handle a second
// time.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    Pipe() {
        // The TRUE makes both ends inheritable, so either one can be handed to a child as a
        // standard handle.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        EXPECT_TRUE(CreatePipe(&read, &write, &inheritable, 10240));
    }
    ~Pipe() {
        if (read) CloseHandle(read);
        if (write) CloseHandle(write);
    }
    void CloseWrite() {
        CloseHandle(write);
        write = nullptr;
    }
};

// A short write counts as failure too: the call must succeed and report every byte of the text.
bool Write(HANDLE end, const std::string& text) {
    DWORD written = 0;
    return WriteFile(end, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Everything until the pipe breaks.
std::string ReadToEnd(HANDLE end) {
    // The loop ends at the first failed read, which comes only once no writer is left. A caller
    // must therefore close its own copy of the write end first, or this blocks.
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(end, buffer, sizeof buffer, &got, nullptr)) text.append(buffer, got);
    // The loop stops on any failure, so the error code is what tells a normal end of the pipe from
    // a real read error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    return text;
}

// Starts a hidden child with the given standard handles (null: none).
PROCESS_INFORMATION Start(const std::string& commandLine, HANDLE input, HANDLE output, const char* folder = nullptr) {
    // CreateProcessA takes a writable command line, hence the private copy.
    std::string line = commandLine;
    STARTUPINFOA startup{};
    // The call is expected to fill in cb by itself; the fields set below then replace what it
    // reported about this process.
    GetStartupInfoA(&startup);
    EXPECT_EQ(startup.cb, sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    // Errors share the output handle, so a child's complaints arrive in the same pipe as its
    // normal output.
    startup.hStdError = output;
    PROCESS_INFORMATION child{};
    // On failure the test is marked failed but goes on, and the zeroed structure is returned;
    // callers can recognise that by a null hProcess.
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, folder,
                               &startup, &child))
        << commandLine << " error " << GetLastError();
    return child;
}

// Closes both handles of the child but leaves their values in the structure, so call it once per
// child and use neither handle afterwards.
DWORD Finish(PROCESS_INFORMATION& child) {
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return code;
}

// The output of a command line run with its output in a pipe and its input closed.
std::string OutputOf(const std::string& commandLine, DWORD* code = nullptr, const char* folder = nullptr) {
    Pipe output;
    PROCESS_INFORMATION child = Start(commandLine, nullptr, output.write, folder);
    // This process must give up its write end before reading. Otherwise the pipe still has a
    // writer after the child exits and ReadToEnd never returns.
    output.CloseWrite();
    // Reading comes before waiting: a child that writes more than the pipe holds would block, and
    // a wait for its exit would then run into the timeout.
    std::string text = ReadToEnd(output.read);
    DWORD exitCode = child.hProcess ? Finish(child) : 0;
    if (code) *code = exitCode;
    return text;
}

}  // namespace

TEST(Pipes, EndsReportTheirBytesAndBreakWhenTheOtherSideCloses) {
    // Counted before the inner block and compared after it, when the destructors have run, so a
    // descriptor left open by any step shows up as a difference.
    int descriptors = OpenDescriptorCount();
    {
        Pipe pipe;
        // Starts at a value the pipe cannot report here, so the zero below proves that the call
        // stored it.
        DWORD available = 99;
        ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(available, 0u);
        ASSERT_TRUE(Write(pipe.write, "hello"));
        ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(available, 5u);
        char byte = 0;
        EXPECT_FALSE(PeekNamedPipe(pipe.read, &byte, 1, nullptr, &available, nullptr));  // no copy while peeking
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_FALSE(PeekNamedPipe(pipe.write, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

        // What was written before the close is still read; then the pipe is broken.
        pipe.CloseWrite();
        ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(available, 5u);
        EXPECT_EQ(ReadToEnd(pipe.read), "hello");
        // The same peek succeeded with 5 bytes waiting after the close; only with the bytes
        // drained does the missing writer become an error.
        EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

        // Writing into a pipe nobody reads fails instead of ending the process with SIGPIPE.
        Pipe orphan;
        CloseHandle(orphan.read);
        orphan.read = nullptr;
        EXPECT_FALSE(Write(orphan.write, "lost"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(Pipes, DuplicatesKeepTheirEndOpen) {
    int descriptors = OpenDescriptorCount();
    {
        Pipe pipe;
        HANDLE self = GetCurrentProcess();
        HANDLE writeCopy = nullptr, readCopy = nullptr;
        ASSERT_TRUE(DuplicateHandle(self, pipe.write, self, &writeCopy, 0, FALSE, DUPLICATE_SAME_ACCESS));
        // Closing the source is part of this duplication, so pipe.read is already invalid when the
        // call returns.
        ASSERT_TRUE(DuplicateHandle(self, pipe.read, self, &readCopy, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
        EXPECT_FALSE(CloseHandle(pipe.read)) << "the source was closed by the duplication";
        // Hands the copy to the Pipe, whose destructor then closes the live handle instead of the
        // dead one.
        pipe.read = readCopy;
        pipe.CloseWrite();
        ASSERT_TRUE(Write(writeCopy, "still open"));
        DWORD available = 0;
        EXPECT_TRUE(PeekNamedPipe(readCopy, nullptr, 0, nullptr, &available, nullptr));
        // This was the last write end, so the read below can reach the end of the pipe.
        CloseHandle(writeCopy);
        EXPECT_EQ(ReadToEnd(readCopy), "still open");

        HANDLE file = CreateFileA((ProgramTempFolder() + "/plain").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE fileCopy = nullptr;
        // Duplication is refused for a handle to a plain file, unlike for the pipe ends above.
        EXPECT_FALSE(DuplicateHandle(self, file, self, &fileCopy, 0, FALSE, DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        CloseHandle(file);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

namespace {
// Returns its parameter as the exit code, so a test can check that the value reached the thread
// and came back.
DWORD __stdcall ReturnParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }
}  // namespace

TEST(Pipes, WaitsOnEventsPipesProcessesAndThreads) {
    int descriptors = OpenDescriptorCount();
    {
        // The second argument selects manual reset and the third the initial state: this event
        // starts unset, the next one starts set.
        HANDLE manual = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HANDLE automatic = CreateEvent(nullptr, FALSE, TRUE, nullptr);
        ASSERT_TRUE(manual && automatic);
        EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Global\\named"), nullptr);
        EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an automatic event lets one wait through";
        ASSERT_TRUE(SetEvent(manual));
        EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual event stays set";
        ASSERT_TRUE(ResetEvent(manual));
        EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

        Pipe childInput, pipe;
        PROCESS_INFORMATION child = Start("cat", childInput.read, nullptr);  // ends when its input does
        // The order matters: when several objects are signalled, the result names the lowest
        // index.
        HANDLE waits[3] = {child.hProcess, pipe.read, manual};
        auto began = std::chrono::steady_clock::now();
        // Nothing is signalled yet: cat is blocked on its empty input, the pipe holds no bytes and
        // the manual event was reset.
        EXPECT_EQ(WaitForMultipleObjects(3, waits, FALSE, 50), WAIT_TIMEOUT);
        // The bound lies 5 ms under the requested 50 ms, so a wait that wakes slightly early still
        // passes.
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(45));
        SetEvent(manual);
        EXPECT_EQ(WaitForMultipleObjects(3, waits, FALSE, 5000), WAIT_OBJECT_0 + 2);
        ASSERT_TRUE(Write(pipe.write, "x"));
        // The manual event at index 2 is still set, but the pipe with its unread byte comes before
        // it.
        EXPECT_EQ(WaitForMultipleObjects(3, waits, FALSE, 5000), WAIT_OBJECT_0 + 1) << "the first signalled in order";
        EXPECT_EQ(WaitForMultipleObjects(3, waits, TRUE, 50), WAIT_TIMEOUT) << "the child still runs";
        childInput.CloseWrite();
        EXPECT_EQ(WaitForMultipleObjects(1, waits, FALSE, 10000), WAIT_OBJECT_0) << "the child ended";
        // All three are signalled at once without waiting: the process has ended, the byte "x" was
        // never read and the event is still set.
        EXPECT_EQ(WaitForMultipleObjects(3, waits, TRUE, 0), WAIT_OBJECT_0);
        EXPECT_EQ(Finish(child), 0u);

        // A thread started suspended, waited on among other objects.
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{42}),
                                     CREATE_SUSPENDED, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, 0u);
        // The event was still set from the steps above and would satisfy the wait at index 0
        // before the thread could.
        ResetEvent(manual);
        HANDLE both[2] = {manual, thread};
        // A suspended thread has not ended, so its handle is not signalled until it has been
        // resumed and has returned.
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), WAIT_TIMEOUT);
        ResumeThread(thread);
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 42u);

        HANDLE closed = manual;
        CloseHandle(manual);
        CloseHandle(automatic);
        CloseHandle(thread);
        EXPECT_EQ(WaitForMultipleObjects(1, &closed, FALSE, 0), WAIT_FAILED);
        // A count of zero is refused as well.
        EXPECT_EQ(WaitForMultipleObjects(0, &closed, FALSE, 0), WAIT_FAILED);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(Pipes, ChildrenGetOnlyTheirStandardHandles) {
    Pipe input, output, bystander;
    PROCESS_INFORMATION child =
        Start("/bin/sh -c \"read line; echo got $line; echo complaint >&2; exec cat\"", input.read, output.write);
    CloseHandle(input.read);
    input.read = nullptr;
    output.CloseWrite();
    // The child holds no copy of another pipe's ends: this one breaks while the child still runs.
    bystander.CloseWrite();
    DWORD available = 0;
    // The child is certain to be running here, because its read has had no input yet.
    EXPECT_FALSE(PeekNamedPipe(bystander.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // The shell's read takes "answer" up to the newline and leaves the rest for cat, which copies
    // "and more" through without adding a newline.
    ASSERT_TRUE(Write(input.write, "answer\nand more"));
    CloseHandle(input.write);
    input.write = nullptr;
    EXPECT_EQ(ReadToEnd(output.read), "got answer\ncomplaint\nand more");
    EXPECT_EQ(Finish(child), 0u);
}

// A descriptor opened elsewhere in the process without close-on-exec (a library's file, a pipe
// another thread made) does not reach the child either: only the three standard handles do.
TEST(Pipes, ChildrenInheritNoDescriptorOpenedOutsideTheLayer) {
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    Pipe input, output;
    PROCESS_INFORMATION child = Start("/bin/sh -c \"exec cat\"", input.read, output.write);
    CloseHandle(input.read);
    input.read = nullptr;
    output.CloseWrite();
    ::close(leaked[1]);
    // While the child runs, the leaked pipe has no writer left: its read end is at its end.
    pollfd probe{leaked[0], POLLIN, 0};
    // With a zero timeout poll returns 1 only if the hang-up is already there. A copy of leaked[1]
    // in the child would keep the pipe open and give 0.
    EXPECT_EQ(::poll(&probe, 1, 0), 1);
    EXPECT_TRUE(probe.revents & POLLHUP);
    ::close(leaked[0]);
    // The echo of this text shows that the child was alive during the probe, so the hang-up was
    // not caused by its exit.
    ASSERT_TRUE(Write(input.write, "still running"));
    CloseHandle(input.write);
    input.write = nullptr;
    EXPECT_EQ(ReadToEnd(output.read), "still running");
    EXPECT_EQ(Finish(child), 0u);
}

TEST(Pipes, InterpretersRunTheirLineThroughTheShell) {
    struct Case {
        const char* line;
        const char* output;
        DWORD code;
    };
    // The lines cover interpreter names in different case and with a full path, a chain with &&,
    // quoted double spaces, shell arithmetic and exit codes, where 127 is the shell's answer to an
    // unknown command.
    const Case cases[] = {
        {"cmd.exe /c echo one && echo two", "one\ntwo\n", 0},
        {"CMD /C exit 7", "", 7},
        {"command.com /c printf '%s' \"a  b\"", "a  b", 0},
        {"C:\\Windows\\system32\\cmd.exe /c echo $((6 * 7))", "42\n", 0},
        {"cmd.exe /c korvalune-no-such-command", "", 127},
    };
    for (const Case& c : cases) {
        DWORD code = 0;
        std::string text = OutputOf(c.line, &code);
        if (c.code == 127) text.clear();  // the shell's own complaint
        EXPECT_EQ(text, c.output) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
    }
    // The programs answered here keep their stand-ins.
    DWORD code = 0;
    // Empty output with code 0 shows that the line was not passed on as an unknown command, which
    // would give 127 as in the last case above.
    EXPECT_EQ(OutputOf("command.com /c mountvol /E", &code), "");
    EXPECT_EQ(code, 0u);
}

TEST(Pipes, SystemFolderExistsAndChildrenStartThere) {
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(folder, &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(OutputOf("pwd", nullptr, folder), std::string(folder) + "\n");
}

TEST(Pipes, SearchPathFindsExecutableFiles) {
    TempDir dir;
    auto make = [&](const std::string& name, bool executable) {
        WriteWholeFile(dir / name, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
        ::chmod((dir / name).c_str(), executable ? 0755 : 0644);
    };
    make("tool.bat", true);
    make("plain.bat", false);
    make("noext", true);
    // Folders are separated by a colon and searched in order, so "sh" is missed in the temporary
    // folder and found in /bin.
    const std::string path = dir.path() + ":/bin";
    struct Case {
        const char* name;
        const char* extension;
        std::string found;  // "" when not found
    };
    // The extension is added only to a name that has none: "tool" with ".bat" finds tool.bat,
    // while "noext" with ".exe" looks for noext.exe and misses the file noext.
    const Case cases[] = {
        {"tool.bat", nullptr, dir / "tool.bat"},
        {"tool", ".bat", dir / "tool.bat"},
        {"tool", nullptr, ""},
        {"tool.exe", ".bat", ""},          // a name with an extension keeps it
        {"plain.bat", nullptr, ""},        // not executable
        {"noext", ".exe", ""},
        {"sh", nullptr, "/bin/sh"},
        {"/bin/sh", nullptr, "/bin/sh"},   // a path as it stands
        {"../sh", nullptr, ""},
    };
    for (const Case& c : cases) {
        char found[1024] = {};
        char* part = nullptr;
        DWORD length = SearchPathA(path.c_str(), c.name, c.extension, sizeof found, found, &part);
        if (c.found.empty()) {
            EXPECT_EQ(length, 0u) << c.name << " found " << found;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
            continue;
        }
        EXPECT_EQ(std::string(found), c.found) << c.name;
        EXPECT_EQ(length, c.found.size()) << c.name;
        // Stops here on null, since building a string from a null pointer below is undefined.
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(std::string(part), c.found.substr(c.found.rfind('/') + 1));
    }
    char tiny[4];
    // With too small a buffer the result is the size needed including the terminator, one more
    // than the length returned on success: a path of 20 characters gives 20 above but 21 here.
    EXPECT_EQ(SearchPathA(path.c_str(), "tool.bat", nullptr, sizeof tiny, tiny, nullptr), (dir / "tool.bat").size() + 1);
    // Without a path the PATH variable is searched.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", path.c_str(), 1);
    char found[1024] = {};
    // A failed EXPECT lets the test continue, so PATH is restored below whatever the search
    // returns.
    EXPECT_GT(SearchPathA(nullptr, "tool", ".bat", sizeof found, found, nullptr), 0u);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(std::string(found), dir / "tool.bat");
}
