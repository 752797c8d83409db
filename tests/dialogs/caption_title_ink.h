// The title written in a dialog's caption band, told from the band by its pixels: those far
// lighter or far darker than the band just right of the title (at (400, 10)).
#pragma once

#include <gtest/gtest.h>

#include <QImage>

// Over the title's box, from its left edge at x 66 to x 200, rows 18 to 35: on skin 8 a light
// title over the dark bitmap (no dark pixels), on the other skins a dark one over the gradient.
inline void ExpectCaptionTitleStandsOut(const QImage& shot, int skin) {
    const int band = qGray(shot.pixel(400, 10));
    int light = 0, dark = 0;
    for (int y = 18; y < 36; ++y)
        for (int x = 66; x < 200; ++x) {
            const int grey = qGray(shot.pixel(x, y));
            light += grey > band + 80;
            dark += grey < band - 80;
        }
    if (skin == 8) {
        EXPECT_GT(light, 40) << "light title over the dark band";
        EXPECT_EQ(dark, 0);
    } else {
        EXPECT_GT(dark, 40) << "skin " << skin << ": dark title over the light band";
    }
}
