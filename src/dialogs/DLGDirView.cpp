#include "dialogs/DLGDirView.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/DialogKeys.h"
#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "dialogs/RecoverProgress.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "fs/ntfs/NtfsTool.h"
#include "ondisk/VolumeBoot.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"
#include "platform/qt/TreeIcons.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

CRecoveryEngine g_DirViewEngine;

namespace {
constexpr UINT kTreeId = 1009, kListId = 1010, kCloseId = 1011, kSplitterId = 1291;
constexpr int kUiTextTitle = 81;
constexpr uint32_t kBootSectorBytes = 512;

// The sector size the disk reports; 512 where it reports none.
uint32_t ReportedSectorBytes(HANDLE disk) {
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                         nullptr))
        return kBootSectorBytes;
    const uint32_t bytes = geometry.BytesPerSector;
    return bytes >= kBootSectorBytes && bytes <= 65536 && (bytes & (bytes - 1)) == 0 ? bytes : kBootSectorBytes;
}

volumeboot::Kind KindNamed(const QString& fileSystem) {
    if (fileSystem == "NTFS") return volumeboot::Kind::kNtfs;
    if (fileSystem == "FAT32") return volumeboot::Kind::kFat32;
    return volumeboot::Kind::kNone;  // FAT16 keeps no copy
}

// How the explorer reads a volume: the disk's sector size, and the copy of the volume's boot sector
// where the rule a Full Scan of the same range follows chooses it (empty: the volume's own).
struct ChosenBoot {
    char path[32] = {};
    uint32_t diskSectorBytes = kBootSectorBytes;
    std::vector<uint8_t> copy;
};

ChosenBoot ChooseBoot(int disk, int64_t start, uint64_t rangeBytes, volumeboot::Kind kind) {
    ChosenBoot chosen;
    std::snprintf(chosen.path, sizeof chosen.path, "\\\\.\\PHYSICALDRIVE%d", disk);
    RawDeviceReader device;
    // A disk that does not open is the engines' to report.
    if (!device.Open(chosen.path)) return chosen;
    chosen.diskSectorBytes = ReportedSectorBytes(device.Handle());
    if (kind == volumeboot::Kind::kNone || start < 0) return chosen;
    device.SetSectorSize(chosen.diskSectorBytes);
    // A copy of another file system than the one the volume is opened as is not taken: the volume
    // is read through its own boot sector, as the Full Scan of the range reads it.
    ReadBootCopy(device, static_cast<uint64_t>(start), rangeBytes, chosen.diskSectorBytes, kind, 0, &chosen.copy);
    return chosen;
}

}  // namespace

CDLGDirView::CDLGDirView(QWidget* parent)
    : QDialog(parent), m_splitter(this), m_close(this), m_tree(this), m_list(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("View The Partition");
    setModal(true);
    resize(737, 557);
    m_close.Create("Close", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, CRect(0, 0, 80, 20), this, kCloseId);
    m_tree.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 180, 100), this, kTreeId);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 180, 100), this, kListId);
    m_splitter.Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 5, 100), this, kSplitterId);
    connect(&m_close, &QPushButton::clicked, this, [this] {
        CloseSequence();
        reject();
    });
    connect(&m_tree, &CTreeCtrl::NotifyClick, this, [this] { OnClickTree(m_lastRelease); });
    m_treeViewport = m_tree.viewport();
    m_treeViewport->installEventFilter(this);
    // The notice stands over the list's empty rows, wherever the splitter puts the list.
    m_notice = new QLabel(m_list.viewport());
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notice->hide();
    auto* noticeLayout = new QVBoxLayout(m_list.viewport());
    noticeLayout->setContentsMargins(12, 12, 12, 12);
    noticeLayout->addWidget(m_notice);
    noticeLayout->addStretch(1);
}

CDLGDirView::~CDLGDirView() {
    // The children go after this object: no event of theirs may reach the filter any more.
    for (QObject* child : findChildren<QObject*>()) child->removeEventFilter(this);
}

