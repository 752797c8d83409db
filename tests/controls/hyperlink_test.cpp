// The hyperlink: its colours (link, hover, visited), underline modes, tool tip and cursor; a click
// opens the target through the URL opener, untouched and as one argument, and marks the link
// visited; a failed opening beeps, says why and leaves the link unvisited.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

#include <memory>
#include <vector>

#include "controls/HyperLink.h"
#include "platform/qt/Beep.h"
#include "platform/qt/UrlOpener.h"
#include "support/support.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// Three clearly different colours, so that counting the pixels of one tells which state was
// painted.
constexpr COLORREF kLink = RGB(0, 0, 238), kVisited = RGB(85, 26, 139), kHover = RGB(255, 0, 0);

// Records the targets and the beeps; the desktop answers `opens`.
struct Desktop {
    bool opens = true;
    std::vector<QString> opened;
    std::vector<UINT> beeps;
    Desktop() {
        // The handlers capture this object, so `opens` is read at each click and a test may change
        // it after construction. For the same reason the object must stay where it is while they
        // are set.
        SetUrlOpenHandler([this](const QString& target) {
            opened.push_back(target);
            return opens;
        });
        SetBeepHandler([this](UINT type) { beeps.push_back(type); });
    }
    // Handlers left behind would point to a destroyed object in the next test.
    ~Desktop() {
        SetUrlOpenHandler(nullptr);
        SetBeepHandler(nullptr);
    }
};

struct LinkFixture {
    WidgetHost host{QSize(400, 60)};
    // Owned by the host as its parent, so it needs no delete.
    CHyperLink* link = new CHyperLink(&host);
    explicit LinkFixture(const QString& text, const QString& url = QString()) {
        QFont font("Arial");
        font.setPixelSize(14);
        // Antialiased text would blend the link colour with the ground, and counting pixels of the
        // exact colour could then find none.
        font.setStyleStrategy(QFont::NoAntialias);
        link->setFont(font);
        // Set before Create, which has to choose between text and URL: with no URL the text
        // becomes the target, with no text the URL is shown.
        if (!url.isEmpty()) link->SetURL(url);
        link->Create(text, WS_CHILD | WS_VISIBLE, CRect(10, 10, 390, 40), &host, 1200);
    }
    int Pixels(COLORREF colour) { return CountColour(GrabInParent(link), QRect(0, 0, 400, 60), colour); }
    // The link shrinks to its text, so the click stays close to the left edge to hit even a short
    // one.
    void Click() { QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(3, link->height() / 2)); }
};

TEST(HyperLink, ColoursFollowHoverAndVisitsAndTheTextIsTheTarget) {
    Desktop desktop;
    LinkFixture f("http://www.example.com/manual.htm");
    EXPECT_EQ(f.link->GetURL(), "http://www.example.com/manual.htm") << "a link without URL opens its text";
    EXPECT_EQ(f.link->toolTip(), f.link->GetURL());
    EXPECT_EQ(f.link->cursor().shape(), Qt::BitmapCursor) << "cursor 146";
    EXPECT_EQ(f.link->GetLinkCursor().shape(), Qt::PointingHandCursor);
    // The link was created 380 pixels wide. The expected width is measured with an underlined copy
    // of its font, although the link is not underlined at rest.
    EXPECT_EQ(f.link->width(), QFontMetrics([&] { QFont u = f.link->font(); u.setUnderline(true); return u; }())
                                   .horizontalAdvance(f.link->GetWindowText()))
        << "fitted to its text";

    struct Step {
        const char* what;
        std::function<void()> act;
        COLORREF shown;
        bool underlined;
    } steps[] = {
        {"new", [] {}, kLink, false},
        {"mouse over it", [&] { SendEnter(f.link); }, kHover, true},
        {"mouse gone", [&] { SendLeave(f.link); }, kLink, false},
        {"opened", [&] { f.Click(); SendLeave(f.link); }, kVisited, false},
    };
    // Each step builds on the one before. The last adds a leave after the click, so that the hover
    // colour cannot hide the visited one. Both the colour reported and the pixels painted are
    // checked.
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Hex(f.link->CurrentColour()), Hex(step.shown)) << step.what;
        EXPECT_GT(f.Pixels(step.shown), 0) << step.what;
        EXPECT_EQ(f.link->IsUnderlinedNow(), step.underlined) << step.what;
    }
    // Stops the test here if the click opened nothing, since the next line reads the first entry.
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], "http://www.example.com/manual.htm");
    EXPECT_TRUE(f.link->GetVisited());
    EXPECT_TRUE(desktop.beeps.empty());
}

