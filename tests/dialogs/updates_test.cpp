// The update check offscreen against a server of the test on 127.0.0.1: the replies, the refused
// connection and the unknown host, each with its message, log lines, banner and stored file; the
// buttons while a check runs; the dialog that waits for its worker; the version text's reading.
#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/UiText.h"
#include "dialogs/DLGUpdates.h"
#include "gui_support.h"
#include "platform/win32/drive_folders.h"
#include "platform/qt/UrlOpener.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Answers every connection with `reply` (once `release` is given) and closes it; keeps the requests.
class UpdateServer {
public:
    // Ends with the thread's start, because its loop uses the listener and the gate at once.
    // Without `held` the gate is open from the outset, so each reply goes out as soon as a request
    // has been read.
    explicit UpdateServer(std::string reply, bool held = false) : reply_(std::move(reply)) {
        // Opening the gate before its future is taken is allowed: the promise's shared state keeps
        // the value, and a later wait returns at once.
        if (!held) Release();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 from the empty initialiser, so the system picks a free port and test
        // runs do not fight over a fixed one.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        // Reads back the port chosen by bind; it arrives in network byte order, hence the ntohs.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // A shared future, because the loop waits on it once per connection; once the gate is
        // open, later waits pass straight through. Connections are served one after another.
        thread_ = std::thread([this, opened = gate_.get_future().share()] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                // Counted before the wait at the gate, so that a test can see the connection while
                // its reply is still held back.
                ++connections_;
                char buffer[1024] = {};
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                // Recorded before the reply is sent, so a client that has its reply finds its
                // request already in the list. A connection closed without data leaves no entry.
                if (got > 0) requests_.push_back(std::string(buffer, size_t(got)));
                opened.wait();
                // MSG_NOSIGNAL turns a client that has already gone into an error return;
                // otherwise SIGPIPE would end the test process. An empty reply sends no bytes, and
                // the client sees only the close.
                send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }
    // The order matters: the thread may be waiting at the gate or in accept, so the gate opens
    // first and the shutdown then makes accept fail, which ends the loop. Only after that can join
    // return, and a thread still joinable at destruction would terminate the process.
    ~UpdateServer() {
        Release();
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    void Release() {
        // The exchange lets just the first call through. The destructor calls Release again after
        // a test has done so, and a second set_value on the same promise would throw.
        if (!released_.exchange(true)) gate_.set_value();
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    std::vector<std::string> requests() const { return requests_; }

private:
    std::string reply_;
    std::promise<void> gate_;
    std::atomic<bool> released_{false};
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the server's thread raises it while the test polls it.
    std::atomic<int> connections_{0};
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    // Binding to port 0 yields a number that was free a moment ago. The socket never listens and
    // is closed before the return, so a connection to that port is refused unless another process
    // takes it in between.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Sets the variable that names the update site for one scope. The destructor removes it instead of
// restoring an earlier value, so two of these must not be nested.
class ScopedWebSite {
public:
    explicit ScopedWebSite(const std::string& folder) { setenv("KORVALUNE_WEB_SITE", folder.c_str(), 1); }
    ~ScopedWebSite() { unsetenv("KORVALUNE_WEB_SITE"); }
};

// Puts a recorder in place of the URL opener, so a download page that would be opened ends up in
// `opened_` and no browser starts. The handler captures the fixture, so TearDown has to put the
// previous one back before the fixture goes.
class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the test bodies, whose expected messages are read from UiText.
        InitUiTextTable(0);
        previous_ = SetUrlOpenHandler([this](const QString& target) {
            opened_.push_back(target);
            return true;
        });
        // A file left by an earlier test would pass for one stored by this one.
        std::remove(StoredFile().c_str());
    }
    void TearDown() override { SetUrlOpenHandler(previous_); }
    // The log calls this file c:\ver.txt; here it is looked up in the folder that stands for drive
    // C.
    static std::string StoredFile() { return win32::DriveFolder('C') + "/ver.txt"; }

    UrlOpenHandler previous_;
    std::vector<QString> opened_;
};

const QStringList kAllLines = {"Begin checking updates",
                               "SOCKET created",
                               "Begin connecting,please wait ...",
                               "Connecting to 127.0.0.1",
                               "Connected to server :- 127.0.0.1",
                               "Sending command to server...",
                               "Starting to receive file",
                               "File downloaded and saved :- c:\\ver.txt",
                               "SOCKET closed",
                               "Checking updates finished."};

TEST_F(Updates, RepliesAndNetworkFailures) {
    // kNoHost uses a name under .invalid, a top-level domain reserved so that it never resolves.
    enum Server { kServes, kRefuses, kNoHost };
    struct Case {
        const char* name;
        Server server;
        std::string reply;
        std::string message, caption;
        UINT type;
        UINT banner;  // the one banner shown afterwards
        QStringList lines;
        bool opensDownloadPage;
    };
    const std::string refused = "Can not connect to 127.0.0.1,please check your network.";
    const std::string unknown = "Can not connect to korvalune-updates.invalid,please check your network configuration.";
    // "newer" and "same" differ in the leading zeros: 04.03 reads as 44 and 33, 4.3 as 40 and 0.
    // The "status line" reply holds a version after its header, but the text must begin with
    // "vers", so it counts as unreadable. An unreadable or empty reply still runs through the
    // whole log and shows the idle banner; the failure banner belongs to connections that never
    // came about.
    const Case cases[] = {
        {"newer", kServes, "vers04.03", UiText[199], UiText[250], MB_OK, IDC_UPDATES_IDLE, kAllLines, true},
        {"same", kServes, "vers4.3", UiText[201], "INFO", MB_OK, IDC_UPDATES_IDLE, kAllLines, false},
        {"status line", kServes, "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nvers05.01", UiText[200], "Error!",
         MB_OK | MB_ICONERROR, IDC_UPDATES_IDLE, kAllLines, false},
        {"empty", kServes, "", UiText[200], "Error!", MB_OK | MB_ICONERROR, IDC_UPDATES_IDLE, kAllLines, false},
        {"refused", kRefuses, "", refused, "Error!", MB_OK | MB_ICONERROR, IDC_UPDATES_FAILURE, kAllLines.mid(0, 4), false},
        {"no host", kNoHost, "", unknown, "Error!", MB_OK | MB_ICONERROR, IDC_UPDATES_FAILURE, kAllLines.mid(0, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        // Cleared for each case, since the last two demand that no file exists and the ones before
        // them store one.
        std::remove(StoredFile().c_str());
        std::unique_ptr<UpdateServer> server;
        std::string site;
        if (c.server == kServes) {
            server = std::make_unique<UpdateServer>(c.reply);
            site = "http://127.0.0.1:" + std::to_string(server->port()) + "/support";
        } else {
            site = c.server == kRefuses ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/support"
                                        : "http://korvalune-updates.invalid/support";
        }
        // Declared ahead of the dialog, as is the server, so that site, message recorder and
        // server all outlive it.
        ScopedWebSite web(site);
        ScopedMessageBoxes boxes;
        CDLGUpdates dialog;
        dialog.show();
        guitest::PumpEvents();
        QTest::mouseClick(dialog.CheckButton(), Qt::LeftButton);
        // An assertion, because everything below reads the state of a finished check.
        ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog.IsChecking(); }, 40000));
        guitest::PumpEvents();
        guitest::SaveScreenshot(guitest::Grab(&dialog), QString("updates_") + QString(c.name).replace(' ', '_'));

        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, c.message);
        EXPECT_EQ(boxes.calls()[0].caption, c.caption);
        EXPECT_EQ(boxes.calls()[0].type, c.type);
        EXPECT_EQ(dialog.LogLines(), c.lines);
        for (UINT id : {IDC_UPDATES_IDLE, IDC_UPDATES_SUCCESS, IDC_UPDATES_FAILURE})
            EXPECT_EQ(dialog.Banner(id)->isVisible(), id == c.banner) << id;
        EXPECT_EQ(opened_, c.opensDownloadPage ? std::vector<QString>{QString::fromStdString(site + "/download.html")}
                                               : std::vector<QString>{});
        if (server) {
            // The bare request line, and the reply stored byte for byte in the root of drive C.
            EXPECT_EQ(server->requests(), std::vector<std::string>{"GET /support/ver.txt\r\n\r\n"});
            const std::vector<uint8_t> stored = ReadWholeFile(StoredFile());
            EXPECT_EQ(std::string(stored.begin(), stored.end()), c.reply);
        } else {
            EXPECT_FALSE(FileExists(StoredFile()));
        }
        EXPECT_TRUE(dialog.CheckButton()->isEnabled());
        EXPECT_TRUE(dialog.CloseButton()->isEnabled());
    }
}

