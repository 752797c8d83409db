// The about box and the licence-text viewer offscreen: the about box's fixed size, banner and links;
// the licence read as rich text with "source code" selected, the keys that do nothing, and the
// layout of the text and Close when shown, resized and maximised.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "controls/RtfReader.h"
#include "dialogs/DLGAbout.h"
#include "dialogs/DLGEULA.h"
#include "gui_support.h"
#include "platform/qt/UrlOpener.h"

namespace {

// Checks the box as shown first, then clicks the mail link with a recording handler in place, and
// closes with OK at the end because that click hides the box.
TEST(DLGAbout, FixedSizeBannerTextsAndLinks) {
    CDLGAbout about;
    about.show();
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(&about), "about_box");
    EXPECT_EQ(about.size(), QSize(kAboutWidth, kAboutHeight));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_FALSE(about.Banner()->pixmap().isNull());
    EXPECT_EQ(about.Banner()->pixmap().size(), QSize(491, 135));
    EXPECT_EQ(about.Static(1545)->text(), "Kelmoria 4.3");
    EXPECT_TRUE(about.Static(1545)->font().bold());
    EXPECT_EQ(about.Static(1550)->text(), "If you need any help, please feel free to contact us  for more advise.");
    EXPECT_EQ(about.WebLink()->text(), "www.korvalune.example");
    EXPECT_EQ(about.WebLink()->GetURL(), "http://www.korvalune.example/support/");
    EXPECT_EQ(about.MailLink()->text(), "support@korvalune.example");
    EXPECT_EQ(about.MailLink()->GetURL(), "mailto:support@korvalune.example");
    EXPECT_EQ(about.WebLink()->GetUnderline(), 1);
    QImage shot = guitest::Grab(&about);
    EXPECT_EQ(shot.pixelColor(about.width() - 5, about.height() / 2), QColor(255, 255, 255));

