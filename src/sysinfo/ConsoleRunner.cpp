#include "sysinfo/ConsoleRunner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/ProcessServices.h"

std::atomic<uint8_t> g_bConsoleReadEnabled{0};
std::atomic<int32_t> g_nConsoleAnswerMode{0};
PROCESS_INFORMATION g_piConsoleChild{};

namespace {

constexpr DWORD kPipeBufferSize = 10240;
constexpr DWORD kReadBufferSize = 102500;
constexpr size_t kTextLimit = 1023;   // command line, program name, arguments, found path
constexpr size_t kLineLimit = 255;
constexpr DWORD kLabelBufferSize = 256;
constexpr DWORD kAnswerPollMs = 1000;
constexpr DWORD kReadPollMs = 100;

// Set the first time a piece holding "Y/N" is listed; never cleared.
std::atomic<uint8_t> s_bYesNoListed{0};

std::string Limited(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// The full path of an executable program, or "" when there is none.
std::string FindProgram(const std::string& name) {
    char found[kTextLimit + 1] = {};
    DWORD length = SearchPathA(nullptr, name.c_str(), nullptr, sizeof found, found, nullptr);
    return length > 0 && length < sizeof found ? std::string(found) : std::string();
}

// Progress lines are overwritten; a line longer than 4 characters is never listed twice.
void AddConsoleLine(const std::string& text, ConsoleLineWindow* list) {
    std::string line = Limited(text, kLineLimit);
    bool present = line.size() > 4 && IsLineInConsoleList(list, line.c_str());
    int last = list->GetCount() - 1;
    if (ContainsPercentWord(Limited(list->GetText(last), kLineLimit))) {
        if (!present) list->SetText(last, line);
    } else if (!present) {
        list->InsertText(list->GetCount(), line);
    }
}

// Types the selected volume's label into the command's input, then waits, polling once a second,
// until the command answers. The wait also ends when the output pipe breaks or the command ends:
// a command that never answers must not hold the runner for ever.
void AnswerWithVolumeLabel(HANDLE input, HANDLE output, HANDLE process) {
    const char* selected = g_pszSelName ? g_pszSelName : "";
    char root[4] = {selected[0], ':', '\\', '\0'};
    char label[kLabelBufferSize] = {};
    GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
    DWORD written = 0;
    WriteFile(input, label, sizeof label, &written, nullptr);
    DWORD available = 0;
    do {
        if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) break;
        Sleep(kAnswerPollMs);
    } while (available == 0 && WaitForSingleObject(process, 0) != WAIT_OBJECT_0);
}

void CloseHandles(std::initializer_list<HANDLE> ends) {
    for (HANDLE end : ends)
        if (end) CloseHandle(end);
}

}  // namespace

void RunConsoleCommand(ConsoleNotifyWindow* notify, const char* command, ConsoleLineWindow* list) {
    struct BusyCleared {
        ~BusyCleared() { g_bConsoleBusy = 0; }
    } busy;
    // Two pipes: the command never reads its own output, and the runner never reads back the
    // label it typed.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outputRead = nullptr, outputWrite = nullptr, inputRead = nullptr, inputWrite = nullptr;
    if (!CreatePipe(&outputRead, &outputWrite, &inheritable, kPipeBufferSize) ||
        !CreatePipe(&inputRead, &inputWrite, &inheritable, kPipeBufferSize)) {
        CloseHandles({outputRead, outputWrite});
        ShowMessage("Couldn't create Pipe\n", 0, static_cast<UINT>(-1));
        return;
    }
    if (notify)
        notify->SendMessage(WM_CONSOLE_PIPE, reinterpret_cast<uintptr_t>(outputRead),
                            reinterpret_cast<intptr_t>(inputWrite));

    std::string line = command ? command : "";
    BuildConsoleCommandLine(line);
    line = Limited(line, kTextLimit);

    STARTUPINFOA startup{};
    GetStartupInfoA(&startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    char systemFolder[256] = {};
    if (GetSystemDirectoryA(systemFolder, sizeof systemFolder) >= sizeof systemFolder) systemFolder[0] = '\0';
    g_piConsoleChild = PROCESS_INFORMATION{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, systemFolder[0] ? systemFolder : nullptr,
                        &startup, &g_piConsoleChild)) {
        CloseHandles({outputRead, outputWrite, inputRead, inputWrite});
        ShowMessage("Couldn't Create Process\r\n", 0, static_cast<UINT>(-1));
        return;
    }
    // The command's ends are its own now: its output pipe breaks once it is done with it.
    CloseHandles({outputWrite, inputRead});
    HANDLE process = g_piConsoleChild.hProcess;
    if (notify) notify->SendMessage(WM_CONSOLE_PROCESS, reinterpret_cast<uintptr_t>(process), 0);

    if (g_nConsoleAnswerMode == 2) AnswerWithVolumeLabel(inputWrite, outputRead, process);

    std::string text;
    HANDLE waits[2] = {outputRead, process};
    while (ReadConsolePipe(outputRead, text, list)) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            ReadConsolePipe(outputRead, text, list);
            break;
        }
        WaitForMultipleObjects(2, waits, FALSE, kReadPollMs);  // until output arrives or the command ends
    }
    CloseHandles({g_piConsoleChild.hThread, outputRead, inputWrite});
    g_piConsoleChild.hThread = nullptr;
    // The process handle belongs to the notify window; without one nobody else would close it.
    if (!notify) {
        CloseHandle(process);
        g_piConsoleChild.hProcess = nullptr;
    }
}

