#include "dialogs/DLGCopyWizard.h"

#include <QKeyEvent>
#include <QPainter>

#include <memory>

#include "app/DialogKeys.h"
#include "base/UiText.h"
#include "controls/StaticEx.h"
#include "dialogs/CopyWizardLook.h"
#include "dialogs/DLGCopy.h"
#include "dialogs/DLGCopyDisk.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "platform/qt/Gdi.h"

CDLGCopyWizard::CDLGCopyWizard(QWidget* parent)
    : QDialog(parent), m_btnOk(this), m_btnCancel(this), m_radCopyDisk(this), m_radCopyPartition(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Data Backup");
    setModal(true);
    setFixedSize(kWidth, kHeight);
    m_btnOk.Create("OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, CRect(120, 162, 195, 186), this, kIdOk);
    m_btnCancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(205, 162, 280, 186), this, kIdCancel);
    m_radCopyDisk.setText("Copy Disk");
    m_radCopyPartition.setText("Copy Partition");
    // Each handler sets both checks itself.
    m_radCopyDisk.setAutoExclusive(false);
    m_radCopyPartition.setAutoExclusive(false);
    for (QRadioButton* radio : {&m_radCopyDisk, &m_radCopyPartition}) {
        QPalette palette = radio->palette();
        palette.setColor(QPalette::Window, ToQColor(kBody));
        radio->setPalette(palette);
    }
    connect(&m_btnOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(&m_radCopyDisk, &QRadioButton::clicked, this, [this] {
        m_radCopyDisk.setChecked(true);
        m_radCopyPartition.setChecked(false);
    });
    connect(&m_radCopyPartition, &QRadioButton::clicked, this, [this] {
        m_radCopyPartition.setChecked(true);
        m_radCopyDisk.setChecked(false);
    });
}

int CDLGCopyWizard::DoModal() {
    OnInitDialog();
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDLGCopyWizard::OnInitDialog() {
    const QRect c = rect();
    m_radCopyDisk.setGeometry(c.left() + 10, c.top() + 84, c.width() - 20, 20);
    m_radCopyPartition.setGeometry(c.left() + 10, c.top() + 114, c.width() - 20, 20);
    m_radCopyDisk.setChecked(false);
    m_radCopyPartition.setChecked(true);
    if (g_MyPartition.CountDisks2() <= 1) m_radCopyDisk.setEnabled(false);
    m_btnOk.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnCancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_btnOk, &m_btnCancel}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
}

void CDLGCopyWizard::OnOK() {
    // Both wizards exist while the chosen one runs; the heap keeps the command's stack small.
    auto diskWizard = std::make_unique<CDLGCopyDisk>(this);
    auto partitionWizard = std::make_unique<CDLGCopy>(this);
    if (m_radCopyDisk.isChecked()) {
        g_bCopyDiskRunning = 1;
        g_nCurrentDisk = 0;
        diskWizard->DoModal();
    } else {
        g_nCurrentDisk = 0;
        partitionWizard->DoModal();
    }
    g_bCopyDiskRunning = 0;
    accept();
}

void CDLGCopyWizard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintCopyWizardBody(painter, rect(), kBody);
    PaintCopyWizardCaption(painter, rect(), 106, 576);
}

void CDLGCopyWizard::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

bool CDLGCopyWizard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}
