// The modal "Property" dialog of the disk or partition chosen in a disk map: a tab control with the
// "General" (space), "System Info" and, for a partition, "Partition Info" pages. It changes nothing.
#pragma once

#include <QDialog>
#include <QTabBar>

#include "controls/XPButton.h"
#include "dialogs/TabChildPage1.h"
#include "dialogs/TabChildPage2.h"
#include "dialogs/TabChildPage3.h"

class CDLGProperty : public QDialog {
public:
    static constexpr int kIdd = 149;
    static constexpr UINT kTabId = 1036;

    explicit CDLGProperty(QWidget* parent = nullptr);
    int DoModal();

    QTabBar* TabBar() { return &m_tabBar; }
    QWidget* TabControl() { return &m_tab; }
    CXPButton* OkButton() { return &m_btnOk; }
    CTabChildPage1* SpacePage() { return &m_page1; }
    CTabChildPage2* PartitionPage() { return &m_page2; }
    CTabChildPage3* SystemPage() { return &m_page3; }

protected:
    // The close box ends the dialog with IDCANCEL.
    void reject() override { done(IDCANCEL); }

private:
    void OnInitDialog();
    void OnSelChange(int selection);

    QWidget m_tab;
    QTabBar m_tabBar;
    CTabChildPage3 m_page3;
    CTabChildPage1 m_page1;
    CTabChildPage2 m_page2;
    CXPButton m_btnOk;
};
