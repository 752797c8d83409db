/*
 * Cuts the check-box bitmap into 13-pixel-wide pictures and appends them to the image list in
 * strip order.
 */
#include "platform/qt/CheckStateImages.h"

#include "platform/qt/ImageColours.h"
#include "platform/qt/Resources.h"

namespace {
constexpr UINT kCheckBoxesBitmap = 327;
constexpr int kCheckBoxWidth = 13;
}  // namespace

void CreateCheckStateImages(CImageList& list) {
    list.Create(kCheckBoxWidth, kCheckBoxWidth, ILC_COLOR8 | ILC_MASK, 4, 1);
    const QImage states = WhiteToTransparent(LoadResourceBitmap(kCheckBoxesBitmap));
    // A remainder under 13 pixels is dropped: width 30 gives x = 0 and 13.
    for (int x = 0; x + kCheckBoxWidth <= states.width(); x += kCheckBoxWidth)
        list.Add(states.copy(x, 0, kCheckBoxWidth, states.height()));
}
