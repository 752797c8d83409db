/*
 * Builds the about box completely in its constructor, so the accessors give finished controls
 * before the box is shown. OnInitDialog converts positions from dialog units to pixels, creates
 * the texts, links and OK button as children and sets the fixed size. DoModal then only runs the
 * dialog and translates its result.
 */
#include "dialogs/DLGAbout.h"

#include <QPainter>

#include "app/WebSite.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Resources.h"

namespace {
constexpr UINT IDD_ABOUT = 519;
constexpr UINT kBannerBitmap = 586;
}  // namespace

CDLGAbout::CDLGAbout(QWidget* parent) : QDialog(parent) {
    (void)IDD_ABOUT;
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    OnInitDialog();
}

// Covers the four text labels only; the two links, 1547 and 1548, have accessors of their own and
// give nullptr here.
QLabel* CDLGAbout::Static(UINT id) {
    switch (id) {
    case 1545: return &m_static1545;
    case 1546: return &m_static1546;
    case 1549: return &m_static1549;
    case 1550: return &m_static1550;
    default: return nullptr;
    }
}

void CDLGAbout::OnInitDialog() {
    // The units come from this font, not from the 15-pixel fonts the controls show, so changing it
    // shifts the whole layout.
    const QSize units = DialogBaseUnits(GdiFont("Arial", -12, FW_NORMAL));
    // Takes a position and a size but maps corners: box(4, 4, 281, 72) maps the rectangle from (4,
    // 4) to (285, 76).
    auto box = [&](int x, int y, int w, int h) { return MapDialogRect(CRect(x, y, x + w, y + h), units); };
    m_normalFont = GdiFont("Arial", 15, 300);
    m_boldFont = GdiFont("Arial", 15, 700);

    // The controls are members with the dialog as parent. They are destroyed before the QDialog
    // base and leave its child list by then, so it does not delete them again.
    m_banner.setParent(this);
    m_banner.setGeometry(box(4, 4, 281, 72).ToQRect());
    m_banner.setPixmap(QPixmap::fromImage(LoadResourceBitmap(kBannerBitmap)));
    m_banner.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    struct Text {
        CStatic* control;
        UINT id;
        int x, y, w, h;
        const char* text;
        bool bold;
    };
    const Text texts[] = {
        {&m_static1545, 1545, 75, 83, 138, 14, "Kelmoria 4.3", true},
        {&m_static1549, 1549, 66, 107, 165, 10, "For the latest product information,please visit:", false},
        {&m_static1550, 1550, 57, 145, 165, 20, "If you need any help, please feel free to contact us  for more advise.", false},
        {&m_static1546, 1546, 47, 197, 179, 18, "Copyright (C) the Korvalune developers. Free software, without warranty.", true},
    };
    for (const Text& t : texts) {
        t.control->Create(t.text, WS_CHILD | WS_VISIBLE, box(t.x, t.y, t.w, t.h), this, t.id);
        t.control->setWordWrap(true);
        t.control->setFont(t.bold ? m_boldFont : m_normalFont);
    }
    m_webLink.setFont(m_normalFont);
    // The web site's host as the link's text; the link opens the site's folder, where every page
    // of the maker lies.
    m_webLink.Create(QString::fromStdString(SplitUrl2(WebSiteFolder()).host), WS_CHILD | WS_VISIBLE,
                     box(98, 119, 73, 8), this, 1548);
    m_webLink.SetURL(QString::fromStdString(WebSitePage("")));
    m_mailLink.setFont(m_normalFont);
    m_mailLink.Create(KORVALUNE_MAKER_SUPPORT_ADDRESS, WS_CHILD | WS_VISIBLE, box(97, 168, 86, 9), this, 1547);
    m_mailLink.SetURL(kSupportMailLink);
    for (CHyperLink* link : {&m_webLink, &m_mailLink}) {
        link->SetUnderline(1);
        link->show();
    }
    // This rectangle is given by its corners, not through box: 50 x 14 units.
    m_ok.Create("OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                MapDialogRect(CRect(232, 209, 282, 223), units), this, IDOK);
    m_ok.setFont(m_normalFont);
    QObject::connect(&m_ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(kAboutWidth, kAboutHeight);
}

// OK calls accept and yields IDOK; closing the box in another way yields IDCANCEL.
int CDLGAbout::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CDLGAbout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
