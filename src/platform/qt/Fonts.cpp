#include "platform/qt/Fonts.h"

#include <QFont>
#include <QStringList>

void InstallFontSubstitutions() {
    // Faces tried in order; the last ones only where Liberation is missing.
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"});
    // The dump control's "Courier": a free monospaced face with whole-pixel advances.
    QFont::insertSubstitutions("Courier", {"Liberation Mono", "Cousine", "DejaVu Sans Mono", "Nimbus Mono PS"});
}
