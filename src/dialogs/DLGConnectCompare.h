// The connecting notice (dialog 425): a small box without caption that says the program is
// connecting to the maker's web host. It paints like the main frame's busy notice (a gradient band
// and one centred line) and, like it, cannot be closed from the keyboard.
#pragma once

#include "app/BusyNotice.h"

class CDLGConnectCompare : public CDLGReading {
public:
    explicit CDLGConnectCompare(QWidget* parent = nullptr);
    // The caller ends it; Esc and Enter do not.
    int DoModal();

    // "Connecting to <host>. This might take a few seconds." with the configured web host.
    static QString NoticeText();

protected:
    void showEvent(QShowEvent* event) override;
};
