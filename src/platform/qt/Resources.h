// Bitmaps, icons and GIF animations of the program by resource id, from the Qt resource file
// that the skin generator of res/ draws at build time (paths ":/res/bitmap/<id>.png",
// ":/res/icon/<id>.png", ":/res/gif/<id>.gif").
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include "platform/win32/win32.h"

// A null image, a null icon or empty data when the resource does not exist.
QImage LoadResourceBitmap(UINT id);
QIcon LoadResourceIcon(UINT id);
QByteArray LoadResourceGif(UINT id);
