// The title written in a dialog's caption band, told from the band by its pixels: those far
// darker than the band just right of the title (at (400, 10)).
#pragma once

#include <gtest/gtest.h>

#include <QImage>

// Over the title's box, from its left edge at x 66 to x 200, rows 18 to 35: a dark title over the
// light gradient, or on skin 8 over the light silver panel of its bitmap.
inline void ExpectCaptionTitleStandsOut(const QImage& shot, int skin) {
    const int band = qGray(shot.pixel(400, 10));
    int dark = 0;
    for (int y = 18; y < 36; ++y)
        for (int x = 66; x < 200; ++x) dark += qGray(shot.pixel(x, y)) < band - 80;
    EXPECT_GT(dark, 40) << "skin " << skin << ": dark title over the light band";
}
