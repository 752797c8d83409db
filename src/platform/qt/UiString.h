// Slots of the user-interface text table as Qt strings; an unset slot gives an empty string.
#pragma once

#include <QString>

#include "base/UiText.h"

inline QString UiString(int slot) { return QString::fromUtf8(UiTextOrEmpty(slot)); }
// The slot's bytes read one character each (Latin-1), as the copy wizards read their texts.
inline QString UiStringLatin1(int slot) { return QString::fromLatin1(UiTextOrEmpty(slot)); }
