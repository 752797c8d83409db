// The shell folder tree on a temporary folder as its desktop: its items and counts against a
// std::filesystem listing, the tri-state selection driven by clicks, Shift+clicks and keys, the
// pending entries of folders selected before they were read, and the notices its parent gets.
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "controls/FileTreeCtrl.h"
#include "notify_host.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// desktop/
//   alpha/ a1.txt a2.txt sub1/s.txt sub2/t.txt      (files and subfolders)
//   beta/ b1.txt b2.txt                             (files only)
//   empty/                                          (nothing)
//   secret/ x.txt                                   (hidden through AddHiddenFolder)
//   .dot/ y.txt                                     (hidden by its name)
//   archive.zip                                     (listed as a folder)
//   readme.txt Zeta.txt apple.TXT .profile
class FileTreeTest : public testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        for (const char* folder : {"alpha/sub1", "alpha/sub2", "beta", "empty", "secret", ".dot"}) fs::create_directories(root / folder);
        for (const char* file : {"alpha/a1.txt", "alpha/a2.txt", "alpha/sub1/s.txt", "alpha/sub2/t.txt", "beta/b1.txt", "beta/b2.txt",
                                 "secret/x.txt", ".dot/y.txt", "archive.zip", "readme.txt", "Zeta.txt", "apple.TXT", ".profile"})
            Touch(root / file);
        SetShellDesktopPath(root.string());
    }
    void TearDown() override { SetShellDesktopPath(""); }

    void Build() {
        tree = std::make_unique<CFileTreeCtrl>();
        tree->setParent(&host);
        tree->Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, CRect(0, 0, 380, 460), &host, 7);
        host.resize(400, 480);
        host.ShowActive();
        guitest::PumpEvents();
    }

    HTREEITEM Child(HTREEITEM parent, const QString& text) {
        for (HTREEITEM item = tree->GetChildItem(parent); item; item = tree->GetNextSiblingItem(item))
            if (tree->GetItemText(item) == text) return item;
        return nullptr;
    }
    HTREEITEM Top(const QString& text) { return Child(tree->GetRootHandle(), text); }

    std::vector<std::string> Texts(HTREEITEM parent) {
        std::vector<std::string> texts;
        for (HTREEITEM item = tree->GetChildItem(parent); item; item = tree->GetNextSiblingItem(item))
            texts.push_back(tree->GetItemText(item).toStdString());
        return texts;
    }

    // The folder as the tree should list it: folders (and archives) before files, each group by
    // name without regard to case, hidden names left out.
    std::vector<std::string> Listing(const fs::path& folder, const std::vector<std::string>& alsoHidden = {}) {
        std::vector<std::string> folders, files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' || std::count(alsoHidden.begin(), alsoHidden.end(), name)) continue;
            (entry.is_directory() || entry.path().extension() == ".zip" ? folders : files).push_back(name);
        }
        auto byName = [](const std::string& a, const std::string& b) { return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0; };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        folders.insert(folders.end(), files.begin(), files.end());
        return folders;
    }

    void Click(HTREEITEM item, Qt::KeyboardModifiers modifiers = {}) { ASSERT_TRUE(guitest::ClickTreeStateIcon(tree.get(), item, modifiers)); }

    // The user's expansion: the item focused, then the Right key.
    void ExpandByKey(HTREEITEM item) {
        tree->SelectItem(item);
        tree->setFocus();
        QTest::keyClick(tree.get(), Qt::Key_Right);
        guitest::PumpEvents();
    }

    std::vector<std::string> Selected(bool folders) {
        QString* array = nullptr;
        const int count = folders ? tree->GetSelectedFolders(array) : tree->GetSelectedFiles(array);
        std::vector<std::string> result;
        for (int i = 0; i < count; ++i) result.push_back(array[i].toStdString());
        delete[] array;
        return result;
    }

    testsupport::TempDir dir;
    fs::path root;
    controltest::NotifyHost host{QSize(400, 480)};
    std::unique_ptr<CFileTreeCtrl> tree;
};

