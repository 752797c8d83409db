// Window classes by name, as controls register them so that dialog templates can name them. A
// window of a registered class carries the name as its Qt object property "windowClass".
#pragma once

#include <QWidget>

// True when the class is registered (now or before); false for an empty name.
bool RegisterWindowClass(const char* name);
bool IsWindowClassRegistered(const char* name);
// Marks a window as one of the class.
void SetWindowClass(QWidget* window, const char* name);
