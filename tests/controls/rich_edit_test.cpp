// The rich-text viewer's saving and one-call formatting: what it writes reads back with the same
// text and formats, queries tell uniform from mixed selections, toggles follow the selection.
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "controls/RichEditCtrlGS.h"
#include "controls/RtfReader.h"
#include "support/support.h"

namespace {

// The selection runs from the anchor at `from` up to, but not including, the character at `to`.
// QTextEdit hands out and takes cursors by value, so moving the local cursor changes nothing on
// screen until setTextCursor passes it back.
void Select(CRichEditCtrlGS& edit, int from, int to) {
    QTextCursor cursor(edit.document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
}

// "run text|flags" for each run of a document, flags from b, i, u, s, p and the size and face.
std::vector<std::string> Runs(const QTextDocument& document) {
    std::vector<std::string> runs;
    // A fragment is a stretch of characters sharing one format, so equal run lists mean that
    // formats change at the same places too. Paragraph breaks and alignment leave no trace in the
    // list and need checks of their own.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            std::string flags;
            if (f.fontWeight() > QFont::Normal) flags += 'b';
            if (f.fontItalic()) flags += 'i';
            if (f.fontUnderline()) flags += 'u';
            if (f.fontStrikeOut()) flags += 's';
            if (f.boolProperty(kRtfProtectedProperty)) flags += 'p';
            const QStringList faces = f.fontFamilies().toStringList();
            // Missing parts still leave their separators: a bold run at 12 points with neither
            // face nor colour becomes "bold|b 12  ", with two spaces at the end. The size is cut
            // to whole points.
            runs.push_back(it.fragment().text().toStdString() + "|" + flags + " " +
                           std::to_string(int(f.fontPointSize())) + " " +
                           (faces.isEmpty() ? std::string() : faces.front().toStdString()) + " " +
                           (f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().name().toStdString()
                                                                         : std::string()));
        }
    }
    return runs;
}

// A viewer holding "plain bold {mixed}\\" / "caf\u00e9 \u20ac" over two paragraphs with every effect.
void FillEdit(CRichEditCtrlGS& edit) {
    edit.SetRTF(QByteArray("{\\rtf1{\\fonttbl{\\f0\\fnil Sans;}{\\f1 Serif Face;}}{\\colortbl ;\\red200\\green10\\blue5;}"
                           "plain {\\b bold} {\\i\\ul\\f1 it} {\\strike\\protect\\cf1\\fs30 st}\\par "
                           "\\qc caf\\'e9 \\u8364? \\{x\\}\\\\\\tab y}"));
}

