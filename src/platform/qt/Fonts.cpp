#include "platform/qt/Fonts.h"

#include <QFont>
#include <QStringList>

void InstallFontSubstitutions() {
    // Faces tried in order; the last ones only where Liberation is missing.
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"});
}
