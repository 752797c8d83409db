/*
 * Builds the tabbed dialog and switches its pages. DoModal has OnInitDialog fill the tab bar and
 * set up the three pages before the event loop starts; from then on a tab change reaches
 * OnSelChange, which shows one page and hides the others. Tab positions 0, 1 and 2 stand for
 * m_page1, m_page3 and m_page2, so both methods must keep to that order.
 */
#include "dialogs/DLGProperty.h"

#include "app/DialogKeys.h"
#include "platform/qt/DialogTemplate.h"

namespace {
QRect Dlu(int x, int y, int w, int h) {
    static const QSize base = DialogBaseUnits(QFont("Arial", 9));
    return MapDialogRect(RECT{x, y, x + w, y + h}, base).ToQRect();
}
}  // namespace

CDLGProperty::CDLGProperty(QWidget* parent)
    : QDialog(parent), m_tab(this), m_tabBar(&m_tab), m_page3(&m_tab), m_page1(&m_tab), m_page2(&m_tab),
      m_btnOk(this) {
    setWindowTitle("Property");
    setModal(true);
    resize(Dlu(0, 0, 293, 269).size());
    m_tab.setGeometry(Dlu(7, 7, 279, 233));
    m_btnOk.setText("OK");
    // In dialog units the button ends at 236 + 50 = 286, flush with the tab control's right edge
    // at 7 + 279.
    m_btnOk.setGeometry(Dlu(236, 248, 50, 14));
    // Enter does not press OK: the dialog swallows it with Esc, the arrows and the paging keys.
    m_btnOk.setAutoDefault(false);
    SwallowDialogKeys(this);
    connect(&m_btnOk, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(&m_tabBar, &QTabBar::currentChanged, this, [this](int selection) { OnSelChange(selection); });
}

int CDLGProperty::DoModal() {
    OnInitDialog();
    return exec();
}

void CDLGProperty::OnInitDialog() {
    // The first addTab selects its tab and would emit currentChanged, running OnSelChange before
    // the pages are set up.
    const QSignalBlocker quiet(&m_tabBar);
    m_tabBar.addTab("General");
    m_tabBar.addTab("System Info");
    if (!IsDiskKind(g_strSelectedKind)) m_tabBar.addTab("Partition Info");
    m_tabBar.setGeometry(0, 0, m_tab.width(), 26);
    m_page3.OnInitDialog();
    m_page1.OnInitDialog();
    m_page2.OnInitDialog();
    QRect client = m_tab.rect();
    client.adjust(4, 30, -4, -4);
    for (QWidget* page : {static_cast<QWidget*>(&m_page3), static_cast<QWidget*>(&m_page1),
                          static_cast<QWidget*>(&m_page2)})
        page->setGeometry(client);
    m_page3.hide();
    m_page1.show();
    m_page2.hide();
    m_tabBar.setCurrentIndex(0);
}

void CDLGProperty::OnSelChange(int selection) {
    m_page1.setVisible(selection == 0);
    m_page3.setVisible(selection == 1);
    m_page2.setVisible(selection == 2);
}