TEST(RichEditSaving, RichTextReadsBackWithItsTextFormatsAndAlignment) {
    CRichEditCtrlGS edit;
    FillEdit(edit);
    const std::vector<std::string> before = Runs(*edit.document());
    ASSERT_GE(before.size(), 6u);
    // The plain text around the groups makes runs as well: "plain " is run 0 and the single spaces
    // are runs 2 and 4, which puts the formatted groups at 1, 3 and 5.
    EXPECT_EQ(before[1], "bold|b 12  ");
    EXPECT_EQ(before[3], "it|iu 12 Serif Face ");
    EXPECT_EQ(before[5], "st|sp 15  #c80a05");
    EXPECT_EQ(before[6], "caf\u00e9 \u20ac {x}\\\ty| 12  ");

    QByteArray rtf;
    edit.GetRTF(rtf, true);
    QTextDocument again;
    // Reading into a fresh document makes the written bytes the sole source of the text and
    // formats compared below. A failed read prints the RTF and ends the test.
    ASSERT_TRUE(ReadRtf(rtf, &again)) << rtf.toStdString();
    EXPECT_EQ(again.toPlainText(), edit.toPlainText());
    EXPECT_EQ(Runs(again), before);
    // The mask drops the vertical alignment bits, leaving just the centring that \qc set on the
    // second paragraph.
    EXPECT_EQ(again.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QString text;
    edit.GetRTF(text, false);
    // Plain output ends the paragraph with \r\n and drops the formats. The accented letter
    // survives, but the euro sign becomes "?".
    EXPECT_EQ(text, QString("plain bold it st\r\ncaf\u00e9 ? {x}\\\ty"));

    testsupport::TempDir dir;
    for (bool rich : {true, false}) {
        const QString path = QString::fromStdString(dir / (rich ? "saved.rtf" : "saved.txt"));
        ASSERT_TRUE(edit.SaveFile(path, rich));
        CRichEditCtrlGS loaded;
        ASSERT_TRUE(loaded.LoadFile(path));
        // Line ends are unified before comparing. The plain file is held against `text` rather
        // than the control's own text, because the euro sign is already lost in it.
        EXPECT_EQ(loaded.toPlainText().replace("\r\n", "\n"), rich ? edit.toPlainText() : QString(text).replace("\r\n", "\n"));
        if (rich) {
            EXPECT_EQ(Runs(*loaded.document()), before);
        }
    }
}

TEST(RichEditSaving, AFileThatCannotBeMadeIsReportedAndNothingIsWritten) {
    // The recorder has to exist before the first save, since the failure messages are counted
    // through it.
    testsupport::ScopedMessageBoxes boxes;
    CRichEditCtrlGS edit;
    FillEdit(edit);
    testsupport::TempDir dir;
    // Two different failures: a file in a folder that does not exist, then a path that is itself a
    // folder. Both return false and add one message.
    EXPECT_FALSE(edit.SaveFile(QString::fromStdString(dir / "missing/folder.rtf"), true));
    EXPECT_FALSE(edit.SaveFile(QString::fromStdString(dir.path()), false));
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].text, "Failed to save document.");
    EXPECT_EQ(boxes.calls()[1].text, "Failed to save document.");
}

TEST(RichEditFormatting, EachEffectIsUniformMixedAndToggledOverTheSelection) {
    struct Effect {
        const char* name;
        // The queries answer 1 when the whole selection has the effect, 0 when none of it has, and
        // -1 when it is mixed. Member pointers let one loop run the same steps for each pair.
        int (CRichEditCtrlGS::*is)() const;
        void (CRichEditCtrlGS::*toggle)();
    };
    const Effect effects[] = {
        {"bold", &CRichEditCtrlGS::IsBold, &CRichEditCtrlGS::ToggleBold},
        {"italic", &CRichEditCtrlGS::IsItalic, &CRichEditCtrlGS::ToggleItalic},
        {"underline", &CRichEditCtrlGS::IsUnderlined, &CRichEditCtrlGS::ToggleUnderline},
        {"strike-out", &CRichEditCtrlGS::IsStrikeout, &CRichEditCtrlGS::ToggleStrikeout},
        {"protected", &CRichEditCtrlGS::IsProtected, &CRichEditCtrlGS::ToggleProtected},
        {"link", &CRichEditCtrlGS::IsLink, &CRichEditCtrlGS::ToggleLink},
    };
    for (const Effect& e : effects) {
        SCOPED_TRACE(e.name);
        CRichEditCtrlGS edit;
        edit.setPlainText("abcdef");
        Select(edit, 0, 6);
        EXPECT_EQ((edit.*e.is)(), 0);
        Select(edit, 0, 3);
        (edit.*e.toggle)();
        EXPECT_EQ((edit.*e.is)(), 1);
        Select(edit, 3, 6);
        EXPECT_EQ((edit.*e.is)(), 0);
        // Characters 2 and 3 straddle the edge of the first toggle, which covered 0 to 2: "c" has
        // the effect and "d" lacks it.
        Select(edit, 2, 4);
        EXPECT_EQ((edit.*e.is)(), -1);
        // A mixed selection gets the effect whole; a second toggle takes it off whole.
        Select(edit, 0, 6);
        (edit.*e.toggle)();
        EXPECT_EQ((edit.*e.is)(), 1);
        (edit.*e.toggle)();
        EXPECT_EQ((edit.*e.is)(), 0);
    }
}

