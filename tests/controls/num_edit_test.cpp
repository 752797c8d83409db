// The numeric in-place editor: the texts, ranges and digit limits of SetValue, reading texts back,
// typing through real key presses, the keys that become notifications, and the colours while the
// value is out of range.
#include <gtest/gtest.h>

#include <QTest>

#include "notify_host.h"

namespace {

using namespace controltest;

// Puts one numeric editor in a NotifyHost and checks it from both sides: its text, range and
// validity through its own methods, and its messages through the notices the host records. SetUp
// gives the editor id 1, which the host needs to read its records, then shows the host and sets
// the focus. Tests load a state with SetValue, place the caret or selection, send keys, and then
// compare. ParseValue is static and is tested without a window.
struct EditFixture : ::testing::Test {
    NotifyHost host{QSize(300, 80)};
    CPPNumEdit* edit = nullptr;
    void SetUp() override {
        edit = new CPPNumEdit(&host);
        edit->Create(WS_CHILD | WS_VISIBLE | ES_CENTER, CRect(10, 10, 210, 30), &host, 1);
        host.ShowActive();
        edit->setFocus();
    }
    void SelectAll() { edit->selectAll(); }
    void Type(const QString& keys) { QTest::keyClicks(edit, keys); }
};

TEST_F(EditFixture, SetValueGivesTextRangeAndDigitLimit) {
    // One byte fixes the range at 0 to 255 and two at 0 to 65535, whatever min and max say; with 0
    // bytes they are used, and swapped if reversed, as 20 and 3 become 3 to 20. A value out of
    // range becomes 0 and does not wrap: 300 in one byte shows "0", not 44. The digit limit
    // follows the maximum in the chosen base: 20 is 24 in octal, so two digits. The "-" of a
    // binary word is not counted, and character 10 shows as ".".
    struct Case {
        UINT value;
        int format, bytes;
        UINT min, max;
        const char* text;
        int maxChars;
        UINT rangeMin, rangeMax;
    } cases[] = {
        {300, PPNUM_FORMAT_DEC, 1, 0, 0, "0", 3, 0, 255},
        {0x1A, PPNUM_FORMAT_HEX, 0, 0, 65535, "001A", 4, 0, 65535},
        {10, PPNUM_FORMAT_CHAR, 1, 0, 0, ".", 1, 0, 255},
        {'k', PPNUM_FORMAT_CHAR, 1, 0, 0, "k", 1, 0, 255},
        {0, PPNUM_FORMAT_HEX, 0, 0, 0, "", 0, 0, 0},
        {0x1234, PPNUM_FORMAT_BIN, 2, 0, 0, "00010010-00110100", 16, 0, 65535},
        {5, PPNUM_FORMAT_BIN, 1, 0, 0, "00000101", 8, 0, 255},
        {9, PPNUM_FORMAT_OCT, 0, 20, 3, "11", 2, 3, 20},
        {0x10005, PPNUM_FORMAT_HEX, 0, 0x10000, 0x1FFFF, "10005", 5, 0x10000, 0x1FFFF},
    };
    for (const Case& c : cases) {
        edit->SetValue(c.value, c.format, c.bytes, c.min, c.max);
        EXPECT_EQ(edit->GetWindowText().toStdString(), c.text) << c.text;
        EXPECT_EQ(edit->GetMaxChars(), c.maxChars) << c.text;
        EXPECT_EQ(edit->GetMin(), c.rangeMin) << c.text;
        EXPECT_EQ(edit->GetMax(), c.rangeMax) << c.text;
        EXPECT_FALSE(edit->IsChanged()) << c.text;
        EXPECT_TRUE(edit->IsValid()) << c.text;
    }
    // A byte count other than 0, 1 and 2 keeps the range before it.
    edit->SetValue(7, PPNUM_FORMAT_DEC, 0, 5, 9);
    // The 0 to 1000 passed here is ignored; 8 is accepted because it lies within the earlier 5 to
    // 9.
    edit->SetValue(8, PPNUM_FORMAT_DEC, 4, 0, 1000);
    EXPECT_EQ(edit->GetMin(), 5u);
    EXPECT_EQ(edit->GetMax(), 9u);
    EXPECT_EQ(edit->GetWindowText(), "8");
}

TEST(NumEditParse, TextsReadBackAsTheRuntimeConversionDoes) {
    // Reading stops at the first character that is no digit of the base: "778" in octal gives 077,
    // which is 63. Binary skips the "-", so "1-00000001" is 256 + 1 = 257. Too large a number
    // gives the highest UINT, and "-1" wraps round to the same value.
    struct Case {
        const char* text;
        int format;
        UINT value;
    } cases[] = {
        {"", PPNUM_FORMAT_DEC, 0},          {"  12abc", PPNUM_FORMAT_DEC, 12},
        {"1A", PPNUM_FORMAT_HEX, 0x1A},     {"ff", PPNUM_FORMAT_HEX, 0xFF},
        {"1-00000001", PPNUM_FORMAT_BIN, 257}, {"00010010-00110100", PPNUM_FORMAT_BIN, 0x1234},
        {"778", PPNUM_FORMAT_OCT, 077},     {"z", PPNUM_FORMAT_CHAR, 'z'},
        {"", PPNUM_FORMAT_CHAR, 0},         {"99999999999", PPNUM_FORMAT_DEC, 0xFFFFFFFFu},
        {"-1", PPNUM_FORMAT_DEC, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(CPPNumEdit::ParseValue(c.text, c.format), c.value) << c.text;
}

TEST_F(EditFixture, TypingKeepsToTheDigitsOfTheBaseAndTheirCount) {
    // Wrong characters are dropped without using up a place: "9a99x9" leaves four nines, and the
    // fourth exceeds the three digits of 255. The limit counts digits and not value, so 999 can be
    // typed. Hexadecimal letters turn into capitals. The 16 binary digits typed stay without the
    // "-" that SetValue would put in.
    struct Case {
        UINT value;
        int format, bytes;
        UINT max;
        const char* keys;
        const char* text;
    } cases[] = {
        {0, PPNUM_FORMAT_DEC, 1, 0, "9a99x9", "999"},
        {0, PPNUM_FORMAT_HEX, 1, 0, "agB7", "AB"},
        {0, PPNUM_FORMAT_OCT, 1, 0, "7893", "73"},
        {0, PPNUM_FORMAT_BIN, 2, 0, "12101010101010101", "1101010101010101"},
        {0, PPNUM_FORMAT_CHAR, 1, 0, "qr", "q"},
    };
    for (const Case& c : cases) {
        edit->SetValue(c.value, c.format, c.bytes, 0, c.max);
        // Typing over a selection replaces the old text, which could otherwise already fill the
        // digit limit.
        SelectAll();
        Type(c.keys);
        EXPECT_EQ(edit->GetWindowText().toStdString(), c.text) << c.keys;
    }
    // An empty text reads 0 and is valid from a minimum of 0.
    edit->SetValue(12, PPNUM_FORMAT_DEC, 1, 0, 0);
    SelectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->GetValue(), 0u);
    EXPECT_TRUE(edit->IsValid());
    // A hexadecimal maximum of 0: no digit can be typed without a selection.
    edit->SetValue(0, PPNUM_FORMAT_HEX, 0, 0, 0);
    Type("1");
    EXPECT_EQ(edit->GetWindowText(), "");
    // The word-mode binary text's "-" is no digit: a full text takes no more.
    edit->SetValue(0xFFFF, PPNUM_FORMAT_BIN, 2, 0, 0);
    // With the caret at the end and nothing selected, the key can only add a digit, and 16 are
    // already there. The refused key must not mark the value as changed either.
    QTextCursor end = edit->textCursor();
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    Type("1");
    EXPECT_EQ(edit->GetWindowText(), "11111111-11111111");
    EXPECT_EQ(edit->GetValue(), 0xFFFFu);
    EXPECT_FALSE(edit->IsChanged());
}

TEST_F(EditFixture, KeysBecomeNotificationsWithTheirActions) {
    // Carets are positions in "123", so 0 is the start and 3 the end. Left and Right leave the
    // editor only from the matching end with nothing selected, while Ctrl+Right leaves from inside
    // too.
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int caret;  // -1: all selected
        UINT code;  // 0: no notification, the edit handles the key
        int action;
    } cases[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, 1, PPNUMEDIT_MOVE, 10},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, 1, PPNUMEDIT_MOVE, 11},
        {"Enter", Qt::Key_Return, Qt::NoModifier, 1, PPNUMEDIT_ENTER, 1},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 1, PPNUMEDIT_CANCEL, 0},
        {"Ctrl+H", Qt::Key_H, Qt::ControlModifier, 1, PPNUMEDIT_HOTKEY, 14},
        {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, 1, PPNUMEDIT_HOTKEY, 15},
        {"Ctrl+B", Qt::Key_B, Qt::ControlModifier, 1, PPNUMEDIT_HOTKEY, 16},
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, 1, PPNUMEDIT_HOTKEY, 17},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, 1, PPNUMEDIT_HOTKEY, 18},
        {"Down", Qt::Key_Down, Qt::NoModifier, 1, PPNUMEDIT_MOVE, 9},
        {"Up", Qt::Key_Up, Qt::NoModifier, 1, PPNUMEDIT_MOVE, 8},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, 1, PPNUMEDIT_MOVE, 12},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, 1, PPNUMEDIT_MOVE, 13},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 1, PPNUMEDIT_MOVE, 4},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 1, PPNUMEDIT_MOVE, 5},
        {"Right at the end", Qt::Key_Right, Qt::NoModifier, 3, PPNUMEDIT_MOVE, 7},
        {"Right inside", Qt::Key_Right, Qt::NoModifier, 1, 0, 0},
        {"Right over a selection", Qt::Key_Right, Qt::NoModifier, -1, 0, 0},
        {"Ctrl+Right inside", Qt::Key_Right, Qt::ControlModifier, 1, PPNUMEDIT_MOVE, 7},
        {"Left at the start", Qt::Key_Left, Qt::NoModifier, 0, PPNUMEDIT_MOVE, 6},
        {"Left inside", Qt::Key_Left, Qt::NoModifier, 2, 0, 0},
        {"Home", Qt::Key_Home, Qt::NoModifier, 2, 0, 0},
    };
    for (const Case& c : cases) {
        // Every case starts from the same text, since a key handled by the edit itself may have
        // changed its state.
        edit->SetValue(123, PPNUM_FORMAT_DEC, 1, 0, 0);
        QTextCursor cursor = edit->textCursor();
        if (c.caret < 0) cursor.select(QTextCursor::Document);
        else cursor.setPosition(c.caret);
        edit->setTextCursor(cursor);
        // Cleared after the caret is placed, so that only the key press below is counted.
        host.notices.clear();
        QTest::keyClick(edit, c.key, c.modifiers);
        if (c.code == 0) {
            EXPECT_TRUE(host.notices.empty()) << c.what;
            continue;
        }
        // Must stop the test on failure, because the lines below index the first notice.
        ASSERT_EQ(host.notices.size(), 1u) << c.what;
        EXPECT_EQ(host.notices[0].code, c.code) << c.what;
        EXPECT_EQ(host.notices[0].first, c.action) << c.what;
        EXPECT_EQ(host.notices[0].second, 123) << c.what;
        EXPECT_EQ(host.notices[0].id, 1u) << c.what;
        EXPECT_EQ(host.notices[0].from, static_cast<QWidget*>(edit)) << c.what;
        // A key sent to the parent must not also act on the text.
        EXPECT_EQ(edit->GetWindowText(), "123") << c.what;
    }
}

