// The console redirector with /bin/sh children: what the hooks receive, how the reader stops, and
// that every pipe and process handle is closed exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "sysinfo/RedirectParser.h"
#include "sysinfo/console_fakes.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr const char* kFinished = "\r\nFinished.\r\n";

// A redirector whose reader and handles the test can see.
template <class Base>
class Observed : public Base {
public:
    // Waits for the reader thread to end; its exit code, or -2 on a time-out.
    long WaitReader(DWORD milliseconds = 10000) {
        if (WaitForSingleObject(this->m_hThread, milliseconds) != WAIT_OBJECT_0) return -2;
        DWORD code = 0;
        GetExitCodeThread(this->m_hThread, &code);
        return static_cast<int32_t>(code);
    }
    bool HoldsHandles() const {
        return this->m_hStdoutRead && this->m_hStdinWrite && this->m_hChildProcess && this->m_hThread;
    }
    bool Idle() const {
        return !this->m_hStdoutRead && !this->m_hStdinWrite && !this->m_hChildProcess && !this->m_hThread &&
               !this->m_hStopEvent;
    }
};

// Records what the hooks receive; the reader thread writes, the test thread reads.
class RecordingRedirector : public Observed<CConsoleRedirector> {
public:
    ~RecordingRedirector() override { CloseAndWaitForReaders(); }

    void OnChildWrite(const char* text) override { Record(writes, text); }
    void OnChildError(const char* text) override { Record(errors, text); }

    std::vector<std::string> Writes() { return Copy(writes); }
    std::vector<std::string> Errors() { return Copy(errors); }
    std::string Output() {
        std::string joined;
        for (const std::string& piece : Writes()) joined += piece;
        return joined;
    }
private:
    void Record(std::vector<std::string>& into, const char* text) {
        std::lock_guard lock(mutex_);
        into.emplace_back(text);
    }
    std::vector<std::string> Copy(const std::vector<std::string>& from) {
        std::lock_guard lock(mutex_);
        return from;
    }
    std::mutex mutex_;
    std::vector<std::string> writes, errors;
};

// Polls until the condition holds or ten seconds pass.
template <class Condition>
bool Eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(2);
    }
    return true;
}

class RedirectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bConsoleAbort = 0;
        descriptors_ = OpenDescriptorCount();
    }
    void TearDown() override {
        g_bConsoleAbort = 0;
        // Every pipe, event and process descriptor of the runs is closed again.
        EXPECT_TRUE(Eventually([&] { return OpenDescriptorCount() == descriptors_; }))
            << OpenDescriptorCount() << " open, " << descriptors_ << " before";
    }
    int descriptors_ = 0;
};

}  // namespace

TEST_F(RedirectorTest, HooksReceiveWhatTheChildPrinted) {
    struct Case {
        const char* command;
        std::string output;  // what the output hook receives, joined
    };
    const Case cases[] = {
        {"/bin/sh -c \"exit 0\"", kFinished},
        {"/bin/sh -c \"printf 'one\\r\\ntwo'; printf ' three' >&2\"", std::string("one\r\ntwo three") + kFinished},
        {"/bin/sh -c \"printf '%0600d' 7\"", std::string(599, '0') + "7" + kFinished},
        {"/bin/sh -c \"printf 'ab\\0cd'\"", std::string("ab") + kFinished},  // a 0 byte ends the piece
        {"cmd.exe /c echo through the interpreter", std::string("through the interpreter\n") + kFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RecordingRedirector redirector;
        g_bConsoleBusy = 1;
        ASSERT_TRUE(redirector.Open(c.command));
        EXPECT_EQ(redirector.WaitReader(), 0);  // the output ended
        EXPECT_EQ(redirector.Output(), c.output);
        std::vector<std::string> writes = redirector.Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), kFinished);
        for (const std::string& piece : writes) EXPECT_LE(piece.size(), 255u);
        EXPECT_TRUE(redirector.Errors().empty());
        EXPECT_EQ(g_bConsoleBusy.load(), 0);
    }
}

TEST_F(RedirectorTest, PrintfReachesTheChildsInput) {
    RecordingRedirector redirector;
    EXPECT_FALSE(redirector.Printf("nothing open"));
    ASSERT_TRUE(redirector.Open("/bin/sh -c \"head -c 7; printf ' read'\""));
    EXPECT_TRUE(redirector.Printf("%s-%03d", "ab", 7));
    EXPECT_TRUE(redirector.Printf("%c", '!'));
    EXPECT_EQ(redirector.WaitReader(), 0);
    EXPECT_EQ(redirector.Output(), std::string("ab-007! read") + kFinished);
}

TEST_F(RedirectorTest, CloseOnAFreshRedirectorDoesNothing) {
    RecordingRedirector redirector;
    redirector.Close();
    redirector.KillReader();
    EXPECT_TRUE(redirector.Idle());
    EXPECT_TRUE(redirector.Writes().empty());
    EXPECT_TRUE(redirector.Errors().empty());
}

TEST_F(RedirectorTest, OpenAgainStopsAndClosesTheFirstRun) {
    RecordingRedirector redirector;
    ASSERT_TRUE(redirector.Open("cat"));  // runs until its input closes
    ASSERT_TRUE(redirector.Printf("first\n"));
    ASSERT_TRUE(Eventually([&] { return redirector.Output() == "first\n"; }));
    ASSERT_TRUE(redirector.Open("/bin/sh -c \"printf second\""));
    EXPECT_EQ(redirector.WaitReader(), 0);
    // The first reader was stopped, not finished: only the second run ends with the notice.
    EXPECT_EQ(redirector.Output(), std::string("first\nsecond") + kFinished);
}

