// util lies below every layer, even this one; base does not.
#include <unistd.h>
#include "util/ByteOrder.h"
#include "base/Texts.h"