// The held reply keeps the check running for as long as the test needs, so the locked state is
// examined without depending on timing.
TEST_F(Updates, OneCheckAtATimeAndNoCloseWhileItRuns) {
    UpdateServer server("vers4.3", /*held=*/true);
    ScopedWebSite web("http://127.0.0.1:" + std::to_string(server.port()) + "/support");
    ScopedMessageBoxes boxes;
    CDLGUpdates dialog;
    dialog.show();
    guitest::PumpEvents();
    // Enter does not start a check, Escape does not close the dialog.
    for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(dialog.CheckButton())}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Escape);
    }
    guitest::PumpEvents();
    EXPECT_FALSE(dialog.IsChecking());
    EXPECT_TRUE(dialog.isVisible());

    QTest::mouseClick(dialog.CheckButton(), Qt::LeftButton);
    // Once the server has counted the connection, the worker can get no further than waiting for
    // the reply.
    ASSERT_TRUE(guitest::PumpUntil([&] { return server.connections() == 1; }));
    EXPECT_TRUE(dialog.IsChecking());
    EXPECT_FALSE(dialog.CheckButton()->isEnabled());
    EXPECT_FALSE(dialog.CloseButton()->isEnabled());
    guitest::SaveScreenshot(guitest::Grab(&dialog), "updates_checking");
    dialog.OnOK();  // a second start while the first runs does nothing
    // Three ways to close: the click meets a disabled button, while close() and reject() bypass
    // the button and must be refused by the dialog itself.
    QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    dialog.close();
    dialog.reject();
    guitest::PumpEvents();
    EXPECT_TRUE(dialog.isVisible());

    server.Release();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog.IsChecking(); }, 40000));
    // Checked only after the release: the server accepts one connection at a time, so a second one
    // would have stayed hidden behind the held reply.
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, UiText[201]);
    QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(Updates, TheDialogGoesOnlyAfterItsWorker) {
    // The reply is a newer version, which in a living dialog brings a message and the download
    // page. That makes the empty lists at the end meaningful.
    UpdateServer server("vers04.03", /*held=*/true);
    ScopedWebSite web("http://127.0.0.1:" + std::to_string(server.port()) + "/support");
    ScopedMessageBoxes boxes;
    auto dialog = std::make_unique<CDLGUpdates>();
    dialog->OnOK();
    ASSERT_TRUE(guitest::PumpUntil([&] { return server.connections() == 1; }));
    // The release comes from a second thread because the destructor blocks this one. The pause
    // lets the destructor start waiting first.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        server.Release();
    });
    dialog.reset();  // waits for the worker; what it posted goes with the dialog
    release.join();
    // Gives anything still queued the chance to run before the lists are checked.
    guitest::PumpEvents();
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_TRUE(opened_.empty());
    // The stored file shows that the worker completed its download while the dialog was being
    // destroyed.
    const std::vector<uint8_t> stored = ReadWholeFile(StoredFile());
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "vers04.03");
}

