// The Qt answer to MessageBoxA: a modal QMessageBox with the buttons, icon and default button
// of the box type. Safe from any thread: a worker's box is shown by the GUI thread while the
// worker waits for the button.
#pragma once

#include <QMessageBox>

#include <string>
#include <vector>

#include "platform/win32/win32.h"

// Installs the handler into the layer (win32::SetMessageBoxHandler). Needs a QApplication.
void InstallQtMessageBoxHandler();

// Shows the box on the calling thread (the GUI thread) and returns the IDOK... code.
int ShowQtMessageBox(const std::string& text, const std::string& caption, UINT type);

// The button set of a box type, in the order Windows shows them, with their IDOK... codes.
struct MessageBoxButton {
    QMessageBox::StandardButton button;
    int id;
};
std::vector<MessageBoxButton> MessageBoxButtons(UINT type);
