// The korvalune program: the Qt application around the application object. The entry sits above
// every layer: it hands the shell the dialogs that are built above it.
#include <QApplication>

#include "app/KorvaluneApp.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "platform/qt/Cursor.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/HtmlDialog.h"
#include "platform/qt/QtMessageBox.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InstallFontSubstitutions();
    InstallQtMessageBoxHandler();
    InstallQtCursorHandler();
    InstallQtHtmlDialogHandler();
    InstallRecoveryDialogs();
    CKorvaluneApp app;
    if (!app.InitInstance()) return app.ExitInstance();
    const int code = application.exec();
    app.ExitInstance();
    return code;
}
