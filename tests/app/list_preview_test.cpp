// Previews in the file list: the demo disk's deleted pictures (JPEG, PNG, GIF, BMP, TIFF) show in
// the picture pane, a text shows as text, a file that does not decode says "Bad image file.", each
// temporary copy is gone after the next click, when the view goes and with its folder when the
// program ends, no picture stays once the selection leaves it or the list is filled again, and a
// right click that moves the selection or a search hit shows the new row as a left click does.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <iterator>

#include "app/FilterSettings.h"
#include "app/RecoveryDialogs.h"
#include "controls/Skin.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery_window.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

class ListPreview : public FastScanWindow {
protected:
    // Clicks the row's name (not its check box).
    void ClickRowText(int row) {
        CListCtrlEx& list = List()->m_listFiles;
        const QRect cell = list.visualRect(list.model()->index(row, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 10, cell.center().y()));
        guitest::PumpEvents();
    }
    int RowNamed(const std::string& name) {
        CListCtrlEx& list = List()->m_listFiles;
        for (int row = 0; row < list.GetItemCount(); ++row)
            if (list.GetItemText(row, 0).toStdString() == name) return row;
        return -1;
    }
    HTREEITEM FolderItem(const std::string& name) {
        for (HTREEITEM child = Tree().GetChildItem(Tree().GetRootItem()); child; child = Tree().GetNextSiblingItem(child))
            if (Tree().GetItemText(child).toStdString() == name) return child;
        ADD_FAILURE() << "no folder " << name;
        return Tree().GetRootItem();
    }
    void OpenFolder(const std::string& fileSystem, const std::string& folder) {
        ModalUser user;
        user.onChooser = [&](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, fileSystem); };
        ScopedMessageBoxes boxes;
        ClickFastScan();
        panes_->Click(folder.empty() ? Tree().GetRootItem() : FolderItem(folder), TVHT_ONITEMLABEL);
    }
};

TEST_F(ListPreview, PicturesAndTextsOfTheDemoDisk) {
    OpenFolder("FAT32", "");
    ASSERT_GT(List()->m_listFiles.GetItemCount(), 4);
    QString previous;
    bool firstShot = true;
    for (const char* name : {"deleted photo.jpg", "deleted chart.png", "deleted anim.gif", "deleted drawing.bmp",
                             "deleted scan.tif"}) {
        SCOPED_TRACE(name);
        const int row = RowNamed(name);
        ASSERT_GE(row, 0);
        ClickRowText(row);
        EXPECT_TRUE(List()->m_bPictureShown);
        EXPECT_TRUE(List()->m_staticPicture.isVisible());
        EXPECT_FALSE(List()->m_richPreview.isVisible());
        EXPECT_TRUE(List()->m_btnViewImage.isEnabled());
        EXPECT_TRUE(List()->m_listFiles.isEnabled());
        if (!previous.isEmpty()) { EXPECT_FALSE(QFile::exists(previous)) << "the previous copy stayed"; }
        previous = List()->m_strShownPreviewFile;
        EXPECT_TRUE(QFile::exists(previous));
        if (firstShot) guitest::SaveScreenshot(guitest::Grab(List()), "list_preview_picture");
        firstShot = false;
    }
    // View opens the shown picture in the "View As Image" window.
    static QString viewed;
    viewed.clear();
    RecoveryDialogMakers makers = RecoveryDialogs();
    makers.runBigPicture = [](QWidget*, const QString& path) { viewed = path; };
    SetRecoveryDialogMakers(makers);
    QTest::mouseClick(&List()->m_btnViewImage, Qt::LeftButton);
    EXPECT_EQ(viewed, List()->m_strShownPreviewFile);
}

