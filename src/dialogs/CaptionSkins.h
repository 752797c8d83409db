// The caption band colours of each skin that the skinned dialogs share (the volume chooser, the
// partition explorer, the copy and recovery wizards): the caption gradient's two ends and the
// right-hand strip. Each dialog keeps its own gradient direction.
#pragma once

#include "platform/win32/win32.h"

struct CaptionColours {
    COLORREF from, to;
    COLORREF strip;
};

CaptionColours CaptionColoursFor(int skin);
