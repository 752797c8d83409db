#include "dialogs/CaptionSkins.h"

#include "platform/qt/Gdi.h"

CaptionColours CaptionColoursFor(int skin) {
    switch (skin) {
    case 1: return {RGB(168, 231, 222), RGB(240, 251, 250), RGB(57, 180, 144)};
    case 2: return {RGB(159, 183, 244), RGB(216, 245, 241), RGB(216, 245, 241)};
    case 3: return {RGB(177, 218, 239), RGB(248, 248, 248), RGB(248, 248, 248)};
    case 4: return {RGB(200, 200, 200), RGB(250, 250, 250), RGB(255, 255, 255)};
    case 6: return {RGB(144, 144, 144), RGB(240, 251, 250), RGB(240, 251, 250)};
    case 7: return {RGB(97, 139, 197), RGB(255, 255, 255), RGB(255, 255, 255)};
    case 8: return {RGB(110, 110, 110), RGB(110, 110, 110), 0};
    case 9: return {RGB(54, 184, 246), RGB(53, 127, 180), RGB(53, 127, 180)};
    default: return {RGB(141, 198, 244), RGB(250, 250, 254), RGB(255, 255, 255)};
    }
}
