// The modal "View The Partition" dialog: a read-only explorer of one FAT32, FAT16 or NTFS volume
// at a byte offset of a physical disk. The folder tree on the left is read one level per click;
// the list on the right shows the live files of the clicked folder. A volume is read through the
// boot sector a Full Scan of the same sectors reads it through (its copy where its own is
// damaged); one that cannot be read at all says so over the list, naming the scan that can still
// find its files, and so does an NTFS folder that cannot be read, saying where the Full Scan lists
// its files. Nothing here writes to a disk.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <map>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/xSplitterWnd.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/ListCtrl.h"
#include "platform/qt/TreeCtrl.h"

class CRecoveryEngine;
class QLabel;

// The explorer's own recovery engine; the main window's engine and its results stay untouched.
extern CRecoveryEngine g_DirViewEngine;

class CDLGDirView : public QDialog {
public:
    explicit CDLGDirView(QWidget* parent = nullptr);
    ~CDLGDirView() override;

    // The disk, the volume's first byte, its file-system name ("FAT32", "FAT16", "FAT", "NTFS",
    // compared exactly), the root item's text (at most 511 bytes are kept) and the bytes of its
    // range, where its boot sector's copy may lie (0: not known).
    void SetPartition(int disk, int64_t byteOffset, const QString& fileSystem, const QString& label,
                      uint64_t byteLength = 0);
    // Always IDCANCEL.
    int DoModal();

    // A click on the tree at a point of its client area, as the tree's click notification gives it.
    void OnClickTree(QPoint clientPoint);
    // The close sequence, once per dialog: both trees freed, the job flags as they were before.
    void CloseSequence();

    CTreeCtrl* Tree() { return &m_tree; }
    CListCtrl* List() { return &m_list; }
    CBtnSTAst* CloseButton() { return &m_close; }
    CxSplitterWnd* Splitter() { return &m_splitter; }
    CImageList* ListImages() { return &m_listImages; }
    // The notice shown over the list where the volume cannot be read at all.
    QLabel* Notice() { return m_notice; }
    bool Closed() const { return m_bClosing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void LoadFolder(HTREEITEM item, uint8_t checkState);
    void ListFolder(HTREEITEM item);
    enum class RootRead { kRead, kVolumeUnreadable, kRootFolderUnreadable };
    // Reads the root folder through bootSector (null: the volume's own).
    RootRead ReadRoot(const uint8_t* bootSector);
    // `mftUnreadable`: a Full Scan of the same sectors would stop at the volume's master file table.
    void ShowUnreadableNotice(uint32_t diskSectorBytes, bool mftUnreadable);
    // An NTFS volume that mounts but whose root folder cannot be read.
    void ShowRootFolderNotice(uint32_t diskSectorBytes);
    // The notice of an NTFS folder below the root that gave nothing, kept for when it is clicked again.
    void NoteUnreadFolder(HTREEITEM item);
    // Over the list of the clicked folder: the volume's notice, else the folder's own, else none.
    void ShowFolderNotice(HTREEITEM item);
    // Where a Full Scan of the row lists the files of a folder the last NTFS read could not read.
    QString FullScanPlaceText(bool root) const;
    // The row's sectors as the found list shows them, in the disk's sectors.
    QString SectorsText(uint32_t diskSectorBytes) const;
    bool IsFat() const;
    bool IsNtfs() const { return m_strFileSystem == "NTFS"; }

    QFont m_font;
    int m_nDisk = 0;
    int64_t m_i64Offset = 0;
    uint64_t m_u64Length = 0;
    char m_szLabel[512] = {};
    QString m_strFileSystem;
    bool m_bClosing = false;
    CxSplitterWnd m_splitter;
    CBtnSTAst m_close;
    CTreeCtrl m_tree;
    CListCtrl m_list;
    CImageList m_listImages, m_treeImages;
    QLabel* m_notice = nullptr;
    bool m_bVolumeNotice = false;  // the notice speaks for the whole volume and stays
    uint32_t m_nDiskSectorBytes = 512;
    std::map<HTREEITEM, QString> m_folderNotices;
    QWidget* m_treeViewport = nullptr;
    QPoint m_lastRelease;
};
