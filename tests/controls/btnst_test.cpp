// The base skinnable button: its setters and their result codes, the button messages, clicks,
// hover, the drop-down menu and the address; its faces sampled pixel by pixel (plain, gradient and
// hovered panels, pressed offsets, frames and 3-D edges, disabled captions, bitmaps and icons, the
// image placement), with a contact sheet in the screenshots folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btnst_support.h"
#include "platform/qt/Resources.h"
#include "platform/qt/StringTable.h"
#include "platform/qt/UrlOpener.h"

namespace {

using namespace controltest;

// Checks CBtnST from outside: through return codes, getters, button messages, real mouse events
// and sampled pixels. The setter and behaviour tests keep one live button in a ButtonHost, so each
// step starts from what the steps before it left. The face tests use PaintButton instead, which
// builds a fresh button and host for each picture, so no state leaks from one picture to the next.
// Tables pair an action with its expected outcome, and a short loop runs them in order. Menu and
// address clicks go through ClickAndChoose, which replaces the URL handler for the length of one
// click.
constexpr UINT kMenu = 900, kOpen = 32801;  // menu 900: sub-menu 0 "&File", first item "&Open"
constexpr UINT kTick = 902;                 // a black tick on silver, 16 x 15

// ---- Setters ------------------------------------------------------------------------------------
TEST(BtnSTSetters, ResultCodesAndWhatEachSetterLeaves) {
    ButtonHost h;
    auto* b = h.Make<CBtnST>();
    // These two values are the baseline that the refused calls below must leave alone. They are
    // asserted, not just expected, because later rows would mean nothing without them.
    ASSERT_EQ(b->SetAlign(SKINBTN_ALIGN_TOP, FALSE), SKINBTN_OK);
    ASSERT_EQ(b->SetColor(BTNST_COLOR_FG_OUT, RGB(1, 2, 3), FALSE), SKINBTN_OK);
    b->SetTooltipText("Old tip", TRUE);
    // Shared by both GetColor rows: the refused index must leave it at 0, and the next row must
    // then fill it. Swapping those rows would break the first check.
    COLORREF out = 0;
    // One row is one call on the same button. Rows build on each other: "menu 0 removes it" needs
    // the menu set by the row before, and "icons after bitmaps" needs the bitmap, so reorder or
    // remove them with care.
    struct Case {
        const char* what;
        // Setters that return nothing are wrapped to answer DWORD(0), so that they fit the same
        // table.
        std::function<DWORD()> call;
        DWORD result;
        // Checks the state once the call is done. For OffsetColor it shows that one cut offset
        // serves all three components: -100 on (50, 150, 250) may only go down by 50 before red
        // reaches 0, so the result is (0, 100, 200) and the differences between components
        // survive. In the same way, +10 on (255, 0, 0) changes nothing, because red is already
        // full.
        std::function<bool()> after;
    } cases[] = {
        {"alignment 3", [&] { return b->SetAlign(3, TRUE); }, SKINBTN_INVALID_ALIGN,
         [&] { return b->GetAlign() == SKINBTN_ALIGN_TOP; }},
        {"SetColor index 6", [&] { return b->SetColor(6, RGB(9, 9, 9), TRUE); }, SKINBTN_INVALID_INDEX,
         [&] { return b->GetColor(BTNST_COLOR_FG_OUT) == RGB(1, 2, 3); }},
        {"GetColor index 6", [&] { return b->GetColor(6, &out); }, SKINBTN_INVALID_INDEX, [&] { return out == 0; }},
        {"GetColor index 3", [&] { return b->GetColor(3, &out); }, SKINBTN_OK, [&] { return out == RGB(1, 2, 3); }},
        {"OffsetColor +256", [&] { return b->OffsetColor(3, 256, TRUE); }, BTNST_BAD_OFFSET,
         [&] { return b->GetColor(3) == RGB(1, 2, 3); }},
        {"OffsetColor -256", [&] { return b->OffsetColor(3, -256, TRUE); }, BTNST_BAD_OFFSET,
         [&] { return b->GetColor(3) == RGB(1, 2, 3); }},
        {"OffsetColor index 6", [&] { return b->OffsetColor(6, 10, TRUE); }, SKINBTN_INVALID_INDEX, [] { return true; }},
        {"OffsetColor +100 on 0x00C8C8C8 cuts to 55",
         [&] { b->SetColor(0, RGB(200, 200, 200), FALSE); return b->OffsetColor(0, 100, FALSE); }, SKINBTN_OK,
         [&] { return b->GetColor(0) == RGB(255, 255, 255); }},
        {"OffsetColor +10 on 0x000000FF cuts to 0",
         [&] { b->SetColor(1, RGB(255, 0, 0), FALSE); return b->OffsetColor(1, 10, FALSE); }, SKINBTN_OK,
         [&] { return b->GetColor(1) == RGB(255, 0, 0); }},
        {"OffsetColor -100 on (50, 150, 250) cuts to -50",
         [&] { b->SetColor(2, RGB(50, 150, 250), FALSE); return b->OffsetColor(2, -100, FALSE); }, SKINBTN_OK,
         [&] { return b->GetColor(2) == RGB(0, 100, 200); }},
        {"a cursor that does not exist", [&] { return b->SetBtnCursor(999, TRUE); }, SKINBTN_INVALID_RESOURCE,
         [&] { return !b->HasBtnCursor(); }},
        {"the hand cursor", [&] { return b->SetBtnCursor(146, TRUE); }, SKINBTN_OK,
         [&] { return b->HasBtnCursor() && b->cursor().hotSpot() == QPoint(10, 1); }},
        {"a menu that does not exist", [&] { return b->SetMenu(999, h.host.get()); }, SKINBTN_INVALID_RESOURCE,
         [&] { return !b->HasMenu(); }},
        {"menu 900", [&] { return b->SetMenu(kMenu, h.host.get()); }, SKINBTN_OK, [&] { return b->HasMenu(); }},
        {"menu 0 removes it", [&] { return b->SetMenu(0, nullptr); }, SKINBTN_OK, [&] { return !b->HasMenu(); }},
        {"a tooltip string that does not exist", [&] { b->SetTooltipTextId(64999, FALSE); return DWORD(0); }, 0,
         [&] { return b->GetTooltipText() == "Old tip" && b->IsTooltipActive(); }},
        {"a tooltip from the string table",
         [&] { b->SetTooltipTextId(IDS_LIST_NO_ITEMS, FALSE); return DWORD(0); }, 0,
         [&] { return b->GetTooltipText() == LoadResourceString(IDS_LIST_NO_ITEMS) && !b->IsTooltipActive(); }},
        {"bitmaps after icons", [&] { b->SetIcon(526, 0); return b->SetBitmaps(kTick, RGB(192, 192, 192), 0, 0); },
         SKINBTN_OK, [&] { return b->GetIconSlot(0).hIcon.isNull() && b->GetBitmapSlot(0).dwWidth == 16; }},
        {"icons after bitmaps", [&] { return b->SetIcon(526, SKINBTN_GREY_ICON); }, SKINBTN_OK,
         [&] { return b->GetBitmapSlot(0).hBitmap.isNull() && b->GetIconSlot(1).cx == 16; }},
        {"the flags' setters answer 1", [&] { return b->SetSkinBackground(1) & b->SetSelected(1) & b->SetTag(7) &
                                                     b->SetAlternateFace(1) & b->AlwaysTrue(); },
         1, [&] { return b->GetSkinBackground() == 1 && b->GetTag() == 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call has to run before the state check, since the check reads what the call left
        // behind. Neither line stops the loop, so a failing row still lets the following rows run,
        // but these may then fail as a consequence.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(c.after());
    }
}

TEST(BtnSTSetters, ConstructionDefaultsTheMaskAndTheAddress) {
    ButtonHost h;
    auto* b = h.Make<CBtnST>();
    EXPECT_EQ(b->GetSkinBackground(), 0);
    EXPECT_EQ(b->GetSelected(), 0);
    EXPECT_TRUE(b->IsFlat());
    EXPECT_TRUE(b->AlwaysTracks());
    // Even indexes start with the face colour and odd ones with the text colour. The index is
    // printed as an int because a BYTE would be streamed as a character.
    for (BYTE i = 0; i < 6; ++i) EXPECT_EQ(b->GetColor(i), GetSysColor(i % 2 ? COLOR_BTNTEXT : COLOR_BTNFACE)) << int(i);

    // The mask is white where the bitmap has the transparent colour; those pixels turn black.
    ASSERT_EQ(b->SetBitmaps(kTick, RGB(192, 192, 192), 0, 0), SKINBTN_OK);
    // The slot is compared with a second, untouched load of the same bitmap, since the pixels kept
    // in the slot have already been changed where they are transparent.
    const ButtonBitmapSlot& slot = b->GetBitmapSlot(0);
    const QImage source = LoadResourceBitmap(kTick);
    for (QPoint p : {QPoint(0, 0), QPoint(4, 6)}) {
        // The expected value comes from the source pixel itself, so the test need not know which
        // of the two points is transparent. The AND drops the alpha byte, and 0xC0 is 192 in each
        // component, the transparent colour passed above.
        const bool clear = (source.pixel(p) & 0xFFFFFFu) == 0xC0C0C0u;
        EXPECT_EQ(slot.hMask.pixel(p) & 0xFFFFFFu, clear ? 0xFFFFFFu : 0u) << p.x() << "," << p.y();
        EXPECT_EQ(slot.hBitmap.pixel(p) & 0xFFFFFFu, clear ? 0u : source.pixel(p) & 0xFFFFFFu);
    }

    const std::string longUrl(300, 'a');
    // The 300 characters exceed what is kept: 259 stay and the rest are dropped without an error.
    b->SetURL(longUrl.c_str());
    EXPECT_EQ(std::strlen(b->GetURL()), 259u);
    // Cut before a character that would not fit whole: "é" is two bytes at offsets 258 and 259.
    const std::string accented = std::string(258, 'b') + "\xC3\xA9" + "tail";
    b->SetURL(accented.c_str());
    // Keeping 259 bytes would leave half of the two-byte character, so the text ends after the 258
    // letters before it.
    EXPECT_EQ(std::string(b->GetURL()), std::string(258, 'b'));
    // A null address must empty the text, not keep the one set just before.
    b->SetURL(nullptr);
    EXPECT_EQ(b->GetURL()[0], '\0');
}

// ---- Behaviour ----------------------------------------------------------------------------------
TEST(BtnSTBehaviour, CheckBoxDefaultButtonDoubleClickAndHover) {
    ButtonHost h;
    auto* check = h.Make<CBtnST>(QRect(10, 10, 90, 40), BS_AUTOCHECKBOX);
    auto* push = h.Make<CBtnST>(QRect(110, 10, 90, 40), BS_DEFPUSHBUTTON);
    // The host is shown and made active before the simulated clicks, which are sent to the button
    // widgets themselves.
    h.host->ShowActive();

    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(check->GetCheck(), 1);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(check->GetCheck(), 0);
    // The check state has only two values here: the indeterminate request is stored as 1, which
    // the next message reads back. The set message itself answers 0.
    EXPECT_EQ(SendMessage(check, BM_SETCHECK, BST_INDETERMINATE, 0), 0);
    EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), 1);
    SendMessage(check, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_EQ(check->GetCheck(), 0);
    push->SetCheck(1, TRUE);  // outside the check-box mode: nothing
    EXPECT_EQ(push->GetCheck(), 0);

    EXPECT_TRUE(push->GetDefault());
    // Only the two default-button bits are compared, so other bits in the answer do not matter to
    // this test.
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), LRESULT(DLGC_DEFPUSHBUTTON));
    // The style message must move the button from default to ordinary, which shows in the dialog
    // code asked for next.
    SendMessage(push, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), LRESULT(DLGC_UNDEFPUSHBUTTON));
    // The stored type reads as owner-drawn although the button was created as a default push
    // button and then set to a plain one. Default and check-box modes therefore have to be read
    // through their own getters, not from the style.
    EXPECT_EQ(push->GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);

    QSignalSpy clicks(push, &QAbstractButton::clicked);
    DoubleClick(push);
    // Both releases count as clicks: the second press arrives as a double-click event and must act
    // like an ordinary press.
    EXPECT_EQ(clicks.count(), 2);

    SendEnter(push);
    EXPECT_TRUE(push->IsHovered());
    SendLeave(push);
    // The flat flag is dropped after the leave event, so the hover flag is already clear and the
    // next enter event alone decides the result.
    push->SetFlat(FALSE, TRUE);
    SendEnter(push);
    EXPECT_FALSE(push->IsHovered()) << "a button that is not flat never hovers";
}

