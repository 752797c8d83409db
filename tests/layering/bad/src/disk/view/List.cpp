// Views are siblings; and a view does not reach the controls above it.
#include "recovery/view/Tree.h"
#include "controls/QuickList.h"
