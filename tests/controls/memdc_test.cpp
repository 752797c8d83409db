// The off-screen surface of the dump control: it covers the target's clip box, starts filled with
// the target's background colour, and its copy back goes through the target's clip region.
#include <gtest/gtest.h>

#include "controls/MemDC.h"
#include "widget_host.h"

namespace {

using namespace controltest;

TEST(MemDC, CopiesItsClipBoxBackThroughTheTargetsClip) {
    const COLORREF black = RGB(0, 0, 0), blue = RGB(0, 0, 255), red = RGB(255, 0, 0);
    QImage target(40, 30, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        CImageDC dc(&target);
        dc.IntersectClipRect(CRect(10, 5, 30, 25));
        dc.ExcludeClipRect(CRect(20, 5, 30, 10));  // as the dump control leaves its scroll bar out
        dc.SetBkColor(blue);
        CMemDC memory(&dc);
        EXPECT_TRUE(memory.GetRect() == CRect(10, 5, 30, 25));
        memory.FillSolidRect(CRect(12, 12, 14, 14), red);
        memory.FillSolidRect(CRect(0, 0, 40, 2), red);  // outside the box: nowhere
        EXPECT_EQ(Hex(At(target, 12, 12)), Hex(black)) << "nothing shows before the copy back";
    }
    struct Probe {
        int x, y;
        COLORREF colour;
    } probes[] = {
        {12, 12, red}, {13, 13, red}, {15, 15, blue}, {10, 5, blue}, {29, 24, blue},
        {25, 7, black},  // excluded
        {5, 5, black},   {35, 20, black}, {12, 0, black},
    };
    for (const Probe& p : probes) EXPECT_EQ(Hex(At(target, p.x, p.y)), Hex(p.colour)) << p.x << "," << p.y;
}

}  // namespace
