/*
 * Tests one process-wide handler at each beep, falling back to Qt's bell while it is empty.
 */
#include "platform/qt/Beep.h"

#include <QApplication>

#include <utility>

namespace {
BeepHandler g_beepHandler;
}

void GuiBeep(UINT type) {
    if (g_beepHandler) g_beepHandler(type);
    else QApplication::beep();
}

BeepHandler SetBeepHandler(BeepHandler handler) { return std::exchange(g_beepHandler, std::move(handler)); }