// What a click opened: the menu's place and the address given to the URL opener.
struct ClickResult {
    // Stays false when no popup was active at the time the driver looked, and menuAt then holds
    // nothing of use.
    bool menuShown = false;
    QPoint menuAt;
    std::vector<QString> urls;
};

// Clicks the button and answers the menu that may open. A negative item dismisses the menu with
// Escape; otherwise the item is an index into the popup's actions, counted from 0. The choice is
// made from a timer because it must happen while the menu is open, possibly before the click call
// has returned.
ClickResult ClickAndChoose(CBtnST* button, int itemToChoose) {
    ClickResult result;
    // Records the address and reports success instead of opening a browser. The handler refers to
    // the local result, so it must not stay installed after this function ends.
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        result.urls.push_back(target);
        return true;
    });
    // Owned here, so that a click that opens no menu leaves no timer behind.
    QTimer driver;
    driver.setSingleShot(true);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // No popup means that the click did something else, which is a valid outcome: the result
        // then keeps its defaults.
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        result.menuShown = true;
        result.menuAt = popup->pos();
        // Checked from inside the open menu, the only time when the flag should be set. Callers
        // check afterwards that it has been cleared.
        EXPECT_TRUE(button->IsMenuOpen());
        if (itemToChoose < 0) {
            QTest::keyClick(popup, Qt::Key_Escape);
            return;
        }
        QAction* item = popup->actions().value(itemToChoose);
        // A real click on the middle of the item's row, so the choice takes the same path as a
        // user's.
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item).center());
    });
    // Started before the click: if the menu runs its own event loop, the code after the click is
    // not reached until the menu has closed.
    driver.start(50);
    QTest::mouseClick(button, Qt::LeftButton);
    // Closes a menu that is still open here, so that it cannot take the events of the next click.
    if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    // The chosen command is posted, not sent, so queued events must run before the caller looks at
    // the host's list.
    guitest::PumpEvents();
    // Restored only after the events have run, so that an address opened late is still recorded
    // and not passed to the earlier handler.
    SetUrlOpenHandler(previous);
    return result;
}

