// A helper below every layer that reaches for a system header and a project header: both are
// reported.
#pragma once
#include <cstdint>
#include <endian.h>
#include "base/Texts.h"
