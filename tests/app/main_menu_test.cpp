// The frame's menu bar (menu 521) driven by clicks and keys offscreen: its XP-look painting, every
// command, the comparison page against a web host served here, and device arrival giving a volume
// its pending drive letter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/BusyNotice.h"
#include "app/MainFrame.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/WebSite.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Draw.h"
#include "controls/MenuXP.h"
#include "controls/Skin.h"
#include "dialogs/DLGAbout.h"
#include "dialogs/DLGAdMain.h"
#include "dialogs/DLGEULA.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/PendingLetters.h"
#include "gui_support.h"
#include "platform/qt/HtmlDialog.h"
#include "platform/qt/UrlOpener.h"
#include "recovery_window.h"
#include "support/support.h"

using namespace testsupport;

namespace {

COLORREF Pixel(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// Runs `handle` on the next modal window that opens (it must close it) and records its class.
class NextModal {
public:
    explicit NextModal(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || seen_) return;
            seen_ = modal;
            guitest::PumpEvents();
            handle_(modal);
        });
        timer_.start(5);
    }
    QWidget* seen() const { return seen_; }

private:
    std::function<void(QWidget*)> handle_;
    QWidget* seen_ = nullptr;
    QTimer timer_;
};

class ScopedWebSite {
public:
    explicit ScopedWebSite(const std::string& folder) { setenv("KORVALUNE_WEB_SITE", folder.c_str(), 1); }
    ~ScopedWebSite() { unsetenv("KORVALUNE_WEB_SITE"); }
};