TEST_F(ListPreview, TextAndUndecodablePicture) {
    OpenFolder("FAT32", "Old");
    const int row = RowNamed("old letter.txt");
    ASSERT_GE(row, 0) << List()->m_listFiles.GetItemText(0, 0).toStdString();
    ClickRowText(row);
    EXPECT_FALSE(List()->m_bPictureShown);
    EXPECT_TRUE(List()->m_richPreview.isVisible());
    EXPECT_FALSE(List()->m_btnViewImage.isEnabled());
    const QString text = List()->m_richPreview.toPlainText();
    EXPECT_EQ(text.size(), 2500) << text.left(80).toStdString();
    // A text file shown as a picture type does not decode.
    List()->m_listFiles.SetItemText(row, 2, "JPG");
    ClickRowText(row);
    EXPECT_FALSE(List()->m_bPictureShown);
    EXPECT_EQ(List()->m_richPreview.toPlainText(), "Bad image file.");
    const QString copy = List()->m_strShownPreviewFile;
    EXPECT_TRUE(QFile::exists(copy));
    frame_.reset();
    EXPECT_FALSE(QFile::exists(copy)) << "the copy outlived the view";
}

// Texts on this desktop are UTF-8. The start of a text's data on the disk is replaced, and the
// preview shows UTF-8 bytes as UTF-8 (also when the copy stops inside a character) and any other
// bytes as Latin-1, as it always did.
TEST_F(ListPreview, TextsReadAsUtf8WhenTheyAreUtf8) {
    OpenFolder("FAT32", "Old");
    const int row = RowNamed("old letter.txt");
    ASSERT_GE(row, 0);
    ClickRowText(row);
    const std::string start = List()->m_richPreview.toPlainText().left(64).toStdString();
    ASSERT_EQ(start.size(), 64u);
    // The letter's first bytes in the FAT32 volume (sectors 83,968 to 165,887 of the demo disk).
    constexpr std::streamoff kVolume = 83968 * 512, kVolumeBytes = 81920 * 512;
    std::fstream disk(image_, std::ios::in | std::ios::out | std::ios::binary);
    std::string volume(size_t(kVolumeBytes), '\0');
    disk.seekg(kVolume);
    disk.read(volume.data(), kVolumeBytes);
    const size_t at = volume.find(start);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(volume.find(start, at + 1), std::string::npos) << "the letter's start is not unique";
    const QString rest = QString::fromLatin1(volume.substr(at + 64, 2500 - 64));

    const std::string utf8 = "na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x93 d\xC3\xA9j\xC3\xA0 vu\xE2\x80\xA6 \xD0\x9F\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE.";
    const std::string latin1 = "na\xEFve caf\xE9 d\xE9j\xE0 vu.";
    struct Case {
        const char* name;
        std::string bytes;  // written over the letter's first bytes
        uint64_t size;      // the row's size: the preview copies that many bytes
        QString shown;      // what the preview shows of them; the letter's own bytes follow
    } cases[] = {
        {"UTF-8", utf8, 2500, QString::fromUtf8(utf8)},
        {"Latin-1", latin1, 2500, QString::fromLatin1(latin1)},
        // The copy ends two bytes into the ellipsis, the 27th to 29th bytes.
        {"UTF-8 cut inside a character", utf8, 28, QString::fromUtf8(utf8.substr(0, 26))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 64u);
        const std::string written = c.bytes + start.substr(c.bytes.size());
        disk.seekp(kVolume + std::streamoff(at));
        disk.write(written.data(), std::streamsize(written.size()));
        disk.flush();
        List()->m_listFiles.SetItemText(row, 1, QString::number(c.size));
        ClickRowText(row);
        const QString after = c.size < c.bytes.size() ? QString() : QString::fromLatin1(start.substr(c.bytes.size())) + rest;
        EXPECT_EQ(List()->m_richPreview.toPlainText().toStdString(), (c.shown + after).toStdString());
        if (c.size == 2500 && c.bytes == utf8) guitest::SaveScreenshot(guitest::Grab(List()), "list_preview_utf8_text");
    }
}

