// Bitmaps, icons and GIF animations of the program by resource id, from the Qt resource file
// that the skin generator of res/ draws at build time (paths ":/res/bitmap/<id>.png",
// ":/res/icon/<id>.png", ":/res/gif/<id>.gif", ":/res/cursor/<id>.png" with its hot spot in the
// PNG text "HotSpot" as "x,y").
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QImage>

#include <optional>

#include "platform/win32/win32.h"

// A null image, a null icon or empty data when the resource does not exist.
QImage LoadResourceBitmap(UINT id);
QIcon LoadResourceIcon(UINT id);
QByteArray LoadResourceGif(UINT id);
// The icon's picture at its own size, as LoadImage with size 0, 0 gives it.
QImage LoadResourceIconImage(UINT id);
// The bytes of a resource of a named type ("RTF": ":/res/rtf/<id>.rtf"); empty when there is none.
QByteArray LoadResourceData(UINT id, const char* type);
// Puts bytes in place of (or beside) the resource file's resource of that type and id, as a module
// loaded later would supply its own; empty bytes take the replacement away again.
void RegisterResourceData(UINT id, const char* type, const QByteArray& bytes);
// No cursor when the resource does not exist.
std::optional<QCursor> LoadResourceCursor(UINT id);
