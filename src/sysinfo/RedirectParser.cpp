/*
 * Turns raw pieces of child output into whole lines and passes them to the attached windows.
 * OnChildWrite joins a piece with the kept tail, reduces line breaks to single "\r" marks and
 * looks for a yes/no marker before the text goes out. SplitLines then cuts it for the list and the
 * list box, while the edit gets the piece as received. The redirector holds its hook lock around
 * both hooks, so m_strPending needs no lock of its own.
 */
#include "sysinfo/RedirectParser.h"

#include <vector>

#include "platform/win32/win32.h"
#include "sysinfo/ConsoleRunner.h"

SharedText g_strConsolePrompt;
std::atomic<uint8_t> g_bConsolePromptPending{0};

// The length comes from the header's constant: adding a word means raising it, and a constant
// larger than the list would leave null pointers that the search cannot take.
const char* const g_consolePercentWords[kConsolePercentWordCount] = {
    "\xB0\xD9\xB7\xD6\xD6\xAE",
    "percent",
    "pour cent",
    "pourcent",
    "\xA5\xD1\xA9\x60\xA5\xBB\xA5\xF3\xA5\xC6\xA9\x60\xA5\xB8",
    "\xA5\xD1\xA9\x60\xA5\xBB\xA5\xF3\xA5\xC8",
    "Prozent",
    "por ciento",
    "porciento",
    "\x73\x7A\xA8\xA2\x7A\x61\x6C\xA8\xA6\x6B",
    "por cento",
    "Per cento",
    "Percentuale",
    "Percento",
    "procent",
    "pro cent",
    "\xA7\xE1\xA7\xE2\xA7\xE0\xA7\xE8\xA7\xD6\xA7\xDF\xA7\xE4",
};

// A case-sensitive substring search: "50 percent" matches, "50%" does not.
bool ContainsPercentWord(const std::string& text) {
    for (const char* word : g_consolePercentWords)
        if (text.find(word) != std::string::npos) return true;
    return false;
}

namespace {

// Longest runs first, so that every run of breaks ends as a single "\r".
void CollapseLineBreaks(std::string& text) {
    // Scans left to right without looking again at what it has just inserted; at stays 0 when
    // nothing matched, and the text is then left alone.
    auto replaceAll = [&text](const std::string& from, const char* to) {
        std::string out;
        size_t at = 0;
        for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
            out.append(text, at, found - at).append(to);
        if (at == 0) return;
        out.append(text, at, std::string::npos);
        text.swap(out);
    };
    for (int count = 8; count >= 2; --count) {
        std::string run;
        for (int i = 0; i < count; ++i) run += "\r\n";
        replaceAll(run, "\r\n");
    }
    // Runs of bare "\r" go before the last step, so "\r\r\n" first becomes "\r\n" and then one
    // "\r".
    for (int count = 6; count >= 2; --count) replaceAll(std::string(count, '\r'), "\r");
    replaceAll("\r\n", "\r");
}

// A yes/no marker counts only after the first character.
bool HasYesNoMarker(const std::string& text) {
    return text.find("(Y/N)", 1) != std::string::npos || text.find("(y/n)", 1) != std::string::npos;
}

constexpr size_t kMaxLineLength = 255;

std::string CleanLine(std::string line) {
    // The cut comes before the "\r" marks are removed, so they count towards the 255 bytes.
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    std::erase(line, '\r');
    return line;
}

}  // namespace

void CConsoleRedirectParser::OnChildWrite(const char* piece) {
    // With "ab" pending, the piece "c\r\nde" gives "abc\rde": "abc\r" goes to the windows and "de"
    // waits for the next piece.
    std::string text = m_strPending + piece;
    CollapseLineBreaks(text);
    if (!text.empty() && text[0] == '\r') text.erase(0, 1);
    int last = FindLastOf(text, "\r");
    if (last == -1) {
        // Text without any break is not held back; it goes to the windows at once and nothing
        // stays pending.
        m_strPending.clear();
    } else {
        m_strPending = text.substr(last + 1);
        text.resize(last + 1);
    }
    // The tail is tested as well, because a question usually waits for its answer without a line
    // break. The text is stored before the flag is raised.
    if (HasYesNoMarker(text)) {
        g_strConsolePrompt = text;
        g_bConsolePromptPending = 1;
    } else if (HasYesNoMarker(m_strPending)) {
        g_strConsolePrompt = m_strPending;
        g_bConsolePromptPending = 1;
    }
    if (m_pListBox) AddLinesToListBox(text, m_pListBox);
    if (m_pEdit) m_pEdit->AppendAtEnd(piece);
    if (m_pList) AddLinesToList(text, m_pList);
}