// One page served once on 127.0.0.1; the request line it got is kept.
class OnePageServer {
public:
    explicit OnePageServer(std::string body) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, body] {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096] = {};
            const ssize_t got = recv(client, buffer, sizeof buffer - 1, 0);
            if (got > 0) request_ = std::string(buffer, size_t(got));
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        });
    }
    ~OnePageServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    const std::string& request() const { return request_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

class MainMenu : public ::testing::Test {
protected:
    void SetUp() override {
        InstallMenuXPHook();
        InstallRecoveryDialogs();
        InstallQtHtmlDialogHandler();
        InitSharedBuffers();
        frame_ = std::make_unique<CMainFrame>();
        frame_->move(0, 0);
        frame_->show();
        frame_->activateWindow();
        guitest::PumpUntil([&] { return frame_->isActiveWindow(); }, 2000);
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        frame_.reset();
        FreeSharedBuffers();
        UninstallMenuXPHook();
        g_bJobRunning = 0;
        win32::SetHtmlDialogHandler({});
    }
    QMenuBar* Bar() { return frame_->menuBar(); }
    QAction* BarItem(const QString& title) {
        for (QAction* action : Bar()->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
    // Opens a popup of the bar with a click on its title.
    QMenu* OpenPopup(const QString& title) {
        QAction* item = BarItem(title);
        EXPECT_NE(item, nullptr) << title.toStdString();
        if (!item) return nullptr;
        QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->actionGeometry(item).center());
        guitest::PumpUntil([&] { return item->menu()->isVisible(); });
        return item->menu();
    }
    QAction* Item(QMenu* popup, const QString& text) {
        for (QAction* action : popup->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    void Click(const QString& title, const QString& text) {
        QMenu* popup = OpenPopup(title);
        ASSERT_NE(popup, nullptr);
        QAction* action = Item(popup, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
        guitest::PumpEvents();
    }

    ScopedDisks disks_{""};
    // A compositor runs as the popups' windows are made.
    guitest::ScopedScreenComposition composition_{ScreenComposition{true, true}};
    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainMenu, BarAndPopupsArePaintedInTheXpLook) {
    std::vector<QString> titles;
    for (QAction* action : Bar()->actions()) titles.push_back(action->text());
    EXPECT_EQ(titles, (std::vector<QString>{"General", "Recovery", "Data Backup", "Our Products", "Help"}));
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (int skin : {5, 8}) {
        SCOPED_TRACE(skin);
        g_skinIndex = skin;
        frame_->update();
        guitest::PumpEvents();
        QImage bar = guitest::Grab(Bar());
        guitest::SaveScreenshot(bar, QString("main_menu_bar_skin%1").arg(skin));
        const QRect general = Bar()->actionGeometry(BarItem("General"));
        EXPECT_EQ(general.height(), kMenuXPBarHeight);
        EXPECT_EQ(Pixel(bar, general.left() + 1, general.top() + 1), face);

        QMenu* recovery = OpenPopup("Recovery");
        ASSERT_NE(recovery, nullptr);
        bar = guitest::Grab(Bar());
        const QRect open = Bar()->actionGeometry(BarItem("Recovery"));
        // The open bar item: its frame, the light fill, the face-coloured strip at the right.
        EXPECT_EQ(Pixel(bar, open.left(), open.center().y()), GetSysColor(COLOR_3DDKSHADOW));
        EXPECT_EQ(Pixel(bar, open.left() + 2, open.top() + 2), TintColor(face, 20, 0));
        EXPECT_EQ(Pixel(bar, open.right(), open.top() + 1), face);
        // The popup: the Fast Scan icon in the icon column, the same width for every item.
        recovery->setActiveAction(Item(recovery, "Full Scan"));
        guitest::PumpEvents();
        QImage popup = guitest::Grab(recovery);
        guitest::SaveScreenshot(popup, QString("main_menu_recovery_skin%1").arg(skin));
        guitest::SaveScreenshot(guitest::Grab(frame_.get()), QString("main_menu_frame_skin%1").arg(skin));
        const QRect fast = recovery->actionGeometry(Item(recovery, "Fast Scan"));
        const QRect full = recovery->actionGeometry(Item(recovery, "Full Scan"));
        EXPECT_EQ(fast.width(), full.width());
        EXPECT_EQ(Pixel(popup, fast.left() + 3 + 8, fast.top() + 3 + 8), RGB(27, 160, 225));
        EXPECT_EQ(Pixel(popup, full.left() + 5, full.top()), RGB(181, 191, 231));
        recovery->hide();
        guitest::PumpEvents();
    }
}

// The darkest grey of the bar item's text as the window shows it on the screen (what was last
// painted, not a fresh rendering).
int DarkestTextGrey(QMenuBar* bar, QAction* item) {
    QWidget* window = bar->window();
    const QImage screen = window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
    const QRect box = bar->actionGeometry(item).translated(bar->mapTo(window, QPoint(0, 0)));
    int darkest = 255;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x < box.right() - 4; ++x) darkest = std::min(darkest, qGray(screen.pixel(x, y)));
    return darkest;
}

// The bar's titles turn grey while another window is active and dark again as soon as the frame is
// activated, before any menu is used.
TEST_F(MainMenu, BarFollowsTheWindowsActivationWithoutBeingUsed) {
    QWidget other;
    other.setGeometry(900, 600, 200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(guitest::PumpUntil([&] { return other.isActiveWindow() && !frame_->isActiveWindow(); }));
    guitest::PumpEvents();
    const int inactiveGrey = qGray(ToQColor(GetSysColor(COLOR_BTNSHADOW)).rgb());
    EXPECT_GE(DarkestTextGrey(Bar(), BarItem("General")), inactiveGrey - 8) << "grey titles while inactive";

    frame_->activateWindow();
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame_->isActiveWindow(); }));
    guitest::PumpEvents();
    const int activeGrey = qGray(ToQColor(GetSysColor(COLOR_MENUTEXT)).rgb());
    EXPECT_LE(DarkestTextGrey(Bar(), BarItem("General")), activeGrey + 40) << "dark titles once active";
    guitest::SaveScreenshot(frame_->windowHandle()->screen()->grabWindow(frame_->winId()).toImage(), "main_menu_bar_activated");
}

constexpr int kShadowWidth = 4;
// The share of the colour beneath that the shadow leaves, from its outer edge (depth 0) inwards.
int ShadowPercent(int depth) { return 93 - 5 * depth; }

// An open popup drops a shadow 4 pixels wide on its right and along its bottom, over what lies
// beneath: the frame's pixels there, darkened by 7 % at the outer edge to 22 % next to the popup.
// With a compositor the margin is see-through and the screen composes the darkening; without one
// the popup shows the copy of the screen taken before it appeared, darkened: the same picture.
TEST_F(MainMenu, PopupDropsAShadowOverTheWindowBeneath) {
    struct Screen {
        ScreenComposition answer;
        CMenuXPPopup::Shadow shadow;
    };
    // The popup's window has its alpha channel: a compositor ran when it was made.
    for (const Screen& screen : {Screen{{true, false}, CMenuXPPopup::Shadow::kSeeThrough},
                                 Screen{{false, true}, CMenuXPPopup::Shadow::kCaptured}}) {
        SCOPED_TRACE(screen.answer.compositing ? "compositor" : "no compositor");
        guitest::ScopedScreenComposition answer(screen.answer);
        QMenu* recovery = OpenPopup("Recovery");
        ASSERT_NE(recovery, nullptr);
        const CMenuXPPopup* record = CMenuXPPopup::FromHandle(recovery, true);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetShadow(), screen.shadow);
        const QImage popup = guitest::Grab(recovery);
        const int w = popup.width(), h = popup.height();
        const QRect last = recovery->actionGeometry(recovery->actions().last());
        EXPECT_EQ(w - last.right() - 1, 3 + kShadowWidth) << "the border, then the shadow";
        EXPECT_EQ(h - last.bottom() - 1, 3 + kShadowWidth);
        // The popup's own border ends where the shadow begins.
        EXPECT_EQ(FromQColor(popup.pixelColor(w - 1 - kShadowWidth, h / 2)), GetSysColor(COLOR_3DDKSHADOW));
        EXPECT_EQ(FromQColor(popup.pixelColor(w / 2, h - 1 - kShadowWidth)), GetSysColor(COLOR_3DDKSHADOW));

        // The popup over the frame as the screen composes them.
        const QPoint at = recovery->mapToGlobal(QPoint(0, 0)) - frame_->mapToGlobal(QPoint(0, 0));
        const QImage beneath =
            guitest::Grab(frame_.get()).copy(QRect(at, popup.size())).convertToFormat(QImage::Format_ARGB32);
        QImage composed = beneath;
        QPainter(&composed).drawImage(0, 0, popup);
        guitest::SaveScreenshot(composed, screen.answer.compositing ? "main_menu_popup_shadow"
                                                                    : "main_menu_popup_shadow_captured");
        auto expectDarkened = [&](int x, int y, int depth) {
            const QColor under = beneath.pixelColor(x, y), shown = composed.pixelColor(x, y);
            const int percent = ShadowPercent(depth);
            EXPECT_NEAR(shown.red(), under.red() * percent / 100, 2) << x << "," << y << " depth " << depth;
            EXPECT_NEAR(shown.green(), under.green() * percent / 100, 2) << x << "," << y;
        };
        for (int depth = 0; depth < kShadowWidth; ++depth) {
            expectDarkened(w - 1 - depth, h / 2, depth);  // right strip, outer edge lightest
            expectDarkened(w / 2, h - 1 - depth, depth);  // bottom strip
        }
        // The corners beside the popup's top and left stay clear.
        for (const QPoint& clear : {QPoint(w - 1, 0), QPoint(w - 2, 2), QPoint(0, h - 1), QPoint(2, h - 2)})
            EXPECT_EQ(composed.pixelColor(clear), beneath.pixelColor(clear)) << clear.x() << "," << clear.y();
        recovery->hide();
    }
}

// The status bar's idle text: the items have no prompts, so the bar is empty while the pointer is
// on an item of an open menu; once the menu is closed, however it closes, the idle text is back.
TEST_F(MainMenu, StatusBarIdleTextComesBackWhenTheMenuCloses) {
    const std::string idle = "We recommend closing all other applications while running Taverlyn.";
    ASSERT_EQ(frame_->statusBar()->currentMessage().toStdString(), idle);
    struct Case {
        const char* how;
        std::function<void(QMenu*)> close;
    } cases[] = {
        {"Escape", [](QMenu* popup) { QTest::keyClick(popup, Qt::Key_Escape); }},
        {"a click on its title", [&](QMenu*) {
             QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->actionGeometry(BarItem("Recovery")).center());
         }},
        {"a click beside it", [&](QMenu* popup) {
             QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(popup->width() + 40, popup->height() + 40));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QMenu* recovery = OpenPopup("Recovery");
        ASSERT_NE(recovery, nullptr);
        QTest::mouseMove(recovery, recovery->actionGeometry(Item(recovery, "Full Scan")).center());
        guitest::PumpEvents();
        EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(), "") << "the item's empty prompt";
        c.close(recovery);
        ASSERT_TRUE(guitest::PumpUntil([&] { return !recovery->isVisible(); }, 2000));
        guitest::PumpEvents();
        EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(), idle);
    }
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "main_menu_idle_text_after_menu");
}