void CDLGDirView::SetPartition(int disk, int64_t byteOffset, const QString& fileSystem, const QString& label,
                               uint64_t byteLength) {
    m_nDisk = disk;
    m_i64Offset = byteOffset;
    m_u64Length = byteLength;
    m_strFileSystem = fileSystem;
    std::memset(m_szLabel, 0, sizeof m_szLabel);
    // A label too long for the buffer is cut before the character that does not fit.
    const QByteArray text = label.toUtf8();
    size_t length = std::min(size_t(text.size()), sizeof m_szLabel - 1);
    while (length < size_t(text.size()) && length > 0 && (uint8_t(text[qsizetype(length)]) & 0xC0) == 0x80) --length;
    std::memcpy(m_szLabel, text.constData(), length);
}

bool CDLGDirView::IsFat() const {
    return m_strFileSystem == "FAT32" || m_strFileSystem == "FAT16" || m_strFileSystem == "FAT";
}

int CDLGDirView::DoModal() {
    OnInitDialog();
    exec();
    return IDCANCEL;
}

void CDLGDirView::OnInitDialog() {
    m_listImages.Create(16, 16, ILC_COLOR8 | ILC_MASK, 4, 0);
    m_list.SetImageList(&m_listImages, LVSIL_SMALL);
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    ClearTypeIconCache(g_pExplorerBuffer);
    m_font = GdiFont("Arial", 15, 300);
    m_tree.setFont(m_font);
    m_list.setFont(m_font);
    const QRect r = rect();
    const int R = r.width(), B = r.height(), W = r.width();
    const int columns[] = {152, 151, 150, 149, 148, 147};
    const int widths[] = {240, 50, 50, 50, W / 6, W / 6};
    for (int i = 0; i < 6; ++i) m_list.InsertColumn(i, UiTextOrEmpty(columns[i]), LVCFMT_LEFT, widths[i]);
    m_treeImages.Create(16, 16, ILC_COLOR8 | ILC_MASK, 7, 0);
    for (UINT id : kTreeIconIds) m_treeImages.Add(LoadResourceIcon(id));
    m_tree.SetImageList(&m_treeImages, TVSIL_NORMAL);
    m_tree.ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);

    m_splitter.BindWithControl(this, kSplitterId);
    m_splitter.SetMinWidth(10, 50);
    m_splitter.AttachAsLeftPane(&m_tree);
    m_splitter.AttachAsRightPane(&m_list);
    m_tree.setGeometry(QRect(QPoint(3, 55), QPoint(183 - 1, B - 40 - 1)));
    m_splitter.setGeometry(QRect(QPoint(185, 56), QPoint(190 - 1, B - 40 - 1)));
    m_list.setGeometry(QRect(QPoint(192, 55), QPoint(R - 3 - 1, B - 40 - 1)));
    m_close.setGeometry(QRect(QPoint(R - 83, B - 30), QPoint(R - 3 - 1, B - 10 - 1)));
    m_splitter.show();
    m_splitter.RecalcLayout();

    g_DirViewEngine.Init();
    g_DirViewEngine.SetScanMode(0);
    m_folderNotices.clear();
    m_bVolumeNotice = false;
    if (IsFat() || IsNtfs()) {
        const ChosenBoot boot = ChooseBoot(m_nDisk, m_i64Offset, m_u64Length, KindNamed(m_strFileSystem));
        m_nDiskSectorBytes = boot.diskSectorBytes;
        const uint8_t* bootSector = boot.copy.empty() ? nullptr : boot.copy.data();
        const RootRead read = ReadRoot(bootSector);
        if (read == RootRead::kVolumeUnreadable) {
            // Where a Full Scan of the sectors would stop at the master file table too, only a deep
            // scan finds the files. That scan reads the $MFT's runs over the row's sectors, also
            // past a count a tool lowered.
            const bool noMft =
                IsNtfs() && m_i64Offset >= 0 &&
                NtfsFullScanFindsNoMft(boot.path, static_cast<uint64_t>(m_i64Offset), bootSector, m_u64Length);
            ShowUnreadableNotice(boot.diskSectorBytes, noMft);
        }
        if (read == RootRead::kRootFolderUnreadable) ShowRootFolderNotice(boot.diskSectorBytes);
    }
    m_notice->setFont(m_font);
    m_tree.show();
    m_close.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_close.SetFlat(TRUE, TRUE);
    m_close.SetDrawBorder(FALSE, TRUE);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

