// The windows ask for "Arial" by name. Debian has no such face; its metric-compatible free twin
// (Liberation Sans, package fonts-liberation) stands in through a font substitution, so texts
// keep the sizes the layouts were made for. The application and the GUI tests install it right
// after creating their QApplication.
#pragma once

void InstallFontSubstitutions();
