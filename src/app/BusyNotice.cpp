#include "app/BusyNotice.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <iterator>

#include "app/DialogKeys.h"
#include "app/StartupServices.h"
#include "app/WebSite.h"
#include "base/MakerAddresses.h"
#include "controls/CaptionPainter.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

CDLGReading::CDLGReading(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setModal(false);
    resize(420, 80);
    m_font.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
}

void CDLGReading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    // The window's thin border, which the window system would draw around the client area.
    CBrush border(GetSysColor(COLOR_WINDOWFRAME));
    dc.FrameRect(CRect(rect()), &border);
    CRect r(rect());
    r.DeflateRect(1, 1);
    CFont* previous = dc.SelectObject(&m_font);
    CDC scratch;
    g_captionPainter.Paint(&dc, &scratch, CRect(r.left, r.top, r.right, r.top + 30), CRect(), nullptr, QString(),
                           QString(), r.left + 30, RGB(128, 198, 150), RGB(138, 162, 113), 1, 1, 0);
    dc.FillSolidRect(CRect(r.left, r.top + 30, r.right, r.bottom), RGB(250, 250, 250));
    // One line from the top of the text area (not centred in its height), centred across and cut
    // off at both sides when too wide, on an opaque white background (the caption painter leaves
    // the context transparent).
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(RGB(255, 255, 255));
    CRect text(r.left, r.top + 40, r.right, r.bottom);
    dc.DrawText(m_text, &text, DT_CENTER);
    dc.SelectObject(previous);
}

void CDLGReading::keyPressEvent(QKeyEvent* event) {
    if (IsEscapeOrEnterKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

namespace {
constexpr UINT kMailLinkId = 1339, kParagraphId = 1554, kPictureId = 1555;
constexpr int kPopupWidth = 275, kPopupHeight = 360;

struct ProductLink {
    UINT id;
    const char* name;
    const char* page;  // a file of the maker's web folder
};
// In the order the links are bound: 1559, 1558, 1566 (this product), 1561, 1560.
constexpr ProductLink kProductLinks[5] = {
    {1559, "Kelmoria Backup", "backup.html"},
    {1558, "Kelmoria Partition Manager", "partition_manager.html"},
    {1566, "Kelmoria", "kelmoria.html"},
    {1561, "Kelmoria Photo Rescue", "photo_rescue.html"},
    {1560, "Kelmoria Disk Copy", "disk_copy.html"},
};
// The links' rows, in pixels from the top of the client area.
constexpr struct {
    UINT id;
    int top, bottom;
} kLinkRows[6] = {{1558, 185, 205}, {1560, 205, 225}, {1561, 225, 245},
                  {1559, 245, 265}, {1566, 265, 285}, {kMailLinkId, 295, 340}};
// The order the initialisation sets the product links up in, after the mail link.
constexpr UINT kSetUpOrder[5] = {1566, 1558, 1559, 1561, 1560};

constexpr const char* kParagraph =
    "Fast Scan finds deleted files on a volume whose file system is intact. Full Scan also searches lost "
    "partitions, and the deep scans find files by their contents. Recover to another disk than the one "
    "you scan. More from us:";
}  // namespace

QRect TipsPopupFrame(const QRect& screenArea) {
    const QPoint corner = screenArea.topLeft() + QPoint(screenArea.width(), screenArea.height());
    return QRect(corner - QPoint(277, 362), QSize(kPopupWidth, kPopupHeight));
}

CDLGPromote2::CDLGPromote2(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle("Do you known");
    // The client area is white; the paragraph and the links draw no background of their own.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    setAutoFillBackground(true);
    resize(kPopupWidth, kPopupHeight);
    OnInitDialog();
}

CHyperLink* CDLGPromote2::Link(UINT id) {
    if (id == kMailLinkId) return &m_mailLink;
    for (int i = 0; i < 5; ++i)
        if (kProductLinks[i].id == id) return &m_productLinks[i];
    return nullptr;
}

void CDLGPromote2::OnInitDialog() {
    m_font = GdiFont("Arial", 16, FW_LIGHT);
    // The controls take the font as they are made: a link makes its underlined font from the font
    // it starts with, and a font given later would take the underline away again.
    setFont(m_font);
    m_mailLink.Create(KORVALUNE_MAKER_SALES_ADDRESS, WS_CHILD | WS_VISIBLE | SS_CENTER, CRect(0, 0, 10, 10), this,
                      kMailLinkId);
    m_mailLink.SetURL("mailto:" KORVALUNE_MAKER_SALES_ADDRESS);
    m_mailLink.SetUnderline(1);
    for (UINT id : kSetUpOrder) {
        CHyperLink* link = Link(id);
        const ProductLink& product = *std::find_if(std::begin(kProductLinks), std::end(kProductLinks),
                                                   [id](const ProductLink& p) { return p.id == id; });
        link->Create(product.name, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, id);
        link->SetURL(QString::fromStdString(WebSitePage(product.page)));
        link->SetUnderline(1);
    }
    m_pictureStatic.Create(QString(), WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, kPictureId);
    m_picture = QPixmap::fromImage(LoadResourceBitmap(590));
    m_pictureStatic.setPixmap(m_picture);
    m_pictureStatic.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_paragraph.Create(kParagraph, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, kParagraphId);
    m_paragraph.setWordWrap(true);
}

void CDLGPromote2::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGPromote2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OnShowWindow();
}

void CDLGPromote2::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    OnShowWindow();
}

void CDLGPromote2::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    m_frame.Follow(this);
}

void CDLGPromote2::OnShowWindow() {
    PlaceFrame();
    update();
    LayoutControls();
}

void CDLGPromote2::PlaceFrame() { m_frame.Place(this, TipsPopupFrame(TheStartupServices().fullScreenArea())); }

void CDLGPromote2::LayoutControls() {
    const QRect c = rect();
    auto row = [&](int top, int bottom, int inset) {
        return QRect(QPoint(c.left() + inset, c.top() + top), QPoint(c.right() - inset, c.top() + bottom - 1));
    };
    m_pictureStatic.setGeometry(row(0, 73, 0));
    m_paragraph.setGeometry(row(73, 185, 5));
    for (const auto& r : kLinkRows) Link(r.id)->setGeometry(row(r.top, r.bottom, 5));
}
