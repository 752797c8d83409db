// Processes and the end of the process. CreateProcessA runs Linux programs (the command line split
// by Windows' quoting rules, the program found on PATH); the Windows programs the core starts
// (mountvol through cmd.exe, chkdsk, the maker's helper programs) are answered by stand-ins here.
// ExitProcess runs the exit hooks, then goes through a replaceable exit handler.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "util/LetterCase.h"
#include "platform/win32/drive_folders.h"
#include "platform/win32/layer_internal.h"

extern char** environ;

namespace win32 {
namespace {
std::mutex g_exitMutex;
ExitHandler g_exitHandler;
using ExitHook = void (*)();
// Kept for the whole run: the hooks also run from the C library's exit processing.
std::vector<ExitHook>& ExitHooks() {
    static auto* hooks = new std::vector<ExitHook>;
    return *hooks;
}
thread_local bool t_runningExitHooks = false;

void RunExitHooks() {
    if (t_runningExitHooks) return;  // an exit from inside a hook does not run them again
    std::vector<ExitHook> hooks;
    {
        std::lock_guard lock(g_exitMutex);
        hooks = ExitHooks();
    }
    struct Running {
        Running() { t_runningExitHooks = true; }
        ~Running() { t_runningExitHooks = false; }
    } running;
    for (ExitHook hook : hooks) hook();
}
}  // namespace

void SetExitHandler(ExitHandler handler) {
    std::lock_guard lock(g_exitMutex);
    g_exitHandler = std::move(handler);
}

void AddExitHook(void (*hook)()) {
    std::lock_guard lock(g_exitMutex);
    // A return from main passes the C library's exit processing, which std::_Exit skips.
    if (ExitHooks().empty()) std::atexit(RunExitHooks);
    ExitHooks().push_back(hook);
}

}  // namespace win32

void ExitProcess(UINT uExitCode) {
    win32::RunExitHooks();
    win32::ExitHandler handler;
    {
        std::lock_guard lock(win32::g_exitMutex);
        handler = win32::g_exitHandler;
    }
    if (handler) handler(uExitCode);  // a test handler throws win32::ProcessExit
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(uExitCode));
}

namespace {
std::atomic<int> g_restartRequests{0};
}  // namespace

int win32::RestartRequestCount() { return g_restartRequests.load(); }

BOOL ExitWindowsEx(UINT, DWORD) {
    ++g_restartRequests;
    return win32::layer::FailWith(ERROR_ACCESS_DENIED);  // this build never restarts or shuts down the machine
}

namespace win32::layer {

// Windows' command-line rules (as the C run-time splits argv): the program name ends at the
// closing quote or the first blank; in later arguments 2n backslashes before a quote give n
// backslashes and toggle quoting, 2n+1 give n backslashes and a literal quote, other backslashes
// are literal, and "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string program;
    if (i < n && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        program = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? n : close + 1;
    }
    while (i < n && !blank(line[i])) program.push_back(line[i++]);
    args.push_back(program);
    while (true) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

// What a child process and its two handles share.
struct ChildState {
    std::mutex mutex;
    pid_t pid = -1;        // -1 for a stand-in that finished at once
    int pidFd = -1;        // readable once the child has ended (-1 where the kernel has none)
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;

    // Reaps the child when it has ended; true once finished.
    bool Poll() {
        std::lock_guard lock(mutex);
        if (finished) return true;
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            finished = true;
            exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                         : static_cast<DWORD>(128 + WTERMSIG(status));
        } else if (done < 0 && errno == ECHILD) {
            finished = true;  // reaped elsewhere; its code is lost
            exitCode = 1;
        }
        return finished;
    }