// The size limits: pictures below 3,145,728 bytes, texts below 15,360 bytes.
TEST_F(ListPreview, SizeLimits) {
    OpenFolder("FAT32", "Old");
    const int row = RowNamed("old letter.txt");
    ASSERT_GE(row, 0);
    struct Case {
        const char* type;
        uint64_t size;
        bool tooBig;
    };
    for (const Case& c : {Case{"jpg", 3145727, false}, Case{"jpg", 3145728, true}, Case{"txt", 15359, false},
                          Case{"txt", 15360, true}}) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
        List()->m_listFiles.SetItemText(row, 1, QString::number(c.size));
        List()->m_listFiles.SetItemText(row, 2, c.type);
        ClickRowText(row);
        const bool said = List()->m_richPreview.toPlainText() == "File too big to preview.";
        EXPECT_EQ(said, c.tooBig);
    }
}

// Whatever takes the selection away from a shown picture, or fills the list anew, leaves the
// preview empty and View off: a click on another row's check box, a folder clicked in the tree,
// the filter; a key that selects a text previews the text.
TEST_F(ListPreview, PictureGoesWhenTheSelectionLeavesItOrTheListIsFilled) {
    OpenFolder("FAT32", "");
    const int savedSkin = g_skinIndex;
    static FilterSettings everything;
    RecoveryDialogMakers makers = RecoveryDialogs();
    makers.runFilter = [](QWidget*, FilterSettings* out) {
        *out = everything;
        return IDOK;
    };
    SetRecoveryDialogMakers(makers);
    CListCtrlEx& list = List()->m_listFiles;
    const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
    HTREEITEM oldFolder = nullptr;
    for (HTREEITEM child = Tree().GetChildItem(Tree().GetRootItem()); child; child = Tree().GetNextSiblingItem(child))
        if (Tree().GetItemText(child) == "Old") oldFolder = child;
    ASSERT_NE(oldFolder, nullptr);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"another row's check box",
         [&] {
             CRect box;
             ASSERT_TRUE(list.GetCheckBoxRect(RowNamed("deleted chart.png"), 0, &box));
             QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.CenterPoint().ToQPoint() - offset);
         }},
        {"a folder in the tree", [&] { panes_->Click(oldFolder, TVHT_ONITEMLABEL); }},
        {"the filter", [&] { QTest::mouseClick(&List()->m_btnFilter, Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
        const int row = RowNamed("deleted photo.jpg");
        ASSERT_GE(row, 0);
        ClickRowText(row);
        ASSERT_TRUE(List()->m_staticPicture.isVisible());
        ASSERT_TRUE(List()->m_btnViewImage.isEnabled());
        c.act();
        guitest::PumpEvents();
        EXPECT_FALSE(List()->m_staticPicture.isVisible()) << "the old picture is still shown";
        EXPECT_TRUE(List()->m_richPreview.isVisible());
        EXPECT_EQ(List()->m_richPreview.toPlainText(), "");
        EXPECT_FALSE(List()->m_btnViewImage.isEnabled()) << "View still enabled";
        EXPECT_FALSE(List()->m_bPictureShown);
        if (std::string(c.what) == "a folder in the tree")
            guitest::SaveShotsInSkins8And9(frame_.get(), frame_.get(), "list_preview_reset");
    }
    g_skinIndex = savedSkin;

    // A key that moves the selection from the picture to a text previews the text.
    panes_->Click(oldFolder, TVHT_ONITEMLABEL);
    const int photo = RowNamed("old photo.jpg"), letter = RowNamed("old letter.txt");
    ASSERT_GE(photo, 0);
    ASSERT_EQ(letter, photo - 1);
    ClickRowText(photo);
    ASSERT_TRUE(List()->m_btnViewImage.isEnabled());
    QTest::keyClick(&list, Qt::Key_Up);
    ASSERT_TRUE(guitest::PumpUntil([&] { return List()->m_bKeyPreviewPending == 0; }, 2000));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), letter);
    EXPECT_FALSE(List()->m_staticPicture.isVisible()) << "the photo is still shown";
    EXPECT_FALSE(List()->m_btnViewImage.isEnabled());
    EXPECT_EQ(List()->m_richPreview.toPlainText().size(), 2500) << "the letter is not previewed";
}

