// The console command runner: runs one console command to its end on the caller's thread and
// lists its output, line by line, in a report list, keeping a progress line in place. It finds
// the program on the search path, runs anything it cannot find through the command interpreter,
// can type the selected volume's label into the command's input, and tells a window of the
// caller the command's pipe and process handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32/win32.h"
#include "sysinfo/RedirectParser.h"

// Reading switch: while 0, ReadConsolePipe reads nothing and reports failure. The caller sets it.
extern std::atomic<uint8_t> g_bConsoleReadEnabled;
// 2: before reading, type the label of the selected partition's volume into the command's input.
extern std::atomic<int32_t> g_nConsoleAnswerMode;
// The handles and ids of the last command started (the caller's thread only).
extern PROCESS_INFORMATION g_piConsoleChild;

// Sent to the notify window: the command's pipe ends (its output's read end, its input's write
// end) right after they are made, then its process handle, which the window then owns.
constexpr UINT WM_CONSOLE_PROCESS = 0x0400 + 11;
constexpr UINT WM_CONSOLE_PIPE = 0x0400 + 12;

// The caller's window that is told about the command, synchronously, on the runner's thread.
class ConsoleNotifyWindow {
public:
    virtual ~ConsoleNotifyWindow() = default;
    virtual void SendMessage(UINT message, uintptr_t wParam, intptr_t lParam) = 0;
};

// Runs the command and returns once it has ended and its last output is listed, or reading stopped.
void RunConsoleCommand(ConsoleNotifyWindow* notify, const char* command, ConsoleLineWindow* list);
// Rewrites a command into the command line to start: the found program's full path in quotes
// and the arguments, or the interpreter's "/c" with the command unchanged. Returns TRUE.
BOOL BuildConsoleCommandLine(std::string& command);
BOOL IsWindowsNT();
// Lists every piece the pipe holds now. 1: the pipe is empty, 0: reading stopped.
int ReadConsolePipe(HANDLE readEnd, std::string& text, ConsoleLineWindow* list);
void AddConsoleOutputToList(std::string& text, ConsoleLineWindow* list);
bool ConsoleHasInnerLineBreak(const std::string& text);
int ConsoleFindNextLineBreak(const std::string& text, int start);
bool ConsoleTextContains(const char* text, const char* word);
bool IsLineInConsoleList(ConsoleLineWindow* list, const char* line);
// Removes the carriage returns among the first 255 characters of a 256-byte text buffer.
void StripCarriageReturns(char buffer[256]);
int ConsoleNoOp();
