// The preview below the file list: the clicked (or newly selected) row's file is copied by the
// engine into the process's private preview folder and shown as a picture, or as text.
#include <QApplication>
#include <QFile>

#include "app/MutiTreeCtrl.h"
#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "platform/qt/UiString.h"
#include "recovery/Preview.h"

namespace {
constexpr int kUiTextLoading = 121, kUiTextTooBig = 122, kUiTextTooFragmented = 123;
constexpr uint64_t kPictureLimit = 0x300000, kTextLimit = 0x3C00;

// UTF-8 when the bytes are, else Latin-1 as the preview always read them.
QString PreviewText(const QByteArray& bytes) {
    const size_t utf8 = Utf8PreviewLength(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return utf8 == kNotUtf8 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes.constData(), qsizetype(utf8));
}

bool IsPictureType(const QString& type) {
    static const char* const kTypes[] = {"jpg", "gif", "png", "bmp", "cur", "ico", "emf", "wmf", "tif"};
    for (const char* known : kTypes)
        if (type == known) return true;
    return false;
}
}  // namespace

void CViewDaraRecoveryListTree::DeletePreviewCopies() {
    if (!m_strPreviewFile.isEmpty()) QFile::remove(m_strPreviewFile);
    if (!m_strShownPreviewFile.isEmpty() && QFile::exists(m_strShownPreviewFile)) QFile::remove(m_strShownPreviewFile);
}

void CViewDaraRecoveryListTree::OnPendingKeyPreview() {
    m_bKeyPreviewPending = 0;
    if (!m_strShownPreviewFile.isEmpty() && QFile::exists(m_strShownPreviewFile)) QFile::remove(m_strShownPreviewFile);
    m_bPictureShown = FALSE;
    // The row the key selected: the list's selection mark stays where the last click put it.
    m_nSelectedRow = m_listFiles.GetNextItem(-1, LVNI_SELECTED);
    if (!m_strPreviewFile.isEmpty()) QFile::remove(m_strPreviewFile);
    if (m_nSelectedRow >= 0 && m_nSelectedRow < m_listFiles.GetItemCount()) ShowPreview(m_nSelectedRow);
    else ResetPreview();
}

void CViewDaraRecoveryListTree::ResetPreview() {
    m_bPictureShown = FALSE;
    m_staticPicture.hide();
    m_richPreview.SetWindowText("");
    m_richPreview.show();
    m_btnViewImage.EnableWindow(FALSE);
}

// The copies stay on disk until the next click, as after a scan command; only the display goes.
void CViewDaraRecoveryListTree::OnListEmptied() {
    ResetPreview();
    m_bListFiltered = false;
    update();
}

void CViewDaraRecoveryListTree::SetPreviewControlsEnabled(BOOL enable) {
    // A disabled control hands the keyboard focus on (to the search edit); the keys go back to
    // where they went before the preview.
    if (!enable) m_focusBeforePreview = window()->focusWidget();
    m_listFiles.setEnabled(enable);
    if (CMutiTreeCtrl* tree = FolderTreeControl()) tree->setEnabled(enable);
    m_btnRecover.EnableWindow(enable);
    m_btnFilter.EnableWindow(enable);
    m_btnFindNext.EnableWindow(enable);
    if (!enable) m_btnViewImage.EnableWindow(FALSE);
    if (enable && m_focusBeforePreview && m_focusBeforePreview->isEnabled())
        m_focusBeforePreview->setFocus(Qt::OtherFocusReason);
}

