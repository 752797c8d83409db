#include "controls/StatusBarHelpers.h"

#include <QFontMetrics>

QPointer<CStatusBarCtrl> g_hStatusBar;
int g_nStatusBarHeight = 0;
QPointer<QWidget> g_hStatusOwner;
QIcon g_hStatusIcon1;
QIcon g_hStatusIcon2;
QIcon g_hStatusIcon3;

namespace {

constexpr const char* kInitialText = "Korvalune";

}  // namespace

int StatusBar_Create(QWidget* parent) {
    if (!parent) return 0;  // a child window needs its parent
    auto* bar = new CStatusBarCtrl;
    bar->Create(kStatusBarStyle, parent, kStatusBarId);
    bar->SetText(QString::fromLatin1(kInitialText), 0, 0);
    g_hStatusBar = bar;
    g_nStatusBarHeight = bar->height();
    const int edges[kStatusBarParts] = {};
    bar->SetParts(kStatusBarParts, edges);
    return 1;
}

int StatusBar_SetText(const char* text, UINT part, UINT type) {
    CStatusBarCtrl* bar = g_hStatusBar;
    if (!bar) return 0;
    // As the status window reads its text message: the part index in the low byte, the drawing-type
    // bits above it.
    const UINT word = (part & 0xFFFFu) | (type & 0xFFFFu);
    bar->SetText(QString::fromUtf8(text ? text : ""), int(word & 0xFFu), int(word & 0xFF00u));

    QWidget* owner = g_hStatusOwner ? g_hStatusOwner.data() : static_cast<QWidget*>(bar);
    const QFontMetrics metrics(owner->font());
    int edges[kStatusBarParts];
    bar->GetParts(kStatusBarParts, edges);
    int w = 0;
    for (int i = 0; i <= 3; ++i) {
        w += metrics.horizontalAdvance(bar->GetText(i)) + 4;
        if (i > 0) w += 18 - i;  // room for the part's icon
        edges[i] = w;
    }
    edges[4] = owner->width();
    edges[5] = -1;  // the rest of the window
    bar->SetParts(kStatusBarParts, edges);

    switch (part & 0xFFFFu) {
        case 1: bar->SetIcon(1, g_hStatusIcon1); break;
        case 2: bar->SetIcon(2, g_hStatusIcon2); break;
        case 3: return bar->SetIcon(3, g_hStatusIcon3);
        default: break;
    }
    return int(part);
}
