/*
 * Finds a text by a linear scan of a compiled-in table of ids and converts it from UTF-8 when
 * asked.
 */
#include "platform/qt/StringTable.h"

namespace {

struct StringResource {
    UINT id;
    const char* text;
};

constexpr StringResource kStrings[] = {
    {IDS_LIST_NO_ITEMS, "There are no items to show in this list."},
};

}  // namespace

QString LoadResourceString(UINT id) {
    for (const StringResource& entry : kStrings)
        if (entry.id == id) return QString::fromUtf8(entry.text);
    return QString();
}
