// The redirect parser filling a real report list, list box and edit from another thread: the
// windows end with the lines the parser keeps, and the reader never waits for the GUI thread.
#include <gtest/gtest.h>

#include <QListWidget>

#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "sysinfo/view/ConsoleWindows.h"

namespace {

// Reads the rows from top to bottom, so that comparing the result checks the order as well as the
// content.
std::vector<std::string> ListItems(CListCtrl& list) {
    std::vector<std::string> items;
    for (int item = 0; item < list.GetItemCount(); ++item) items.push_back(list.GetItemText(item, 0).toStdString());
    return items;
}

std::vector<std::string> ListBoxItems(QListWidget& listBox) {
    std::vector<std::string> items;
    for (int row = 0; row < listBox.count(); ++row) items.push_back(listBox.item(row)->text().toStdString());
    return items;
}

TEST(ConsoleWindowsTest, ReaderThreadFillsTheWindowsInOrder) {
    CListCtrl list;
    list.InsertColumn(0, "Output", LVCFMT_LEFT, 300);
    // This row exists before the parser starts. An equal line in the child's output must not be
    // added to the list again, whereas the two OK lines, both new in this run, stay.
    list.InsertItem(0, "Earlier run line");
    QListWidget listBox;
    CEdit edit;
    // Text already in the edit must survive, with the output appended behind it.
    edit.setPlainText("start\n");
    // The wrappers point at the controls, and the parser points at the wrappers. Declaring them in
    // this order destroys the parser first and the controls last.
    ConsoleListCtrlWindow listWindow(&list);
    ConsoleListBoxWindow listBoxWindow(&listBox);
    ConsoleEditCtrlWindow editWindow(&edit);
    CConsoleRedirectParser parser;
    parser.m_pList = &listWindow;
    parser.m_pListBox = &listBoxWindow;
    parser.m_pEdit = &editWindow;

    // The pieces do not match lines one to one: some hold two lines, and the last begins with an
    // empty one. The percent lines and the empty line are kept only by the edit; the list and the
    // list box drop them.
    const std::vector<std::string> pieces = {"Checking\r\n", "10 percent completed\r\n", "20 percent completed\r\n",
                                             "Done.\r\nEarlier run line\r\n", "OK\r\nOK\r\n", "\r\nFinished.\r\n"};
    std::thread reader([&] {
        for (const std::string& piece : pieces) parser.OnChildWrite(piece.c_str());
    });
    reader.join();  // the reader never waited for this thread, which has not pumped events yet
    const std::vector<std::string> listed = {"Earlier run line", "Checking", "Done.", "OK", "OK", "Finished."};
    // Rows appear only while this thread handles events, so the count is awaited before the
    // content is compared.
    ASSERT_TRUE(guitest::PumpUntil([&] { return list.GetItemCount() == int(listed.size()); }));
    EXPECT_EQ(ListItems(list), listed);
    // The list box had no earlier row, so here the line that the list left out is present.
    const std::vector<std::string> inListBox = {"Checking", "Done.", "Earlier run line", "OK", "OK", "Finished."};
    ASSERT_TRUE(guitest::PumpUntil([&] { return listBox.count() == int(inListBox.size()); }));
    EXPECT_EQ(ListBoxItems(listBox), inListBox);
    ASSERT_TRUE(guitest::PumpUntil([&] { return edit.toPlainText().endsWith("Finished.\n"); }));
    // The edit receives the complete output, with each CR LF stored as one line feed.
    EXPECT_EQ(edit.toPlainText().toStdString(),
              "start\nChecking\n10 percent completed\n20 percent completed\nDone.\nEarlier run line\nOK\nOK\n\n"
              "Finished.\n");
}

TEST(ConsoleWindowsTest, RealChildFillsTheWindows) {
    // The parent is declared before its child widgets, so the children are destroyed first. The
    // other way round, Qt would have the parent delete objects that live on the stack.
    QWidget window;
    window.resize(640, 240);
    CListCtrl list(&window);
    list.setGeometry(0, 0, 320, 120);
    list.InsertColumn(0, "Output", LVCFMT_LEFT, 300);
    QListWidget listBox(&window);
    listBox.setGeometry(320, 0, 320, 120);
    CEdit edit(&window);
    edit.setGeometry(0, 120, 640, 120);
    ConsoleListCtrlWindow listWindow(&list);
    ConsoleListBoxWindow listBoxWindow(&listBox);
    ConsoleEditCtrlWindow editWindow(&edit);
    {
        // The inner block ends the parser before the windows it writes to, and the checks below
        // run after it is gone.
        CConsoleRedirectParser parser;
        parser.m_pList = &listWindow;
        parser.m_pListBox = &listBoxWindow;
        parser.m_pEdit = &editWindow;
        // The percent line ends in a bare CR, which must still separate it from "Done.". The child
        // does not print "Finished."; that line comes from the parser's side, so three rows also
        // mean that the run has ended.
        ASSERT_TRUE(parser.Open(
            "/bin/sh -c \"printf 'Checking disk\\r\\n'; printf '10 percent completed\\r'; printf 'Done.\\r\\n'\""));
        // The reader posts while this thread waits for its lines.
        ASSERT_TRUE(guitest::PumpUntil([&] { return list.GetItemCount() == 3; }, 10000)) << list.GetItemCount();
    }
    const std::vector<std::string> listed = {"Checking disk", "Done.", "Finished."};
    EXPECT_EQ(ListItems(list), listed);
    ASSERT_TRUE(guitest::PumpUntil([&] { return listBox.count() == 3; }));
    EXPECT_EQ(ListBoxItems(listBox), listed);
    ASSERT_TRUE(guitest::PumpUntil([&] { return edit.toPlainText().endsWith("Finished.\n"); }));
    window.show();
    guitest::SaveScreenshot(guitest::Grab(&window), "console_redirect_parser");
}

}  // namespace
