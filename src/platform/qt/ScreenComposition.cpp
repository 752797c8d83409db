#include "platform/qt/ScreenComposition.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {
ScreenCompositionHandler g_screenCompositionHandler;

struct XcbReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using XcbReply = std::unique_ptr<Reply, XcbReplyFree>;

// The screen number of the display Qt connected to (":0.1" is screen 1); 0 when it has none.
int X11DefaultScreen() {
    char* host = nullptr;
    int display = 0, screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    return screen;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs. The atom is only
// looked up: one nobody made means no compositor ever ran on this display.
bool X11CompositorRuns() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(X11DefaultScreen());
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

ScreenComposition WindowSystemComposition() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) return {X11CompositorRuns(), true};
    if (platform.startsWith(QLatin1String("wayland"))) return {true, false};
    return {};
}
}  // namespace

ScreenComposition QueryScreenComposition() {
    return g_screenCompositionHandler ? g_screenCompositionHandler() : WindowSystemComposition();
}

ScreenCompositionHandler SetScreenCompositionHandler(ScreenCompositionHandler handler) {
    return std::exchange(g_screenCompositionHandler, std::move(handler));
}
