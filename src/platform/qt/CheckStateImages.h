// The check-box pictures of the check-box trees, as their state image list.
#pragma once

#include "platform/qt/ImageList.h"

// Creates `list` with one 13-pixel picture per state, cut from the bitmap of the check boxes.
void CreateCheckStateImages(CImageList& list);