void CConsoleRedirectParser::OnChildError(const char* text) {
    // The break ends a pending line: with "abc" pending, "abc" is listed and "Error message: "
    // waits to be joined with the text.
    OnChildWrite("\r\nError message: ");
    OnChildWrite(text);
}

// The lines of a text as the windows take them. Every line but the last ends at an inner break,
// and the list scrolls after each of those.
std::vector<std::string> CConsoleRedirectParser::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (!HasInnerLineBreak(text)) {
        lines.push_back(CleanLine(text));
        return lines;
    }
    int length = static_cast<int>(text.size());
    int start = 0;
    while (start < length - 1) {
        int next = FindNextLineBreak(text, start);
        if (next == -1) break;
        // While start is 0 no break has been passed; afterwards start stands on the previous
        // break, hence the + 1. "one\rtwo\r" gives "one" and "two".
        lines.push_back(CleanLine(start == 0 ? text.substr(0, next) : text.substr(start + 1, next - start - 1)));
        start = next;
    }
    lines.push_back(CleanLine(start == 0 ? text : text.substr(start + 1)));
    return lines;
}

void CConsoleRedirectParser::AddLinesToList(std::string& text, ConsoleLineWindow* list) {
    if (!list->HasWindow()) return;
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (g_bConsoleAbort) return;
        // An empty list gives -1, for which GetText returns "", so the line is inserted at index
        // 0.
        int last = list->GetCount() - 1;
        std::string lastText = list->GetText(last).substr(0, kMaxLineLength);
        // A progress line is always overwritten by the next line, whatever that holds.
        if (ContainsPercentWord(lastText))
            list->SetText(last, lines[i]);
        else if (!IsLineInList(lines[i], list))
            list->InsertText(list->GetCount(), lines[i]);
        if (i + 1 < lines.size()) list->EnsureVisible(list->GetCount() - 1);
    }
}

void CConsoleRedirectParser::AddLinesToListBox(std::string& text, ConsoleLineWindow* listBox) {
    if (!listBox->HasWindow()) return;
    bool innerBreaks = HasInnerLineBreak(text);
    for (const std::string& line : SplitLines(text)) {
        int last = listBox->GetCount() - 1;
        std::string lastText = listBox->GetText(last).substr(0, kMaxLineLength);
        // Without inner breaks SplitLines returns one line, so a text beeps at most once.
        if (!innerBreaks) MessageBeep(MB_ICONQUESTION);
        if (ContainsPercentWord(lastText)) {
            listBox->DeleteText(last);
            listBox->InsertText(last, line);
        } else if (!IsLineInListBox(line, listBox)) {
            listBox->InsertText(listBox->GetCount(), line);
        }
    }
}

// Short lines (an empty line, "OK") are always listed; a longer line only once.
bool CConsoleRedirectParser::IsLineInList(const std::string& line, ConsoleLineWindow* list) {
    // Claiming the line is present keeps it from being inserted after an abort.
    if (g_bConsoleAbort) return true;
    return IsLineInListBox(line, list);
}

bool CConsoleRedirectParser::IsLineInListBox(const std::string& line, ConsoleLineWindow* listBox) {
    // The whole window is searched, not just its end: "Done" (4 bytes) is added again each time,
    // "Done." once.
    return line.size() > 4 && listBox->FindExact(line) >= 0;
}

int CConsoleRedirectParser::FindLastOf(const std::string& text, const std::string& characters) {
    size_t found = text.find_last_of(characters);
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

// A break that is the text's last character is never returned.
int CConsoleRedirectParser::FindNextLineBreak(const std::string& text, int start) {
    int length = static_cast<int>(text.size());
    // The search begins after start, so passing the last break found moves on to the next one.
    for (int i = start + 1; i + 1 < length; ++i)
        if (text[i] == '\r') return i;
    return -1;
}

bool CConsoleRedirectParser::HasInnerLineBreak(const std::string& text) { return ConsoleHasInnerLineBreak(text); }