// The same for a popup that is not one of the menu bar's, the "Change Skins" button's menu: when an
// empty prompt reaches the frame while it is open (as an item's does, on X11 once a menu of the bar
// was open before), the idle text is back once the menu is closed.
TEST_F(MainMenu, StatusBarIdleTextComesBackAfterTheSkinsMenu) {
    const std::string idle = "We recommend closing all other applications while running Taverlyn.";
    CViewDaraRecoveryTopButton* row = frame_->Splitter()->m_pMiddle->m_pTopButton;
    ASSERT_TRUE(guitest::PumpUntil([&] { return row->isVisible(); }));
    std::string whileOpen = "(menu never shown)";
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QStatusTipEvent emptyPrompt{QString()};
        QApplication::sendEvent(frame_.get(), &emptyPrompt);
        guitest::PumpEvents();
        whileOpen = frame_->statusBar()->currentMessage().toStdString();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    closer.start(20);
    CBtnSTTab* button = row->Button(IDC_CHANGE_SKINS);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
    closer.stop();
    EXPECT_EQ(whileOpen, "") << "the empty prompt, while the menu is open";
    EXPECT_TRUE(guitest::PumpUntil(
        [&] { return frame_->statusBar()->currentMessage().toStdString() == idle; }, 2000));
}

// Scans run through the view's forwarders, so the view's guards apply: nothing while a job runs.
TEST_F(MainMenu, ScanCommandsGoThroughTheScanButtonView) {
    struct Case {
        const char* item;
        int choosers, ranges;
    };
    for (const Case& c : {Case{"Fast Scan", 1, 0}, Case{"Full Scan", 0, 1}, Case{"Volume Scan", 1, 0},
                          Case{"Disk Deep Scan", 0, 1}}) {
        SCOPED_TRACE(c.item);
        for (bool busy : {true, false}) {
            recoverywindow::ModalUser user;
            g_bJobRunning = busy ? 1 : 0;
            Click("Recovery", c.item);
            guitest::PumpEvents();
            EXPECT_EQ(user.choosers, busy ? 0 : c.choosers);
            EXPECT_EQ(user.diskRanges, busy ? 0 : c.ranges);
        }
    }
}