// The expected values match atoi taken at four fixed offsets: a is ten times the number at offset
// 4 plus the one at 5, b the same with 7 and 8. "vers04.03" gives 4*10+4=44 and 3*10+3=33.
// "vers0501" gives 501*10+501=5511 and 1*10+0=10, as atoi reads on to the end of the digits. In
// "vers4.3" offset 5 is the point and offset 7 the end, hence 40 and 0.
TEST(UpdateVersion, ReadsTheDigitsAsAtoiDoes) {
    struct Case {
        const char* text;
        bool valid;
        int a, b;
        bool newer;
    };
    const Case cases[] = {
        {"vers04.03", true, 44, 33, true},
        {"vers4.3", true, 40, 0, false},
        {"vers0501", true, 5511, 10, true},
        {"vers05.00", true, 55, 0, false},
        {"vers04.3", true, 44, 30, true},
        {"vers", true, 0, 0, false},
        {"ver", false, 0, 0, false},
        {"", false, 0, 0, false},
        {"VERS05.01", false, 0, 0, false},
        {"vers 5 . 1", true, 55, 1, true},  // white space before a number is skipped
        {"vers99999999999999999999.1", true, 2147483647, 2147483647, true},  // held to int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char reply[513] = {};  // as the worker reads it: a zeroed buffer
        // Copies at most 512 of the 513 bytes, so the last one stays zero and the text is
        // terminated at any length.
        std::strncpy(reply, c.text, 512);
        const UpdateVersion version = ReadUpdateVersion(reply);
        EXPECT_EQ(version.valid, c.valid);
        // The numbers of an invalid text are not compared; the zeros in the table only fill the
        // columns.
        if (!c.valid) continue;
        EXPECT_EQ(version.a, c.a);
        EXPECT_EQ(version.b, c.b);
        EXPECT_EQ(version.Newer(), c.newer);
    }
}

}  // namespace