// A right click that moves the selection shows the newly selected row as a left click would: its
// file previewed (View follows the picture), or nothing when the click lands in the row's box, which
// stays as it was; a right click on the selected row changes nothing. In the tree a right click on
// another folder lists that folder, as a click on its name does.
TEST_F(ListPreview, RightClickThatMovesTheSelectionShowsTheNewRow) {
    OpenFolder("FAT32", "");
    CListCtrlEx& list = List()->m_listFiles;
    auto rightClick = [&](int row, bool inBox) {
        QPoint at;
        if (inBox) {
            CRect box;
            EXPECT_TRUE(list.GetCheckBoxRect(row, 0, &box));
            at = list.viewport()->mapFrom(&list, box.CenterPoint().ToQPoint());
        } else {
            const QRect cell = list.visualRect(list.model()->index(row, 0));
            at = QPoint(cell.right() - 10, cell.center().y());
        }
        QTest::mouseClick(list.viewport(), Qt::RightButton, {}, at);
        guitest::PumpEvents();
    };
    ClickRowText(RowNamed("deleted photo.jpg"));
    ASSERT_TRUE(List()->m_btnViewImage.isEnabled());
    const uint64_t tickedBefore = g_u64CheckedFileCount;
    struct Case {
        const char* what;
        const char* row;
        bool inBox;
        const char* previewed;  // the file the preview shows, "" for none
    } cases[] = {
        {"another picture", "deleted chart.png", false, "deleted chart.png"},
        {"the selected row again", "deleted chart.png", false, "deleted chart.png"},
        {"another row's box", "deleted scan.tif", true, ""},
        {"a picture after the box", "deleted anim.gif", false, "deleted anim.gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString before = List()->m_strShownPreviewFile;
        rightClick(RowNamed(c.row), c.inBox);
        EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), RowNamed(c.row));
        const bool picture = c.previewed[0] != 0;
        EXPECT_EQ(List()->m_staticPicture.isVisible(), picture);
        EXPECT_EQ(List()->m_btnViewImage.isEnabled(), picture);
        if (picture) {
            EXPECT_EQ(QFileInfo(List()->m_strShownPreviewFile).fileName().toStdString(), SafeTargetComponent(c.previewed));
            EXPECT_TRUE(QFile::exists(List()->m_strShownPreviewFile));
        } else {
            EXPECT_EQ(List()->m_richPreview.toPlainText().toStdString(), "");
            EXPECT_FALSE(QFile::exists(before)) << "the old copy stayed";
        }
        EXPECT_EQ(list.GetCheck(RowNamed(c.row), 0), 0) << "a right click ticked the row";
    }
    EXPECT_EQ(g_u64CheckedFileCount, tickedBefore);
    // Below the last row: the selection and the preview stay, as under a left click there.
    const int selected = list.GetNextItem(-1, LVNI_SELECTED);
    const QRect last = list.visualRect(list.model()->index(list.GetItemCount() - 1, 0));
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, QPoint(last.center().x(), last.bottom() + 30));
    guitest::PumpEvents();
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), selected);
    EXPECT_TRUE(List()->m_staticPicture.isVisible());

    HTREEITEM old = nullptr;
    for (HTREEITEM child = Tree().GetChildItem(Tree().GetRootItem()); child; child = Tree().GetNextSiblingItem(child))
        if (Tree().GetItemText(child) == "Old") old = child;
    ASSERT_NE(old, nullptr);
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, panes_->PointOn(old, TVHT_ONITEMLABEL));
    ASSERT_TRUE(guitest::PumpUntil([] { return g_bTreeClicked == 0; }, 2000));
    guitest::PumpEvents();
    EXPECT_EQ(Tree().GetSelectedItem(), old);
    EXPECT_GE(RowNamed("old letter.txt"), 0) << "the list does not show the folder selected";
    EXPECT_FALSE(List()->m_staticPicture.isVisible()) << "the old picture is still shown";
    EXPECT_FALSE(List()->m_btnViewImage.isEnabled());
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "list_preview_after_tree_right_click");
}