TEST_F(MainMenu, HelpAboutLicenceAndExit) {
    std::vector<QString> opened;
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    Click("Help", "Help");
    EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(WebSitePage("manual.htm"))});
    EXPECT_EQ(opened.front(), "http://www.korvalune.example/support/manual.htm");

    {
        NextModal modal([](QWidget* w) {
            auto* about = dynamic_cast<CDLGAbout*>(w);
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->size(), QSize(kAboutWidth, kAboutHeight));
            EXPECT_EQ(about->parentWidget(), nullptr);
            QTest::mouseClick(about->OkButton(), Qt::LeftButton);
        });
        // The mnemonic of "&About Kelmoria..." through the menu's character handling.
        QMenu* help = OpenPopup("Help");
        QTest::keyClick(help, Qt::Key_A);
        ASSERT_TRUE(guitest::PumpUntil([&] { return modal.seen() && !QApplication::activeModalWidget(); }));
    }
    {
        NextModal modal([&](QWidget* w) {
            auto* eula = dynamic_cast<CDLGEULA*>(w);
            ASSERT_NE(eula, nullptr);
            EXPECT_EQ(eula->parentWidget(), frame_.get());
            QTest::mouseClick(eula->CloseButton(), Qt::LeftButton);
        });
        Click("Help", "View EULA");
        ASSERT_TRUE(guitest::PumpUntil([&] { return modal.seen() && !QApplication::activeModalWidget(); }));
    }
    // Check For Update opens the update check over the frame; the product items open the product
    // pages on 1 to 8 in menu order.
    {
        static std::vector<int> products;
        static std::vector<QWidget*> parents;
        products.clear();
        parents.clear();
        const RecoveryDialogMakers installed = RecoveryDialogs();
        RecoveryDialogMakers recording = installed;
        recording.runUpdates = [](QWidget* parent) {
            parents.push_back(parent);
            return IDCANCEL;
        };
        recording.runProductPages = [](QWidget* parent, int product) {
            parents.push_back(parent);
            products.push_back(product);
            return IDCANCEL;
        };
        SetRecoveryDialogMakers(recording);
        Click("Help", "Check For Update");
        const QList<QAction*> items = BarItem("Our Products")->menu()->actions();
        ASSERT_EQ(items.size(), 8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(items[i]->data().toUInt(), kProductCommands[i]);
        for (QAction* product : items) Click("Our Products", product->text());
        SetRecoveryDialogMakers(installed);
        EXPECT_EQ(products, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(parents, std::vector<QWidget*>(9, frame_.get()));
    }
    // The real dialogs open from the menu and close by their close boxes.
    for (const QString& item : {QString("Check For Update"), QString("Our Products")}) {
        QWidget* parent = nullptr;
        NextModal modal([&](QWidget* w) {
            parent = w->parentWidget();
            w->close();
        });
        if (item == "Our Products") Click(item, BarItem(item)->menu()->actions().back()->text());
        else Click("Help", item);
        ASSERT_TRUE(guitest::PumpUntil([&] { return modal.seen() && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(parent, frame_.get());
    }
    SetUrlOpenHandler(previous);

    ScopedExitTrap trap;
    EXPECT_EQ(Item(BarItem("General")->menu(), "Exit")->data().toUInt(), ID_MENU_EXIT);
    UINT code = 0;
    try {
        frame_->OnCommand(ID_MENU_EXIT);
    } catch (const win32::ProcessExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(code, 90u);
}

// With the web site's folder configured, every link of the window and its dialogs that opens a page
// of the maker opens one in that folder: the manual from Help and from the task pane's two help
// links, the feedback page, the tips popup's product pages, the about box's web link and the
// product page of "Our Products". The mail links name the maker's support and sales addresses.
TEST_F(MainMenu, EveryWebLinkOpensAPageOfTheConfiguredFolder) {
    const std::string folder = "http://127.0.0.1:9/kv-pages";
    ScopedWebSite site(folder + "/");
    std::vector<std::string> opened;
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target.toStdString());
        return true;
    });
    CViewDaraRecoveryAssist* pane = frame_->Splitter()->m_pAssist;
    auto clickLink = [&](UINT id) {
        CBtnSTAst* link = pane->Link(id);
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() / 2, link->height() / 2));
    };
    // A showing of the frame makes a new tips popup, whose links take the folder as they are made.
    auto tipsPopupLinks = [&] {
        // The old popup is gone once the new one shows: a new one may take the old one's address.
        const QPointer<CDLGPromote2> before = frame_->TipsPopup();
        frame_->hide();
        frame_->show();
        ASSERT_TRUE(guitest::PumpUntil(
            [&] { return !before && frame_->TipsPopup() && frame_->TipsPopup()->isVisible(); }));
        for (UINT id : {1558u, 1560u, 1561u, 1559u, 1566u, 1339u})
            QTest::mouseClick(frame_->TipsPopup()->Link(id), Qt::LeftButton);
    };
    auto inModal = [&](const std::function<void()>& open, const std::function<void(QWidget*)>& use) {
        NextModal modal([&](QWidget* w) {
            use(w);
            w->close();
        });
        open();
        ASSERT_TRUE(guitest::PumpUntil([&] { return modal.seen() && !QApplication::activeModalWidget(); }));
    };
    const struct {
        const char* what;
        std::function<void()> click;
        std::vector<std::string> targets;  // a page of the folder, or a whole mail link
    } cases[] = {
        {"Help > Help", [&] { Click("Help", "Help"); }, {"manual.htm"}},
        {"task-pane help, mail and feedback links",
         [&] {
             pane->LayoutDeepScanLinks();
             guitest::PumpEvents();
             for (UINT id : {1522u, 1523u, 1524u, 1526u}) clickLink(id);
         },
         {"manual.htm", "mailto:support@korvalune.example", "manual.htm", "sendfeedback.html"}},
        {"tips popup", tipsPopupLinks,
         {"partition_manager.html", "disk_copy.html", "photo_rescue.html", "backup.html", "kelmoria.html",
          "mailto:sales@korvalune.example"}},
        {"about box",
         [&] {
             inModal([&] { Click("Help", "&About Kelmoria..."); },
                     [](QWidget* w) {
                         auto* about = dynamic_cast<CDLGAbout*>(w);
                         ASSERT_NE(about, nullptr);
                         EXPECT_EQ(about->WebLink()->text(), "127.0.0.1:9");
                         QTest::mouseClick(about->WebLink(), Qt::LeftButton);
                         QTest::mouseClick(about->MailLink(), Qt::LeftButton);
                     });
         },
         {"", "mailto:support@korvalune.example"}},
        {"product pages",
         [&] {
             inModal([&] { Click("Our Products", BarItem("Our Products")->menu()->actions().front()->text()); },
                     [](QWidget* w) {
                         auto* pages = dynamic_cast<CDLGAdMain*>(w);
                         ASSERT_NE(pages, nullptr);
                         QTest::mouseClick(pages->OpenButton(), Qt::LeftButton);
                     });
         },
         {ProductPageInfo(1).webPage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        c.click();
        guitest::PumpEvents();
        std::vector<std::string> expected;
        for (const std::string& target : c.targets)
            expected.push_back(target.rfind("mailto:", 0) == 0 ? target : folder + "/" + target);
        EXPECT_EQ(opened, expected);
    }
    SetUrlOpenHandler(previous);
}

TEST_F(MainMenu, CompareAndChooseNeedsTheHostAndOpensTheCentredPage) {
    {
        // No network stack: the socket library does not start.
        win32::SetNetworkAvailable(false);
        ScopedMessageBoxes boxes;
        Click("Help", "Compare && Choose");
        QTest::qWait(50);
        win32::SetNetworkAvailable(true);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, UiText[189]);
        EXPECT_EQ(boxes.calls()[0].caption, UiText[252]);
    }
    {
        ScopedWebSite site("http://korvalune.invalid/support");
        ScopedMessageBoxes boxes;
        NextModal modal([](QWidget* w) { w->close(); });
        Click("Help", "Compare && Choose");
        QTest::qWait(50);
        EXPECT_EQ(modal.seen(), nullptr);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, UiText[187]);
        EXPECT_EQ(boxes.calls()[0].caption, UiText[252]);
    }
    OnePageServer server("<html><body><p>Compare the editions</p></body></html>");
    ScopedWebSite site("http://127.0.0.1:" + std::to_string(server.port()) + "/support");
    ScopedMessageBoxes boxes;
    QRect geometry;
    QSize size;
    QString page;
    NextModal modal([&](QWidget* w) {
        geometry = w->frameGeometry();
        size = w->size();
        if (auto* browser = w->findChild<QTextBrowser*>()) page = browser->toPlainText();
        guitest::SaveScreenshot(guitest::Grab(w), "main_menu_compare_page");
        w->close();
    });
    Click("Help", "Compare && Choose");
    ASSERT_TRUE(guitest::PumpUntil([&] { return modal.seen() && !QApplication::activeModalWidget(); }));
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(size, QSize(500, 400));
    // Centred on the frame, both measured with their window frames.
    EXPECT_LE(std::abs(geometry.center().x() - frame_->frameGeometry().center().x()), 2);
    EXPECT_LE(std::abs(geometry.center().y() - frame_->frameGeometry().center().y()), 2);
    EXPECT_EQ(page, "Compare the editions");
    EXPECT_EQ(server.request().substr(0, 43), "GET /support/compare_choose_special.html HT");
}

