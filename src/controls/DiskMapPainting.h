// What the faces of the disk map share: the gradient band painted through the caption painter,
// the rounded frame of blocks, rows and usage bars, and the header's style text. The map's
// colours are fixed; the skin plays no part.
#pragma once

#include "platform/qt/CDC.h"

// Where a row's partition blocks stand: from 6 to 60 pixels below the row's top, 4 pixels apart,
// the last one ending 6 pixels before the row's right edge.
constexpr int kBlockTop = 6, kBlockBottom = 60, kBlockGap = 4, kBlockRightMargin = 6;

// The band with the caption painter (style 0, no texts); direction 0 puts `from` at the bottom.
void PaintMapBand(CDC* dc, const CRect& band, COLORREF from, COLORREF to, int direction);

// The two-pixel rounded frame around r: outer lines in `frame`, inner lines white, the four
// corner pixels in `corner`; `full` adds a white pixel inside each corner.
void DrawRoundedFrame(CDC* dc, const CRect& r, COLORREF frame, COLORREF corner, bool full);

// "Basic MBR", "Basic GPT", "Dynamic MBR", "Dynamic GPT" for styles 0 to 3, else "RAW Disk".
const char* DiskStyleText(int style);

// The header of the rows that show found partitions: a blue band from the top down to 64 pixels
// below it, then the rounded frame without the white inner corners and the three lines ("Disk n",
// the style text, the size) in 15-pixel Arial; no icon.
constexpr COLORREF kFoundRowBandFrom = RGB(102, 153, 204), kFoundRowBandTo = RGB(51, 102, 204);
void PaintFoundRowBand(CDC* dc, const CRect& client, COLORREF from, COLORREF to);
void DrawFoundRowFrameAndLines(CDC* dc, const CRect& client, const QString& disk, const QString& style,
                               const QString& size);

// The hover look of a block or row: on from the first move over it (repainted once), off when
// the pointer leaves.
struct MapHover {
    int hover = 0;
    int painted = 0;
    // True when the window must repaint.
    bool OnMove() {
        hover = 1;
        if (painted) return false;
        painted = 1;
        return true;
    }
    void OnLeave() { hover = painted = 0; }
};
