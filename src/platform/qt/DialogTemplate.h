// The dialog manager's in-memory template (a DLGTEMPLATE with DS_SETFONT followed by its items, each
// on a 4-byte boundary) as plain bytes: the little-endian writers a template builder uses, the
// bounded reader a dialog is built from, and the conversion of dialog units by a font's base units.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/qt/Gdi.h"

// Dialog and control styles the run-time dialogs set and read.
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_EX_DLGMODALFRAME 0x00000001u
#define DS_SETFONT 0x40u
#define BS_3STATE 0x5u
#define BS_AUTO3STATE 0x6u
#define BS_RADIOBUTTON 0x4u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define SBS_VERT 0x1u
#define TBS_VERT 0x2u
#define CBS_DROPDOWNLIST 0x3u
#define DTS_TIMEFORMAT 0x9u

// The fixed 18-byte head of a dialog template. Kept as fields; written and read byte by byte.
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;  // number of items in the template
    short x;
    short y;
    short cx;
    short cy;
};

namespace dlgtemplate {

constexpr size_t kHeaderBytes = 18;
constexpr WORD kOrdinalMark = 0xFFFF;

// Appenders: little-endian, a string as UTF-16 units and a 0 terminator, padding with zero bytes.
void AppendWord(std::vector<uint8_t>& block, WORD value);
void AppendDword(std::vector<uint8_t>& block, DWORD value);
void AppendString(std::vector<uint8_t>& block, const QString& text);
void AlignTo4(std::vector<uint8_t>& block);
// The bytes a string takes in a template: two per UTF-16 unit and the terminator.
inline size_t StringBytes(const QString& text) { return 2 * (size_t(text.size()) + 1); }
inline size_t RoundUp4(size_t n) { return (n + 3) & ~size_t(3); }

// One control of a template; a class named by string leaves the ordinal 0.
struct Item {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    WORD classOrdinal = 0;
    QString className;
    QString caption;
};

struct Contents {
    DLGTEMPLATE header{};
    QString caption;
    WORD pointSize = 0;
    QString face;
    std::vector<Item> items;
};

// Reads a whole template; nullopt when a field, string or item runs past the block, when it names a
// menu (the run-time dialogs have none) or when the item count does not fit.
std::optional<Contents> Read(std::span<const uint8_t> block);

}  // namespace dlgtemplate

// The dialog base units of a font: the average width of its Latin letters and its height, in pixels.
QSize DialogBaseUnits(const QFont& font);
// A rectangle in dialog units to pixels: x by the base width / 4, y by the base height / 8, rounded.
CRect MapDialogRect(const RECT& dialogUnits, QSize baseUnits);
