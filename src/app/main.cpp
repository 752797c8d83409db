// The korvalune program: the Qt application around the application object.
#include <QApplication>

#include "app/KorvaluneApp.h"
#include "platform/qt/Cursor.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/QtMessageBox.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InstallFontSubstitutions();
    InstallQtMessageBoxHandler();
    InstallQtCursorHandler();
    CKorvaluneApp app;
    if (!app.InitInstance()) return app.ExitInstance();
    const int code = application.exec();
    app.ExitInstance();
    return code;
}
