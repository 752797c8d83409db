/*
 * Builds a frameless modal box sized from dialog units, with one line naming the host cut from the
 * web site folder's address, and paints it as soon as it is shown.
 */
#include "dialogs/DLGConnectCompare.h"

#include "app/WebSite.h"
#include "platform/qt/CDC.h"
#include "platform/qt/DialogTemplate.h"

namespace {
constexpr UINT IDD_CONNECT_COMPARE = 425;
constexpr int kTemplateWidth = 187, kTemplateHeight = 98;  // dialog units
}  // namespace

CDLGConnectCompare::CDLGConnectCompare(QWidget* parent) : CDLGReading(parent) {
    (void)IDD_CONNECT_COMPARE;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    // 187 x 98 dialog units become pixels through the base units of 12-pixel Arial, so the box's
    // size follows that font's metrics.
    const CRect size = MapDialogRect(CRect(0, 0, kTemplateWidth, kTemplateHeight), DialogBaseUnits(GdiFont("Arial", -12, FW_NORMAL)));
    setFixedSize(size.Width(), size.Height());
    SetText(NoticeText());
}

QString CDLGConnectCompare::NoticeText() {
    return QString("Connecting to %1. This might take a few seconds.").arg(QString::fromStdString(SplitUrl2(WebSiteFolder()).host));
}

int CDLGConnectCompare::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CDLGConnectCompare::showEvent(QShowEvent* event) {
    CDLGReading::showEvent(event);
    // Painted at once, before the connection that follows keeps the thread busy.
    repaint();
}