TEST_F(RedirectorTest, AbortEndsTheReaderAndLeavesTheHandlesToClose) {
    RecordingRedirector redirector;
    ASSERT_TRUE(redirector.Open("cat"));  // never ends while its input is open
    // Counted once the child echoes: by then its start-up has closed what it opened on the way.
    ASSERT_TRUE(redirector.Printf("ready\n"));
    ASSERT_TRUE(Eventually([&] { return redirector.Output() == "ready\n"; }));
    int running = OpenDescriptorCount();
    auto began = std::chrono::steady_clock::now();
    g_bConsoleAbort = 1;
    EXPECT_EQ(redirector.WaitReader(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    EXPECT_TRUE(redirector.HoldsHandles());
    EXPECT_EQ(OpenDescriptorCount(), running);
    EXPECT_EQ(redirector.Output(), "ready\n") << "no Finished";
    redirector.Close();
    EXPECT_TRUE(redirector.Idle());
}

TEST_F(RedirectorTest, KillReaderEndsItWithCode18) {
    RecordingRedirector redirector;
    ASSERT_TRUE(redirector.Open("cat"));
    redirector.KillReader();
    EXPECT_EQ(redirector.WaitReader(), 18);
    EXPECT_TRUE(redirector.HoldsHandles());
    EXPECT_TRUE(redirector.Writes().empty());
}

TEST_F(RedirectorTest, FailedStartsReportTheSystemError) {
    struct Case {
        const char* command;
        DWORD threadStartError;  // 0: threads start
        DWORD error;
    };
    const Case cases[] = {
        {"korvalune-no-such-program --flag", 0, ERROR_FILE_NOT_FOUND},
        {"/bin/sh -c \"exit 0\"", ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RecordingRedirector redirector;
        if (c.threadStartError) win32::FailThreadStarts(c.threadStartError, 1);
        EXPECT_FALSE(redirector.Open(c.command));
        EXPECT_EQ(GetLastError(), c.error);
        char expected[64];
        std::snprintf(expected, sizeof expected, "Redirect console error: %x\r\n", c.error);
        EXPECT_EQ(redirector.Errors(), std::vector<std::string>{expected});
        EXPECT_TRUE(redirector.Idle());
    }
    win32::FailThreadStarts(0, 0);
}

TEST_F(RedirectorTest, CloseRacingTheReadersOwnCloseClosesEveryHandleOnce) {
    // The child ends at once, so the reader's own close and the owner's meet in every order.
    for (int round = 0; round < 150; ++round) {
        RecordingRedirector redirector;
        ASSERT_TRUE(redirector.Open(round % 2 ? "true" : "/bin/sh -c \"printf x\""));
        if (round % 3 == 1) Sleep(round % 7);
        redirector.Close();
        EXPECT_TRUE(redirector.Idle());
        if (round % 5 == 0) { ASSERT_TRUE(redirector.Open("true")); }  // the destructor closes this one
    }
}

namespace {

// Holds the reader in its first output hook until released.
class StuckRedirector : public RecordingRedirector {
public:
    ~StuckRedirector() override { CloseAndWaitForReaders(); }
    void OnChildWrite(const char* text) override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        RecordingRedirector::OnChildWrite(text);
    }
    void WaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

}  // namespace

TEST_F(RedirectorTest, AReaderOutlivingCloseLeavesTheApplicationsStopRequestAlone) {
    g_bStopRequested = 0;
    g_bJobRunning = 1;  // some unrelated job runs meanwhile
    {
        StuckRedirector redirector;
        ASSERT_TRUE(redirector.Open("/bin/sh -c \"printf stuck; exec cat\""));
        redirector.WaitEntered();
        auto began = std::chrono::steady_clock::now();
        redirector.Close();  // gives up after its wait
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4900));
        EXPECT_EQ(g_bStopRequested.load(), 0);
        EXPECT_TRUE(redirector.Idle());
        redirector.Release();
        // The reader leaves its hook, sees its own stop and gives the notice after its last hook.
        ASSERT_TRUE(Eventually([&] { return !redirector.Errors().empty(); }));
        EXPECT_EQ(redirector.Errors(), std::vector<std::string>{"The redir thread is dead\r\n"});
        EXPECT_EQ(redirector.Writes(), std::vector<std::string>{"stuck"});
    }
    EXPECT_EQ(g_bStopRequested.load(), 0);
    g_bJobRunning = 0;
}

TEST_F(RedirectorTest, ParserListsARealChildsOutputAsItListsThePieces) {
    // Each text printed by a child and the same bytes handed to the parser directly give one list.
    const char* const texts[] = {
        "first\r\nsecond\r\n\r\n\r\nthird\r\n",
        "10 percent completed\r20 percent completed\rDone.\r\n",
        "Copying files\r\nCopying files\r\nOK\r\nOK\r\n",
        "Convert lost chains to files (Y/N)?",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string format;
        for (const char* p = text; *p; ++p) format += *p == '\r' ? "\\r" : *p == '\n' ? "\\n" : std::string(1, *p);
        FakeLineWindow list, listBox;
        FakeEdit edit;
        Observed<CConsoleRedirectParser> parser;
        parser.m_pList = &list;
        parser.m_pListBox = &listBox;
        parser.m_pEdit = &edit;
        ASSERT_TRUE(parser.Open(("/bin/sh -c \"printf '" + format + "'\"").c_str()));
        ASSERT_EQ(parser.WaitReader(), 0);
        FakeLineWindow expectedList;
        CConsoleRedirectParser direct;
        direct.m_pList = &expectedList;
        direct.OnChildWrite(text);
        direct.OnChildWrite(kFinished);
        EXPECT_EQ(list.items, expectedList.items);
        EXPECT_EQ(listBox.items, expectedList.items);
        EXPECT_EQ(edit.text, std::string(text) + kFinished);
    }
}