TEST_F(FileTreeTest, ItemsAndCountsFollowTheFolders) {
    Build();
    HTREEITEM desktop = tree->GetRootHandle();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(tree->GetItemText(desktop).toStdString(), root.filename().string());
    EXPECT_EQ(tree->GetItemState(desktop), 9);
    EXPECT_EQ(tree->GetItemInfo(desktop), "No info");
    EXPECT_EQ(Texts(desktop), Listing(root));

    // Folders not read yet: counters -1, a plus button; empty ones and the archive at 8.
    HTREEITEM alpha = Top("alpha");
    EXPECT_EQ(tree->GetItemInfo(alpha), "Files: -1;   Dirs: -1;   SelFiles: -1;   SelDirs: -1;   PartDirs: -1");
    EXPECT_TRUE(tree->ItemHasChildren(alpha) || tree->GetChildItem(alpha) == nullptr);
    EXPECT_EQ(tree->GetItemState(alpha), 0);
    EXPECT_EQ(tree->GetItemState(Top("empty")), 8);
    EXPECT_EQ(tree->GetItemState(Top("archive.zip")), 8);
    EXPECT_EQ(tree->GetItemState(Top("readme.txt")), 0);

    ExpandByKey(alpha);
    EXPECT_EQ(Texts(alpha), Listing(root / "alpha"));
    EXPECT_EQ(tree->GetItemInfo(alpha), "Files: 2;   Dirs: 2;   SelFiles: 0;   SelDirs: 0;   PartDirs: 0");
    EXPECT_TRUE(tree->GetItemState(alpha, TVIS_EXPANDED));
    ExpandByKey(Child(alpha, "sub1"));
    EXPECT_EQ(Texts(Child(alpha, "sub1")), Listing(root / "alpha/sub1"));
    guitest::SaveScreenshot(guitest::Grab(&host), "file_tree_items");
}

TEST_F(FileTreeTest, HiddenFoldersAndArchivesLeaveTheTree) {
    Build();
    Click(Top("readme.txt"));
    ASSERT_EQ(Selected(false).size(), 1u);
    tree->AddHiddenFolder(0, QString::fromStdString((root / "secret").string()));
    tree->InitTree();
    EXPECT_EQ(Texts(tree->GetRootHandle()), Listing(root, {"secret", "archive.zip"}));
    EXPECT_TRUE(Selected(false).empty());  // the items it was made of are gone
    tree->ClearHiddenFolders();
    EXPECT_FALSE(tree->IsHiddenFolder(QString::fromStdString((root / "archive.zip").string())));
    tree->InitTree();
    EXPECT_EQ(Texts(tree->GetRootHandle()), Listing(root));
}

TEST_F(FileTreeTest, ReadFolderFollowsItsFilesAndSubfolders) {
    Build();
    HTREEITEM alpha = Top("alpha");
    ExpandByKey(alpha);
    HTREEITEM sub1 = Child(alpha, "sub1"), sub2 = Child(alpha, "sub2");
    struct Step {
        HTREEITEM item;
        int itemState, folderState;
    };
    const Step steps[] = {
        {Child(alpha, "a1.txt"), 5, 2},  // some files
        {Child(alpha, "a2.txt"), 5, 3},  // all files
        {sub1, 3, 7},                    // a subfolder partly selected
        {sub1, 15, 7},                   // fully, the other not
        {sub2, 3, 7},
        {sub2, 15, 15},                  // everything
    };
    for (const Step& step : steps) {
        Click(step.item);
        EXPECT_EQ(tree->GetItemState(step.item), step.itemState) << tree->GetItemText(step.item).toStdString();
        EXPECT_EQ(tree->GetItemState(alpha), step.folderState) << tree->GetItemText(step.item).toStdString();
    }
    EXPECT_EQ(host.Codes(FILETREE_STATE_CLICKED).size(), std::size(steps));
    EXPECT_EQ(host.Codes(FILETREE_STATE_CLICKED)[0].id, 7u);
    EXPECT_EQ(Selected(false), (std::vector<std::string>{(root / "alpha/a1.txt").string(), (root / "alpha/a2.txt").string()}));
    EXPECT_EQ(Selected(true), (std::vector<std::string>{"A" + (root / "alpha/sub1").string(), "A" + (root / "alpha/sub2").string()}));
    EXPECT_EQ(tree->GetItemInfo(alpha), "Files: 2;   Dirs: 2;   SelFiles: 2;   SelDirs: 2;   PartDirs: 0");
    guitest::SaveScreenshot(guitest::Grab(&host), "file_tree_selection");

    // A click on the whole folder (15 -> 12) takes its files out and keeps its subfolders.
    Click(alpha);
    EXPECT_EQ(tree->GetItemState(alpha), 12);
    EXPECT_TRUE(Selected(false).empty());
    EXPECT_EQ(tree->GetItemState(sub1), 15);
    // Setting a state an item already has changes nothing.
    EXPECT_FALSE(tree->SetItemState(alpha, 12, 3));
    EXPECT_EQ(tree->GetItemState(sub1), 15);
}