TEST(BtnSTBehaviour, TheMenuDropsUnderTheButtonAndPostsTheChosenCommand) {
    ButtonHost h;
    auto* button = h.Make<CBtnST>(QRect(10, 10, 90, 40));
    auto* check = h.Make<CBtnST>(QRect(110, 10, 90, 40), BS_AUTOCHECKBOX);
    auto* link = h.Make<CBtnST>(QRect(10, 60, 90, 40));
    ASSERT_EQ(button->SetMenu(kMenu, h.host.get()), SKINBTN_OK);
    button->SetURL("http://www.korvalune.example/");
    // The check box gets both a menu and an address, so that the later checks prove it ignores
    // each of them.
    check->SetMenu(kMenu, h.host.get());
    check->SetURL("http://www.korvalune.example/check");
    link->SetURL("http://www.korvalune.example/manual");
    h.host->ShowActive();

    ClickResult chosen = ClickAndChoose(button, 0);
    EXPECT_TRUE(chosen.menuShown);
    // The menu's top-left corner meets the button's bottom-left one: for a button 40 high this is
    // local point (0, 40), turned into screen coordinates.
    EXPECT_EQ(chosen.menuAt, button->mapToGlobal(QPoint(0, button->height())));
    // Comparing the whole list also proves that the command arrives once and that nothing else was
    // posted.
    EXPECT_EQ(h.host->commands, std::vector<UINT>{kOpen});
    EXPECT_TRUE(chosen.urls.empty()) << "a menu wins over the address";
    EXPECT_FALSE(button->IsMenuOpen());

    // The host gathers commands over the whole test, so the list is emptied before checking that a
    // dismissed menu adds none.
    h.host->commands.clear();
    ClickResult dismissed = ClickAndChoose(button, -1);
    EXPECT_TRUE(dismissed.menuShown);
    EXPECT_TRUE(h.host->commands.empty()) << "a dismissed menu posts nothing";

    ClickResult toggled = ClickAndChoose(check, 0);
    EXPECT_FALSE(toggled.menuShown);
    EXPECT_TRUE(toggled.urls.empty());
    EXPECT_EQ(check->GetCheck(), 1) << "the check-box mode uses neither menu nor address";

    // Without a menu the same click goes to the address, and the item index plays no part.
    ClickResult opened = ClickAndChoose(link, 0);
    EXPECT_FALSE(opened.menuShown);
    EXPECT_EQ(opened.urls, std::vector<QString>{"http://www.korvalune.example/manual"});
}

