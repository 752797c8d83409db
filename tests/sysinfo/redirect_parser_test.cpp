// The redirect parser on sequences of output pieces: how the pieces become lines of the list and
// the list box, what the edit shows, and which yes/no question is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sysinfo/RedirectParser.h"
#include "sysinfo/console_fakes.h"

namespace {

// Feeds literal output pieces straight into OnChildWrite and OnChildError, without a child
// process, and compares what arrives in fake windows. A piece goes two ways: unchanged into the
// edit, and cut into lines for the list and the list box. Text still waiting for its break stays
// in m_strPending, made public here so that the tests can read it between pieces. The abort flag
// and the recorded question are globals, so the fixture clears them before and after each test.
class TestParser : public CConsoleRedirectParser {
public:
    using CConsoleRedirectParser::m_strPending;
};

class RedirectParserTest : public ::testing::Test {
protected:
    // Attaches all three windows; tests that need fewer, or a clean pending text, build their own
    // parser.
    void SetUp() override {
        Reset();
        parser.m_pList = &list;
        parser.m_pEdit = &edit;
        parser.m_pListBox = &listBox;
    }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_bConsoleAbort = 0;
        g_bConsolePromptPending = 0;
        g_strConsolePrompt.Empty();
    }

    // The windows are declared before the parser and so are destroyed after it, which matters
    // because the parser is given their addresses.
    FakeLineWindow list;
    FakeLineWindow listBox;
    FakeEdit edit;
    TestParser parser;
};

using Lines = std::vector<std::string>;