int CViewDaraRecoveryListTree::CopyForPreview(const std::string& target, uint64_t position, uint64_t size,
                                              bool deleted) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    const std::string mode = g_strScanMode.Get(), fileSystem = engine.GetFileSystemName();
    const bool fat16 = fileSystem == "FAT16" || fileSystem == "FAT";
    if (mode == kScanModeDeepVolume || mode == kScanModeDeepDisk) return engine.PreviewCarvedFile(target, position, size);
    if (mode == kScanModeQuick) {
        if (fileSystem == "FAT32") return engine.PreviewFat32File(target, position, size, deleted);
        if (fat16) return engine.PreviewFat16File(target, position, size, deleted);
        if (fileSystem == "NTFS") return engine.PreviewNtfsFile(target, position, size);
    } else if (mode == kScanModeLost) {
        if (fileSystem == "FAT32") return engine.PreviewLostFat32File(target, position, size, deleted);
        if (fat16) return engine.PreviewLostFat16File(target, position, size, deleted);
        if (fileSystem == "NTFS") return engine.PreviewLostNtfsFile(target, position, size);
    }
    return 0;
}

// A FAT file's runs follow from its node's deleted mark, as its writer takes them.
bool CViewDaraRecoveryListTree::RowFileDeleted(int row) {
    const ResultKind kind = CurrentResultKind();
    const bool fat = kind == ResultKind::kQuickFat32 || kind == ResultKind::kQuickFat16 || kind == ResultKind::kLostFat;
    if (!fat) return false;
    const auto* node = reinterpret_cast<const FatNode*>(m_listFiles.GetItemData(row));
    return node && node->deleted;
}

int CViewDaraRecoveryListTree::ShowPreview(int row) {
    const uint64_t size = m_listFiles.GetItemText(row, 1).toULongLong();
    const QString type = m_listFiles.GetItemText(row, 2).toLower();
    SetPreviewControlsEnabled(FALSE);
    // The copy goes to the process's private preview folder under a safe name, never among the
    // user's own files.
    const std::string target = PreviewTargetPath(m_listFiles.GetItemText(row, 0).left(519).toStdString());
    m_bPictureShown = FALSE;
    const auto showText = [this](const QString& text) {
        m_richPreview.SetWindowText(text);
        m_richPreview.show();
        m_richPreview.repaint();
        m_staticPicture.hide();
        m_btnViewImage.EnableWindow(FALSE);
    };
    if (!target.empty()) {
        m_strPreviewFile = QString::fromStdString(target);
        const uint64_t position = m_listFiles.GetItemText(row, 3).toLongLong();
        showText(UiString(kUiTextLoading));
        const bool picture = IsPictureType(type);
        if (size >= (picture ? kPictureLimit : kTextLimit)) {
            showText(UiString(kUiTextTooBig));
        } else {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const int copied = CopyForPreview(target, position, size, RowFileDeleted(row));
            QApplication::restoreOverrideCursor();
            if (copied == -1 && g_strScanMode.Get() == kScanModeLost && g_RecoveryEngine.GetFileSystemName() != "NTFS") {
                showText(UiString(kUiTextTooFragmented));
            } else if (picture) {
                m_bPictureShown = IsPictureFile(m_strPreviewFile) ? TRUE : FALSE;
                if (m_bPictureShown) {
                    m_richPreview.hide();
                    m_staticPicture.SetPicture(m_strPreviewFile, m_rcPreview.Width(), m_rcPreview.Height());
                    m_staticPicture.show();
                    m_staticPicture.update();
                    m_btnViewImage.EnableWindow(TRUE);
                } else {
                    showText("Bad image file.");
                }
                m_strShownPreviewFile = m_strPreviewFile;
            } else {
                QFile copy(m_strPreviewFile);
                QByteArray bytes;
                if (copy.open(QIODevice::ReadOnly)) bytes = copy.read(qint64(kTextLimit));
                showText(PreviewText(bytes));
                m_strShownPreviewFile = m_strPreviewFile;
            }
        }
    }
    SetPreviewControlsEnabled(TRUE);
    m_btnViewImage.EnableWindow(m_bPictureShown);
    return 1;
}

void CViewDaraRecoveryListTree::OnViewImage() {
    if (!m_bPictureShown || m_strShownPreviewFile.isEmpty() || !RecoveryDialogs().runBigPicture) return;
    g_bScanAborted = 0;
    RecoveryDialogs().runBigPicture(this, m_strShownPreviewFile);
}
