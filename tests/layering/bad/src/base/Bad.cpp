// base reaches up into the disk model.
#include "base/Texts.h"
#include "disk/MyPartition.h"
