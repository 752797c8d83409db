// The face painters the skinned buttons share: a flat fill with raised edges, two gradient bands
// under a thin or a double rounded frame, a whole-face gradient and a face bitmap copied 1:1.
// Every painter works in the button's client rectangle C (right and bottom exclusive).
#pragma once

#include <functional>
#include <vector>

#include "platform/qt/CDC.h"

struct GradientBand {
    COLORREF from;  // the band's bottom row
    COLORREF to;    // towards its top row
};

// What a face lays beneath its caption, band by band from the top: each band reaches from its top
// row down to the next band's, and its colours run between `from` and `to`. No band: a picture,
// whose colours are not known here.
struct CaptionGround {
    struct Band {
        int top;  // in the button's client coordinates
        COLORREF from, to;
    };
    std::vector<Band> bands;
};

// The colour a caption takes over a band of colours between `from` and `to`: `text` where it
// stands out from both by a contrast of at least 4.5:1 (as screen-reading guidance measures it:
// lighter + 0.05 over darker + 0.05 of their relative luminances), else black or white, whichever
// stands out more.
COLORREF ReadableCaptionColour(COLORREF text, COLORREF from, COLORREF to);

// The whole of C in one colour, white edges top and left, dark grey edges right and bottom.
CaptionGround DrawFilledFace(CDC* dc, const CRect& c, COLORREF fill);

enum class BandFrame {
    Thin,          // one pen of (166, 177, 181) just inside the 2-pixel margin
    DoubleRounded  // a light blue outer and a white inner pen with softened corners
};
// The upper band (L+2, T+2, R-2, T+25) and the lower band (L+2, T+25, R-2, B-2) as vertical
// gradients, then the frame. The 2-pixel margin outside the bands is not painted.
CaptionGround DrawBandedFace(CDC* dc, const CRect& c, GradientBand upper, GradientBand lower, BandFrame frame);

// A vertical gradient over the rectangle through the shared caption painter (256 steps).
CaptionGround DrawGradientFace(CDC* dc, const CRect& band, GradientBand colours);

// The disabled look of a picture: its shape (every opaque pixel that is not white) in the
// highlight colour one pixel right and down, and in the shadow colour over it in place; the rest
// of the target is left as it was.
void DrawEmbossedImage(CDC* dc, CPoint at, const QImage& image);

// Bitmap resource `bitmapId` copied 1:1 to C's top-left corner, never scaled: a larger bitmap
// shows its top-left part. Where the bitmap is missing or does not cover C, `fallback` paints the
// face first. Returns whether the bitmap was found.
bool DrawFaceBitmap(CDC* dc, const CRect& c, int bitmapId, const std::function<void()>& fallback);
