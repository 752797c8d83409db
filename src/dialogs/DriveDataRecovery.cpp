#include "dialogs/DriveDataRecovery.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstring>

#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "dialogs/CaptionSkins.h"
#include "dialogs/DialogKeys.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"
#include "recovery/RecoveryEngine.h"

namespace {
constexpr int kDriveDataRecoveryBottomBand = 50;
constexpr int kDriveDataRecoveryCaptionBand = 49;

struct DriveDataRecoveryCaptionSkin {
    COLORREF from, to;
    int direction;
    COLORREF strip;
};

DriveDataRecoveryCaptionSkin DriveDataRecoveryCaptionSkinFor(int skin) {
    const CaptionColours colours = CaptionColoursFor(skin);
    return {colours.from, colours.to, skin == 8 ? 1 : 2, colours.strip};
}
}  // namespace

CDLGDriveDataRecovery::CDLGDriveDataRecovery(QWidget* parent, CRecoveryEngine* engine)
    : QDialog(parent), m_engine(engine ? engine : &g_RecoveryEngine), m_ok(this), m_cancel(this), m_list(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Devices");
    setModal(true);
    resize(520, 360);
    m_ok.Create("OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(380, 320, 440, 345), this, IDOK);
    m_cancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(450, 320, 510, 345), this, 1057);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, CRect(0, 50, 520, 310), this, 1071);
    connect(&m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

int CDLGDriveDataRecovery::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

int CDLGDriveDataRecovery::GetSelectedDrive(char* out) const {
    out[0] = m_szSelectedDrive[0];
    out[1] = m_szSelectedDrive[1];
    out[2] = 0;
    return 2;
}

QString CDLGDriveDataRecovery::CapacityText(uint64_t s) {
    constexpr uint64_t kKB = 1024, kMB = 1024'000, kGB = 1024'000'000, kTB = 1024'000'000'000;
    if (s < kKB) return QString::asprintf("%d bite", int(s));
    if (s < kMB) return QString::asprintf("%d KB", int(s / kKB));
    if (s < kGB) return QString::asprintf("%d MB", int(s / kMB));
    if (s <= kTB) return QString::asprintf("%d GB", int(s / kGB));
    // Beyond the last unit the count of terabytes still says the size rather than nothing.
    return QString::asprintf("%llu TB", static_cast<unsigned long long>(s / kTB));
}

void CDLGDriveDataRecovery::OnInitDialog() {
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    m_list.setFont(m_font);
    m_images.Create(48, 48, ILC_COLOR32 | ILC_MASK, 4, 0);
    m_images.Add(LoadResourceIcon(130));
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    LayOutControls();
    const int w = m_list.viewport()->width();
    m_list.InsertColumn(0, UiTextOrEmpty(173), LVCFMT_LEFT, w / 3);
    m_list.InsertColumn(1, UiTextOrEmpty(172), LVCFMT_LEFT, w / 5);
    m_list.InsertColumn(2, UiTextOrEmpty(171), LVCFMT_LEFT, w / 5);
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
        ShowMessage(UiTextOrEmpty(242), MB_OK);
        return;
    }
    const QByteArray drive = m_list.GetItemText(m_list.GetSelectionMark(), 0).toLatin1().left(2);
    std::memset(m_szSelectedDrive, 0, sizeof m_szSelectedDrive);
    std::memcpy(m_szSelectedDrive, drive.constData(), size_t(drive.size()));
    accept();
}

void CDLGDriveDataRecovery::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGDriveDataRecovery::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    const int line = r.height() - kDriveDataRecoveryBottomBand;
    painter.fillRect(QRect(0, 0, r.width(), line), QColor(248, 248, 248));
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(220, 220, 220));
    CDC dc(&painter);
    CDC scratch;
    const DriveDataRecoveryCaptionSkin skin = DriveDataRecoveryCaptionSkinFor(g_skinIndex);
    const CRect band(0, 0, r.width(), kDriveDataRecoveryCaptionBand);
    g_captionPainter.SetStyle(0);
    g_captionPainter.Paint(&dc, &scratch, band, CRect(24, 8, 56, 40), nullptr, UiTextOrEmpty(242), QString(), 64,
                           skin.from, skin.to, skin.direction, 1, 1);
    if (g_skinIndex == 8) {
        painter.drawImage(QRect(2, 0, 754, kDriveDataRecoveryCaptionBand), LoadResourceBitmap(573), QRect(0, 0, 754, kDriveDataRecoveryCaptionBand));
    } else {
        dc.FillSolidRect(r.width() - 1, 0, 2, kDriveDataRecoveryCaptionBand, skin.strip);
    }
    painter.drawPixmap(24, 8, LoadResourceIcon(467).pixmap(32, 32));
    if (g_skinIndex == 8) WriteSkin8CaptionTitle(&dc, UiTextOrEmpty(242));
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, 50, r.width(), 50);
    painter.setPen(Qt::white);
    painter.drawLine(0, 51, r.width(), 51);
}