TEST(RichEditFormatting, FontSizeNameAndColour) {
    CRichEditCtrlGS edit;
    edit.setPlainText("abcdef");
    Select(edit, 0, 3);
    edit.SetFontSize(14);
    edit.SetFontName(QString(40, 'N'));
    // A COLORREF keeps red in its lowest byte, so 0x000000FF is pure red, not blue.
    edit.SetColour(0x000000FF);
    EXPECT_EQ(edit.GetFontSize(), 14);
    // The face name is cut to 31 characters, so 40 letters come back as 31.
    EXPECT_EQ(edit.GetFontName(), QString(31, 'N'));
    EXPECT_EQ(edit.textCursor().charFormat().foreground().color(), QColor(255, 0, 0));
    Select(edit, 2, 5);
    // "c" has the new size and face while "d" and "e" keep the old ones. Mixed selections are
    // reported as 0 and an empty name.
    EXPECT_EQ(edit.GetFontSize(), 0);
    EXPECT_EQ(edit.GetFontName(), "");
    // Sizes are whole points: 10.5 points are 210 twips, read as 10.
    Select(edit, 3, 6);
    QTextCharFormat half;
    half.setFontPointSize(10.5);
    QTextCursor cursor = edit.textCursor();
    cursor.mergeCharFormat(half);
    EXPECT_EQ(edit.GetFontSize(), 10);
}

TEST(RichEditFormatting, AlignmentAndBulletsFollowTheSelectedParagraphs) {
    CRichEditCtrlGS edit;
    edit.setPlainText("one\ntwo\nthree");
    const int second = int(edit.document()->findBlockByNumber(1).position());
    // Alignment belongs to the paragraph, so selecting one character is enough to centre all of
    // "one".
    Select(edit, 0, 1);
    edit.SetCenter();
    struct Case {
        int from, to;
        int left, right, center, justify;
    };
    // In the last row the selection spans a centred and a left-aligned paragraph. All four queries
    // then give -1, even right and justify, which neither paragraph has.
    const Case cases[] = {
        {0, 2, 0, 0, 1, 0},
        {second, second + 1, 1, 0, 0, 0},
        {0, second + 1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        Select(edit, c.from, c.to);
        EXPECT_EQ(edit.IsLeft(), c.left) << c.from;
        EXPECT_EQ(edit.IsRight(), c.right) << c.from;
        EXPECT_EQ(edit.IsCenter(), c.center) << c.from;
        EXPECT_EQ(edit.IsJustify(), c.justify) << c.from;
    }
    Select(edit, second, second + 1);
    edit.SetJustify();
    EXPECT_EQ(edit.IsJustify(), 1);
    edit.SetRight();
    EXPECT_EQ(edit.IsRight(), 1);

    Select(edit, second, second + 1);
    edit.ToggleBullet();
    // Only "two" has a bullet, so the selection is mixed. The next toggle therefore gives both
    // paragraphs bullets instead of removing the one present.
    Select(edit, 0, second + 1);
    EXPECT_EQ(edit.IsBulleted(), -1);
    edit.ToggleBullet();
    EXPECT_EQ(edit.IsBulleted(), 1);
    EXPECT_EQ(edit.document()->firstBlock().blockFormat().intProperty(CRichEditCtrlGS::kHangingOffsetProperty), 160);
    QByteArray rtf;
    edit.GetRTF(rtf, true);
    EXPECT_NE(rtf.indexOf("\\pnlvlblt"), -1);
    edit.ToggleBullet();
    EXPECT_EQ(edit.IsBulleted(), 0);
    // Taking the bullet off must also reset the hanging offset from 160 to 0, or the paragraph
    // would keep its indent.
    EXPECT_EQ(edit.document()->firstBlock().blockFormat().intProperty(CRichEditCtrlGS::kHangingOffsetProperty), 0);
    // The third paragraph was never selected, so it must not have been drawn into the list.
    EXPECT_EQ(edit.document()->findBlockByNumber(2).textList(), nullptr);
}

}  // namespace
