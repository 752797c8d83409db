// The appending rich edit: appending scrolls only when line starts fall below the view, by their
// count plus one; copying all gives plain text and leaves an empty control's clipboard alone; the
// parent hears of each typed character before the control takes it.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include <gtest/gtest.h>

#include "controls/NewRichEdit.h"
#include "widget_host.h"

namespace {

class RecordingEdit : public CNewRichEdit {
public:
    using CNewRichEdit::CNewRichEdit;
    BOOL LineScroll(int lines) override {
        scrolls.push_back(lines);
        return CNewRichEdit::LineScroll(lines);
    }
    std::vector<int> scrolls;
};

class CharHost : public controltest::WidgetHost, public CMessageTarget {
public:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == NEWRICHEDIT_CHAR) seen.push_back({wParam, lParam, edit->toPlainText()});
        return 0;
    }
    struct Seen {
        WPARAM character;
        LPARAM keyData;
        QString textThen;
    };
    std::vector<Seen> seen;
    CNewRichEdit* edit = nullptr;
};

QString Lines(int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) lines << QString("line %1").arg(i);
    return lines.join('\n');
}

TEST(NewRichEdit, AppendingScrollsOnlyForLinesBelowTheView) {
    controltest::WidgetHost host(QSize(300, 200));
    RecordingEdit edit(&host);
    edit.document()->setDocumentMargin(0);
    edit.setFrameStyle(QFrame::NoFrame);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.setGeometry(0, 0, 300, 100);
    host.ShowActive();
    edit.AppendText(Lines(0, 3));
    // A view exactly five lines high.
    const QTextBlock first = edit.document()->begin();
    edit.document()->documentLayout()->blockBoundingRect(first);  // lays the block out
    const int line = int(first.layout()->lineAt(0).height());
    ASSERT_GT(line, 0);
    edit.setGeometry(0, 0, 300, 5 * line);
    guitest::PumpEvents();
    EXPECT_TRUE(edit.AppendText("\n" + Lines(3, 2)));  // five lines: the end still in view
    EXPECT_TRUE(edit.scrolls.empty());
    EXPECT_EQ(edit.verticalScrollBar()->value(), 0);

    EXPECT_TRUE(edit.AppendText("\n" + Lines(5, 3)));  // three line starts below the view
    EXPECT_EQ(edit.scrolls, std::vector<int>{4});
    EXPECT_GT(edit.GetFirstVisibleLine(), 0);
    EXPECT_EQ(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
    guitest::SaveScreenshot(guitest::Grab(&host), "new_rich_edit_appended");

    // A control of no height holds no line start: it goes to the end once.
    RecordingEdit flat(&host);
    flat.setGeometry(0, 0, 300, 0);
    flat.show();
    EXPECT_TRUE(flat.AppendText(Lines(0, 20)));
    EXPECT_TRUE(flat.scrolls.empty());
}

TEST(NewRichEdit, CopyAllGivesPlainTextAndNothingWhenEmpty) {
    CNewRichEdit edit;
    QApplication::clipboard()->setText("kept");
    EXPECT_FALSE(edit.CopyAllToClipboard());
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    edit.setHtml("<b>bold</b> and <i>plain</i><p>second</p>");
    EXPECT_TRUE(edit.CopyAllToClipboard());
    EXPECT_EQ(QApplication::clipboard()->text(), "bold and plain\nsecond");
}

TEST(NewRichEdit, ParentHearsOfEachCharacterBeforeItIsTyped) {
    CharHost host;
    CNewRichEdit edit(&host);
    host.edit = &edit;
    edit.setGeometry(0, 0, 200, 100);
    host.ShowActive();
    edit.setFocus();
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Left);  // types nothing
    ASSERT_EQ(host.seen.size(), 2u);
    EXPECT_EQ(host.seen[0].character, WPARAM('a'));
    EXPECT_EQ(host.seen[0].keyData & 0xFFFF, 1);
    EXPECT_EQ(host.seen[0].textThen, "");
    EXPECT_EQ(host.seen[1].textThen, "a");
    EXPECT_EQ(edit.toPlainText(), "ab");
}

}  // namespace