// A search hit is previewed as a click on it would be: after a picture was previewed, the search
// finds another file and the preview, View and the copy on disk are the found one's, a picture or a
// text; the next search goes on after the hit.
TEST_F(ListPreview, SearchHitIsPreviewedAndTheNextSearchGoesOnAfterIt) {
    OpenFolder("FAT32", "");
    static QString viewed;
    viewed.clear();
    RecoveryDialogMakers makers = RecoveryDialogs();
    makers.runBigPicture = [](QWidget*, const QString& path) { viewed = path; };
    SetRecoveryDialogMakers(makers);
    CListCtrlEx& list = List()->m_listFiles;
    auto search = [&](const char* text) {
        List()->m_editSearch.SetWindowText(text);
        QTest::mouseClick(&List()->m_btnFindNext, Qt::LeftButton);
        guitest::PumpEvents();
    };
    auto shownFile = [&] { return QFileInfo(List()->m_strShownPreviewFile).fileName().toStdString(); };

    ClickRowText(RowNamed("deleted photo.jpg"));
    ASSERT_TRUE(List()->m_bPictureShown);
    const QString photoCopy = List()->m_strShownPreviewFile;
    search("anim");
    ASSERT_EQ(list.GetNextItem(-1, LVNI_SELECTED), RowNamed("deleted anim.gif"));
    EXPECT_TRUE(List()->m_staticPicture.isVisible());
    EXPECT_EQ(shownFile(), SafeTargetComponent("deleted anim.gif"));
    EXPECT_FALSE(QFile::exists(photoCopy)) << "the clicked picture's copy stayed";
    QTest::mouseClick(&List()->m_btnViewImage, Qt::LeftButton);
    EXPECT_EQ(viewed, List()->m_strShownPreviewFile) << "View opens another file than the one found";
    guitest::SaveScreenshot(guitest::Grab(List()), "list_preview_search_hit");
    // The search starts after its last hit, not after the clicked row.
    search("deleted");
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), RowNamed("deleted drawing.bmp"));
    EXPECT_EQ(shownFile(), SafeTargetComponent("deleted drawing.bmp"));

    // From a picture to a text: the picture goes and View with it.
    panes_->Click(FolderItem("Old"), TVHT_ONITEMLABEL);
    ClickRowText(RowNamed("old photo.jpg"));
    ASSERT_TRUE(List()->m_btnViewImage.isEnabled());
    search("letter");
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), RowNamed("old letter.txt"));
    EXPECT_FALSE(List()->m_staticPicture.isVisible()) << "the photo is still shown";
    EXPECT_FALSE(List()->m_btnViewImage.isEnabled());
    EXPECT_EQ(List()->m_richPreview.toPlainText().size(), 2500) << "the letter is not previewed";
}

// Leaving the program removes the preview folder, with the copy of a deleted file in it, by the
// close box and by General > Exit; the process still ends with 90.
TEST_F(ListPreview, ExitRemovesThePreviewFolder) {
    for (const UINT command : {0u, UINT(ID_MENU_EXIT)}) {
        SCOPED_TRACE(command ? "General > Exit" : "the close box");
        if (command) {
            TearDown();
            SetUp();
        }
        OpenFolder("FAT32", "");
        ClickRowText(RowNamed("deleted photo.jpg"));
        const QFileInfo folder(QFileInfo(List()->m_strShownPreviewFile).absolutePath());
        ASSERT_TRUE(folder.isDir());
        ASSERT_TRUE(folder.fileName().startsWith("korvalune-preview-")) << folder.fileName().toStdString();
        UINT code = 0;
        {
            ScopedExitTrap trap;
            try {
                if (command) frame_->OnCommand(command);
                else frame_->OnClose();
            } catch (const win32::ProcessExit& exit) {
                code = exit.code;
            }
        }
        EXPECT_EQ(code, 90u);
        EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath())) << "the preview folder outlived the program";
        g_bJobRunning = 0;
    }
}

}  // namespace