    std::vector<QString> opened;
    // The handler records the target in place of the one installed before. It holds a reference to
    // the local vector, so the previous handler has to be put back before the vector goes out of
    // scope.
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    QTest::mouseClick(about.MailLink(), Qt::LeftButton);
    SetUrlOpenHandler(previous);
    EXPECT_EQ(opened, std::vector<QString>{"mailto:support@korvalune.example"});
    QTest::mouseClick(about.OkButton(), Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(DLGEULA, LicenceIsRichTextWithSourceCodeSelected) {
    CDLGEULA eula;
    eula.show();
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(&eula), "licence_viewer");
    CRichEditCtrlGS* text = eula.TextControl();
    const QString plain = text->toPlainText();
    EXPECT_TRUE(plain.startsWith("KORVALUNE END-USER LICENSE AGREEMENT")) << plain.left(60).toStdString();
    EXPECT_FALSE(plain.contains("\\rtf")) << "the licence was shown as plain text";
    EXPECT_FALSE(plain.contains("Arial")) << "the font table was shown";
    // The viewer selects the phrase while it opens; nothing in the test has touched the cursor
    // yet.
    EXPECT_EQ(text->textCursor().selectedText(), "source code");
    EXPECT_TRUE(text->isReadOnly());
    // The heading is bold and centred.
    QTextCursor first(text->document()->firstBlock());
    // One step to the right puts the heading's first character just before the cursor, and that is
    // the character whose format is read.
    first.movePosition(QTextCursor::Right);
    EXPECT_EQ(first.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(text->document()->firstBlock().blockFormat().alignment(), Qt::AlignHCenter);

    // Esc and Enter do nothing, wherever the focus is.
    for (QWidget* target : {static_cast<QWidget*>(&eula), static_cast<QWidget*>(text), static_cast<QWidget*>(eula.CloseButton())}) {
        // Three targets with three keys each make nine key presses, and the dialog has to be open
        // after each group of three.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(target, key);
        EXPECT_TRUE(eula.isVisible());
    }
    QTest::mouseClick(eula.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(eula.isVisible());
    // Close ends the dialog as a rejection, not as an acceptance of the licence.
    EXPECT_EQ(eula.result(), QDialog::Rejected);
}

// The numbers come from 10 pixel margins around a Close button 30 high: the text loses 20 in
// width, and in height 10 above, 10 between, 30 for the button and 10 below, 60 in all.
TEST(DLGEULA, CloseIs80WideWhenShownAnd60AfterAResize) {
    CDLGEULA eula;
    eula.show();
    guitest::PumpEvents();
    const QRect client = eula.rect();
    EXPECT_EQ(eula.CloseButton()->geometry(), QRect(client.width() - 90, client.height() - 40, 80, 30));
    EXPECT_EQ(eula.TextControl()->geometry(), QRect(10, 10, client.width() - 20, client.height() - 60));
    eula.resize(700, 500);
    guitest::PumpEvents();
    // At 700 x 500 the button is at (630, 460) and 60 wide, so its right edge still keeps the 10
    // pixel margin that the 80 wide one had.
    EXPECT_EQ(eula.CloseButton()->geometry(), QRect(700 - 70, 500 - 40, 60, 30));
    EXPECT_EQ(eula.TextControl()->geometry(), QRect(10, 10, 680, 440));
    eula.showMaximized();
    guitest::PumpEvents();
    const QRect maximised = eula.rect();
    EXPECT_EQ(eula.TextControl()->geometry(), QRect(10, 10, maximised.width() - 20, maximised.height() - 60));
    eula.close();
}

TEST(DLGEULA, SourceCodeIsSelectedElseTheWholeText) {
    struct Case {
        QByteArray rtf;
        QString selected;
    };
    // The first match wins and case is ignored, but the phrase has to be two words within one
    // paragraph. In the third text neither "sourcecode" nor "source" and "code" split by \par
    // matches, so the whole text is selected, and Qt reports the paragraph break as U+2029.
    const Case cases[] = {
        {"{\\rtf1 Get the SOURCE Code here, and the source code there.}", "SOURCE Code"},
        {"{\\rtf1 No such phrase.}", "No such phrase."},
        {"{\\rtf1 sourcecode and source\\par code}", "sourcecode and source\u2029code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf.toStdString());
        CRichEditCtrlGS text;
        text.SetRTF(c.rtf);
        // Works on a bare control, so the rule is tested without opening the dialog.
        CDLGEULA::SelectSourceCode(text);
        EXPECT_EQ(text.textCursor().selectedText(), c.selected);
    }
}

// The reader and the format choice of the viewer.
TEST(RtfReader, FormatChoiceAndMarkup) {
    struct Case {
        QByteArray data;
        QString shown;
    };
    const Case cases[] = {
        {"{\\rtf", "{\\rtf"},  // exactly the five signature bytes: plain text
        {"{\\RTF1 Upper}", "Upper"},
        {"plain {\\b text}", "plain {\\b text}"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}A\\par B\\tab C}", "A\nB\tC"},
        {"{\\rtf1 caf\\'e9 \\u8364?\\{\\}\\\\}", "caf\u00e9 \u20ac{}\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        CRichEditCtrlGS viewer;
        viewer.SetRTF(c.data);
        EXPECT_EQ(viewer.toPlainText(), c.shown);
    }
    QTextDocument document;
    // The refused inputs are a group left open, one closing brace too many, a bad hex escape and
    // nesting that is too deep. They share one document, and it must still be empty after the four
    // reads.
    EXPECT_FALSE(ReadRtf("{\\rtf1 unbalanced", &document));
    EXPECT_FALSE(ReadRtf("{\\rtf1 a}}", &document));
    EXPECT_FALSE(ReadRtf("{\\rtf1 \\'zz}", &document));
    EXPECT_FALSE(ReadRtf("{\\rtf1" + QByteArray(kMaxRtfDepth + 1, '{') + QByteArray(kMaxRtfDepth + 1, '}') + "}", &document));
    EXPECT_TRUE(document.isEmpty());
    // The outer group counts as one level, so kMaxRtfDepth - 1 inner groups reach exactly the
    // limit and are still read.
    EXPECT_TRUE(ReadRtf("{\\rtf1" + QByteArray(kMaxRtfDepth - 1, '{') + "deep" + QByteArray(kMaxRtfDepth - 1, '}') + "}",
                        &document));
    EXPECT_EQ(document.toPlainText(), "deep");

    CRichEditCtrlGS viewer;
    viewer.SetRTF(QByteArray("{\\rtf1 kept}"));
    // A resource that cannot be found returns false and leaves the text already loaded in place.
    EXPECT_FALSE(viewer.LoadRTFResource(12345));
    EXPECT_EQ(viewer.toPlainText(), "kept");
}

}  // namespace