TEST_F(FileTreeTest, FolderWithoutSubfoldersAlternatesAndShiftClickSelectsAll) {
    Build();
    HTREEITEM beta = Top("beta");
    ExpandByKey(beta);
    ASSERT_EQ(tree->GetItemInfo(beta), "Files: 2;   Dirs: 0;   SelFiles: 0;   SelDirs: 0;   PartDirs: 0");
    for (int expected : {3, 0, 3, 0}) {
        Click(beta);
        EXPECT_EQ(tree->GetItemState(beta), expected);
        EXPECT_EQ(Selected(false).size(), expected ? 2u : 0u);
    }
    Click(beta, Qt::ShiftModifier);
    EXPECT_EQ(tree->GetItemState(beta), 15);
    EXPECT_EQ(tree->GetItemState(Child(beta, "b1.txt")), 5);
    Click(beta, Qt::ShiftModifier);  // back to its files alone
    EXPECT_EQ(tree->GetItemState(beta), 3);
    EXPECT_EQ(Selected(false).size(), 2u);
}

TEST_F(FileTreeTest, UnreadFolderKeepsPendingEntriesUntilItIsExpanded) {
    Build();
    HTREEITEM alpha = Top("alpha");
    const std::string path = (root / "alpha").string();
    const std::pair<int, std::string> cycle[] = {{3, "f"}, {15, "A"}, {12, "F"}, {0, ""}};
    for (const auto& [state, prefix] : cycle) {
        Click(alpha);
        EXPECT_EQ(tree->GetItemState(alpha), state);
        EXPECT_EQ(Selected(true), prefix.empty() ? std::vector<std::string>{} : std::vector<std::string>{prefix + path});
    }
    Click(alpha);  // "f": its files
    ExpandByKey(alpha);
    EXPECT_TRUE(Selected(true).empty());
    EXPECT_EQ(tree->GetItemState(Child(alpha, "a1.txt")), 5);
    EXPECT_EQ(tree->GetItemState(Child(alpha, "sub1")), 0);
    EXPECT_EQ(tree->GetItemState(alpha), 3);
    EXPECT_EQ(Selected(false).size(), 2u);

    // A subfolder selected unread and read afterwards is counted again by its parent.
    HTREEITEM sub1 = Child(alpha, "sub1");
    Click(sub1);
    EXPECT_EQ(tree->GetItemState(alpha), 7);
    ExpandByKey(sub1);
    EXPECT_EQ(tree->GetItemState(sub1), 3);
    EXPECT_EQ(tree->GetItemInfo(alpha), "Files: 2;   Dirs: 2;   SelFiles: 2;   SelDirs: 1;   PartDirs: 0");
    EXPECT_EQ(tree->GetItemState(alpha), 7);
    Click(Child(alpha, "sub2"));
    Click(Child(alpha, "sub2"));
    EXPECT_EQ(tree->GetItemState(alpha), 15);
}