BOOL BuildConsoleCommandLine(std::string& command) {
    std::string name, arguments;
    size_t end;
    if (!command.empty() && command[0] == '"') {
        end = command.find('"', 1);
        name = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        end = command.find(' ');
        name = command.substr(0, end);
    }
    if (end != std::string::npos) arguments = command.substr(end + 1);  // the quote or the space is skipped
    name = Limited(name, kTextLimit);
    arguments = Limited(arguments, kTextLimit);

    if (name.size() < 5 || name[name.size() - 4] != '.') {
        for (const char* extension : {".exe", ".bat", ".com"}) {
            std::string path = FindProgram(name + extension);
            if (!path.empty()) {
                name = path;
                break;
            }
        }
    }
    std::string path = name.empty() ? std::string() : FindProgram(name);
    if (path.empty()) command = Limited((IsWindowsNT() ? "cmd.exe /c " : "command.com /c ") + command, kTextLimit);
    else command = "\"" + path + "\" " + arguments;
    return TRUE;
}

BOOL IsWindowsNT() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int ReadConsolePipe(HANDLE readEnd, std::string& text, ConsoleLineWindow* list) {
    if (!g_bConsoleReadEnabled) return 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferSize]);
    if (!buffer) return 0;
    while (true) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) return 0;
        if (available == 0) return 1;
        DWORD got = 0;
        if (!ReadFile(readEnd, buffer.get(), std::min(available, kReadBufferSize - 1), &got, nullptr)) return 0;
        buffer[got] = '\0';
        text = buffer.get();  // each piece by itself: nothing carries over
        if (text.find("Y/N") != std::string::npos) {
            if (!s_bYesNoListed.exchange(1)) AddConsoleOutputToList(text, list);
        } else {
            AddConsoleOutputToList(text, list);
        }
    }
}

void AddConsoleOutputToList(std::string& text, ConsoleLineWindow* list) {
    if (!list || !list->HasWindow()) return;
    if (!ConsoleHasInnerLineBreak(text)) {
        AddConsoleLine(text.empty() ? text : text.substr(0, text.size() - 1), list);
        return;
    }
    // Text before the first carriage return and after the last one is not listed; a run of
    // carriage returns counts as its last one.
    int length = static_cast<int>(text.size());
    for (int i = 0; i < length - 1;) {
        if (text[i] != '\r' || text[i + 1] == '\r') {
            ++i;
            continue;
        }
        int next = ConsoleFindNextLineBreak(text, i);
        if (next == -1) break;
        AddConsoleLine(text.substr(i + 1, next - i - 1), list);
        list->EnsureVisible(list->GetCount() - 1);
        i = next;
    }
}

bool ConsoleHasInnerLineBreak(const std::string& text) {
    int length = static_cast<int>(text.size());
    for (int i = 1; i <= length - 2; ++i)
        if (text[i] == '\r') return true;
    return false;
}

// The last character counts here.
int ConsoleFindNextLineBreak(const std::string& text, int start) {
    for (int i = start + 1; i < static_cast<int>(text.size()); ++i)
        if (text[i] == '\r') return i;
    return -1;
}

bool ConsoleTextContains(const char* text, const char* word) {
    return text && word && std::strstr(text, word) != nullptr;
}

bool IsLineInConsoleList(ConsoleLineWindow* list, const char* line) {
    if (!list || !line || !*line || *line == '\r') return false;
    return list->FindExact(line) >= 0;
}

void StripCarriageReturns(char buffer[256]) {
    for (size_t i = 0; i < kLineLimit && buffer[i] != '\0';) {
        if (buffer[i] != '\r') {
            ++i;
            continue;
        }
        std::memmove(buffer + i, buffer + i + 1, kLineLimit - i);  // the terminator moves along
        buffer[kLineLimit] = '\0';
    }
}

int ConsoleNoOp() { return 0; }
