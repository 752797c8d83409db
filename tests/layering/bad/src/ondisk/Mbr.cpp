// Pure byte parsing: the leaf header and its own headers only.
#include <cstring>
#include <fcntl.h>
#include "Mbr.h"
#include "base/ByteOrder.h"
#include "base/Texts.h"