// A disk added to the layer's table raises the arrival; a pending letter for its volume (at the
// recorded start or 63 sectors after it) moves the volume to that letter.
TEST_F(MainMenu, DeviceArrivalGivesPendingLetters) {
    if (!FileExists(FixturePath("disk_mbr.img"))) GTEST_SKIP() << "fixture disk_mbr is not built";
    struct Case {
        const char* name;
        uint64_t recordedStart;  // 0: no entry
        char letter;
        int result;
        const char* expectedDrive;  // the letter the volume at 51200 has afterwards
    };
    TempDir folder;
    for (const Case& c : {Case{"no entry", 0, 0, -1, "D:\\"}, Case{"at its start", 51200, 'T', 1, "T:\\"},
                          Case{"63 sectors later", 51200 - 63, 'u', 1, "u:\\"}}) {
        SCOPED_TRACE(c.name);
        EmptyPendingLetters();
        g_DiskGeometry[0].bytesPerSector = 512;
        if (c.letter) { ASSERT_EQ(RecordPendingLetter(0, c.recordedStart, c.letter), 0); }
        g_nArrivalResult = 0;
        // A new copy for each case: the watcher sees each as a disk it has not seen before.
        ScopedDisks arrived(folder.CopyFixture("disk_mbr.img", std::string("disk_mbr_") + c.name[0] + ".img"));
        ASSERT_TRUE(guitest::PumpUntil([] { return g_nArrivalResult != 0; }, 8000));
        EXPECT_EQ(g_nArrivalResult, c.result);
        char drives[128] = {};
        GetLogicalDriveStringsA(sizeof drives, drives);
        std::vector<std::string> letters;
        for (const char* d = drives; *d; d += std::strlen(d) + 1) letters.push_back(d);
        const std::string expected = std::string(1, char(std::toupper(c.expectedDrive[0]))) + ":\\";
        EXPECT_NE(std::find(letters.begin(), letters.end(), expected), letters.end());
        std::lock_guard lock(PendingLettersLock());
        EXPECT_EQ(g_PendingLetters[0].chLetter, 0) << "the entry was removed";
    }
    g_DiskGeometry[0].bytesPerSector = 0;
}

}  // namespace