CDLGDirView::RootRead CDLGDirView::ReadRoot(const uint8_t* bootSector) {
    if (IsNtfs()) {
        const int read = g_explorerNtfsTool.BuildRootTree(m_nDisk, m_i64Offset, m_szLabel, bootSector);
        g_explorerNtfsTool.FillTreeControl(&m_tree);
        if (read == 0) return RootRead::kVolumeUnreadable;
        return read == 2 ? RootRead::kRootFolderUnreadable : RootRead::kRead;
    }
    const int read = m_strFileSystem == "FAT32"
                         ? g_DirViewEngine.DirViewBuildFat32Root(m_nDisk, m_i64Offset, m_szLabel, bootSector)
                         : g_DirViewEngine.DirViewBuildFat16Root(m_nDisk, m_i64Offset, m_szLabel, bootSector);
    g_DirViewEngine.FillDirViewTreeRoot(&m_tree);
    // A disk that does not open has had its message.
    return read != 1 ? RootRead::kRead : RootRead::kVolumeUnreadable;
}

QString CDLGDirView::SectorsText(uint32_t diskSectorBytes) const {
    if (m_i64Offset < 0 || m_u64Length < diskSectorBytes) return "its sectors";
    const uint64_t first = static_cast<uint64_t>(m_i64Offset) / diskSectorBytes;
    const uint64_t last = first + m_u64Length / diskSectorBytes - 1;
    return QString("sectors %1 to %2").arg(static_cast<qulonglong>(first)).arg(static_cast<qulonglong>(last));
}

// Names the row's sectors and the scan that can still find the files: the Full Scan, or where that
// stops at the master file table, the Disk Deep Scan.
void CDLGDirView::ShowUnreadableNotice(uint32_t diskSectorBytes, bool mftUnreadable) {
    const QString sectors = SectorsText(diskSectorBytes);
    m_notice->setText(mftUnreadable ? "The master file table of this volume cannot be read. A Disk Deep Scan of " +
                                          sectors + " can still find its files by their contents."
                                    : "This volume cannot be read here. A Full Scan of " + sectors +
                                          " may still find its files.");
    m_notice->show();
    m_bVolumeNotice = true;
}

// The explorer reads folders through their indexes, starting at the root's; the Full Scan reads
// every record, and lists a file under its folder where the folder's record stands, under "Lost
// Files" where it is gone.
QString CDLGDirView::FullScanPlaceText(bool root) const {
    QString place = "under \"Lost Files\"";
    if (g_explorerNtfsTool.LastFolderLoss() == CNtfsTool::FolderLoss::kIndexUnreadable)
        place = root ? "at the volume's top level" : "in the same folder";
    return "A Full Scan of " + SectorsText(m_nDiskSectorBytes) + " lists its files " + place + ".";
}

void CDLGDirView::ShowRootFolderNotice(uint32_t diskSectorBytes) {
    m_nDiskSectorBytes = diskSectorBytes;
    m_notice->setText("The root folder of this volume cannot be read. " + FullScanPlaceText(true));
    m_notice->show();
    m_bVolumeNotice = true;
}

void CDLGDirView::NoteUnreadFolder(HTREEITEM item) {
    if (g_explorerNtfsTool.LastFolderLoss() == CNtfsTool::FolderLoss::kNone) return;
    m_folderNotices[item] = "This folder cannot be read. " + FullScanPlaceText(false);
}

void CDLGDirView::ShowFolderNotice(HTREEITEM item) {
    if (m_bVolumeNotice) return;
    const auto found = m_folderNotices.find(item);
    if (found == m_folderNotices.end()) return m_notice->hide();
    m_notice->setText(found->second);
    m_notice->show();
}

