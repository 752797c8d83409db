// Pure byte parsing: util and its own headers only.
#include <cstring>
#include <fcntl.h>
#include "Mbr.h"
#include "util/ByteOrder.h"
#include "base/Texts.h"
