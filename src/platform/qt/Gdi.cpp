// System colours and MulDiv for the GUI side of the layer.
#include "platform/qt/Gdi.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

// An index without a case, COLOR_MENUTEXT among them, gives black.
COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_MENU: return RGB(255, 255, 255);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(49, 106, 197);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(236, 233, 216);
    case COLOR_BTNSHADOW: return RGB(172, 168, 153);
    case COLOR_GRAYTEXT: return RGB(172, 168, 153);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(113, 111, 100);
    case COLOR_3DLIGHT: return RGB(241, 239, 226);
    case COLOR_HOTLIGHT: return RGB(0, 0, 128);
    default: return RGB(0, 0, 0);
    }
}

// A caller cannot tell failure from a true -1, such as MulDiv(-1, 1, 1).
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    int64_t product = int64_t(number) * numerator;
    // Integer division truncates, so half the denominator is added first, on magnitudes to treat
    // both signs alike: MulDiv(-7, 1, 2) gives (7 + 1) / 2 = 4, and the sign then makes it -4.
    int64_t magnitude = (std::llabs(product) + std::llabs(int64_t(denominator)) / 2) / std::llabs(int64_t(denominator));
    int64_t result = ((product < 0) != (denominator < 0)) ? -magnitude : magnitude;
    // The lowest int times 1 / -1 ends here: 2147483648 is one above the int range.
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
    return int(result);
}