TEST(HyperLink, TheTargetReachesTheOpenerAsOneUntouchedArgument) {
    // Quotes, blanks and shell characters stay part of the target: nothing runs it as a command.
    const QString target = "http://example.com/a b\"; touch /tmp/owned & echo $(id) %1";
    Desktop desktop;
    LinkFixture f("Feedback", target);
    EXPECT_EQ(f.link->GetWindowText(), "Feedback");
    f.Click();
    ASSERT_EQ(desktop.opened.size(), 1u);
    // Compared whole: the quote must not be escaped, nor the %1 or $(id) replaced.
    EXPECT_EQ(desktop.opened[0], target);
}

TEST(HyperLink, AFailedOpeningBeepsSaysWhyAndClearsVisited) {
    Desktop desktop;
    // Collects the message boxes raised while it lives, so their text and type can be checked
    // afterwards.
    testsupport::ScopedMessageBoxes boxes;
    LinkFixture f("", "mailto:support@example.com");
    EXPECT_EQ(f.link->GetWindowText(), "mailto:support@example.com") << "an empty text shows the URL";
    // Starts as visited, so that the failed opening has something to clear.
    f.link->SetVisited(true);
    desktop.opens = false;
    f.Click();
    ASSERT_EQ(desktop.beeps.size(), 1u);
    EXPECT_EQ(desktop.beeps[0], UINT(MB_ICONEXCLAMATION));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              "Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension.");
    EXPECT_TRUE(boxes.calls()[0].type & MB_ICONEXCLAMATION);
    EXPECT_FALSE(f.link->GetVisited());
    EXPECT_GT(f.Pixels(kLink), 0);
    // The painted text must be back in the link colour too, not only the flag.
    EXPECT_EQ(f.Pixels(kVisited), 0);
}

TEST(HyperLink, UnderlineModesAndReasonTexts) {
    struct Mode {
        int mode;
        bool idle, hovered;
    } modes[] = {{-1, false, true}, {0, false, false}, {1, true, true}};
    // Mode -1 underlines only under the pointer, 0 not at all and 1 in both states. Each mode gets
    // a new link, and the last check makes sure that leaving restores the resting look.
    for (const Mode& m : modes) {
        LinkFixture f("About");
        f.link->SetUnderline(m.mode);
        EXPECT_EQ(f.link->IsUnderlinedNow(), m.idle) << m.mode;
        SendEnter(f.link);
        EXPECT_EQ(f.link->IsUnderlinedNow(), m.hovered) << m.mode;
        SendLeave(f.link);
        EXPECT_EQ(f.link->IsUnderlinedNow(), m.idle) << m.mode;
    }
    struct Reason {
        int result;
        const char* text;
    } reasons[] = {
        {0, "The operating system is out\nof memory or resources."},
        {2, "The specified file was not found."},
        {26, "A sharing violation occurred. "},
        {30, "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."},
        {32, "The specified dynamic-link library was not found."},
        {4, "Unknown Error (4) occurred."},
    };
    // Code 4 has no text of its own in this table and falls back to the message that quotes the
    // number. The line breaks and the trailing blank of code 26 are part of the expected text.
    for (const Reason& r : reasons)
        EXPECT_EQ(CHyperLink::OpenErrorText(r.result), QString("Unable to open hyperlink:\n\n") + r.text) << r.result;
    LinkFixture f("Colours");
    f.link->SetColours(RGB(1, 2, 3), RGB(4, 5, 6));
    // With only two colours given, the hover colour falls back to the system highlight and does
    // not keep the red of a new link.
    EXPECT_EQ(f.link->GetHoverColour(), GetSysColor(COLOR_HIGHLIGHT));
}

}  // namespace
