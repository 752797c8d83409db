// The program's string table: texts by resource id, as LoadString reads them from the resource
// file. An id without a string gives an empty text.
#pragma once

#include <QString>

#include "platform/win32/win32.h"

// The text the report lists show while they have no rows.
#define IDS_LIST_NO_ITEMS 3100u

QString LoadResourceString(UINT id);
