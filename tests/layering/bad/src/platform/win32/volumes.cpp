// The leaf header is allowed everywhere, even below base; anything else of base is not.
#include <unistd.h>
#include "base/ByteOrder.h"
#include "base/Texts.h"
