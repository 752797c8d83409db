#include "app/DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
// Watches the application's events rather than each control, so controls made after the dialog
// was set up are covered too; the key test comes first, so other events cost one comparison.
class DialogKeyFilter : public QObject {
public:
    DialogKeyFilter(QWidget* dialog, bool (*swallowed)(int))
        : QObject(dialog), m_dialog(dialog), m_swallowed(swallowed) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        if (!m_swallowed(static_cast<QKeyEvent*>(event)->key())) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // isAncestorOf stays inside one window: a message box over the dialog is not inside it.
        return widget == m_dialog || m_dialog->isAncestorOf(widget);
    }

private:
    QWidget* m_dialog;
    bool (*m_swallowed)(int);
};
}  // namespace

void SwallowDialogKeys(QWidget* dialog, bool (*swallowed)(int key)) { new DialogKeyFilter(dialog, swallowed); }