TEST_F(FileTreeTest, EmptyFoldersTheDesktopAndKeysStayPut) {
    Build();
    HTREEITEM empty = Top("empty"), desktop = tree->GetRootHandle(), readme = Top("readme.txt");
    Click(empty);
    tree->SelectItem(empty);
    tree->setFocus();
    QTest::keyClick(tree.get(), Qt::Key_Space);
    EXPECT_EQ(tree->GetItemState(empty), 8);
    for (auto step : {&CFileTreeCtrl::SelectMore, &CFileTreeCtrl::SelectLess, &CFileTreeCtrl::ToggleState, &CFileTreeCtrl::ToggleStateBack})
        EXPECT_FALSE(((*tree).*step)(empty));
    EXPECT_FALSE(tree->ToggleState(nullptr));

    // Collapsing the desktop is refused, by key and by call.
    tree->SelectItem(desktop);
    QTest::keyClick(tree.get(), Qt::Key_Left);
    tree->Expand(desktop, TVE_COLLAPSE);
    guitest::PumpEvents();
    EXPECT_TRUE(tree->GetItemState(desktop, TVIS_EXPANDED));

    // Space toggles the focused file without a notice; a right click changes nothing at all.
    const size_t notices = host.Codes(FILETREE_STATE_CLICKED).size();
    tree->SelectItem(readme);
    QTest::keyClick(tree.get(), Qt::Key_Space);
    EXPECT_EQ(tree->GetItemState(readme), 5);
    EXPECT_EQ(host.Codes(FILETREE_STATE_CLICKED).size(), notices);
    EXPECT_EQ(tree->GetSelectedFilePath().toStdString(), (root / "readme.txt").string());
    CRect row;
    ASSERT_TRUE(tree->GetItemRect(Top("beta"), &row, TRUE));
    const QPoint offset = tree->viewport()->geometry().topLeft() - tree->contentsRect().topLeft();
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, row.CenterPoint().ToQPoint() - offset);
    EXPECT_EQ(tree->GetSelectedItem(), readme);
    EXPECT_EQ(tree->GetItemState(Top("beta")), 0);

    EXPECT_EQ(tree->GetItemInfo(desktop), "No info");
    EXPECT_FALSE(tree->SetItemState(readme, 5, 0));
    EXPECT_FALSE(tree->SetItemState(Top("beta"), 5, 3));  // a folder is never 5
    EXPECT_FALSE(tree->SetItemState(nullptr, 0, 0));
    EXPECT_EQ(tree->GetErrorText(), "NULL item in CFileTreeCtrl::SetItemState!");
    EXPECT_EQ(tree->GetItemState(nullptr), -1);
    EXPECT_EQ(tree->GetErrorText(), "NULL item in CFileTreeCtrl::GetItemState!");
    guitest::SaveScreenshot(guitest::Grab(&host), "file_tree_keys");
}

TEST_F(FileTreeTest, NothingSelectedGivesNoArray) {
    Build();
    QString* files = new QString[3];  // one an earlier call handed out
    EXPECT_EQ(tree->GetSelectedFiles(files), 0);
    EXPECT_EQ(files, nullptr);
    QString* folders = nullptr;
    EXPECT_EQ(tree->GetSelectedFolders(folders), 0);
    EXPECT_EQ(folders, nullptr);
}

// A folder listed as holding files when its probe runs past 500 ms, by the tree's clock.
class LogOnlyTree : public CFileTreeCtrl {
public:
    BOOL IncludeFile(const QString& name) override { return !name.endsWith(".log"); }
};

TEST_F(FileTreeTest, FileProbeGivesUpAfterHalfASecond) {
    for (int i = 0; i < 4; ++i) Touch(root / "beta" / ("x" + std::to_string(i) + ".log"));
    fs::remove(root / "beta/b1.txt");
    fs::remove(root / "beta/b2.txt");
    LogOnlyTree probe;
    DWORD now = 1000;
    int reads = 0;
    probe.SetTickSource([&] {
        ++reads;
        return now;
    });
    const QString beta = QString::fromStdString((root / "beta").string());
    EXPECT_FALSE(probe.FolderHasFiles(beta));  // no file it includes, and time stands still
    EXPECT_EQ(reads, 5);                         // once at the start, once after each entry
    probe.SetTickSource([&] { return now += 300; });
    EXPECT_TRUE(probe.FolderHasFiles(beta));  // 600 ms after the start, at the second entry
    Touch(root / "beta/b1.txt");
    probe.SetTickSource([] { return DWORD(5); });
    EXPECT_TRUE(probe.FolderHasFiles(beta));
}

}  // namespace
