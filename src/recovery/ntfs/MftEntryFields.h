// The fields of a kept MFT entry that are derived from what its record holds: the extension of
// its name and its times as local calendar fields. They are worked out when asked for (by the Full
// Scan's filter and when the entry becomes a tree node), not kept for every entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "recovery/RecoveryTypes.h"

// Up to the first five characters after the last dot, without cutting a UTF-8 sequence.
std::string_view ExtensionOf(std::string_view name);

// The entry's $STANDARD_INFORMATION times; all fields zero when the record had none.
CalendarTime EntryCreated(const MftEntry& entry);
CalendarTime EntryModified(const MftEntry& entry);
CalendarDate EntryAccessed(const MftEntry& entry);
