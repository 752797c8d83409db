// The recovery engine reads its records with the shared byte-order readers.
#pragma once

#include "platform/ByteOrder.h"