struct Step {
    const char* piece;
    Lines listed;         // the list after the piece (the list box holds the same lines)
    const char* pending;  // what waits for the next piece
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// Has static lifetime because a Step keeps a bare pointer to the characters.
const std::string kLong255(255, 'x');

TEST_F(RedirectParserTest, PieceSequencesBecomeLines) {
    // A piece with no break after its start is listed at once, joined to what was pending; text
    // behind a later break waits. So "tw" waits after "one", then "o" completes "two" and nothing
    // stays pending. A line with a percent word gives its place to the next line. An immediate
    // repeat is dropped from five characters up: "abcde" twice gives one entry, "abcd" twice gives
    // two.
    const std::vector<Sequence> sequences = {
        {"three letters are listed at once", {{"abc", {"abc"}, ""}}},
        {"second word waits for its break",
         {{"first\r\nsecond", {"first"}, "second"}, {"\r\n", {"first", "second"}, ""}}},
        {"break runs between lines collapse", {{"alpha\r\n\r\n\r\nbeta\r\n", {"alpha", "beta"}, ""}}},
        {"sixteen breaks in a row collapse",
         {{"alpha\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nbeta\r\n", {"alpha", "beta"}, ""}}},
        {"bare carriage returns collapse", {{"alpha\r\r\r\rbeta\r", {"alpha", "beta"}, ""}}},
        {"progress lines are overwritten in turn",
         {{"10 percent completed\r", {"10 percent completed"}, ""},
          {"20 percent completed\r", {"20 percent completed"}, ""},
          {"Done.\r", {"Done."}, ""}}},
        {"progress lines in one piece", {{"10 percent completed\r20 percent completed\rDone.\r", {"Done."}, ""}}},
        {"a progress line is overwritten even by a listed line",
         {{"Checking files\r\n", {"Checking files"}, ""},
          {"50 percent\r\n", {"Checking files", "50 percent"}, ""},
          {"Checking files\r\n", {"Checking files", "Checking files"}, ""}}},
        {"long lines once, short lines every time",
         {{"Copying files\r\nCopying files\r\nOK\r\nOK\r\n", {"Copying files", "OK", "OK"}, ""}}},
        {"a line of five letters once", {{"abcde\r\nabcde\r\nabcd\r\nabcd\r\n", {"abcde", "abcd", "abcd"}, ""}}},
        {"a line without break is shown with its pending start",
         {{"one\r\ntw", {"one"}, "tw"}, {"o", {"one", "two"}, ""}}},
        {"a leading break is dropped", {{"\r\nFinished.\r\n", {"Finished."}, ""}}},
        {"a line longer than a piece is listed in pieces",
         {{kLong255.c_str(), {kLong255}, ""}, {"xxxxx\r\n", {kLong255, "xxxxx"}, ""}}},
        {"an empty line between pieces is listed", {{"one\r\n", {"one"}, ""}, {"\r\n", {"one", ""}, ""}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Pending text and listed lines carry over from step to step, so each row needs its own
        // parser and windows.
        FakeLineWindow freshList, freshListBox;
        FakeEdit freshEdit;
        TestParser fresh;
        fresh.m_pList = &freshList;
        fresh.m_pListBox = &freshListBox;
        fresh.m_pEdit = &freshEdit;
        // Collects the raw pieces, since the edit must show breaks, repeats and progress lines
        // that the list collapses.
        std::string printed;
        for (const Step& step : sequence.steps) {
            fresh.OnChildWrite(step.piece);
            printed += step.piece;
            EXPECT_EQ(freshList.items, step.listed) << "after " << testing::PrintToString(step.piece);
            EXPECT_EQ(freshListBox.items, step.listed) << "after " << testing::PrintToString(step.piece);
            EXPECT_EQ(fresh.m_strPending, step.pending);
        }
        EXPECT_EQ(freshEdit.text, printed);
    }
}

// Both lines are cut from 300 to 255 characters and are then equal, so the second is dropped as a
// repeat and one entry remains.
TEST_F(RedirectParserTest, LinesKeepAtMost255CharactersWhileTheEditShowsThemWhole) {
    std::string line(300, 'y');
    parser.OnChildWrite((line + "\r\n" + line + "\r\n").c_str());
    EXPECT_EQ(list.items, Lines({std::string(255, 'y')}));
    EXPECT_EQ(listBox.items, Lines({std::string(255, 'y')}));
    EXPECT_EQ(edit.text, line + "\r\n" + line + "\r\n");
}

TEST_F(RedirectParserTest, ListScrollsAfterEveryLineButTheLast) {
    parser.OnChildWrite("a\r\nb\r\nc\r\n");
    EXPECT_EQ(list.items, Lines({"a", "b", "c"}));
    // Three lines give two scrolls, to entries 0 and 1; entry 2 is the last line of the piece and
    // causes none.
    EXPECT_EQ(list.scrolledTo, std::vector<int>({0, 1}));
    EXPECT_TRUE(listBox.scrolledTo.empty());
}

TEST_F(RedirectParserTest, EveryPercentWordMakesAProgressLine) {
    for (const char* word : g_consolePercentWords) {
        FakeLineWindow freshList;
        TestParser fresh;
        // Just the list is attached; the parser must cope with a missing edit and list box.
        fresh.m_pList = &freshList;
        fresh.OnChildWrite((std::string("12 ") + word + " done\r\n").c_str());
        fresh.OnChildWrite("next\r\n");
        // The "12 ..." line was listed first and then replaced, so a word that is not recognised
        // would leave two entries here.
        EXPECT_EQ(freshList.items, Lines({"next"})) << testing::PrintToString(word);
    }
    // The words are compared case-sensitively.
    parser.OnChildWrite("12 PERCENT done\r\nnext\r\n");
    EXPECT_EQ(list.items, Lines({"12 PERCENT done", "next"}));
}

TEST_F(RedirectParserTest, YesNoQuestionsAreRecorded) {
    struct Case {
        const char* piece;
        const char* prompt;  // nullptr: none recorded
    };
    // The marker counts in all capitals or all small letters, not mixed, and needs text before it.
    // The recorded question starts after the preceding break and ends before the next line feed,
    // so a carriage return in front of that stays in it.
    const Case cases[] = {
        {"Convert lost chains to files (Y/N)?", "Convert lost chains to files (Y/N)?"},
        {"Proceed (y/n)? ", "Proceed (y/n)? "},
        {"Checked.\r\nProceed (Y/N)?", "Proceed (Y/N)?"},
        {"Proceed (Y/N)?\r\nmore", "Proceed (Y/N)?\r"},
        {"(Y/N) at the start", nullptr},
        {"Proceed (y/N)?", nullptr},
        {"Proceed (Y/N)", "Proceed (Y/N)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        // Without this, the question of one case would still be recorded when a case that expects
        // none is checked.
        Reset();
        TestParser fresh;
        fresh.OnChildWrite(c.piece);
        EXPECT_EQ(g_bConsolePromptPending.load(), c.prompt ? 1 : 0);
        EXPECT_EQ(g_strConsolePrompt.Get(), c.prompt ? c.prompt : "");
    }
    // The question is listed at once, without waiting for a break.
    parser.OnChildWrite("Convert lost chains to files (Y/N)?");
    EXPECT_EQ(list.items, Lines({"Convert lost chains to files (Y/N)?"}));
}

TEST_F(RedirectParserTest, AbortStopsTheListButNotTheEditAndListBox) {
    parser.OnChildWrite("before\r\n");
    // Set between two pieces, so the line listed earlier must stay while the later ones are kept
    // out of the list alone.
    g_bConsoleAbort = 1;
    parser.OnChildWrite("after one\r\nafter two\r\n");
    EXPECT_EQ(list.items, Lines({"before"}));
    EXPECT_EQ(listBox.items, Lines({"before", "after one", "after two"}));
    EXPECT_EQ(edit.text, "before\r\nafter one\r\nafter two\r\n");
}

TEST_F(RedirectParserTest, WindowsWithoutWindowAreSkipped) {
    // The objects stay attached but report no window, unlike the bare parser below, whose pointers
    // were not set. Splitting into lines goes on in both situations.
    list.hasWindow = false;
    listBox.hasWindow = false;
    parser.OnChildWrite("line one\r\n");
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(listBox.items.empty());
    EXPECT_EQ(edit.text, "line one\r\n");
    TestParser bare;  // no windows attached at all
    bare.OnChildWrite("line one\r\nline two");
    EXPECT_EQ(bare.m_strPending, "line two");
}

TEST_F(RedirectParserTest, ErrorsReachTheWindowsAsOutput) {
    parser.OnChildWrite("partial\r\n");
    parser.OnChildError("Read stdout pipe error\r\n");
    // The prefix becomes a list entry of its own, although the edit shows prefix and message on
    // one line.
    EXPECT_EQ(list.items, Lines({"partial", "Error message: ", "Read stdout pipe error"}));
    EXPECT_EQ(edit.text, "partial\r\n\r\nError message: Read stdout pipe error\r\n");
}

}  // namespace
