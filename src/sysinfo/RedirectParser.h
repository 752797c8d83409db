// The redirect parser: the console redirector with real output hooks. It joins the pieces of the
// child's output into lines, shows them in up to three windows its owner attaches (a report list,
// an edit and a list box), keeps a progress line in place instead of piling up one line per
// percentage, and records a yes/no question of the child so that the application can answer it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/SharedText.h"
#include "sysinfo/Redir.h"

// The text a yes/no marker was last seen in, and the flag raised with it (never cleared here).
extern SharedText g_strConsolePrompt;
extern std::atomic<uint8_t> g_bConsolePromptPending;

// The words that make a line a progress line, tested in this order, compared as bytes (the
// non-Latin ones as their code page 936 bytes).
constexpr int kConsolePercentWordCount = 17;
extern const char* const g_consolePercentWords[kConsolePercentWordCount];
bool ContainsPercentWord(const std::string& text);

// What the parser needs of a window that lists lines: the report list (its items' column 0) or
// the list box (its strings). The GUI side posts every change to the window's thread in order.
class ConsoleLineWindow {
public:
    virtual ~ConsoleLineWindow() = default;
    virtual bool HasWindow() const = 0;
    virtual int GetCount() const = 0;
    virtual std::string GetText(int index) const = 0;  // "" for an index out of range
    virtual void SetText(int index, const std::string& text) = 0;
    virtual void InsertText(int index, const std::string& text) = 0;
    virtual void DeleteText(int index) = 0;
    virtual int FindExact(const std::string& text) const = 0;  // first item equal to text, or -1
    virtual void EnsureVisible(int index) = 0;
};

// The edit that shows the output as received: the text goes after the end, without undo.
class ConsoleEditWindow {
public:
    virtual ~ConsoleEditWindow() = default;
    virtual void AppendAtEnd(const std::string& text) = 0;
};

class CConsoleRedirectParser : public CConsoleRedirector {
public:
    // The owner's windows, filled before the redirector opens; they stay the owner's.
    ConsoleLineWindow* m_pList = nullptr;
    ConsoleEditWindow* m_pEdit = nullptr;
    ConsoleLineWindow* m_pListBox = nullptr;

    // Stops the reader before the windows' state goes: the hooks run on the reader thread.
    ~CConsoleRedirectParser() override { CloseAndWaitForReaders(); }

    void OnChildWrite(const char* piece) override;
    void OnChildError(const char* text) override;

protected:
    void AddLinesToList(std::string& text, ConsoleLineWindow* list);
    void AddLinesToListBox(std::string& text, ConsoleLineWindow* listBox);
    bool IsLineInList(const std::string& line, ConsoleLineWindow* list);
    bool IsLineInListBox(const std::string& line, ConsoleLineWindow* listBox);
    static int FindLastOf(const std::string& text, const std::string& characters);
    static int FindNextLineBreak(const std::string& text, int start);
    static bool HasInnerLineBreak(const std::string& text);
    static std::vector<std::string> SplitLines(const std::string& text);

    // Output received after the last line break, kept for the next piece.
    std::string m_strPending;
};