TEST_F(EditFixture, OutOfRangeShowsWarningColoursAndOnlyEscapeIsSent) {
    edit->SetValue(7, PPNUM_FORMAT_DEC, 1, 0, 0);
    edit->SetColor(0, RGB(0, 0, 0), FALSE);
    edit->SetColor(1, RGB(255, 255, 0), FALSE);
    // Grabs the editor anew on each call, at a point near its corner and away from the centred
    // text.
    auto background = [&] { return At(GrabInParent(edit), 3, 3); };
    EXPECT_EQ(Hex(background()), Hex(RGB(255, 255, 0)));
    SelectAll();
    // 300 fits the three-digit limit but lies above 255, so typing alone can reach an invalid
    // value.
    Type("300");
    EXPECT_FALSE(edit->IsValid());
    EXPECT_EQ(Hex(edit->CurrentTextColor()), Hex(RGB(255, 255, 255)));
    EXPECT_EQ(Hex(background()), Hex(RGB(255, 0, 0)));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Down, Qt::Key_PageUp}) QTest::keyClick(edit, key);
    EXPECT_TRUE(host.notices.empty());
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0].code, PPNUMEDIT_CANCEL);
    // The notice carries the value as typed, neither clamped to 255 nor put back to 7.
    EXPECT_EQ(host.notices[0].second, 300);
    // Escape left the text alone, so this removes the last 0 and gives 30, which is in range again
    // but still differs from the 7 that was loaded.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(edit->IsValid());
    EXPECT_EQ(Hex(background()), Hex(RGB(255, 255, 0)));
    EXPECT_TRUE(edit->IsChanged());
}

}  // namespace