// Reads the folder of item once: its placeholder child marks it as not read yet.
void CDLGDirView::LoadFolder(HTREEITEM item, uint8_t checkState) {
    if (!m_tree.HasPlaceholderChild(item)) return;
    if (IsFat()) {
        int32_t kind = 0;
        if (g_DirViewEngine.GetTreeItemPath(&m_tree, item) != 2 || g_DirViewEngine.FindFatNodeByPath(&kind) != 0) return;
        m_tree.DeletePlaceholderChild(item);
        if (m_strFileSystem == "FAT32")
            g_DirViewEngine.DirViewExpandFat32(m_nDisk, m_i64Offset, &m_tree, item, checkState);
        else
            g_DirViewEngine.DirViewExpandFat16(m_nDisk, m_i64Offset, &m_tree, item, checkState);
    } else if (IsNtfs()) {
        if (g_explorerNtfsTool.BuildSelectedPath(&m_tree, item) != 2 || g_explorerNtfsTool.FindSelectedNode() != 1)
            return;
        m_tree.DeletePlaceholderChild(item);
        if (g_explorerNtfsTool.ReadSelectedDirectory(m_nDisk, m_i64Offset, &m_tree, item)) NoteUnreadFolder(item);
    }
}

void CDLGDirView::ListFolder(HTREEITEM item) {
    if (IsFat()) {
        int32_t kind = 0;
        if (g_DirViewEngine.GetTreeItemPath(&m_tree, item) == 2 && g_DirViewEngine.FindFatNodeByPath(&kind) == 0)
            g_DirViewEngine.FillDirViewList(&m_list, &m_listImages);
    } else if (IsNtfs()) {
        if (g_explorerNtfsTool.BuildSelectedPath(&m_tree, item) == 2 && g_explorerNtfsTool.FindSelectedNode() == 1)
            g_explorerNtfsTool.FillFileList(&m_list, &m_listImages);
    }
    ShowFolderNotice(item);
    m_list.viewport()->update();
}

void CDLGDirView::OnClickTree(QPoint clientPoint) {
    UINT flags = 0;
    const HTREEITEM item = m_tree.HitTest(CPoint(clientPoint.x(), clientPoint.y()), &flags);
    const bool onLabelOrButton = flags & (TVHT_ONITEMLABEL | TVHT_ONITEMBUTTON);
    if (!item || !(onLabelOrButton || (flags & TVHT_ONITEMSTATEICON))) return;
    if (m_tree.GetItemText(item).isEmpty()) return;
    LoadFolder(item, onLabelOrButton ? 1 : 0);
    if (onLabelOrButton) ListFolder(item);
}

void CDLGDirView::CloseSequence() {
    if (m_bClosing) return;
    m_bClosing = true;
    g_DirViewEngine.DirViewFreeTree();
    g_explorerNtfsTool.FreeTree();
    // The release runs as the job "Reseting all variables"; the flags go back to what they were,
    // so no scan or Recover is refused after the explorer.
    const int32_t kind = g_nJobKind;
    const uint64_t done = g_u64ScanDone, total = g_u64ScanTotal;
    const uint8_t running = g_bJobRunning;
    g_nJobKind = 4;
    g_u64ScanDone = 0;
    g_u64ScanTotal = 100;
    g_bJobRunning = 1;
    if (g_DirViewEngine.HasScanResults()) {
        g_DirViewEngine.Cleanup();
        CDLGRecoverProgress release(this, &g_DirViewEngine);
        release.DoModal();
    }
    g_DirViewEngine.FreeReleaseSlots();
    g_nJobKind = kind;
    g_u64ScanDone = done;
    g_u64ScanTotal = total;
    g_bJobRunning = running;
}

void CDLGDirView::closeEvent(QCloseEvent* event) {
    CloseSequence();
    QDialog::closeEvent(event);
}

bool CDLGDirView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_treeViewport && event->type() == QEvent::MouseButtonRelease) {
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        m_lastRelease = p + m_treeViewport->geometry().topLeft() - m_tree.contentsRect().topLeft();
    }
    // Neither Enter nor Esc ends the dialog, and Up and Down do not move the tree's selection.
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGDirView::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGDirView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int direction = g_skinIndex == 7 ? 2 : g_skinIndex == 8 ? 0 : 1;
    PaintCaptionBand(painter, rect(), UiTextOrEmpty(kUiTextTitle), 470, direction);
}
