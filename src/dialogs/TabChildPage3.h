// The "System Info" page of the properties dialog: the version facts of the running system.
#pragma once

#include <QWidget>

#include <string>

#include "platform/qt/Static.h"

// "64 bits " or "32 bits " and the system's name for a major and minor version.
std::string OsSummaryText(bool wow64, int major, int minor);

class CTabChildPage3 : public QWidget {
public:
    static constexpr int kIdd = 152;
    explicit CTabChildPage3(QWidget* parent = nullptr);
    void OnInitDialog();
    // The static with that id (1267 to 1281), null for any other.
    CStatic* Control(UINT id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CStatic m_labels[7];
    CStatic m_values[8];
};