    ~ChildState() {
        if (pidFd >= 0) ::close(pidFd);
        // Both handles are closed: reap a child nobody waits for any more, leaving no zombie.
        if (pid > 0 && !finished) {
            pid_t child = pid;
            std::thread([child] {
                int status = 0;
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
};

DWORD WaitChild(ChildState& state, DWORD milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto pause = std::chrono::milliseconds(1);
    while (!state.Poll()) {
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        if (state.pidFd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            PollReadable(&state.pidFd, 1, milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(std::max<int64_t>(0, left.count())));
            continue;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return WAIT_OBJECT_0;
}

struct ProcessObject : KernelObject {
    std::shared_ptr<ChildState> state;
    DWORD Wait(DWORD milliseconds) override { return WaitChild(*state, milliseconds); }
    int SignalFd() const override { return state->pidFd; }
    std::unique_ptr<KernelObject> Duplicate() const override {
        auto copy = std::make_unique<ProcessObject>();
        copy->state = state;
        return copy;
    }
};

// The primary thread's handle waits on the same child.
struct ChildThreadObject : KernelObject {
    std::shared_ptr<ChildState> state;
    DWORD Wait(DWORD milliseconds) override { return WaitChild(*state, milliseconds); }
};

// "C:\Windows\system32\cmd.exe" -> "cmd"
std::string WindowsProgramName(const std::string& program) {
    std::string name = program.substr(program.find_last_of("\\/") + 1);
    name = LowerText(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

bool IsCommandInterpreter(const std::string& name) {
    return name == "cmd" || name == "command" || name == "command.com";
}

// The update-check helper is not among them: it is whatever program the program's folder holds
// under its name, and runs as any other.
bool IsWindowsOnlyProgram(const std::string& name) {
    return IsCommandInterpreter(name) || name == "mountvol" || name == "chkdsk" || name == "mount32" || name == "mount64" ||
           name == "halvorquent";
}

std::string RootOf(const std::string& letterText) {
    if (letterText.size() < 2 || letterText[1] != ':' || !std::isalpha(static_cast<unsigned char>(letterText[0])))
        return "";
    return std::string(1, UpperChar(letterText[0])) + ":\\";
}

// mountvol on the layer's own mount table: "X: /d" removes a letter, "X: \\?\Volume{...}\" assigns
// one, "/E" and "/N" (automatic mounting on/off) are accepted. Returns the exit code.
DWORD RunMountvol(const std::vector<std::string>& args) {
    if (args.size() == 2) {
        const std::string option = LowerText(args[1]);
        if (option == "/e" || option == "/n" || option == "/r") return 0;
    }
    if (args.size() != 3) return 1;
    std::string root = RootOf(args[1]);
    if (root.empty()) return 1;
    if (LowerText(args[2]) == "/d") return DeleteVolumeMountPointA(root.c_str()) ? 0 : 1;
    if (args[2].rfind("\\\\?\\Volume{", 0) == 0) return SetVolumeMountPointA(root.c_str(), args[2].c_str()) ? 0 : 1;
    return 1;
}

// A stand-in answer: the Windows program ran (here, at once) and ended with this code.
void FinishedChild(DWORD code, LPPROCESS_INFORMATION info) {
    auto state = std::make_shared<ChildState>();
    state->finished = true;
    state->exitCode = code;
    auto process = std::make_unique<ProcessObject>();
    process->state = state;
    auto thread = std::make_unique<ChildThreadObject>();
    thread->state = state;
    static std::atomic<DWORD> nextId{0x7F000000};
    DWORD id = nextId++;
    info->hProcess = RegisterHandle(std::move(process));
    info->hThread = RegisterHandle(std::move(thread));
    info->dwProcessId = id;
    info->dwThreadId = id;
}

// Answers the Windows programs; false (with ERROR_FILE_NOT_FOUND) for those that do not exist here.
BOOL RunStandIn(const std::vector<std::string>& args, LPPROCESS_INFORMATION info) {
    std::string name = WindowsProgramName(args[0]);
    std::vector<std::string> command = args;
    if (IsCommandInterpreter(name)) {
        auto c = std::find_if(args.begin() + 1, args.end(), [](const std::string& a) {
            const std::string option = LowerText(a);
            return option == "/c" || option == "/k";
        });
        if (c == args.end() || c + 1 == args.end()) return FailWith(ERROR_FILE_NOT_FOUND);
        command.assign(c + 1, args.end());
        name = WindowsProgramName(command[0]);
    }
    // The mount program takes mountvol's arguments and does the same on the letter table.
    if (name == "mountvol" || name == "mount32" || name == "mount64") {
        FinishedChild(RunMountvol(command), info);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // The boot-time helper reads its operation file and performs nothing (boot_helper.cpp).
    if (name == "halvorquent") {
        std::vector<win32::BootOperation> operations;
        std::string error;
        DWORD code = win32::ReadBootOperations(&operations, &error) ? 0 : error.rfind("no file", 0) == 0 ? 1 : 2;
        FinishedChild(code, info);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return FailWith(ERROR_FILE_NOT_FOUND);  // chkdsk and the other helper programs: not on this system
}

// The text after an interpreter's "/c" or "/k" switch, as typed; false when there is none.
bool InterpreterCommand(const std::string& line, std::string* rest) {
    size_t i = 0, n = line.size();
    auto blank = [&](size_t at) { return at < n && (line[at] == ' ' || line[at] == '\t'); };
    if (i < n && line[i] == '"') {
        size_t close = line.find('"', 1);
        if (close == std::string::npos) return false;
        i = close + 1;
    }
    while (i < n && !blank(i)) ++i;
    while (blank(i)) ++i;
    if (i + 1 >= n || line[i] != '/' || (LowerChar(line[i + 1]) != 'c' && LowerChar(line[i + 1]) != 'k')) return false;
    i += 2;
    if (i < n && !blank(i)) return false;
    while (blank(i)) ++i;
    *rest = line.substr(i);
    return !rest->empty();
}

int DescriptorOf(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return -1;
    auto* file = LookupHandleAs<FileObject>(handle);
    return file && !file->device ? file->fd : -1;
}

std::vector<std::string> EnvironmentBlock(const char* block) {
    std::vector<std::string> entries;
    for (const char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
    return entries;
}

BOOL SpawnLinux(const std::vector<std::string>& args, const std::string& program, DWORD flags, LPVOID environment,
                LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    bool hidden = (flags & CREATE_NO_WINDOW) ||
                  (startup && (startup->dwFlags & STARTF_USESHOWWINDOW) && startup->wShowWindow == SW_HIDE);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // No terminal interaction: no input from the terminal, and a hidden child gets its own session.
    int stdinFd = startup && (startup->dwFlags & STARTF_USESTDHANDLES) ? DescriptorOf(startup->hStdInput) : -1;
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
        int outFd = DescriptorOf(startup->hStdOutput), errFd = DescriptorOf(startup->hStdError);
        if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        else if (hidden) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
        else if (hidden) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Nothing but the standard handles reaches the child. Close-on-exec alone is not enough: the
    // kernel lets the parent go on at the exec before the child's copies are closed, so a pipe
    // end the parent closes just after the start can still have a writer for a moment; and a
    // descriptor opened without the flag elsewhere in the process would be inherited for good.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (directory && *directory) posix_spawn_file_actions_addchdir_np(&actions, directory);
    if (hidden) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment) {
        envStrings = EnvironmentBlock(static_cast<const char*>(environment));
        for (auto& entry : envStrings) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(),
                               environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return FailWith(error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND
                        : error == EACCES                   ? ERROR_ACCESS_DENIED
                                                            : ErrorFromErrno(error));
    }
    auto state = std::make_shared<ChildState>();
    state->pid = pid;
    state->pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
    auto process = std::make_unique<ProcessObject>();
    process->state = state;
    auto thread = std::make_unique<ChildThreadObject>();
    thread->state = state;
    info->hProcess = RegisterHandle(std::move(process));
    info->hThread = RegisterHandle(std::move(thread));
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpProcessInformation || ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)))
        return FailWith(ERROR_INVALID_PARAMETER);
    *lpProcessInformation = PROCESS_INFORMATION{};
    std::vector<std::string> args = SplitCommandLine(lpCommandLine && *lpCommandLine ? lpCommandLine : lpApplicationName);
    std::string program = lpApplicationName && *lpApplicationName ? lpApplicationName : args[0];
    if (program.empty()) return FailWith(ERROR_FILE_NOT_FOUND);
    // The interpreter's line runs through the shell unless it starts a program answered here.
    std::string line;
    if (IsCommandInterpreter(WindowsProgramName(program)) && lpCommandLine && InterpreterCommand(lpCommandLine, &line) &&
        !IsWindowsOnlyProgram(WindowsProgramName(SplitCommandLine(line)[0])))
        return SpawnLinux({"/bin/sh", "-c", line}, "/bin/sh", dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                          lpStartupInfo, lpProcessInformation);
    if (IsWindowsOnlyProgram(WindowsProgramName(program))) {
        if (lpApplicationName && *lpApplicationName) args[0] = program;
        return RunStandIn(args, lpProcessInformation);
    }
    return SpawnLinux(args, program, dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                      lpProcessInformation);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode) return FailWith(ERROR_INVALID_PARAMETER);
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto* process = LookupHandleAs<ProcessObject>(hProcess);
    if (!process) return FailWith(ERROR_INVALID_HANDLE);
    *lpExitCode = process->state->Poll() ? process->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

void GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
    if (!lpStartupInfo) return;
    *lpStartupInfo = STARTUPINFOA{};
    lpStartupInfo->cb = sizeof(STARTUPINFOA);
}

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The name with the extension added when its last part has none.
std::string WithExtension(const std::string& name, LPCSTR extension) {
    if (!extension || !*extension) return name;
    size_t part = name.find_last_of('/');
    part = part == std::string::npos ? 0 : part + 1;
    return name.find('.', part) == std::string::npos ? name + extension : name;
}

}  // namespace

DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = WithExtension(lpFileName, lpExtension);
    std::string found;
    if (name.find('/') != std::string::npos) {
        if (IsExecutableFile(name)) found = name;
    } else {
        const char* folders = lpPath ? lpPath : std::getenv("PATH");
        std::string list = folders ? folders : "";
        for (size_t at = 0; found.empty() && at <= list.size();) {
            size_t end = list.find(':', at);
            if (end == std::string::npos) end = list.size();
            std::string folder = list.substr(at, end - at);
            if (!folder.empty() && IsExecutableFile(folder + "/" + name)) found = folder + "/" + name;
            at = end + 1;
        }
    }
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!lpBuffer || nBufferLength <= found.size()) return static_cast<DWORD>(found.size() + 1);
    std::memcpy(lpBuffer, found.c_str(), found.size() + 1);
    if (lpFilePart) *lpFilePart = lpBuffer + found.find_last_of('/') + 1;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(found.size());
}