// ---- Faces --------------------------------------------------------------------------------------
constexpr QSize kSize(100, 60);
constexpr COLORREF kIdle = RGB(240, 240, 240), kOuter = RGB(166, 214, 239);
constexpr COLORREF kDiscColour = RGB(27, 160, 225);  // icon 526, 16 pixels

TEST(BtnSTFaces, PlainGradientHoveredFramedAndEdgedFaces) {
    ContactSheet sheet;
    // Edge samples are taken at the middle of a side, (0, 30) or (50, 0), because two edge colours
    // meet in the corners. Samples such as w - 1 and w - 2 count inwards from the right side.
    const int w = kSize.width(), h = kSize.height();
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), light = GetSysColor(COLOR_3DLIGHT),
                   dk = GetSysColor(COLOR_3DDKSHADOW), shadow = GetSysColor(COLOR_BTNSHADOW);
    struct Case {
        const char* what;
        DWORD type;
        // Runs after PaintButton has switched the borders off and before the state is applied, so
        // a case can switch a border back on. Null leaves the button as PaintButton made it.
        std::function<void(CBtnST*)> setup;
        FaceState state;
        // Points and exact colours in the button's own picture. In the default-button case the
        // black frame takes the outermost pixel, so each 3-D line sits one pixel further in than
        // in the plain case: highlight at 1 instead of 0, dark shadow at w - 2 instead of w - 1.
        // When hovered, (0, 0) keeps the host's colour because the panel leaves its corner pixel
        // unpainted.
        Samples samples;
    } cases[] = {
        {"idle", BS_PUSHBUTTON, nullptr, FaceState::Idle, {{{5, 5}, kIdle}, {{w - 1, h - 1}, kIdle}}},
        {"skin background", BS_PUSHBUTTON, [](CBtnST* b) { b->SetSkinBackground(1); }, FaceState::Idle,
         {{{5, h - 1}, RGB(229, 229, 229)}, {{5, 0}, RGB(250, 250, 250)}}},
        {"hovered", BS_PUSHBUTTON, nullptr, FaceState::Hover,
         {{{5, 24}, RGB(205, 232, 246)}, {{5, h - 3}, RGB(240, 240, 240)}, {{w / 2, 0}, kOuter}, {{1, 1}, kOuter},
          {{w / 2, 1}, kWhite}, {{2, 2}, kWhite}, {{0, 0}, kHostColour}}},
        {"hovered whatever the slots hold", BS_PUSHBUTTON,
         [](CBtnST* b) { b->SetColor(BTNST_COLOR_BK_IN, RGB(255, 0, 0), FALSE); }, FaceState::Hover,
         {{{5, 24}, RGB(205, 232, 246)}}},
        {"pressed flat, no border", BS_PUSHBUTTON, nullptr, FaceState::Pressed, {{{0, 0}, kIdle}}},
        {"flat pressed border", BS_PUSHBUTTON, [](CBtnST* b) { b->SetDrawBorder(TRUE, FALSE); }, FaceState::Pressed,
         {{{0, h / 2}, shadow}, {{w - 1, h / 2}, hi}}},
        {"not flat, default: black frame", BS_DEFPUSHBUTTON, [](CBtnST* b) { b->SetFlat(FALSE, FALSE); },
         FaceState::Idle,
         {{{0, h / 2}, RGB(0, 0, 0)}, {{w / 2, 0}, RGB(0, 0, 0)}, {{1, h / 2}, hi}, {{2, h / 2}, light},
          {{w - 2, h / 2}, dk}, {{w - 3, h / 2}, shadow}, {{5, 5}, kIdle}}},
        {"not flat: 3-D edges", BS_PUSHBUTTON, [](CBtnST* b) { b->SetFlat(FALSE, FALSE); }, FaceState::Idle,
         {{{0, h / 2}, hi}, {{1, h / 2}, light}, {{w - 1, h / 2}, dk}, {{w - 2, h / 2}, shadow},
          {{w / 2, h - 1}, dk}, {{w / 2, 0}, hi}}},
        {"not flat, pressed: shadow frame", BS_PUSHBUTTON, [](CBtnST* b) { b->SetFlat(FALSE, FALSE); },
         FaceState::Pressed, {{{0, h / 2}, shadow}, {{w - 1, h / 2}, shadow}, {{1, h / 2}, kIdle}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty caption keeps text pixels away from the sampled points.
        Shot shot = PaintButton<CBtnST>(kSize, c.type, "", c.setup, c.state);
        ExpectSamples(shot.image, c.samples);
        sheet.Add(c.what, shot.image);
    }
    sheet.Save("btnst_faces");
}

TEST(BtnSTFaces, CaptionsAndImagesPressedDisabledAndPlaced) {
    ContactSheet sheet;
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), hi = GetSysColor(COLOR_BTNHIGHLIGHT);
    auto icon = [](CBtnST* b) { b->SetIcon(526, 0); };

    // Pressed: content one pixel right and down, outside the check-box mode only.
    const QPoint idle = ImageOrigin(PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "", icon, FaceState::Idle).image, 526);
    const QPoint pressed = ImageOrigin(PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "", icon, FaceState::Pressed).image, 526);
    // Also guards the later comparisons with idle: if the icon were not found, ImageOrigin would
    // give (-1000, -1000) for both pictures, and the difference would be (0, 0), not (1, 1).
    EXPECT_EQ(pressed - idle, QPoint(1, 1));
    // The state stays Idle, so only the check flag can make the face look pressed.
    Shot checked = PaintButton<CBtnST>(kSize, BS_AUTOCHECKBOX, "", [&](CBtnST* b) { icon(b); b->SetCheck(1, FALSE); },
                                       FaceState::Idle);
    EXPECT_EQ(ImageOrigin(checked.image, 526), idle) << "a checked box is drawn pressed in place";
    const QRect idleCaption = CaptionBox(PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "Scan", nullptr, FaceState::Idle).image);
    const QRect pressedCaption = CaptionBox(PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "Scan", nullptr, FaceState::Pressed).image);
    EXPECT_EQ(pressedCaption.topLeft() - idleCaption.topLeft(), QPoint(1, 1));
    // The caption is centred in the item less its top 20 rows.
    EXPECT_NEAR(idleCaption.center().y(), 20 + (kSize.height() - 20) / 2, 3);

    // Disabled: an etched caption, an embossed bitmap, an icon as it is.
    Shot etched = PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "Scan", nullptr, FaceState::Disabled);
    EXPECT_GT(CountColour(etched.image, etched.image.rect(), shadow), 0);
    EXPECT_GT(CountColour(etched.image, etched.image.rect(), hi), 0);
    // No pixel may keep the normal text colour: a disabled caption consists of the shadow and
    // highlight copies alone.
    EXPECT_EQ(CountColour(etched.image, etched.image.rect(), RGB(0, 0, 0)), 0);
    auto tick = [](CBtnST* b) { b->SetBitmaps(kTick, RGB(192, 192, 192), 0, 0); };
    Shot bitmap = PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "", tick, FaceState::Idle);
    Shot embossed = PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "", tick, FaceState::Disabled);
    // Makes sure that there are black pixels to compare, since the equal counts below would also
    // hold for two empty pictures.
    EXPECT_GT(CountColour(bitmap.image, bitmap.image.rect(), RGB(0, 0, 0)), 10);
    EXPECT_EQ(CountColour(bitmap.image, bitmap.image.rect(), RGB(192, 192, 192)), 0) << "the transparent colour";
    EXPECT_EQ(CountColour(embossed.image, embossed.image.rect(), RGB(0, 0, 0)), 0);
    // Each black pixel of the enabled bitmap becomes one shadow pixel, so the counts must match
    // exactly. Drawing the highlight copy over the shadow one would lower the first count.
    EXPECT_EQ(CountColour(embossed.image, embossed.image.rect(), shadow),
              CountColour(bitmap.image, bitmap.image.rect(), RGB(0, 0, 0)));
    EXPECT_GT(CountColour(embossed.image, embossed.image.rect(), hi), 0);
    Shot disabledIcon = PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "", icon, FaceState::Disabled);
    // ImageOrigin searches for the icon's own main colour, so a greyed icon would not be found and
    // this would fail even at the right place.
    EXPECT_EQ(ImageOrigin(disabledIcon.image, 526), idle);
    for (auto [name, shot] : {std::pair{"pressed caption", PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, "Scan", icon, FaceState::Pressed)},
                              std::pair{"etched", etched}, std::pair{"bitmap", bitmap}, std::pair{"embossed", embossed},
                              std::pair{"disabled icon", disabledIcon}, std::pair{"checked", checked}})
        sheet.Add(name, shot.image);

    // Placement: the image's top-left corner by alignment, with and without a caption.
    const int w = kSize.width(), h = kSize.height();
    struct Place {
        BYTE align;
        const char* caption;
        // For a 100 x 60 button and a 16-pixel icon: left gives (3, 22), top (42, 12) and right
        // (81, 22). Without a caption the alignment has no effect and the icon is centred at (42,
        // 22).
        QPoint at;
    } places[] = {
        {SKINBTN_ALIGN_LEFT, "Scan", {3, (h - 16) / 2}},
        {SKINBTN_ALIGN_TOP, "Scan", {(w - 16) / 2, 12}},
        {SKINBTN_ALIGN_RIGHT, "Scan", {w - 16 - 3, (h - 16) / 2}},
        {SKINBTN_ALIGN_LEFT, "", {(w - 16) / 2, (h - 16) / 2}},
        {SKINBTN_ALIGN_TOP, "", {(w - 16) / 2, (h - 16) / 2}},
        {SKINBTN_ALIGN_RIGHT, "", {(w - 16) / 2, (h - 16) / 2}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(std::to_string(p.align) + " '" + p.caption + "'");
        Shot shot = PaintButton<CBtnST>(kSize, BS_PUSHBUTTON, p.caption, [&](CBtnST* b) { icon(b); b->SetAlign(p.align, FALSE); },
                                        FaceState::Idle);
        EXPECT_EQ(ImageOrigin(shot.image, 526), p.at);
        sheet.Add(QString("align %1 %2").arg(p.align).arg(p.caption), shot.image);
    }
    sheet.Save("btnst_captions_images");
}

}  // namespace
