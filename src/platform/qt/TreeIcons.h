// The icons of the folder trees' items.
#pragma once

#include <array>

#include "platform/win32/win32.h"

// Resource ids in the order of the items' image indexes.
constexpr std::array<UINT, 7> kTreeIconIds = {145, 206, 207, 208, 209, 210, 335};
