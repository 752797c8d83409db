/*
 * Lists the engine's volumes with their capacity and hands back the drive name of the chosen row.
 * DoModal fills the list from the engine, selects the first row and clears the stored choice, then
 * runs the dialog. OnOK takes the name from the marked row and accepts, after which
 * GetSelectedDrive can be read. The rows are a snapshot from the set-up, so a later change in the
 * engine's table does not show.
 */
#include "dialogs/DriveDataRecovery.h"

#include <QPainter>

#include <cstring>

#include "app/DialogKeys.h"
#include "app/RecoveryWindowState.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"
#include "platform/win32/win32.h"
#include "recovery/RecoveryEngine.h"

CDLGDriveDataRecovery::CDLGDriveDataRecovery(QWidget* parent, CRecoveryEngine* engine)
    : QDialog(parent), m_engine(engine ? engine : &g_RecoveryEngine), m_ok(this), m_cancel(this), m_list(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Devices");
    setModal(true);
    resize(520, 360);
    m_ok.Create("OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(380, 320, 440, 345), this, IDOK);
    m_cancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(450, 320, 510, 345), this, 1057);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, CRect(0, 50, 520, 310), this, 1071);
    // Enter presses neither button: the dialog swallows it with Esc, the arrows and the paging keys.
    for (CBtnSTAst* button : {&m_ok, &m_cancel}) button->setAutoDefault(false);
    // Installed on the dialog as a whole; turning off autoDefault above covers the buttons, which
    // could otherwise take Enter for themselves.
    SwallowDialogKeys(this);
    connect(&m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

int CDLGDriveDataRecovery::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Until OK has stored a name the field holds zeros, so out becomes an empty string while the
// result is still 2.
int CDLGDriveDataRecovery::GetSelectedDrive(char* out) const {
    out[0] = m_szSelectedDrive[0];
    out[1] = m_szSelectedDrive[1];
    out[2] = 0;
    return 2;
}

QString CDLGDriveDataRecovery::CapacityText(uint64_t s) {
    // Quotients are cut, not rounded: 1,500,000 bytes / 1,024,000 read as 1 MB, and
    // 500,107,862,016 bytes / 1,024,000,000 as 488 GB.
    constexpr uint64_t kKB = 1024, kMB = 1024'000, kGB = 1024'000'000, kTB = 1024'000'000'000;
    if (s < kKB) return QString::asprintf("%d bite", int(s));
    if (s < kMB) return QString::asprintf("%d KB", int(s / kKB));
    if (s < kGB) return QString::asprintf("%d MB", int(s / kMB));
    // The limit itself still counts in the smaller unit, so exactly kTB bytes read as 1000 GB and
    // one byte more as 1 TB.
    if (s <= kTB) return QString::asprintf("%d GB", int(s / kGB));
    // Beyond the last unit the count of terabytes still says the size rather than nothing.
    return QString::asprintf("%llu TB", static_cast<unsigned long long>(s / kTB));
}

// Adds columns and rows without emptying the list first, so it expects a dialog object whose list
// has not been filled yet.
void CDLGDriveDataRecovery::OnInitDialog() {
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    m_list.setFont(m_font);
    m_images.Create(48, 48, ILC_COLOR32 | ILC_MASK, 4, 0);
    m_images.Add(LoadResourceIcon(130));
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // The list needs its final size first, because the column widths below are shares of its
    // viewport.
    LayOutControls();
    const int w = m_list.viewport()->width();
    m_list.InsertColumn(0, UiTextOrEmpty(173), LVCFMT_LEFT, w / 3);
    m_list.InsertColumn(1, UiTextOrEmpty(172), LVCFMT_LEFT, w / 5);
    m_list.InsertColumn(2, UiTextOrEmpty(171), LVCFMT_LEFT, w / 5);
    // The last column takes what the integer divisions leave over: a width of 518 gives 172, 103,
    // 103 and 140.
    m_list.InsertColumn(3, UiTextOrEmpty(170), LVCFMT_LEFT, w - w / 3 - w / 5 - w / 5);
    FillVolumes();
    SelectFirstItem();
    std::memset(m_szSelectedDrive, 0, sizeof m_szSelectedDrive);
    m_ok.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_cancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_ok, &m_cancel}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
}

void CDLGDriveDataRecovery::FillVolumes() {
    for (int i = 0; i < m_engine->GetVolumeCount(); ++i) {
        // The buffers start zeroed and are read with strnlen, so an untouched one shows as empty
        // text and a completely filled one needs no terminator.
        char root[3] = {}, fileSystem[9] = {}, label[256] = {};
        uint64_t total = 0;
        m_engine->GetVolumeRoot(i, root);
        m_engine->GetVolumeLabel(i, label);
        m_engine->GetVolumeFileSystem(i, fileSystem);
        m_engine->GetVolumeTotalSize(i, &total);
        m_list.InsertItem(i, QString::fromLatin1(root, int(strnlen(root, sizeof root))), 0);
        m_list.SetItemText(i, 1, QString::fromLocal8Bit(label, int(strnlen(label, sizeof label))));
        m_list.SetItemText(i, 2, QString::fromLatin1(fileSystem, int(strnlen(fileSystem, sizeof fileSystem))));
        m_list.SetItemText(i, 3, CapacityText(total));
    }
}

void CDLGDriveDataRecovery::SelectFirstItem() {
    if (m_list.GetItemCount() == 0) return;
    // The mark is set along with the selection because OnOK finds the row through the mark.
    m_list.SetSelectionMark(0);
    m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CDLGDriveDataRecovery::LayOutControls() {
    const QRect r = rect();
    const int right = r.width(), bottom = r.height();
    m_list.setGeometry(0, 50, right, bottom - 100);
    m_cancel.setGeometry(right - 70, bottom - 40, 60, 25);
    m_ok.setGeometry(right - 140, bottom - 40, 60, 25);
}

// Only the control geometry follows a new size; the columns keep the widths from the set-up.
void CDLGDriveDataRecovery::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOutControls();
}

void CDLGDriveDataRecovery::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SelectFirstItem();
}

void CDLGDriveDataRecovery::OnOK() {
    if (m_list.GetSelectedCount() == 0) {
        // A request to choose, not an error: the box has no caption.
        MessageBoxA(nullptr, UiTextOrEmpty(242), "", MB_OK);
        return;
    }
    const QByteArray drive = m_list.GetItemText(m_list.GetSelectionMark(), 0).toLatin1().left(2);
    // Clearing all three bytes and copying at most two leaves a terminator in place, even for a
    // text shorter than a drive name such as C:.
    std::memset(m_szSelectedDrive, 0, sizeof m_szSelectedDrive);
    std::memcpy(m_szSelectedDrive, drive.constData(), size_t(drive.size()));
    accept();
}

void CDLGDriveDataRecovery::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintDialogBody(painter, rect(), 50, kSkinnedDialogBody);
    PaintCaptionBand(painter, rect(), UiTextOrEmpty(242), 467, g_skinIndex == 8 ? 1 : 2);
}
